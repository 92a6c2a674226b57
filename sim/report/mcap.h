// A small MCAP writer (the robotics log format: mcap.dev), and run.mcap:
// a run as JSON-encoded messages in the schemas robotics viewers know.
//
//   McapWriter w;                                  // magic and Header
//   uint16_t s = w.schema("foxglove.Log", "jsonschema", schema_text);
//   uint16_t c = w.channel(s, "/log", "json");
//   w.message(c, log_time_ns, json_text);          // any order of time
//   std::string bytes = w.finish();                // the whole file
//
// The file holds, in order: the magic; Header; the data section: every
// Schema and Channel, then the messages in time order in uncompressed
// Chunks, each followed by its Message Index records; Data End (with the
// data section's CRC); the summary section: the Schemas and Channels again,
// Statistics and a Chunk Index per chunk; one Summary Offset per group of
// the summary; Footer (with the summary's CRC); the magic. All integers are
// little-endian, of the widths the format gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/report/report.h"
#include "sim/scenario/scenario.h"

namespace sim {

class McapWriter {
 public:
  // `chunk_bytes`: a chunk is closed once its records reach this size.
  explicit McapWriter(std::string library = "robot-sim", size_t chunk_bytes = 512 * 1024);

  uint16_t schema(const std::string& name, const std::string& encoding, const std::string& data);
  // A channel on `schema` (0: none); `metadata` as key, value pairs.
  uint16_t channel(uint16_t schema, const std::string& topic, const std::string& encoding,
                   const std::vector<std::pair<std::string, std::string>>& metadata = {});
  void message(uint16_t channel, uint64_t log_time_ns, std::string data);
  // The file; the writer is spent after it.
  std::string finish();

 private:
  struct Schema {
    uint16_t id;
    std::string name, encoding, data;
  };
  struct Channel {
    uint16_t id, schema;
    std::string topic, encoding;
    std::vector<std::pair<std::string, std::string>> metadata;
  };
  struct Message {
    uint16_t channel;
    uint64_t time;
    std::string data;
  };
  std::string library_;
  size_t chunk_bytes_;
  std::vector<Schema> schemas_;
  std::vector<Channel> channels_;
  std::vector<Message> messages_;
};

// run.mcap's bytes for a run whose records (and kept photos) are in `dir`.
std::string run_mcap(const RunRecord& run, const Scenario& scenario, const std::string& dir,
                     bool all_photos = false);
// Writes dir/run.mcap; throws std::runtime_error naming the file when it
// cannot be written.
void write_mcap(const RunRecord& run, const Scenario& scenario, const std::string& dir,
                bool all_photos = false);

// CRC-32 (the zlib polynomial) of `size` bytes, continued from `crc`.
uint32_t crc32(const void* data, size_t size, uint32_t crc = 0);

}  // namespace sim
