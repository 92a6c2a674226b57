// The names the programs give their pictures: a treasure's photo
// treasure_<n>.jpg (vision/capture_image.cc), and the ball finder's
// thief.jpg, taken again and again while it looks.
#pragma once

#include <optional>
#include <string>

namespace sim {

// treasure_<number>.jpg
std::string treasure_photo(int number);
// The treasure's number of a treasure's photo; none for any other picture.
std::optional<int> treasure_number(const std::string& file);
bool ball_finder_picture(const std::string& file);

}  // namespace sim
