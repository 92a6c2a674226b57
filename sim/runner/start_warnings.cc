#include "sim/runner/start_warnings.h"

#include <cstdio>

#include "sim/world/compass_model.h"

namespace sim {

std::vector<std::string> start_warnings(const Scenario& s, const Program& program) {
  std::vector<std::string> out;
  // The heading service publishes the reading less the one taken facing
  // heading 0; without noise a start that reads the same tenth publishes 0
  // for ever.
  CompassModel::Settings compass;
  CompassModel model(nullptr, compass);
  if (program.waits_for_heading && s.compass_noise_deg == 0 &&
      model.reading(s.start.heading) == model.reading(0)) {
    char heading[32];
    std::snprintf(heading, sizeof heading, "%g", s.start.heading);
    out.push_back("scenario " + s.path + ": key 'start.heading': " + heading +
                  " reads on the compass as the heading 0 it faced while the heading service "
                  "took its zero, and without compass noise ([noise] compass_deg) it stays so: " +
                  program.name + " waits for ever for a heading other than 0 before it starts "
                  "(put it down at least 0.05 degrees right of 0, such as 0.5)");
  }
  return out;
}

}  // namespace sim
