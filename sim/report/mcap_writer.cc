// The MCAP container: records, chunks and their indexes, the summary.
#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <tuple>

#include "sim/report/mcap.h"

namespace sim {

// The complement on entry undoes the one on exit, so an earlier result passed as `crc` continues
// the sum: crc32("b", 1, crc32("a", 1)) equals crc32("ab", 2). With a size of 0 the result is
// `crc` itself.
uint32_t crc32(const void* data, size_t size, uint32_t crc) {
  // Built on the first call and kept. Each entry is one byte value put through the eight bit
  // steps, so the loop below can take a byte at a time.
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  const auto* p = static_cast<const uint8_t*>(data);
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

namespace {

// The records' opcodes.
enum Op : uint8_t {
  kHeader = 0x01,
  kFooter = 0x02,
  kSchema = 0x03,
  kChannel = 0x04,
  kMessage = 0x05,
  kChunk = 0x06,
  kMessageIndex = 0x07,
  kChunkIndex = 0x08,
  kStatistics = 0x0B,
  kSummaryOffset = 0x0E,
  kDataEnd = 0x0F,
};

// With its terminating zero the array is nine bytes long, so the places that write it give the
// length 8 themselves.
const char kMagic[] = "\x89MCAP0\r\n";  // 8 bytes

// Little-endian fields appended to a buffer.
struct Bytes {
  std::string b;
  void u8(uint8_t v) { b += static_cast<char>(v); }
  void u16(uint16_t v) { put(v, 2); }
  void u32(uint32_t v) { put(v, 4); }
  void u64(uint64_t v) { put(v, 8); }
  void str(const std::string& s) {
    // The length goes in front as 32 bits; a longer string would have its length cut and the
    // fields after it misread.
    if (s.size() > UINT32_MAX) throw std::runtime_error("MCAP: a string over 4 GiB");
    u32(static_cast<uint32_t>(s.size()));
    b += s;
  }
  void raw(const std::string& s) { b += s; }
  // A record: opcode, content length, content.
  void record(uint8_t op, const std::string& content) {
    // The opcode and the 64-bit length make a record 9 bytes longer than its content.
    u8(op);
    u64(content.size());
    b += content;
  }
  size_t size() const { return b.size(); }

 private:
  void put(uint64_t v, int width) {
    // Shifting keeps the byte order independent of the machine: put(0x0102, 2) appends 02, then
    // 01.
    for (int i = 0; i < width; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
};

// A map's entries with its byte length in front.
std::string prefixed(const Bytes& entries) {
  Bytes out;
  // The prefix counts bytes, not entries: two channel counts of 2 + 8 bytes each give 20. A map
  // without entries is just four zero bytes.
  out.u32(static_cast<uint32_t>(entries.size()));
  out.raw(entries.b);
  return out.b;
}

}  // namespace

// A `chunk_bytes` of 0 becomes 1, which gives each message a chunk of its own.
McapWriter::McapWriter(std::string library, size_t chunk_bytes)
    : library_(std::move(library)), chunk_bytes_(std::max<size_t>(chunk_bytes, 1)) {}

uint16_t McapWriter::schema(const std::string& name, const std::string& encoding,
                            const std::string& data) {
  // The last id given is 65535; one more would wrap to 0 in the cast below.
  if (schemas_.size() >= UINT16_MAX) throw std::runtime_error("MCAP: too many schemas");
  uint16_t id = static_cast<uint16_t>(schemas_.size() + 1);  // 0 stands for none
  schemas_.push_back({id, name, encoding, data});
  return id;
}

uint16_t McapWriter::channel(uint16_t schema, const std::string& topic,
                             const std::string& encoding,
                             const std::vector<std::pair<std::string, std::string>>& metadata) {
  if (channels_.size() >= UINT16_MAX) throw std::runtime_error("MCAP: too many channels");
  // Ids run from 1 without gaps, so comparing with the count finds an unknown one. 0 passes, for a
  // channel without a schema.
  if (schema > schemas_.size()) throw std::runtime_error("MCAP: channel " + topic + " on no schema");
  uint16_t id = static_cast<uint16_t>(channels_.size() + 1);
  channels_.push_back({id, schema, topic, encoding, metadata});
  return id;
}

void McapWriter::message(uint16_t channel, uint64_t log_time_ns, std::string data) {
  // finish() uses the channel id as an index into `sequence`, so an unknown id must be stopped
  // here.
  if (channel == 0 || channel > channels_.size())
    throw std::runtime_error("MCAP: message on no channel");
  messages_.push_back({channel, log_time_ns, std::move(data)});
}

std::string McapWriter::finish() {
  // Stable, so messages of equal time keep the order they were added in. The code below relies on
  // the sorting: a chunk's first and last messages give its time range, and the list's front and
  // back give that of the file.
  std::stable_sort(messages_.begin(), messages_.end(),
                   [](const Message& a, const Message& b) { return a.time < b.time; });
  Bytes out;
  out.raw(std::string(kMagic, 8));
  {
    Bytes h;
    h.str("");  // profile: none of the well-known ones
    h.str(library_);
    out.record(kHeader, h.b);
  }
  auto schema_record = [](const Schema& s) {
    Bytes r;
    r.u16(s.id);
    r.str(s.name);
    r.str(s.encoding);
    r.str(s.data);
    return r.b;
  };
  auto channel_record = [](const Channel& c) {
    Bytes r;
    r.u16(c.id);
    r.u16(c.schema);
    r.str(c.topic);
    r.str(c.encoding);
    Bytes meta;
    for (const auto& [k, v] : c.metadata) {
      meta.str(k);
      meta.str(v);
    }
    r.raw(prefixed(meta));
    return r.b;
  };
  // Ahead of the chunks, so that a reader going front to back knows a channel before its first
  // message.
  for (const auto& s : schemas_) out.record(kSchema, schema_record(s));
  for (const auto& c : channels_) out.record(kChannel, channel_record(c));

  struct ChunkIndex {
    uint64_t start = 0, end = 0, offset = 0, length = 0;
    std::map<uint16_t, uint64_t> index_offsets;
    uint64_t index_length = 0, size = 0;
  };
  std::vector<ChunkIndex> chunks;
  std::map<uint16_t, uint64_t> counts;
  // Indexed by channel id; slot 0 stays unused, as ids start at 1.
  std::vector<uint32_t> sequence(channels_.size() + 1, 0);
  for (size_t first = 0; first < messages_.size();) {
    Bytes records;
    std::map<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>> index;  // time, offset
    ChunkIndex ci;
    ci.start = messages_[first].time;
    size_t i = first;
    // The size is tested before a message is added, so the one that reaches the limit still goes
    // in: with a limit of 100 and records of 60 bytes, a chunk holds two, 120 bytes. It takes at
    // least one message, so the outer loop moves on.
    for (; i < messages_.size() && (i == first || records.size() < chunk_bytes_); ++i) {
      const Message& m = messages_[i];
      // Taken before the record is appended, so the offset is that of its opcode, counted from the
      // start of the chunk's records and not of the file.
      index[m.channel].push_back({m.time, records.size()});
      Bytes r;
      r.u16(m.channel);
      r.u32(sequence[m.channel]++);
      r.u64(m.time);  // log time
      r.u64(m.time);  // publish time: the same
      r.raw(m.data);
      records.record(kMessage, r.b);
      ci.end = m.time;
      ++counts[m.channel];
    }
    Bytes chunk;
    chunk.u64(ci.start);
    chunk.u64(ci.end);
    chunk.u64(records.size());
    chunk.u32(crc32(records.b.data(), records.b.size()));
    chunk.str("");  // no compression
    // The first size is that of the records uncompressed, this one that of the bytes as stored;
    // without compression they are equal.
    chunk.u64(records.size());
    chunk.raw(records.b);
    ci.offset = out.size();
    out.record(kChunk, chunk.b);
    ci.length = out.size() - ci.offset;
    ci.size = records.size();
    const uint64_t index_start = out.size();
    for (const auto& [channel, entries] : index) {
      Bytes r, list;
      r.u16(channel);
      for (const auto& [time, offset] : entries) {
        list.u64(time);
        list.u64(offset);
      }
      r.raw(prefixed(list));
      // Unlike the offsets inside the list, this one counts from the start of the file, and the
      // Chunk Index passes it on.
      ci.index_offsets[channel] = out.size();
      out.record(kMessageIndex, r.b);
    }
    ci.index_length = out.size() - index_start;
    chunks.push_back(ci);
    first = i;
  }
  {
    Bytes end;
    // Computed before Data End is appended, so it covers everything from the opening magic up to
    // here but not the record that holds it.
    end.u32(crc32(out.b.data(), out.b.size()));
    out.record(kDataEnd, end.b);
  }

  // The summary: each group of records, and where it lies.
  const uint64_t summary_start = out.size();
  std::vector<std::tuple<uint8_t, uint64_t, uint64_t>> groups;
  auto group = [&](uint8_t op, const std::function<void()>& write) {
    uint64_t at = out.size();
    write();
    // A group that wrote nothing gets no Summary Offset: without messages there is no Chunk Index
    // group.
    if (out.size() > at) groups.emplace_back(op, at, out.size() - at);
  };
  group(kSchema, [&] {
    for (const auto& s : schemas_) out.record(kSchema, schema_record(s));
  });
  group(kChannel, [&] {
    for (const auto& c : channels_) out.record(kChannel, channel_record(c));
  });
  group(kStatistics, [&] {
    Bytes s;
    s.u64(messages_.size());
    s.u16(static_cast<uint16_t>(schemas_.size()));
    s.u32(static_cast<uint32_t>(channels_.size()));
    s.u32(0);  // attachments
    s.u32(0);  // metadata
    s.u32(static_cast<uint32_t>(chunks.size()));
    s.u64(messages_.empty() ? 0 : messages_.front().time);
    s.u64(messages_.empty() ? 0 : messages_.back().time);
    Bytes per;
    for (const auto& [channel, n] : counts) {
      per.u16(channel);
      per.u64(n);
    }
    s.raw(prefixed(per));
    out.record(kStatistics, s.b);
  });
  group(kChunkIndex, [&] {
    for (const auto& c : chunks) {
      Bytes r, offsets;
      r.u64(c.start);
      r.u64(c.end);
      r.u64(c.offset);
      r.u64(c.length);
      for (const auto& [channel, at] : c.index_offsets) {
        offsets.u16(channel);
        offsets.u64(at);
      }
      r.raw(prefixed(offsets));
      r.u64(c.index_length);
      r.str("");
      r.u64(c.size);  // compressed: the same, uncompressed
      r.u64(c.size);
      out.record(kChunkIndex, r.b);
    }
  });
  const uint64_t offsets_start = out.size();
  for (const auto& [op, at, length] : groups) {
    Bytes r;
    r.u8(op);
    r.u64(at);
    r.u64(length);
    out.record(kSummaryOffset, r.b);
  }
  // The footer's CRC covers the summary through the footer's fields before it.
  out.u8(kFooter);
  // The footer is not built with record(), because its CRC also covers its own opcode, length and
  // first two fields, which must be in `out` before the sum is taken. The length has to match the
  // fields written: two offsets and a CRC, 20 bytes.
  out.u64(8 + 8 + 4);
  out.u64(summary_start);
  out.u64(offsets_start);
  out.u32(crc32(out.b.data() + summary_start, out.size() - summary_start));
  out.raw(std::string(kMagic, 8));
  messages_.clear();
  // `b` is a member of a local, so without the move the whole file would be copied.
  return std::move(out.b);
}

}  // namespace sim
