#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "Cli.h"

namespace talvix::test {

// What one `talvix` command did: its exit code and what it printed.
struct Outcome {
  int code;
  std::string out, err;
};

inline Outcome talvix(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = cli::run(args, {out, err, false});
  return {code, out.str(), err.str()};
}

}  // namespace talvix::test
