// Takes and uploads one treasure picture under the number the operator types.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "vision/capture_image.h"

namespace {

// One decimal integer after optional blanks and line ends, as "%d" reads it,
// but refusing what is not one or does not fit an int.
bool read_number(int* n) {
  int c;
  do c = std::getchar();
  while (c != EOF && std::isspace(c));
  char text[24];
  size_t len = 0;
  if (c == '+' || c == '-') {
    text[len++] = static_cast<char>(c);
    c = std::getchar();
  }
  while (c != EOF && std::isdigit(c)) {
    if (len + 1 >= sizeof text) return false;
    text[len++] = static_cast<char>(c);
    c = std::getchar();
  }
  text[len] = '\0';
  if (len == 0 || !std::isdigit(static_cast<unsigned char>(text[len - 1]))) return false;
  errno = 0;
  long value = std::strtol(text, nullptr, 10);
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  *n = static_cast<int>(value);
  return true;
}

}  // namespace

int main() {
  std::printf("please type treasure_number\n ");
  std::fflush(stdout);
  int n = 0;
  if (!read_number(&n)) {
    std::fprintf(stderr, "\n[ERROR] treasure_number must be a whole number\n");
    return -1;
  }
  capture_image(n);
  return 0;
}
