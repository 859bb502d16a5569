// The one failure type of the codec library. A stage that cannot go on
// throws CodecError with the message the program prints after "Error: ";
// only the command line (app/cli.cpp) turns it into output and a status.
#pragma once

#include <string>

namespace zavro {

struct CodecError {
    std::string message;
};

// Ends the current run with a message: throws CodecError, never returns.
[[noreturn]] inline void fatalError(std::string message) { throw CodecError{std::move(message)}; }

// The program's messages, word for word.
namespace messages {
inline constexpr const char* kFailedToOpen = "Failed to open file.";
inline constexpr const char* kNotPnm = "Input not PGM/PPM image.";
inline constexpr const char* kCorruptInput = "Corrupt input file.";
inline constexpr const char* kOutOfMemory = "Failed to allocate memory.";
inline constexpr const char* kFullChromaNeedsPpm = "-ac can only be used with PPM image.";
inline constexpr const char* kCorruptStream = "Corrupt or unsupported ZAVRO";
inline constexpr const char* kFullChromaOutput = "Image has full chroma data, can only output to PPM";
// Refusals of this implementation beyond the ones above.
inline constexpr const char* kImageTooLarge = "Image too large.";
inline constexpr const char* kInvalidRawSize = "Invalid raw image size.";
inline constexpr const char* kWriteFailed = "Failed to write file.";
inline constexpr const char* kSameFile = "Input and output are the same file.";
inline constexpr const char* kCancelled = "Cancelled.";
inline constexpr const char* kInvalidArgument = "Invalid argument.";
}  // namespace messages

}  // namespace zavro
