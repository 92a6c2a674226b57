/*
 * Serves pictures from one background thread, which the constructor starts and the destructor
 * stops. serve() sleeps until a client connects or the wake-up descriptor fires, and answer()
 * reads the request, renders the view at the robot's pose and replies. The photo list is shared
 * with callers of photos() and guarded by mu_, while the two flags are atomic.
 */
#include "sim/world/camera.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "sim/build_dirs.h"
#include "sim/devices/device_log.h"
#include "sim/files/cleanup.h"
#include "sim/world/world.h"

namespace sim {

namespace {

// Bounds the memory of one request: 2000 x 2000 pixels of 3 bytes are 12 MB.
constexpr int kMaxSide = 2000;      // largest picture side served
constexpr int kRequestTimeoutMs = 2000;

bool write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // send() may take only part of the data. MSG_NOSIGNAL makes a client that hung up an error
    // return instead of a SIGPIPE, which by default ends the process.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One request line, at most 511 characters, within the time-out.
bool read_request(int fd, std::string* line) {
  char c;
  while (line->size() < 511) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kRequestTimeoutMs) <= 0) return false;
    if (::read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    *line += c;
  }
  return false;
}

}  // namespace

Camera::Camera(World& world, CameraSettings settings) : world_(world), settings_(settings) {
  const std::string socket_name = "/camera.sock";
  sockaddr_un addr{};
  dir_ = make_temp_folder("sim-camera-", sizeof addr.sun_path - 1 - socket_name.size());
  socket_path_ = dir_ + socket_name;
  addr.sun_family = AF_UNIX;
  if (socket_path_.size() >= sizeof addr.sun_path) {
    // The destructor does not run when the constructor throws, so what was opened is released by
    // hand.
    release();
    throw std::runtime_error("camera: socket path too long");
  }
  std::memcpy(addr.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (listen_fd_ < 0 || wake_fd_ < 0 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 8) != 0) {
    release();
    throw std::runtime_error("camera: cannot listen on " + socket_path_);
  }
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "camera");
    serve();
  });
}

Camera::~Camera() {
  // Clearing the flag does not end a poll() without a time limit, hence the write. The join
  // precedes release(), which closes the descriptors the thread polls.
  running_ = false;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  thread_.join();
  release();
}

void Camera::release() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  remove_temp_folder(dir_);
}

std::string Camera::client_path() {
  return std::string(build::kBinDir) + "/sim-camera";
}

std::vector<Photo> Camera::photos() const {
  std::lock_guard<std::mutex> lock(mu_);
  return photos_;
}

void Camera::serve() {
  while (running_) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    // Looked at first, so connections still queued do not delay the shutdown.
    if (p[1].revents) break;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

void Camera::answer(int fd) {
  std::string line;
  if (!read_request(fd, &line)) return;
  int width = 0, height = 0, used = 0;
  // %n stores where the name starts and is not counted: "320 240 03.jpg" returns 2 with used = 8.
  if (std::sscanf(line.c_str(), "%d %d %n", &width, &height, &used) < 2 || width < 1 ||
      height < 1 || width > kMaxSide || height > kMaxSide) {
    write_all(fd, "ERR bad request\n", 16);
    return;
  }
  Photo photo;
  photo.t_us = now_us();
  // Read once, so the record and the picture agree even if the robot moves during rendering.
  photo.pose = world_.pose();
  photo.name = line.substr(static_cast<size_t>(used));
  photo.width = width;
  photo.height = height;
  if (failing_) {
    photo.ok = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      photos_.push_back(photo);
    }
    write_all(fd, "ERR camera not working\n", 23);
    return;
  }
  cv::Mat image =
      render_view(world_.course(), photo.pose, settings_, width, height, &photo.ball_pixels);
  std::vector<uint8_t> jpeg;
  cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, settings_.jpeg_quality});
  {
    // Recorded after rendering, which fills in ball_pixels, but before the reply, so a client
    // holding its picture finds the photo already listed.
    std::lock_guard<std::mutex> lock(mu_);
    photos_.push_back(photo);
  }
  std::string head = "OK " + std::to_string(jpeg.size()) + "\n";
  if (write_all(fd, head.data(), head.size())) write_all(fd, jpeg.data(), jpeg.size());
}

}  // namespace sim
