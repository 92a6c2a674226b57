/*
 * Builds JSON text from a tree of values. Arrays and objects keep their children in one ordered
 * list, arrays with empty keys, and write walks that list recursively, so dump gives members in
 * the order they were set. Keys and strings both pass through json_string, while numbers become
 * digits when they are constructed. The reference that push or set returns points into the
 * parent's list, so the next push or set on that parent may invalidate it.
 */
#include "sim/report/json.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace sim {

namespace {

// The length of the UTF-8 sequence at s[i], 0 when it is not one.
size_t utf8_length(const std::string& s, size_t i) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative
  // numbers.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms, so they are refused here and the overlong check
  // below needs only lengths 3 and 4.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

}  // namespace

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = utf8_length(s, i);
    if (n == 0) {
      out += "\\ufffd";
      // Skips one byte, not a whole sequence, so a good character after a broken lead byte
      // survives: E2 followed by A gives the replacement and then A.
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(s, i, n);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
    i += n;
  }
  return out + "\"";
}

Json::Json(int64_t n) : kind_(Kind::Number) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRId64, n);
  text_ = buf;
}

Json::Json(double d, int decimals) {
  // Returning here leaves kind_ at Null, which is how NaN and infinity come out as null.
  if (!std::isfinite(d)) return;
  kind_ = Kind::Number;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, d);
  text_ = buf;
  // Catches small values that round to zero too: -0.0004 with 3 decimals prints as -0.000 and
  // becomes 0.
  if (text_.find_first_not_of("-0.") == std::string::npos) text_ = "0";  // no "-0.0"
}

Json& Json::push(Json v) {
  if (kind_ != Kind::Array) throw std::logic_error("Json::push on a non-array");
  items_.emplace_back(std::string(), std::move(v));
  return items_.back().second;
}

Json& Json::set(const std::string& key, Json v) {
  if (kind_ != Kind::Object) throw std::logic_error("Json::set on a non-object");
  items_.emplace_back(key, std::move(v));
  return items_.back().second;
}

void Json::write(std::string& out, int indent) const {
  switch (kind_) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::Bool:
      out += b_ ? "true" : "false";
      return;
    case Kind::Number:
      out += text_;
      return;
    case Kind::String:
      out += json_string(text_);
      return;
    case Kind::Array:
    case Kind::Object:
      break;
  }
  bool object = kind_ == Kind::Object;
  if (items_.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  // Short lists of plain values stay on one line.
  bool flat = true;
  for (const auto& item : items_)
    flat = flat && item.second.kind_ != Kind::Array && item.second.kind_ != Kind::Object;
  // A container inside makes the list tall whatever its length; so does a ninth item.
  flat = flat && items_.size() <= 8;
  std::string pad(static_cast<size_t>(indent + 2), ' ');
  out += object ? "{" : "[";
  for (size_t i = 0; i < items_.size(); ++i) {
    out += i ? "," : "";
    if (flat)
      out += i ? " " : "";
    else
      out += "\n" + pad;
    if (object) out += json_string(items_[i].first) + ": ";
    items_[i].second.write(out, indent + 2);
  }
  if (!flat) out += "\n" + std::string(static_cast<size_t>(indent), ' ');
  out += object ? "}" : "]";
}

std::string Json::dump() const {
  std::string out;
  write(out, 0);
  return out + "\n";
}

}  // namespace sim
