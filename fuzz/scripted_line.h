// What the fuzz targets share: a line whose every reply byte is already
// there, and an operator whose every typed byte is.
//
// A device's replies come through one end of a socket pair whose other end has
// written the input and shut its sending side: reads get the input's bytes at
// once and then end of file, which the libraries meet as a board that falls
// silent (a time-out) without waiting one out. What the library sends piles up
// unread on the other end, which is closed after each input.
#pragma once

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

class ScriptedLine {
 public:
  ScriptedLine(const uint8_t* replies, size_t size) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
    line_ = ends[0];
    board_ = ends[1];
    // Inputs are bounded by -max_len, far below a socket's buffer.
    if (size > 0 && write(board_, replies, size) != static_cast<ssize_t>(size)) std::abort();
    shutdown(board_, SHUT_WR);
  }
  ~ScriptedLine() {
    close(board_);
    if (line_ >= 0) close(line_);
  }
  ScriptedLine(const ScriptedLine&) = delete;
  ScriptedLine& operator=(const ScriptedLine&) = delete;

  // The end the code under test reads and writes.
  int fd() const { return line_; }
  // Hands the end over to code that closes it itself.
  int release() {
    int fd = line_;
    line_ = -1;
    return fd;
  }

 private:
  int line_;
  int board_;
};

// Makes `text` all that standard input holds, both for read(0) and for stdin,
// and ends it there.
inline void type_on_stdin(const uint8_t* text, size_t size) {
  int p[2];
  if (pipe(p) != 0) std::abort();
  // A pipe holds 64 KiB; inputs are bounded far below that by -max_len.
  if (size > 0 && write(p[1], text, size) != static_cast<ssize_t>(size)) std::abort();
  close(p[1]);
  dup2(p[0], 0);
  close(p[0]);
  __fpurge(stdin);
  clearerr(stdin);
}

}  // namespace fuzz
