/*
 * Makes and recognises picture names from one set of constants, so a name from treasure_photo()
 * reads back as the same number through treasure_number().
 */
#include "sim/report/photo_names.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace sim {

namespace {

constexpr char kTreasurePrefix[] = "treasure_";
constexpr char kPhotoSuffix[] = ".jpg";
constexpr char kBallFinderPicture[] = "thief.jpg";

}  // namespace

std::string treasure_photo(int number) {
  return kTreasurePrefix + std::to_string(number) + kPhotoSuffix;
}

std::optional<int> treasure_number(const std::string& file) {
  const std::string prefix = kTreasurePrefix;
  if (file.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const char* digits = file.c_str() + prefix.size();
  // As the programs write it ("%d"): digits, a '-' at most before them.
  const char* first = *digits == '-' ? digits + 1 : digits;
  // strtol itself would skip blanks and accept a '+'; this check turns "treasure_+5.jpg" away.
  if (!std::isdigit(static_cast<unsigned char>(*first))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(digits, &end, 10);
  // A long may be wider than an int, hence the range check. What follows the digits must be the
  // suffix and nothing more.
  if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX || std::string(end) != kPhotoSuffix)
    return std::nullopt;
  return static_cast<int>(n);
}

bool ball_finder_picture(const std::string& file) {
  return file == kBallFinderPicture;
}

}  // namespace sim
