// The compress settings that a list of option words gives on the command
// line (as in "zavro c OPTIONS in out"), for tests that start from options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/options.h"

namespace zavro::testing {

// Empty when the command line is refused (the usage would be printed).
inline std::optional<CompressSettings> compressSettingsFor(const std::vector<std::string>& options) {
    std::vector<const char*> args = {"zavro", "c"};
    for (const std::string& o : options) args.push_back(o.c_str());
    args.push_back("in");
    args.push_back("out");
    const auto line = parseCommandLine(args);
    if (!line) return std::nullopt;
    return line->compress;
}

}  // namespace zavro::testing
