// The course the body lives on: walls read from course.csv, the body stopped
// at them, the bumpers' bytes on the contact board and the rangers' replies
// on the ultrasonic board while it stands there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "motor/motor.h"
#include "sim/rig/robot.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

TEST(CourseFile, ClosedSidesOfEveryKindAreWallsOnTheirOwnSquare) {
  // Square (3, 0) is x 1500-2000, y 0-500.
  const struct {
    const char* csv;
    std::vector<sim::Segment> walls;
  } cases[] = {
      {"3,0,1,0,0,1\n", {{1500, 500, 2000, 500}, {1500, 0, 1500, 500}}},
      {"3,0,0,-1\n", {{2000, 0, 2000, 500}}},                  // negative
      {"3,0,0,0,2\n", {{1500, 0, 2000, 0}}},                   // 2: no distance, still a wall
      {"3,0,,,0,,,1\n", {{2000, 0, 2000, 500}}},               // empty fields skipped
      {" 3, 0, 1x\r\n", {{1500, 500, 2000, 500}}},             // strtol's reading
      {"3,0\n3,0,0,0,0\n", {}},                                // too few fields; all open
      {"3,0,1\n3,0,0\n", {}},                                  // a later line overwrites
      {"3,0,0,0,0,0,7,7,7,0,1\n", {{2000, 500, 2000, 1000}}},  // runs on into (3, 1)
      {"10,0,1\n-1,0,1\n9,9,0,0,0,0,0,0,0,1\n", {}},           // off the grid: skipped
      {"3,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n", {}},  // over 63
      // The line end is the last field: a comma before it opens the +x side.
      {"3,0,1,1\n3,0,1,\n", {{1500, 500, 2000, 500}}},
      {"3,0,1,1\n3,0,1,\r\n", {{1500, 500, 2000, 500}}},
      {"3,0,1,1\n3,0,1,", {{1500, 500, 2000, 500}, {2000, 0, 2000, 500}}},  // no line end
  };
  for (const auto& c : cases) {
    auto course = sim::Course::parse(c.csv);
    const auto& walls = course.walls();
    ASSERT_EQ(walls.size(), c.walls.size()) << c.csv;
    for (size_t n = 0; n < walls.size(); ++n) {
      EXPECT_EQ(walls[n].x0, c.walls[n].x0) << c.csv;
      EXPECT_EQ(walls[n].y0, c.walls[n].y0) << c.csv;
      EXPECT_EQ(walls[n].x1, c.walls[n].x1) << c.csv;
      EXPECT_EQ(walls[n].y1, c.walls[n].y1) << c.csv;
    }
  }
  // The facing side of the neighbour is its own slot: square (3, 1) is open.
  auto course = sim::Course::parse("3,0,1\n");
  EXPECT_EQ(course.slot(3, 0, 0), 1);
  EXPECT_EQ(course.slot(3, 1, 2), 0);
}

// Each line the reading skips or takes only in part is noted by its number,
// as the programs number them; a blank line is not.
TEST(CourseFile, LinesSkippedOrReadInPartAreNoted) {
  std::string fits = "3,0,1";  // 63 characters
  while (fits.size() < 63) fits += ",0";
  const struct {
    std::string csv;
    std::vector<std::pair<int, std::string>> notes;
  } cases[] = {
      {"3,0,1,0,0,1\r\n\n  \n", {}},
      {"3,0,1\n0,4,0,x1,0\n", {{2, "field 4 ('x1') is not a number: read as 0"}}},
      {"0,4,0,1x,0\n", {{1, "field 4 ('1x') is not a number: read as 1"}}},
      {"a,4,0\n", {{1, "field 1 ('a') is not a number: read as 0"}}},
      {"3,0,1,\r\n", {{1, "field 4 ('') is not a number: read as 0"}}},
      {"3,0\n", {{1, "fewer than three fields; skipped"}}},
      {"10,0,1\n3,-1,1\n", {{1, "square (10, 0) is outside 0-9; skipped"},
                             {2, "square (3, -1) is outside 0-9; skipped"}}},
      {"9,9,0,0,0,0,0,0,0,1\n", {{1, "8 values from square (9, 9) run past the grid's end; "
                                    "skipped"}}},
      {fits + "\r\n", {}},
      {"3,0,1\n" + fits + "0\n", {{2, "longer than 63 characters; skipped"}}},
  };
  for (const auto& c : cases) {
    std::vector<sim::Course::LineNote> notes;
    sim::Course::parse(c.csv, &notes);
    ASSERT_EQ(notes.size(), c.notes.size()) << c.csv;
    for (size_t n = 0; n < notes.size(); ++n) {
      EXPECT_EQ(notes[n].line, c.notes[n].first) << c.csv;
      EXPECT_EQ(notes[n].what, c.notes[n].second) << c.csv;
    }
  }
}

// A robot in square (4, 0) (x 2000-2500, y 0-500), standing where it is put.
class OnTheCourse : public ::testing::Test {
 protected:
  static sim::SimRobotConfig config(const char* csv, sim::Pose start) {
    sim::SimRobotConfig c;
    c.course_csv = csv;
    c.start = start;
    c.calibrate_facing_zero = false;
    c.camera = false;
    return c;
  }
};

// Up to `size` bytes from a device line, as they come within a second;
// `request` is written first when given. The line is set raw at 9600 baud,
// as the sensing code sets the ultrasonic board's (the board answers no
// other line).
Bytes exchange(const sim::PtyDevice& device, size_t size, const Bytes& request = {}) {
  int fd = ::open(device.terminal_path().c_str(), O_RDWR | O_NOCTTY);
  EXPECT_GE(fd, 0);
  termios line{};
  EXPECT_EQ(tcgetattr(fd, &line), 0);
  cfmakeraw(&line);
  cfsetispeed(&line, B9600);
  cfsetospeed(&line, B9600);
  EXPECT_EQ(tcsetattr(fd, TCSANOW, &line), 0);
  if (!request.empty()) {
    EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  }
  Bytes got(size);
  size_t have = 0;
  pollfd p{fd, POLLIN, 0};
  while (have<size&& ::poll(&p, 1, 1000)> 0) {
    ssize_t n = ::read(fd, got.data() + have, size - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  got.resize(have);
  return got;
}

// What a program reads from the contact board: one snapshot of twelve bytes.
std::string read_snapshot(const sim::ContactBoard& board) {
  Bytes b = exchange(board, 12);
  return std::string(b.begin(), b.end());
}

TEST_F(OnTheCourse, BumpersSetTheContactBytesWhileTheyTouch) {
  // Body: front 135, rear 120, 170 either side; touching is within 3 mm.
  const struct {
    sim::Pose pose;
    const char* snapshot;  // bytes 8 right, 9 front, 10 left, 11 rear
  } cases[] = {
      {{2250, 363, 0}, "000000000100"},    // front edge 2 mm from y 500
      {{2172, 250, 0}, "000000000010"},    // left side 2 mm from x 2000
      {{2328, 250, 0}, "000000001000"},    // right side 2 mm from x 2500
      {{2250, 122, 0}, "000000000001"},    // rear edge 2 mm from y 0
      {{2328, 363, 0}, "000000001100"},    // front and right in a corner
      {{2250, 250, 0}, "000000000000"},    // in the middle: nothing
      {{2250, 360, 0}, "000000000000"},    // front 5 mm away: not yet
      {{2363, 250, 90}, "000000000100"},   // facing +x, front 2 mm from x 2500
      {{2250, 137, 180}, "000000000100"},  // facing -y
  };
  sim::SimRobot robot(config("4,0,1,1,1,1\n", {2250, 250, 0}));
  for (const auto& c : cases) {
    robot.world().place(c.pose);
    EXPECT_EQ(read_snapshot(robot.contact_board()), c.snapshot)
        << c.pose.x << "," << c.pose.y << "," << c.pose.heading;
  }
  // Each press and release recorded, with the pose it happened at.
  auto events = robot.contacts();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].bumper, sim::Bumper::Front);
  EXPECT_TRUE(events[0].pressed);
  EXPECT_FALSE(events[0].ball);
  EXPECT_EQ(events[0].pose.y, 363);
  EXPECT_EQ(events[1].bumper, sim::Bumper::Front);
  EXPECT_FALSE(events[1].pressed);
}

// The front switch spans 110 mm either side of the middle of the front
// edge; the rest of the front edge (the corners) belongs to the sides.
TEST_F(OnTheCourse, AWallEndMeetingAFrontCornerPressesThatSidesSwitch) {
  const struct {
    const char* csv;
    sim::Pose pose;
    const char* snapshot;  // bytes 8 right, 9 front, 10 left, 11 rear
  } cases[] = {
      // Wall y = 500 from x 2000 to 2500, the front edge 2 mm below it.
      {"4,1,0,0,1\n", {2250, 363, 0}, "000000000100"},  // across the whole front
      {"4,1,0,0,1\n", {1930, 363, 0}, "000000000100"},  // end 70 mm right of the middle
      {"4,1,0,0,1\n", {1870, 363, 0}, "000000001000"},  // end 130 right: the corner
      {"4,1,0,0,1\n", {2630, 363, 0}, "000000000010"},  // end 130 left
      {"4,1,0,0,1\n", {1825, 363, 0}, "000000000000"},  // end 5 mm past the corner
      // At heading 5 only the front-left corner comes within 3 mm (the end
      // of the front switch is 7 mm off): still a wall in front.
      {"4,1,0,0,1\n", {2250, 348.7, 5}, "000000000100"},
      // Wall x = 2000 from y 500 to 1000, its end pointing at the robot.
      {"4,1,0,0,0,1\n", {2140, 363, 0}, "000000000010"},  // 140 left: the corner
      {"4,1,0,0,0,1\n", {2050, 363, 0}, "000000000100"},  // 50 left
      // Facing -x (its right is +y) towards x = 1500, wall from y 500 up.
      {"3,1,0,0,0,1\n", {1637, 350, 270}, "000000001000"},  // end 150 right
      {"3,1,0,0,0,1\n", {1637, 450, 270}, "000000000100"},  // end 50 right
  };
  for (const auto& c : cases) {
    sim::SimRobot robot(config(c.csv, c.pose));
    EXPECT_EQ(read_snapshot(robot.contact_board()), c.snapshot)
        << c.csv << c.pose.x << "," << c.pose.y << "," << c.pose.heading;
  }
}

TEST_F(OnTheCourse, TheBallPressesTheBumperItTouchesAndStopsTheBody) {
  // A 60 mm ball at (2250, 1000); no walls.
  auto cfg = config("", {2250, 1000 - 60 - 135 - 2, 0});
  cfg.ball = sim::Ball{.x = 2250, .y = 1000};
  sim::SimRobot robot(cfg);
  EXPECT_EQ(read_snapshot(robot.contact_board()), "000000000100");  // ahead: front
  robot.world().place({2250 - 60 - 170 - 2, 1000 - 50, 0});
  EXPECT_EQ(read_snapshot(robot.contact_board()), "000000001000");  // beside, right
  auto events = robot.contacts();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(events[0].ball);
  EXPECT_EQ(events[2].bumper, sim::Bumper::Right);
  EXPECT_TRUE(events[2].ball);
  // The rangers hear it too: 1000 - 60 - 803 = 137 mm ahead, + 35 -> 17 cm.
  robot.world().place({2250, 803, 0});
  EXPECT_EQ(robot.rangers().range_cm(1), 17);
  // And the body cannot go through it.
  EXPECT_TRUE(robot.world().course().overlaps({2250, 900, 0}, {}));
  // Ahead but 140 mm right of the middle it meets the front-right corner.
  robot.world().place({2110, 803, 0});
  EXPECT_EQ(read_snapshot(robot.contact_board()), "000000001000");
}

// The thief runs from a robot that comes near: to its next hideout (the
// body, the rangers and the camera all meet it there), skipping a place
// as near the robot, and round to where it lay first.
TEST_F(OnTheCourse, TheThiefRunsToItsHideoutsInTurn) {
  auto cfg = config("", {1000, 1000, 0});
  cfg.ball = sim::Ball{.x = 1000, .y = 2000};
  cfg.ball->flee_mm = 500;
  cfg.ball->hideouts = {{3000, 1000}, {3000, 1700}, {3000, 3000}};
  sim::SimRobot robot(cfg);
  auto ball_at = [&](double x, double y) {
    const auto b = robot.world().course().ball();
    return b && b->x == x && b->y == y;
  };
  auto runs_become = [&](size_t n) {
    for (int i = 0; i < 250 && robot.thief_runs().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return robot.thief_runs().size();
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(robot.thief_runs().empty()) << "1 m away: it stays";
  EXPECT_TRUE(ball_at(1000, 2000));

  robot.world().place({1000, 1550, 0});  // 450 mm short of it
  ASSERT_EQ(runs_become(1), 1u);
  EXPECT_TRUE(ball_at(3000, 1000));
  EXPECT_EQ(robot.thief_runs()[0].x, 3000);
  EXPECT_FALSE(robot.world().course().overlaps({1000, 2000, 0}, {})) << "gone from there";
  // The rangers hear it at its new place: 555 - 60 = 495 mm, + 35 -> 53 cm.
  robot.world().place({2445, 1000, 90});
  EXPECT_EQ(robot.rangers().range_cm(1), 53);

  // Near it, and 300 mm from the next hideout too: it runs past that one.
  robot.world().place({3000, 1400, 0});
  ASSERT_EQ(runs_become(2), 2u);
  EXPECT_TRUE(ball_at(3000, 3000));
  robot.world().place({3000, 2600, 0});
  ASSERT_EQ(runs_become(3), 3u);
  EXPECT_TRUE(ball_at(1000, 2000)) << "round to where it lay first";
}

TEST_F(OnTheCourse, RangersAnswerWithTheWallDistancePlusTheirOffsets) {
  // Walls on the +y side (y 500) and the +x side (x 2500) of square (4, 0);
  // the wall at y 5000 lies beyond the 3 m range.
  const struct {
    const char* csv;
    sim::Pose pose;
    uint8_t channel;
    Bytes reply;  // low, high: the range in cm less 20
  } cases[] = {
      // Front: 297 mm to the wall, + 35 = 33.2 cm -> 33, sent as 13.
      {"4,0,1,1\n", {2285, 203, 0}, 1, {13, 0}},
      // Right: 215 mm to the wall, + 95 = 31 cm, sent as 11.
      {"4,0,1,1\n", {2285, 203, 0}, 2, {11, 0}},
      // Facing +x the front sensor sees the +x wall: 215 + 35 -> 25 cm, 5.
      {"4,0,1,1\n", {2285, 203, 90}, 1, {5, 0}},
      // ... and the right one looks along -y: nothing there, no echo.
      {"4,0,1,1\n", {2285, 203, 90}, 2, {0x00, 0xFF}},
      // 1000 mm + 35 -> 103.5 cm rounds to 104 (84); 4797 mm: no echo.
      {"4,2,1\n", {2250, 500, 0}, 1, {84, 0}},
      {"4,9,1\n", {2250, 203, 0}, 1, {0x00, 0xFF}},
  };
  for (const auto& c : cases) {
    sim::SimRobot robot(config(c.csv, c.pose));
    robot.ultrasonic_board().clear_exchanges();
    auto reply = exchange(robot.ultrasonic_board(), 2, {c.channel});
    ASSERT_EQ(reply.size(), 2u) << c.csv << " channel " << int(c.channel);
    EXPECT_EQ(reply[1], c.reply[1]) << c.csv << " channel " << int(c.channel);
    if (c.reply[1] != 0xFF) {  // no echo: any low byte
      EXPECT_EQ(reply[0], c.reply[0]) << c.csv << " channel " << int(c.channel);
    }
  }
}

// Driving the wheels by the motor handles, as a program does.
class Driven : public OnTheCourse {
 protected:
  void open(sim::SimRobot& robot) {
    ASSERT_EQ(motor_open(robot.left().terminal_path().c_str(), &ml), 0);
    ASSERT_EQ(motor_open(robot.right().terminal_path().c_str(), &mr), 0);
  }
  void TearDown() override {
    if (ml) motor_close(ml);
    if (mr) motor_close(mr);
  }
  void run(float left, float right, std::chrono::milliseconds for_how_long) {
    motor_set_speed(ml, left);
    motor_set_speed(mr, right);
    std::this_thread::sleep_for(for_how_long);
    motor_brake(ml);
    motor_brake(mr);
    std::this_thread::sleep_for(200ms);
  }
  MotorHandle* ml = nullptr;
  MotorHandle* mr = nullptr;
};

TEST_F(Driven, AWallStopsTheBodyWhileTheWheelsSpin) {
  sim::SimRobot robot(config("4,0,1\n", {2250, 250, 0}));
  open(robot);
  // 115 mm to go at about 285 mm/s, driven for a second.
  run(2, 2, 1000ms);
  auto p = robot.world().pose();
  EXPECT_LE(p.y, 500 - 135 + 1e-6);
  EXPECT_GE(p.y, 500 - 135 - 1.5);
  EXPECT_NEAR(p.x, 2250, 3);
  double wheels =
      (robot.left().wheel().travel + robot.right().wheel().travel) / 2 * sim::World::kMmPerCount;
  EXPECT_GT(wheels, 200);  // they went on turning
  EXPECT_TRUE(robot.bumpers().pressed(sim::Bumper::Front));

  // Backing off is free, and lets go of the bumper.
  run(-2, -2, 300ms);
  EXPECT_LT(robot.world().pose().y, 500 - 135 - 40);
  EXPECT_FALSE(robot.bumpers().pressed(sim::Bumper::Front));
  // The trace never went through the wall.
  for (const auto& s : robot.trace()) EXPECT_LE(s.pose.y, 500 - 135 + 1e-6);
}

TEST_F(Driven, ATurnIntoAWallScrapesRoundIt) {
  // Right side 10 mm from the +x wall: turning on the spot swings the
  // front-right corner into it. The wall holds the corner and the body turns
  // round it, its wheels scraping, so the turn goes on instead of holding
  // the robot there for good.
  sim::SimRobot robot(config("4,0,0,1\n", {2320, 250, 0}));
  open(robot);
  run(1.5, -1.5, 1000ms);  // clockwise
  auto contacts = robot.contacts();
  ASSERT_FALSE(contacts.empty());
  EXPECT_EQ(contacts[0].bumper, sim::Bumper::Right);
  EXPECT_TRUE(contacts[0].pressed);
  EXPECT_LT(contacts[0].pose.heading, 20) << "met early in the turn";
  auto p = robot.world().pose();
  EXPECT_GT(p.heading, 45) << "and turned on past it";
  EXPECT_LT(p.heading, 180);
  EXPECT_LT(p.x, 2320 - 10) << "pushed off the wall";
  // No point of the body is ever past x 2500.
  for (const auto& s : robot.trace()) {
    for (auto corner : {sim::BodyPoint{135, 170}, sim::BodyPoint{-120, 170},
                        sim::BodyPoint{135, -170}, sim::BodyPoint{-120, -170}}) {
      EXPECT_LE(sim::to_course(s.pose, corner).x, 2500 + 1e-6);
    }
  }
}

}  // namespace
