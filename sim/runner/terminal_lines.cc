/*
 * Cuts the program's raw output into lines and makes text fit to show on a terminal. LineCutter
 * keeps the unfinished tail between calls: add() returns what is complete, and overdue() gives up
 * the tail once it has waited too long. The other functions keep no state.
 */
#include "sim/runner/terminal_lines.h"

#include <cstdint>

#include "sim/runner/hints.h"

namespace sim {

bool line_begins_with(const std::string& line, const char* prefix) {
  return line.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

namespace {

// The number `ls | grep | wc -l` prints for the ball finder's camera check.
bool only_a_number(const std::string& line) {
  bool digit = false;
  for (char c : line) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != ' ' && c != '\t' && c != '\r')
      return false;
  }
  // A line of blanks alone, or an empty one, has no digit and does not count.
  return digit;
}

// The prompt printed without a line end that `text` begins with, if any.
const PromptHint* open_prompt(const std::string& text) {
  for (const auto& p : kPromptHints)
    if (p.no_line_end && line_begins_with(text, p.prompt)) return &p;
  return nullptr;
}

// Columns a code point takes on a terminal: two for the wide East Asian
// ranges, one otherwise.
size_t columns_of(uint32_t c) {
  const uint32_t wide[][2] = {{0x1100, 0x115F}, {0x2E80, 0xA4CF},   {0xAC00, 0xD7A3},
                              {0xF900, 0xFAFF}, {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
                              {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x20000, 0x3FFFD}};
  for (const auto& r : wide)
    if (c >= r[0] && c <= r[1]) return 2;
  return 1;
}

}  // namespace

bool is_vision_line(const std::string& line) {
  return line_begins_with(line, "white rate = ") || line_begins_with(line, "lsl=") ||
         line_begins_with(line, "ボールが見つからないよ!!") ||
         line_begins_with(line, "怪盗の向きは") ||
         line.find("this camera is not working!") != std::string::npos || only_a_number(line);
}

std::regex hide_pattern(const std::string& text) {
  return std::regex(text, std::regex::ECMAScript);
}

std::vector<std::string> LineCutter::add(const std::string& text, double t) {
  std::vector<std::string> lines;
  if (pending_.empty()) since_ = t;
  pending_ += text;
  for (;;) {
    size_t end = pending_.find('\n');
    const PromptHint* p = open_prompt(pending_);
    size_t cut = std::char_traits<char>::length(p ? p->prompt : "");
    // A prompt followed by more text is cut off as its own line. When the line end comes right
    // after it (end == cut), the branch below takes both together, so no empty line is left over.
    if (p && (end == std::string::npos || end > cut)) {
      lines.push_back(pending_.substr(0, cut));
      pending_.erase(0, cut);
    } else if (end != std::string::npos) {
      lines.push_back(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    } else {
      break;
    }
    // What remains starts its own wait now, not when the line before it began.
    since_ = t;
  }
  return lines;
}

std::optional<std::string> LineCutter::overdue(double t, double hold) {
  if (pending_.empty() || t - since_ < hold) return std::nullopt;
  std::string part;
  part.swap(pending_);
  return part;
}

std::string fit_width(const std::string& text, size_t columns) {
  std::string out;
  size_t used = 0;
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // The sequence length is read from the lead byte's top bits: 0xE3 (1110 0011) means 3 bytes.
    // Zero marks a byte that cannot begin a character.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    bool whole = n > 0 && i + n <= text.size();
    for (size_t k = 1; whole && k < n; ++k)
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    // The mask keeps the lead byte's payload: for E3 81 82 it is 0xE3 & 0x0F = 3, and the two
    // following bytes bring it to 0x3042, which is two columns wide.
    uint32_t c = whole ? (n == 1 ? b : b & (0x7F >> n)) : '?';
    for (size_t k = 1; whole && k < n; ++k) c = (c << 6) | (text[i + k] & 0x3F);
    size_t w = columns_of(c);
    if (used + w > columns) break;
    used += w;
    if (!whole)
      out += '?';
    else if (c < 0x20 || c == 0x7F)
      out += ' ';
    else
      out.append(text, i, n);
    // A broken sequence gives one '?' and moves on a single byte, so a good character right after
    // it is still found.
    i += whole ? n : 1;
  }
  return out;
}

std::string shown_typing(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "<Enter>";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += '^';
      // Flipping bit 0x40 gives the usual caret letter: 0x03 becomes C, and 0x7F becomes '?'.
      out += static_cast<char>(c ^ 0x40);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace sim
