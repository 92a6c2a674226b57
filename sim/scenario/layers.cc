#include "sim/scenario/layers.h"

#include <filesystem>
#include <optional>

#include "sim/files/read_file.h"
#include "sim/scenario/table_error.h"

namespace fs = std::filesystem;

namespace sim {

namespace {

toml::table parse_toml(const std::string& text, const std::string& path) {
  try {
    return toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    throw TableError("scenario " + path + ":" + std::to_string(where.line) + ":" +
                        std::to_string(where.column) + ": " + std::string(e.description()));
  }
}

// `from`'s keys over `into`'s, table by table; any other value (an array of
// tables too) replaces the one before. Nodes are moved, keeping the file
// they were read from for the errors.
void overlay(toml::table& into, toml::table&& from) {
  for (auto&& [key, node] : from) {
    toml::node* old = into.get(key);
    if (old && old->is_table() && node.is_table()) {
      overlay(*old->as_table(), std::move(*node.as_table()));
    } else {
      node.visit([&, &key = key](auto&& n) { into.insert_or_assign(key, std::move(n)); });
    }
  }
}

// The file's table over those of the files it builds on (`base`, relative to
// the file), the first of `chain` the file given; a loop or a base that
// cannot be read is refused, naming the file that names it.
toml::table with_bases(toml::table own, const std::string& path, std::vector<std::string>& chain) {
  toml::table out;
  if (own.contains("base")) {
    StrictTable t(own, "", "scenario", path);
    std::string rel = t.text("base");
    fs::path p = (fs::path(path).parent_path() / rel).lexically_normal();
    std::error_code ec;
    fs::path real = fs::weakly_canonical(p, ec);
    for (const std::string& before : chain)
      if (fs::weakly_canonical(before, ec) == real) {
        std::string loop;
        for (const std::string& c : chain) loop += c + " -> ";
        t.fail("base", "builds on itself: " + loop + p.string());
      }
    std::optional<std::string> text;
    if (fs::is_regular_file(p, ec)) text = read_file(p.string());
    if (!text) t.fail("base", "cannot read " + p.string());
    chain.push_back(p.string());
    out = with_bases(parse_toml(*text, p.string()), p.string(), chain);
    own.erase("base");
  }
  overlay(out, std::move(own));
  return out;
}

// --set key=value: the dotted key's value, as text unless it is an array or
// a table (then TOML), its tables made where missing.
void apply_set(toml::table& root, const std::string& arg, const std::string& path,
               StrictTable::Given& given) {
  auto bad = [&](const std::string& why) -> void {
    throw TableError("scenario " + path + ": --set " + arg + ": " + why);
  };
  size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) bad("expected key=value, such as start.x=2300");
  std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    size_t dot = key.find('.', from);
    parts.push_back(key.substr(from, dot == std::string::npos ? dot : dot - from));
    if (parts.back().empty()) bad("'" + key + "' is not a dotted key");
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  if (parts.size() == 1 && parts[0] == "base") bad("the base is given in the file");
  toml::table* t = &root;
  std::string so_far;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    so_far += (i ? "." : "") + parts[i];
    toml::node* n = t->get(parts[i]);
    if (!n) n = &t->insert_or_assign(parts[i], toml::table{}).first->second;
    if (!n->is_table())
      bad("'" + so_far + "' is " + toml_type_name(*n) + ", not a table");
    t = n->as_table();
  }
  if (!value.empty() && (value[0] == '[' || value[0] == '{')) {
    toml::table v;
    try {
      v = toml::parse("v = " + value, std::string());
    } catch (const toml::parse_error& e) {
      bad("not a TOML array or table (" + std::string(e.description()) + ")");
    }
    v.get("v")->visit([&](auto&& n) { t->insert_or_assign(parts.back(), std::move(n)); });
  } else {
    t->insert_or_assign(parts.back(), value);
  }
  given.insert(key);
}

}  // namespace

toml::table layered_table(const std::string& text, const std::string& path,
                          const std::vector<std::string>& sets, StrictTable::Given& given) {
  std::vector<std::string> chain = {path};
  toml::table root = with_bases(parse_toml(text, path), path, chain);
  for (const std::string& set : sets) apply_set(root, set, path, given);
  return root;
}

}  // namespace sim
