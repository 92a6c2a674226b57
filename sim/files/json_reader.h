// A small JSON reader for robot-sim's summary.json and the campaign's
// records, read by campaign-report and by the tests: strict (a trailing
// comma, a bare word, a raw control character in a string or text after the
// value is an error) so that it catches a writer that makes invalid JSON.
#pragma once

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim::json {

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool flag = false;  // true or false, for a Bool; read it through b()
  // NaN unless the value is a number: a null or a string read as a number
  // compares equal to nothing (a writer's null is never taken for 0).
  double n = std::nan("");
  std::string s;
  std::vector<Value> items;
  std::map<std::string, Value> members;

  bool is_null() const { return kind == Kind::Null; }
  // True or false; throws for any other kind, so that a writer's null or
  // missing flag is never taken for false.
  bool b() const {
    if (kind != Kind::Bool) throw std::runtime_error("not true or false");
    return flag;
  }
  // A member; throws when there is none (a missing field is a fault).
  const Value& operator[](const std::string& key) const {
    auto it = members.find(key);
    if (kind != Kind::Object || it == members.end())
      throw std::runtime_error("no member '" + key + "'");
    return it->second;
  }
  const Value& operator[](size_t i) const {
    if (kind != Kind::Array || i >= items.size()) throw std::runtime_error("no item");
    return items[i];
  }
};

class Reader {
 public:
  explicit Reader(const std::string& text) : t_(text) {}
  Value document() {
    Value v = value();
    space();
    if (i_ != t_.size()) fail("text after the value");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("JSON at byte " + std::to_string(i_) + ": " + what);
  }
  void space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\t' || t_[i_] == '\r'))
      ++i_;
  }
  bool take(char c) {
    space();
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!take(c)) fail(std::string("expected '") + c + "'");
  }
  bool word(const char* w) {
    std::string s(w);
    if (t_.compare(i_, s.size(), s) != 0) return false;
    i_ += s.size();
    return true;
  }
  std::string string() {
    expect('"');
    std::string out;
    for (;;) {
      if (i_ >= t_.size()) fail("unterminated string");
      unsigned char c = static_cast<unsigned char>(t_[i_++]);
      if (c == '"') return out;
      if (c < 0x20) fail("raw control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i_ >= t_.size()) fail("unterminated escape");
      char e = t_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          if (i_ + 4 > t_.size()) fail("short \\u escape");
          unsigned long cp = std::strtoul(t_.substr(i_, 4).c_str(), nullptr, 16);
          i_ += 4;
          // Kept as UTF-8 (the writer escapes control characters and U+FFFD only).
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default:
          fail("bad escape");
      }
    }
  }
  Value value() {
    space();
    if (i_ >= t_.size()) fail("missing value");
    Value v;
    char c = t_[i_];
    if (c == '{') {
      ++i_;
      v.kind = Value::Kind::Object;
      if (take('}')) return v;
      do {
        space();
        std::string key = string();
        expect(':');
        if (!v.members.emplace(key, value()).second) fail("repeated key " + key);
      } while (take(','));
      expect('}');
    } else if (c == '[') {
      ++i_;
      v.kind = Value::Kind::Array;
      if (take(']')) return v;
      do v.items.push_back(value());
      while (take(','));
      expect(']');
    } else if (c == '"') {
      v.kind = Value::Kind::String;
      v.s = string();
    } else if (word("true")) {
      v.kind = Value::Kind::Bool;
      v.flag = true;
    } else if (word("false")) {
      v.kind = Value::Kind::Bool;
    } else if (word("null")) {
    } else {
      const char* start = t_.c_str() + i_;
      char* end = nullptr;
      v.n = std::strtod(start, &end);
      if (end == start || *start == '+' || *start == '.') fail("not a value");
      for (const char* p = start; p < end; ++p)
        if (*p == 'n' || *p == 'N' || *p == 'i' || *p == 'I' || *p == 'x' || *p == 'X')
          fail("not a JSON number");
      v.kind = Value::Kind::Number;
      i_ += static_cast<size_t>(end - start);
    }
    return v;
  }

  const std::string& t_;
  size_t i_ = 0;
};

inline Value parse(const std::string& text) {
  return Reader(text).document();
}

}  // namespace sim::json
