/*
 * Draws the scene from the robot's pose and serves it as JPEG over a unix socket. The constructor
 * opens the socket and starts one thread, which takes connections one after another: it reads a
 * request line, samples time and pose, renders, adds the photo to the record and sends the reply.
 * The mutex covers only the list of photos, while the two flags are atomic. The destructor wakes
 * and joins the thread before closing what it uses.
 */
#include "sim/world/camera.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "sim/devices/device_log.h"
#include "sim/world/world.h"

#ifndef SIM_BIN_DIR
#define SIM_BIN_DIR "."
#endif

namespace sim {

namespace {

constexpr double kWallHeightMm = 300;
constexpr double kSightMm = 20000;  // nothing beyond this is drawn
constexpr int kMaxSide = 2000;      // largest picture side served
constexpr int kRequestTimeoutMs = 2000;

// Colours (BGR) of the scene; none falls in a target window: the floor,
// walls and backdrop have almost no saturation.
const cv::Vec3b kBackdrop{205, 205, 200};
const cv::Vec3b kWall{185, 195, 200};
const cv::Vec3b kFloor{120, 125, 125};
// The balls: hue 14 degrees (OpenCV 7) and 201 degrees (OpenCV 100), well
// inside the red and the blue window, saturation about 200.
const cv::Vec3b kRedBall{40, 80, 210};
const cv::Vec3b kBlueBall{210, 150, 40};

double radians(double degrees) {
  return degrees * std::numbers::pi / 180.0;
}

// Scaling the three channels alike keeps hue and saturation nearly unchanged. k must lie within 0
// to 1, or the casts to a byte could overflow.
cv::Vec3b shaded(cv::Vec3b c, double k) {
  return {static_cast<uint8_t>(c[0] * k), static_cast<uint8_t>(c[1] * k),
          static_cast<uint8_t>(c[2] * k)};
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has hung
// up into a plain error instead of a SIGPIPE, which by default ends the program.
bool write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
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

cv::Mat render_view(const Course& course, const Pose& pose, const CameraSettings& settings,
                    int width, int height, int* ball_pixels) {
  cv::Mat image(height, width, CV_8UC3);
  double cx = width / 2.0, cy = height / 2.0;
  // Focal length in pixels, from the horizontal field of view: 640 columns at 60 degrees give 320
  // / tan 30, about 554.
  double f = cx / std::tan(radians(settings.fov_deg) / 2);
  double h = radians(pose.heading);
  double cam_x = pose.x + settings.ahead_mm * std::sin(h);
  double cam_y = pose.y + settings.ahead_mm * std::cos(h);

  // The walls, column by column; depth is along the view axis.
  std::vector<double> depth(width, kSightMm);
  for (int u = 0; u < width; ++u) {
    double off = std::atan((u + 0.5 - cx) / f);
    auto hit =
        course.cast(cam_x, cam_y, pose.heading + off * 180 / std::numbers::pi, kSightMm, false);
    // Distance along the ray becomes depth along the view axis, so a flat wall straight across
    // keeps one height over the columns instead of bowing.
    double z = hit.distance * std::cos(off);
    // Without a wall both stay at the middle row, so backdrop meets floor at the horizon.
    int top = static_cast<int>(cy), bottom = static_cast<int>(cy);
    if (hit.what == Course::Hit::What::Wall) {
      depth[u] = z;
      top = static_cast<int>(std::floor(cy - f * (kWallHeightMm - settings.height_mm) / z));
      bottom = static_cast<int>(std::ceil(cy + f * settings.height_mm / z));
    }
    // A wall at 2000 mm gets 0.75; from 3600 mm on it stays at 0.55.
    double shade = std::clamp(1.0 - z / 8000, 0.55, 1.0);
    for (int v = 0; v < height; ++v) {
      image.at<cv::Vec3b>(v, u) = v < top ? kBackdrop : v < bottom ? shaded(kWall, shade) : kFloor;
    }
  }

  int drawn = 0;
  if (const auto& ball = course.ball()) {
    double dx = ball->x - cam_x, dy = ball->y - cam_y;
    double z = dx * std::sin(h) + dy * std::cos(h);  // ahead
    double x = dx * std::cos(h) - dy * std::sin(h);  // right
    // Leaves out a ball behind the camera, or so close that the divisions by z would blow up.
    if (z > ball->radius) {
      double uc = cx + f * x / z;
      double vc = cy + f * (settings.height_mm - ball->radius) / z;
      double r = f * ball->radius / z;
      cv::Vec3b colour = ball->colour == 'b' ? kBlueBall : kRedBall;
      int u0 = std::max(0, static_cast<int>(std::floor(uc - r)));
      int u1 = std::min(width - 1, static_cast<int>(std::ceil(uc + r)));
      int v0 = std::max(0, static_cast<int>(std::floor(vc - r)));
      int v1 = std::min(height - 1, static_cast<int>(std::ceil(vc + r)));
      for (int u = u0; u <= u1; ++u) {
        if (depth[u] < z - ball->radius) continue;  // a wall in front of it
        for (int v = v0; v <= v1; ++v) {
          double du = u + 0.5 - uc, dv = v + 0.5 - vc;
          if (du * du + dv * dv > r * r) continue;
          // A little shading towards the rim keeps hue and saturation.
          double k = 1.0 - 0.2 * (du * du + dv * dv) / (r * r);
          image.at<cv::Vec3b>(v, u) = shaded(colour, k);
          ++drawn;
        }
      }
    }
  }
  if (ball_pixels) *ball_pixels = drawn;
  return image;
}

Camera::Camera(World& world, CameraSettings settings) : world_(world), settings_(settings) {
  char dir[] = "/tmp/sim-camera-XXXXXX";
  if (::mkdtemp(dir) == nullptr) throw std::runtime_error("camera: no temporary folder");
  dir_ = dir;
  socket_path_ = dir_ + "/camera.sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path_.size() >= sizeof addr.sun_path) {
    // The destructor does not run when a constructor throws, so a failure past mkdtemp has to
    // clean up before throwing.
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
  // Started last, so serve() finds both descriptors open.
  thread_ = std::thread(&Camera::serve, this);
}

Camera::~Camera() {
  // The flag alone would not end a poll that waits without limit, so the eventfd wakes it. Joining
  // comes before release(), which closes descriptors the thread is using.
  running_ = false;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  thread_.join();
  release();
}

// Also serves a half-built camera: descriptors still at -1 are skipped. The error_code overload
// keeps a file error from throwing out of the destructor.
void Camera::release() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string Camera::client_path() {
  return std::string(SIM_BIN_DIR) + "/sim-camera";
}

std::vector<Photo> Camera::photos() const {
  std::lock_guard<std::mutex> lock(mu_);
  return photos_;
}

void Camera::serve() {
  while (running_) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    // Checked before the listener, so shutting down does not take up another waiting connection.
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
  // %n is not counted in the result, so 2 means both numbers were read. It leaves the offset of
  // the name: for "640 480 03.jpg" used is 8.
  if (std::sscanf(line.c_str(), "%d %d %n", &width, &height, &used) < 2 || width < 1 ||
      height < 1 || width > kMaxSide || height > kMaxSide) {
    write_all(fd, "ERR bad request\n", 16);
    return;
  }
  Photo photo;
  photo.t_us = now_us();
  // The same pose goes into the record and the rendering, even if the robot moves on meanwhile.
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
    // Recorded before sending, so a client that has its picture finds it in photos(), and one that
    // hangs up early still leaves an entry.
    std::lock_guard<std::mutex> lock(mu_);
    photos_.push_back(photo);
  }
  std::string head = "OK " + std::to_string(jpeg.size()) + "\n";
  if (write_all(fd, head.data(), head.size())) write_all(fd, jpeg.data(), jpeg.size());
}

}  // namespace sim
