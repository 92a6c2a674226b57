// Reads back the record of the stand-in commands (sim/tools/README.md).
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace sim {

struct ToolCall {
  double t = 0;         // seconds since the epoch, when the call ended
  std::string command;  // the command line, e.g. "python sshsample.py thief.jpg"
  std::string result;   // e.g. "wrote 03.jpg", "sent 3456789012 10771"
};

inline std::vector<ToolCall> parse_tool_calls(const std::string& log) {
  std::vector<ToolCall> calls;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    size_t a = line.find('\t');
    size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    ToolCall c;
    c.t = std::stod(line.substr(0, a));
    c.command = line.substr(a + 1, b - a - 1);
    c.result = line.substr(b + 1);
    calls.push_back(c);
  }
  return calls;
}

}  // namespace sim
