/*
 * Reads a file in chunks until read() returns 0, and turns a failure into an empty optional or an
 * exception.
 */
#include "sim/files/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace sim {

std::optional<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      bytes.append(chunk, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      // Drops the bytes read so far, so a caller never gets part of a file. A folder ends up here
      // too: it opens, but read() fails.
      return std::nullopt;
    }
  }
  ::close(fd);
  return bytes;
}

std::string read_file_or_throw(const std::string& path) {
  std::optional<std::string> bytes = read_file(path);
  if (!bytes) throw std::runtime_error("cannot read " + path);
  return *bytes;
}

}  // namespace sim
