// report.html in a campaign's folder: the campaign's picture (report.png,
// inline) and its runs.csv as a table a person sorts by any column, each
// row linking its run's replay (seed-<s>/run.html). Self-contained: opens
// from the file system and fetches nothing.
#pragma once

#include <string>

namespace sim {

// Writes dir/report.html from dir/runs.csv and dir/report.png. Throws
// std::runtime_error naming the file that cannot be read or written.
void write_campaign_page(const std::string& dir);

}  // namespace sim
