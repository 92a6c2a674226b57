// A strict reader of one TOML table: it remembers which keys were asked for
// so that the rest can be refused (a misspelt key is an error, not a silent
// default), and names the file and the whole dotted key in every error.
//
//   StrictTable top(root, "", "scenario", path);
//   double limit = top.non_negative("time_limit", 240.0);
//   top.no_others();
#pragma once

#include <toml++/toml.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/scenario/table_error.h"

namespace sim {

class StrictTable {
 public:
  // The dotted names of keys given as text on a command line (--set) rather
  // than written in a file: read as the key's type asks.
  using Given = std::set<std::string>;

  // `what` names the kind of file in every error ("scenario"); `file` is the
  // one named when a node does not tell its own (a table built on another
  // file's names that file); `prefix` is the table's dotted name ("" for the
  // top, "start." for [start]).
  StrictTable(const toml::table& t, std::string prefix, std::string what, std::string file,
              const Given* given = nullptr);

  [[noreturn]] void fail(const std::string& key, const std::string& why) const;
  std::string name(const std::string& key) const { return prefix_ + key; }
  // The file the key was written in: its node's, else the table's.
  std::string file_of(const std::string& key) const;
  // What an error about the key begins with: "scenario patrol.toml".
  std::string head(const std::string& key) const { return what_ + " " + file_of(key); }
  bool has(const std::string& key);
  const toml::node* node(const std::string& key);

  double number(const std::string& key, std::optional<double> fallback = std::nullopt);
  double non_negative(const std::string& key, std::optional<double> fallback = std::nullopt);
  int whole(const std::string& key, double least = -1e9);
  std::string text(const std::string& key, std::optional<std::string> fallback = std::nullopt);
  std::optional<StrictTable> table(const std::string& key);
  // An array of tables ([[key]]); each element comes with its own prefix.
  std::vector<StrictTable> tables(const std::string& key);
  const toml::array* array(const std::string& key);

  // Every key of the table must have been asked for.
  void no_others() const;

 private:
  bool given(const std::string& key) const { return given_ && given_->count(name(key)); }

  const toml::table& t_;
  std::string prefix_;
  std::string what_;
  std::string file_;
  const Given* given_;
  std::set<std::string> seen_;
};

// "a table", "an integer", ...: what a node is, for an error.
const char* toml_type_name(const toml::node& n);

}  // namespace sim
