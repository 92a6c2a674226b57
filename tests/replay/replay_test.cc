// The replay page's and the MCAP file's pieces on made-up records: what the
// program printed cannot break out of the page, the kept pictures go in
// (and nothing outside the run's folder does), the estimate and the wheel
// speeds are read right, and the MCAP writer's records sit where its
// summary and footer say.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sim/report/mcap.h"
#include "sim/report/replay.h"
#include "sim/report/run_views.h"
#include "sim/files/json_reader.h"

namespace {

namespace fs = std::filesystem;

// Builds small run records by hand, passes them to the page writer, the run views and the MCAP
// writer, and reads the results back. record() gives a straight one-second run that the tests
// alter before use. data_of() cuts the JSON block out of a finished page and parses it, while
// u64_at() and u32_at() pick numbers out of the MCAP bytes at computed offsets. Tests that write
// files get a directory of their own from fresh_dir().
sim::RunRecord record(const std::string& output) {
  sim::RunRecord r;
  r.scenario = "s";
  r.program = "p";
  for (int i = 0; i <= 100; ++i) r.path.push_back({i * 0.01, 1000.0 + i, 500.0, 90.0});
  r.duration = 1.0;
  r.output = output;
  r.output_marks.push_back({output.size(), 0.5});
  return r;
}

// The process id keeps test programs running at the same time apart, and remove_all clears what an
// earlier process with the same id may have left.
fs::path fresh_dir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("replay_test_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The page's data, parsed strictly.
sim::json::Value data_of(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"run-data\">";
  size_t begin = page.find(open);
  EXPECT_NE(begin, std::string::npos);
  begin += open.size();
  // The block ends at the first closing tag, so one leaking in from the program's output would cut
  // the JSON short and the parse would not succeed.
  size_t end = page.find("</script>", begin);
  return sim::json::parse(page.substr(begin, end - begin));
}

TEST(Replay, WhatTheProgramPrintedStaysText) {
  // Tries to close the data block, open a script and start an HTML comment. The entity at the end
  // must come back as typed, neither decoded nor escaped twice.
  const std::string hostile = "</script><script>window.pwned = 1</script><!-- <b>&amp;";
  sim::RunRecord r = record(hostile + "\n\xff\xfe broken\n");
  r.scenario = "<img src=x onerror=alert(1)>";
  std::string page = sim::replay_html(r, sim::Scenario{}, fresh_dir("hostile").string());
  // Two is the page's own number of script elements, the data block among them, so a third could
  // come from the record alone.
  EXPECT_EQ(count(page, "<script"), 2u) << "a script element from the output";
  EXPECT_EQ(count(page, "</script"), 2u);
  EXPECT_EQ(count(page, "<!--"), 0u);
  EXPECT_EQ(count(page, "<img src=x"), 0u) << "the scenario's name went in as markup";
  sim::json::Value d = data_of(page);
  ASSERT_EQ(d["output"].items.size(), 2u);
  EXPECT_EQ(d["output"].items[0].items[1].s, hostile);
  EXPECT_EQ(d["output"].items[0].items[0].n, 0.5);
  // Each of the two bytes that are not UTF-8 turns into one U+FFFD, which is EF BF BD in UTF-8.
  // The text after them survives.
  EXPECT_EQ(d["output"].items[1].items[1].s, "\xEF\xBF\xBD\xEF\xBF\xBD broken");
  EXPECT_EQ(d["scenario"].s, r.scenario);
}

TEST(Replay, KeptPicturesGoInAndNothingFromOutsideTheFolder) {
  fs::path dir = fresh_dir("photos");
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "picture bytes";
  std::ofstream(dir / "treasure_3.jpg", std::ios::binary) << jpeg;
  // This file really exists, so leaving it out of the page shows that its path was refused, not
  // that it was missing.
  std::ofstream(dir.parent_path() / "outside.jpg", std::ios::binary) << jpeg;
  sim::RunRecord r = record("");
  for (const char* file : {"treasure_3.jpg", "../outside.jpg", "treasure_9.jpg"}) {
    sim::RunEvent e;
    e.t = 0.3;
    e.kind = sim::EventKind::Photo;
    e.file = file;
    r.events.push_back(e);
  }
  sim::json::Value d = data_of(sim::replay_html(r, sim::Scenario{}, dir.string()));
  ASSERT_EQ(d["photos"].members.size(), 1u);
  EXPECT_EQ(d["photos"]["treasure_3.jpg"].s, "data:image/jpeg;base64," + sim::base64(jpeg));
  // A picture that is left out does not take its event with it: three events stay beside one
  // photo.
  EXPECT_EQ(d["events"].items.size(), 3u);
  EXPECT_FALSE(sim::kept_photo(dir.string(), "../outside.jpg"));
  EXPECT_FALSE(sim::kept_photo(dir.string(), ".."));
  EXPECT_FALSE(sim::kept_photo(dir.string(), "treasure_9.jpg"));
  // The picture is 4 + 13 = 17 bytes long, over the limit of 4 given here.
  EXPECT_FALSE(sim::kept_photo(dir.string(), "treasure_3.jpg", 4)) << "over the limit";
  // It lies beside the test's directory, so fresh_dir() would not clear it on a later run.
  fs::remove(dir.parent_path() / "outside.jpg");
}

TEST(Replay, WritesRunHtmlOrSaysWhy) {
  fs::path dir = fresh_dir("write");
  sim::write_replay(record("a\n"), sim::Scenario{}, dir.string());
  EXPECT_GT(fs::file_size(dir / "run.html"), 1000u);
  // No directory can be made under /proc, not even by root, so the write fails whoever runs the
  // test.
  EXPECT_THROW(sim::write_replay(record(""), sim::Scenario{}, "/proc/no/such/folder"),
               std::runtime_error);
}

TEST(RunViews, Base64) {
  EXPECT_EQ(sim::base64(""), "");
  EXPECT_EQ(sim::base64("f"), "Zg==");
  EXPECT_EQ(sim::base64("fo"), "Zm8=");
  EXPECT_EQ(sim::base64("foo"), "Zm9v");
  EXPECT_EQ(sim::base64("foobar"), "Zm9vYmFy");
  // The length is given because the data holds a zero byte. The 24 bits split into 63, 48, 2 and
  // 0, which are '/', 'w', 'C' and 'A'; bytes from 0x80 up must be taken as unsigned for this to
  // come out.
  EXPECT_EQ(sim::base64(std::string("\xFF\x00\x80", 3)), "/wCA");
}

TEST(RunViews, TheEstimateAndTheLinesTimes) {
  sim::RunRecord r = record("");
  r.output = "start\ncurrent_x = 1250.500000\tcurrent_y = 740.000000\nno end";
  // Each mark pairs a count of bytes printed so far with a time. "start\n" is 6 bytes and "no end"
  // is 6, so the three marks fall exactly on the ends of the three lines.
  r.output_marks = {{6, 0.2}, {r.output.size() - 6, 0.4}, {r.output.size(), 0.9}};
  auto lines = sim::output_lines(r);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "start");
  EXPECT_EQ(lines[2].text, "no end");
  auto est = sim::estimates(lines);
  ASSERT_EQ(est.size(), 1u);
  EXPECT_DOUBLE_EQ(est[0].x, 1250.5);
  EXPECT_DOUBLE_EQ(est[0].y, 740);
  EXPECT_DOUBLE_EQ(est[0].t, lines[1].t);
  EXPECT_LE(lines[0].t, lines[1].t);
  EXPECT_LE(lines[1].t, lines[2].t);
}

TEST(RunViews, WheelSpeedsFromThePath) {
  // Turning clockwise on the spot at 90 degrees a second: the left wheel
  // forward, the right back, each at a quarter turn's arc of the track.
  std::vector<sim::PathPoint> path;
  // 0.9 degrees every 0.01 s makes 90 degrees a second, with the position held at the origin so
  // that turning is the wheels' whole motion.
  for (int i = 0; i <= 100; ++i) path.push_back({i * 0.01, 0, 0, sim::normalised(i * 0.9)});
  auto w = sim::wheel_speeds(path);
  ASSERT_GT(w.size(), 5u);
  const double arc = sim::radians(90) * sim::kHalfTrackMm;
  EXPECT_NEAR(w[5].left, arc, 1);
  EXPECT_NEAR(w[5].right, -arc, 1);
  // Straight ahead at 200 mm/s along +x.
  path.clear();
  // 2 mm every 0.01 s is 200 mm/s. Heading 90 points along +x, so this counts as forwards and both
  // wheels come out positive.
  for (int i = 0; i <= 100; ++i) path.push_back({i * 0.01, i * 2.0, 0, 90});
  w = sim::wheel_speeds(path);
  EXPECT_NEAR(w[5].left, 200, 0.5);
  EXPECT_NEAR(w[5].right, 200, 0.5);
}

uint64_t u64_at(const std::string& b, size_t at) {
  uint64_t v = 0;
  // Little-endian: starts at the highest byte, at + 7, and shifts down to the lowest, so E8 03
  // followed by zeros reads as 1000. The cast stops bytes from 0x80 up being sign-extended, and
  // at() throws past the end.
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b.at(at + i));
  return v;
}
uint32_t u32_at(const std::string& b, size_t at) {
  // Four zero bytes are appended so that the eight-byte read still fits when the number is the
  // last thing in the string; the mask then drops the upper half.
  return static_cast<uint32_t>(u64_at(b + std::string(4, '\0'), at) & 0xFFFFFFFFu);
}

TEST(Mcap, Crc32) {
  // 0xCBF43926 is the standard check value of CRC-32 for these nine digits.
  EXPECT_EQ(sim::crc32("123456789", 9), 0xCBF43926u);
  // Passing an earlier result as the third argument carries the sum on, so data summed in pieces
  // gives the same value as in one go.
  EXPECT_EQ(sim::crc32("56789", 5, sim::crc32("1234", 4)), 0xCBF43926u);
}

TEST(Mcap, RecordsWhereTheSummaryAndFooterSay) {
  sim::McapWriter w("test", 64);  // small chunks: several
  uint16_t s = w.schema("x.Y", "jsonschema", "{}");
  uint16_t c = w.channel(s, "/a", "json", {{"k", "v"}});
  // Added latest first, times 9000 down to 0. The walk below compares times across chunks as well,
  // so sorting within each chunk would not be enough.
  for (int i = 9; i >= 0; --i) w.message(c, static_cast<uint64_t>(i) * 1000, "{\"i\":" + std::to_string(i) + "}");
  const std::string b = w.finish();
  const std::string magic("\x89MCAP0\r\n", 8);
  ASSERT_GT(b.size(), 16u);
  EXPECT_EQ(b.substr(0, 8), magic);
  EXPECT_EQ(b.substr(b.size() - 8), magic);
  // The footer: opcode, length 20, summary start, summary offset start, CRC.
  const size_t footer = b.size() - 8 - 29;
  ASSERT_EQ(static_cast<uint8_t>(b[footer]), 0x02);
  EXPECT_EQ(u64_at(b, footer + 1), 20u);
  const uint64_t summary = u64_at(b, footer + 9), offsets = u64_at(b, footer + 17);
  // The sum runs from the start of the summary up to the CRC field itself, so it takes in the
  // footer's opcode, length and two offsets.
  EXPECT_EQ(u32_at(b, footer + 25), sim::crc32(b.data() + summary, footer + 25 - summary));
  EXPECT_EQ(static_cast<uint8_t>(b.at(summary)), 0x03) << "the summary starts with the schemas";
  EXPECT_EQ(static_cast<uint8_t>(b.at(offsets)), 0x0E);
  // Walk the data section: Header, Schema, Channel, then chunks with their
  // indexes, then Data End with the CRC of all before it.
  std::vector<uint8_t> ops;
  size_t at = 8;
  uint64_t last_time = 0;
  int messages = 0;
  while (at < summary) {
    uint8_t op = static_cast<uint8_t>(b.at(at));
    uint64_t len = u64_at(b, at + 1);
    ops.push_back(op);
    if (op == 0x0F) {
      EXPECT_EQ(u32_at(b, at + 9), sim::crc32(b.data(), at));
    }
    if (op == 0x06) {
      // start, end, size, crc, compression "" and the records' length.
      const size_t records = at + 9 + 8 + 8 + 8 + 4 + 4 + 8;
      EXPECT_EQ(u32_at(b, at + 9 + 28), 0u) << "compressed";  // the compression's length
      const uint64_t size = u64_at(b, at + 9 + 16);
      EXPECT_EQ(u64_at(b, records - 8), size);
      EXPECT_EQ(u32_at(b, at + 9 + 24), sim::crc32(b.data() + records, size));
      for (size_t m = records; m < records + size;) {
        EXPECT_EQ(static_cast<uint8_t>(b.at(m)), 0x05);
        // After the 9 bytes of opcode and length come the channel (2) and the sequence number (4),
        // then the log time.
        uint64_t t = u64_at(b, m + 9 + 2 + 4);
        EXPECT_GE(t, last_time) << "messages out of time order";
        last_time = t;
        ++messages;
        m += 9 + u64_at(b, m + 1);
      }
    }
    at += 9 + len;
  }
  // Landing exactly on the summary shows that every record length on the way was right.
  EXPECT_EQ(at, summary);
  EXPECT_EQ(messages, 10);
  ASSERT_GE(ops.size(), 6u);
  EXPECT_EQ(ops[0], 0x01);
  EXPECT_EQ(ops[1], 0x03);
  EXPECT_EQ(ops[2], 0x04);
  EXPECT_EQ(ops.back(), 0x0F);
  // One message record is 9 + 22 + 7 = 38 bytes, so ten make 380, far over the 64 asked for.
  EXPECT_GT(std::count(ops.begin(), ops.end(), 0x06), 1) << "one chunk despite the small size";
  // A message index is written per channel in a chunk, and there is one channel here, so the two
  // counts agree.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x06), std::count(ops.begin(), ops.end(), 0x07));
}

TEST(Mcap, RefusesAMessageOnNoChannel) {
  sim::McapWriter w;
  EXPECT_THROW(w.message(1, 0, "{}"), std::runtime_error);
  EXPECT_THROW(w.channel(3, "/a", "json"), std::runtime_error);
}

}  // namespace
