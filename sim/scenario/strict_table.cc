/*
 * Typed reads of a parsed TOML table. The value readers fetch their key through node(), which
 * marks it as seen, then check its type and return the value, or the fallback when there is one
 * and the key is absent. table() and tables() hand out child readers with marks of their own, so
 * no_others() comes last, once for each reader. A reader keeps a reference to the table and a
 * pointer to the given names, and both must outlive it.
 */
#include "sim/scenario/strict_table.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace sim {

namespace {

// The file a node was read from, if it was read from one.
std::optional<std::string> source_file(const toml::node& n) {
  if (const auto& path = n.source().path; path && !path->empty()) return *path;
  return std::nullopt;
}

}  // namespace

StrictTable::StrictTable(const toml::table& t, std::string prefix, std::string what,
                         std::string file, const Given* given)
    : t_(t),
      prefix_(std::move(prefix)),
      what_(std::move(what)),
      file_(source_file(t).value_or(std::move(file))),
      given_(given) {}

void StrictTable::fail(const std::string& key, const std::string& why) const {
  throw TableError(head(key) + ": key '" + name(key) + "'" + (given(key) ? " (--set)" : "") +
                   ": " + why);
}

std::string StrictTable::file_of(const std::string& key) const {
  // An absent key has no node, so an error about a missing key names the table's file.
  const toml::node* n = t_.get(key);
  return (n ? source_file(*n) : std::nullopt).value_or(file_);
}

bool StrictTable::has(const std::string& key) {
  seen_.insert(key);
  return t_.contains(key);
}

const toml::node* StrictTable::node(const std::string& key) {
  seen_.insert(key);
  return t_.get(key);
}

double StrictTable::number(const std::string& key, std::optional<double> fallback) {
  const toml::node* n = node(key);
  if (!n) {
    if (fallback) return *fallback;
    fail(key, "missing (a number)");
  }
  double v;
  auto s = n->value_exact<std::string>();
  // value_exact() converts nothing, so an integer such as 240 needs a branch beside the
  // floating-point one.
  if (auto i = n->value_exact<int64_t>()) {
    v = static_cast<double>(*i);
  } else if (auto d = n->value_exact<double>()) {
    v = *d;
  } else if (s && given(key)) {
    // Text is taken as a number only for a --set key. strtod must use up all of it: "1.5" passes,
    // "1.5m" stops at the m and fails. Empty text needs its own test, since its end is also its
    // start.
    char* end = nullptr;
    v = std::strtod(s->c_str(), &end);
    if (s->empty() || end != s->c_str() + s->size())
      fail(key, "expected a number, got '" + *s + "'");
  } else {
    fail(key, std::string("expected a number, got ") + toml_type_name(*n));
  }
  // TOML can spell inf and nan, and strtod reads both. A nan would slip past the callers'
  // comparisons, as nan < 0 is false.
  if (!std::isfinite(v)) fail(key, "expected a finite number");
  return v;
}

double StrictTable::non_negative(const std::string& key, std::optional<double> fallback) {
  double v = number(key, fallback);
  if (v < 0) fail(key, "must not be negative");
  return v;
}

int StrictTable::whole(const std::string& key, double least) {
  double n = number(key);
  // 3.0 passes as 3, 3.5 does not. The upper bound keeps the cast to int defined; `least` is the
  // lower bound, so it must lie within int's range.
  if (n != std::floor(n) || n > 1e9) fail(key, "expected a whole number");
  if (n < least) fail(key, least == 0 ? "must not be negative" : "too small");
  return static_cast<int>(n);
}

std::string StrictTable::text(const std::string& key, std::optional<std::string> fallback) {
  const toml::node* n = node(key);
  if (!n) {
    if (fallback) return *fallback;
    fail(key, "missing (a string)");
  }
  auto s = n->value_exact<std::string>();
  if (!s) fail(key, std::string("expected a string, got ") + toml_type_name(*n));
  return *s;
}

std::optional<StrictTable> StrictTable::table(const std::string& key) {
  const toml::node* n = node(key);
  if (!n) return std::nullopt;
  if (!n->is_table()) fail(key, std::string("expected a table, got ") + toml_type_name(*n));
  return StrictTable(*n->as_table(), name(key) + ".", what_, file_of(key), given_);
}

std::vector<StrictTable> StrictTable::tables(const std::string& key) {
  std::vector<StrictTable> out;
  const toml::node* n = node(key);
  // An absent key reads like an empty array.
  if (!n) return out;
  const toml::array* a = n->as_array();
  if (!a) fail(key, std::string("expected an array of tables, got ") + toml_type_name(*n));
  for (size_t i = 0; i < a->size(); ++i) {
    const toml::table* e = (*a)[i].as_table();
    std::string item = name(key) + "[" + std::to_string(i + 1) + "]";
    // Thrown here because fail() would name the array without the element's index, which counts
    // from 1.
    if (!e) throw TableError(head(key) + ": key '" + item + "': expected a table");
    out.emplace_back(*e, item + ".", what_, file_of(key), given_);
  }
  return out;
}

const toml::array* StrictTable::array(const std::string& key) {
  const toml::node* n = node(key);
  if (!n) return nullptr;
  if (!n->is_array()) fail(key, std::string("expected an array, got ") + toml_type_name(*n));
  return n->as_array();
}

void StrictTable::no_others() const {
  // A nested table is one key here; its contents are left to the child reader.
  for (const auto& [k, v] : t_) {
    std::string key(k.str());
    if (!seen_.count(key)) fail(key, "unknown key");
  }
}

const char* toml_type_name(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a number";
    case toml::node_type::boolean:
      return "a boolean";
    default:
      return "a date or time";
  }
}

}  // namespace sim
