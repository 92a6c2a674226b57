// The course map: course.csv loaded into the grid, and the wall lookup.
// Each case runs in a working directory of its own holding its course.csv.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "navigation/coordinates.h"

namespace {

namespace fs = std::filesystem;

// Flat index of slot s of square (i, j).
int at(int i, int j, int s) {
  return i * 70 + j * 7 + s;
}

class CourseMap : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    char dir[] = "/tmp/course_map_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    fs::current_path(dir_);
    std::memset(square, 0, sizeof square);
  }
  void TearDown() override {
    fs::current_path(home_);
    fs::remove_all(dir_);
  }
  // Loads `course` as course.csv; returns what the loader said on stderr.
  std::string load(const std::string& course) {
    std::ofstream(dir_ / "course.csv", std::ios::binary) << course;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mapping(), 0);
    return ::testing::internal::GetCapturedStderr();
  }
  fs::path home_, dir_;
};

// Values of consecutive slots from slot s of square (i, j).
struct Slots {
  int i, j, s;
  std::vector<int> values;
};

struct LoadCase {
  const char* what;
  std::string course;
  std::vector<Slots> slots;       // expected afterwards; every other slot 0
  std::vector<std::string> said;  // each must appear on stderr; none when empty
};

TEST_F(CourseMap, LoadsTheFileByItsRules) {
  const std::string long_tail(63 - 5, ' ');
  const LoadCase cases[] = {
      {"one square's sides", "3,0,1,0,0,1\n", {{3, 0, 0, {1, 0, 0, 1}}}, {}},
      {"fields read like strtol: blanks, signs, trailing junk, no digits as 0",
       "2,3,5,5,5\n +2, 3,-1,  7x,abc\n",
       {{2, 3, 0, {-1, 7, 0}}},
       {}},
      {"repeated and leading commas separate like one", ",1,,2,,,1,,4\n", {{1, 2, 0, {1, 4}}}, {}},
      {"short lines change nothing; a later line overwrites only what it gives",
       "1,2,3,3,3\n1,2\n\n7\n1,2,1\n",
       {{1, 2, 0, {1, 3, 3}}},
       {}},
      {"a trailing comma leaves the line end as a last field of 0",
       "6,6,1,1\n6,6,2,\r\n",
       {{6, 6, 0, {2, 0}}},
       {}},
      {"values beyond the seventh run on into the next square in y",
       "4,5,1,1,1,1,1,1,1,3,3\n",
       {{4, 5, 0, {1, 1, 1, 1, 1, 1, 1, 3, 3}}},
       {}},
      {"from the last row into the next column",
       "4,9,1,1,1,1,1,1,1,3\n",
       {{4, 9, 0, {1, 1, 1, 1, 1, 1, 1}}, {5, 0, 0, {3}}},
       {}},
      {"-1 and 2 are stored as they are; beyond a byte keeps the sign",
       "0,0,-1,2,300,-300\n",
       {{0, 0, 0, {-1, 2, 127, -128}}},
       {}},
      {"the last square filled to the grid's very end",
       "9,9,1,1,1,1,1,1,1\n",
       {{9, 9, 0, {1, 1, 1, 1, 1, 1, 1}}},
       {}},
      {"squares outside the grid are refused, naming the line; the rest loads",
       "10,0,1\n-1,3,1\n2,2,1\n0,10,1\n2,3,1\n",
       {{2, 2, 0, {1}}, {2, 3, 0, {1}}},
       {"line 1:", "line 2:", "line 4:", "outside the grid"}},
      {"values that would run past the grid's end are refused whole",
       "1,1,1\n9,9,1,1,1,1,1,1,1,1\n9,8,4\n",
       {{1, 1, 0, {1}}, {9, 8, 0, {4}}},
       {"line 2:", "past the grid"}},
      {"a line of 63 characters loads, with either line end; a longer one is refused, not split",
       "1,1,1" + long_tail + "\n" + "3,3,1" + long_tail + ",2,2,5\n5,5,1\n6,6,1" + long_tail +
           "\r\n",
       {{1, 1, 0, {1}}, {5, 5, 0, {1}}, {6, 6, 0, {1}}},
       {"line 2:", "longer than 63"}},
      {"a last line without its end", "8,1,1,0,1", {{8, 1, 0, {1, 0, 1}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(square, 0, sizeof square);
    std::string said = load(c.course);
    std::vector<int> expected(700, 0);
    for (const auto& s : c.slots)
      for (size_t v = 0; v < s.values.size(); ++v) expected[at(s.i, s.j, s.s) + v] = s.values[v];
    for (int k = 0; k < 700; ++k)
      EXPECT_EQ(square[k], expected[k])
          << "slot " << k % 7 << " of square (" << k / 70 << ", " << k % 70 / 7 << ")";
    if (c.said.empty()) {
      EXPECT_EQ(said, "");
    }
    for (const auto& s : c.said) EXPECT_NE(said.find(s), std::string::npos) << s << " in: " << said;
  }
}

TEST_F(CourseMap, MissingFileEndsTheProgramWithStatusOne) {
  // Forked as it stands (no threads here), so the child prints into this
  // case's own folder, where the parent reads it.
  GTEST_FLAG_SET(death_test_style, "fast");
  const fs::path out = dir_ / "stdout.txt";
  EXPECT_EXIT(
      {
        fs::current_path(dir_);
        if (freopen(out.c_str(), "w", stdout) == nullptr) _exit(99);
        mapping();
      },
      ::testing::ExitedWithCode(1), "");
  std::ifstream in(out);
  std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(printed, "File not open.\n");
}

struct Lookup {
  const char* what;
  float x, y;
  int k;
  int walls;
};

TEST_F(CourseMap, DistanceCountsOpenSidesToTheFirstWall) {
  load(
      // Column 0 to 2 along +x in row 0: open, open, wall; the facing sides
      // (slot 3) say wall everywhere and are never read.
      "0,0,0,0,0,1\n1,0,0,0,0,1\n2,0,0,1,0,1\n"
      // Row 2: (0,2) open towards +x, (1,2) closed without a distance.
      "0,2,0,0\n1,2,0,2\n"
      // (3,3) a wall of -1 on its +y side.
      "3,3,-1\n"
      // Row 5 open along +x from column 6 up to the grid's edge, and (0,5)
      // open along -x.
      "6,5,0,0\n7,5,0,0\n8,5,0,0\n9,5,0,0\n0,5,0,0,0,0\n"
      // Column 4 open along +y up to the grid's edge.
      "4,0,0\n4,1,0\n4,2,0\n4,3,0\n4,4,0\n4,5,0\n4,6,0\n4,7,0\n4,8,0\n4,9,0\n");
  const Lookup cases[] = {
      {"own side a wall", 1100, 100, 1, 0},
      {"one open side, then a wall, reading slot k of each square", 600, 100, 1, 1},
      {"two open sides", 100, 100, 1, 2},
      {"x just below 500 lies in column 0", 499.9f, 100, 1, 2},
      {"x = 500 lies in column 1", 500, 100, 1, 1},
      {"x = -10 lies in column 0", -10, 100, 1, 2},
      {"a side of 2 after open sides", 100, 1100, 1, -1},
      {"a side of 2 at once", 600, 1100, 1, -1},
      {"-1 is a wall", 1600, 1600, 0, 0},
      {"open to the grid's edge along +x: the edge is a wall", 3100, 2600, 1, 3},
      {"open to the grid's edge along -x", 100, 2600, 3, 0},
      {"open to the grid's edge along +y", 2100, 100, 0, 9},
      {"open to the grid's edge along -y", 2100, 4900, 2, 9},
      {"a position beyond the grid has no square", 5000, 100, 1, -1},
      {"a position below -500 has no square", -600, 100, 1, -1},
      {"a position that is no number", NAN, 100, 1, -1},
      {"a direction outside 0-3", 100, 100, 4, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(distance(c.x, c.y, c.k), c.walls);
  }
}

}  // namespace
