// A JSON value built in memory and written as text: enough for the run's
// summary.json. Strings are escaped (quotes, backslashes, control
// characters); bytes that are not UTF-8 become U+FFFD, so any text a program
// printed makes valid JSON. A number that is not finite is written as null.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class Json {
 public:
  Json() = default;  // null
  Json(bool b) : kind_(Kind::Bool), b_(b) {}
  Json(int n) : Json(static_cast<int64_t>(n)) {}
  Json(int64_t n);
  // `decimals`: the digits after the point it is written with.
  Json(double d, int decimals = 3);
  Json(const char* s) : kind_(Kind::String), text_(s) {}
  Json(std::string s) : kind_(Kind::String), text_(std::move(s)) {}

  static Json array() { return Json(Kind::Array); }
  static Json object() { return Json(Kind::Object); }

  // Adds to an array.
  Json& push(Json v);
  // Adds a member to an object (in the order given).
  Json& set(const std::string& key, Json v);

  std::string dump() const;  // indented by two, ending in a line end

 private:
  enum class Kind { Null, Bool, Number, String, Array, Object };
  explicit Json(Kind k) : kind_(k) {}
  void write(std::string& out, int indent) const;

  Kind kind_ = Kind::Null;
  bool b_ = false;
  std::string text_;  // a number's digits, or the string
  std::vector<std::pair<std::string, Json>> items_;
};

// `s` as a JSON string, quotes included.
std::string json_string(const std::string& s);

}  // namespace sim
