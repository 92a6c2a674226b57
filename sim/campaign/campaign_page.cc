/*
 * Turns a campaign folder's runs.csv into report.html, a sortable table with one row for each run.
 * The first CSV row gives the headings and fixes the number of columns. The page is gathered in
 * one string and written last, so an empty table throws before an earlier report.html is
 * truncated. Style, script and picture are embedded; just the replay links lead to other files.
 */
#include "sim/campaign/campaign_page.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "sim/campaign/csv.h"
#include "sim/files/read_file.h"
#include "sim/report/run_views.h"

namespace sim {

namespace {

namespace fs = std::filesystem;

// A seed as the run folders are named: digits, perhaps a minus first.
bool plain_seed(const std::string& s) {
  size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
  // A lone "-" leaves i at 1, equal to the size, and is refused like an empty cell. The limit of
  // 12 characters counts the minus.
  if (i >= s.size() || s.size() > 12) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  // Only digits and a leading minus get this far, so the caller can put the text into a path and a
  // link unescaped.
  return true;
}

// A raw string, so the CSS escapes keep their backslashes. kScript sets the up and down classes on
// the sorted heading.
const char kStyle[] = R"(body { font: 14px/1.35 sans-serif; margin: 12px 16px; color: #1a1a1a; }
h1 { font-size: 18px; }
img { max-width: 100%; border: 1px solid #ccc; }
table { border-collapse: collapse; margin-top: 12px; font-size: 13px; }
th, td { border: 1px solid #ddd; padding: 3px 8px; text-align: right; }
th { background: #f2f2f2; cursor: pointer; user-select: none; }
th.up::after { content: " \25B2"; } th.down::after { content: " \25BC"; }
td.text { text-align: left; }
.note { color: #555; font-size: 12px; }
)";

// Sorts by the clicked column: as numbers when every filled cell is one,
// otherwise as text; a second click turns the order round.
const char kScript[] = R"((function () {
  'use strict';
  const table = document.getElementById('runs');
  const body = table.tBodies[0];
  const heads = Array.from(table.tHead.rows[0].cells);
  const number = (s) => (s.trim() === '' ? NaN : Number(s));
  heads.forEach((th, k) => th.addEventListener('click', () => {
    const rows = Array.from(body.rows);
    const cells = rows.map((r) => r.cells[k].textContent);
    const numeric = cells.every((c) => c.trim() === '' || !isNaN(number(c)));
    const up = !th.classList.contains('up');
    heads.forEach((h) => h.classList.remove('up', 'down'));
    th.classList.add(up ? 'up' : 'down');
    const key = (r) => r.cells[k].textContent;
    rows.sort((a, b) => {
      let d;
      if (numeric) {
        const x = number(key(a)), y = number(key(b));
        d = isNaN(x) ? (isNaN(y) ? 0 : 1) : isNaN(y) ? -1 : x - y;
        if (isNaN(x) || isNaN(y)) return d;  // empty cells last either way
      } else d = key(a).localeCompare(key(b));
      return up ? d : -d;
    });
    rows.forEach((r) => body.appendChild(r));
  }));
})();
)";

}  // namespace

// Give the folder without a trailing slash: title and heading use filename(), which is empty for
// "out/c1/".
void write_campaign_page(const std::string& dir_name) {
  const fs::path dir = dir_name;
  const auto rows = parse_csv(read_file_or_throw((dir / "runs.csv").string()));
  if (rows.empty()) throw std::runtime_error((dir / "runs.csv").string() + " is empty");
  // Starts one past the last column, so a table without a "seed" heading gets no links.
  size_t seed_column = rows[0].size();
  for (size_t i = 0; i < rows[0].size(); ++i)
    if (rows[0][i] == "seed") seed_column = i;

  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<title>" + html_text("campaign: " + dir.filename().string()) + "</title>\n<style>\n";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n<h1>" + html_text("Campaign " + dir.filename().string()) + "</h1>\n";
  if (auto png = kept_photo(dir.string(), "report.png", 32u << 20))
    page += "<img id=\"picture\" alt=\"the campaign's runs on the course and their end-pose errors\" "
            "src=\"data:image/png;base64," + base64(*png) + "\">\n";
  else
    page += "<p class=\"note\">no report.png in the folder</p>\n";
  page += "<p class=\"note\">" + std::to_string(rows.size() - 1) +
          " runs. Click a column's heading to sort by it (again: the other way); a seed opens "
          "its run's replay.</p>\n";
  page += "<table id=\"runs\">\n<thead><tr>";
  for (const auto& name : rows[0]) page += "<th>" + html_text(name) + "</th>";
  page += "</tr></thead>\n<tbody>\n";
  for (size_t r = 1; r < rows.size(); ++r) {
    page += "<tr>";
    // Short rows are filled with empty cells and long ones cut, because the script reads the
    // clicked column's cell in every row.
    for (size_t i = 0; i < rows[0].size(); ++i) {
      const std::string cell = i < rows[r].size() ? rows[r][i] : "";
      char* end = nullptr;
      // The whole cell must be consumed: "1.5" counts as a number, "1.5 m" stops at the space and
      // is text.
      std::strtod(cell.c_str(), &end);
      const bool numeric = !cell.empty() && end && *end == '\0';
      page += numeric ? "<td>" : "<td class=\"text\">";
      const fs::path replay = dir / ("seed-" + cell) / "run.html";
      // With an error code, exists() gives false instead of throwing when the path cannot be
      // examined.
      std::error_code ec;
      if (i == seed_column && plain_seed(cell) && fs::exists(replay, ec))
        page += "<a href=\"seed-" + cell + "/run.html\">" + cell + "</a>";
      else
        page += html_text(cell);
      page += "</td>";
    }
    page += "</tr>\n";
  }
  page += "</tbody>\n</table>\n<script>\n";
  // Runs as soon as it is parsed, so it must follow the table it looks up.
  page += kScript;
  page += "</script>\n</body>\n</html>\n";

  const fs::path file = dir / "report.html";
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(page.data(), static_cast<std::streamsize>(page.size()));
  // Closing flushes the buffer, so the test below also catches a late write failure.
  f.close();
  if (!f) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace sim
