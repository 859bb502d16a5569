// The compress settings that a list of option words gives on the command
// line (as in "zavro c OPTIONS in out"), for tests that start from options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/settings.h"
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

// The encoder's final values for a list of option words and an input of this
// format: the options in their order, then the library's resolution of what
// they imply. Empty when the command line or the settings are refused.
inline std::optional<EncoderSettings> encoderSettingsFor(const std::vector<std::string>& options,
                                                         zavro_pixel_format format = ZAVRO_RGB) {
    const auto settings = compressSettingsFor(options);
    if (!settings) return std::nullopt;
    EncoderSettings resolved;
    if (resolveEncoderSettings(settings->encode, format, resolved) != ZAVRO_OK) return std::nullopt;
    return resolved;
}

}  // namespace zavro::testing
