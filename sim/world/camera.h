// The camera's server: the stand-in capture command (sim/tools/uvccapture)
// asks the running world for a picture over a unix socket
// (SIM_CAMERA_SOCKET), gets a JPEG rendered (camera_view.h) from the robot's
// pose at that moment and writes it where the program asked. The server
// records every photo.
//
// Protocol (one request a connection): the client sends
// "W H NAME\n" (NAME only for the record); the world answers
// "OK <size>\n" and the JPEG bytes, or "ERR <reason>\n".
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/world/camera_view.h"

namespace sim {

class World;

struct Photo {
  int64_t t_us;      // now_us() time line, when it was rendered
  Pose pose;         // the robot's true pose then
  std::string name;  // the file name the program asked for
  int width = 0;
  int height = 0;
  int ball_pixels = 0;  // pixels of the ball drawn
  bool ok = true;       // false: the camera was failing, no picture
};

class Camera {
 public:
  Camera(World& world, CameraSettings settings = {});
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Where the client connects (a socket in a private temporary folder).
  const std::string& socket_path() const { return socket_path_; }
  // The client program the stand-in runs (build/bin/sim-camera).
  static std::string client_path();

  // A failing camera answers every request with an error: the capture
  // writes no file and fails, as with the camera unplugged.
  void set_failing(bool failing) { failing_ = failing; }
  std::vector<Photo> photos() const;

 private:
  void serve();
  void answer(int fd);
  void release();  // the socket, its folder and the wake-up

  World& world_;
  CameraSettings settings_;
  std::string dir_;
  std::string socket_path_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> failing_{false};
  std::atomic<bool> running_{true};
  mutable std::mutex mu_;
  std::vector<Photo> photos_;
  std::thread thread_;
};

}  // namespace sim
