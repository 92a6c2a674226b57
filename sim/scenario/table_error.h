// What a strict table (strict_table.h) and the files read with it throw.
#pragma once

#include <stdexcept>

namespace sim {

// "<file>: key '<key>': <why>", or "<file>: <why>" for the file as a whole.
class TableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace sim
