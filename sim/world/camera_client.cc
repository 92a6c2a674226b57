// sim-camera SOCKET FILE WIDTH HEIGHT: asks the running world's camera for
// a picture and writes it into FILE. The stand-in capture command runs it.
// Exit status 0 with the picture written, 1 when the camera gave none (FILE
// is then left as it was), 2 on a wrong call.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool whole_number(const char* s, long* out) {
  char* end = nullptr;
  // Cleared first because strtol sets errno on overflow but leaves it alone on success.
  errno = 0;
  long v = std::strtol(s, &end, 10);
  // The whole text has to be the number, so "12px" fails. "-5" passes here; the camera checks the
  // range.
  if (errno != 0 || end == s || *end != '\0') return false;
  *out = v;
  return true;
}

// A stream socket may hand over fewer bytes than asked for, so this reads on until `size` have
// come. An earlier end of the stream is a failure.
bool read_exact(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long width = 0, height = 0;
  if (argc != 5 || !whole_number(argv[3], &width) || !whole_number(argv[4], &height)) {
    std::fprintf(stderr, "usage: sim-camera SOCKET FILE WIDTH HEIGHT\n");
    return 2;
  }
  std::string file = argv[2];
  // The request ends at its first newline, so one inside the name would cut the name short.
  if (file.empty() || file.find('\n') != std::string::npos) {
    std::fprintf(stderr, "sim-camera: bad file name\n");
    return 2;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof addr.sun_path) {
    std::fprintf(stderr, "sim-camera: socket path too long\n");
    return 2;
  }
  std::strcpy(addr.sun_path, argv[1]);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "sim-camera: no camera at %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::string request = std::to_string(width) + " " + std::to_string(height) + " " + file + "\n";
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    std::fprintf(stderr, "sim-camera: the camera went away\n");
    return 1;
  }
  std::string head;
  // One byte at a time, so that no picture byte behind the newline is swallowed with the head.
  char c;
  while (head.size() < 64 && read_exact(fd, &c, 1) && c != '\n') head += c;
  unsigned long size = 0;
  // An ERR line fails the scan and is printed as it came. The limit, 67108864 bytes, bounds the
  // buffer allocated below.
  if (std::sscanf(head.c_str(), "OK %lu", &size) != 1 || size == 0 || size > (64ul << 20)) {
    std::fprintf(stderr, "sim-camera: %s\n", head.empty() ? "no answer" : head.c_str());
    return 1;
  }
  // The picture is held whole in memory before FILE is opened, since opening with "wb" empties it.
  std::vector<char> jpeg(size);
  if (!read_exact(fd, jpeg.data(), size)) {
    std::fprintf(stderr, "sim-camera: picture cut short\n");
    return 1;
  }
  ::close(fd);
  FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "sim-camera: cannot write %s: %s\n", file.c_str(), std::strerror(errno));
    return 1;
  }
  bool written = std::fwrite(jpeg.data(), 1, size, out) == size;
  // fclose stands first so that the file is closed even after a short write; it also reports a
  // failed flush of the last bytes.
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "sim-camera: cannot write %s\n", file.c_str());
    return 1;
  }
  return 0;
}
