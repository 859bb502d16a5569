// The one failure type of the codec library. A stage that cannot go on
// throws CodecError: what failed, as the public status will name it, and the
// message that goes with it. The public API (api/zavro.cpp) turns it into a
// zavro_status; nothing below it prints or exits.
#pragma once

#include <string>

namespace zavro {

// What ended a run. The public API maps each to its zavro_status, one for
// one (api/zavro.cpp holds the table).
enum class ErrorCode {
    InvalidArgument,
    CorruptStream,
    FullChromaOutput,
    FullChromaNeedsColour,
    ImageTooLarge,
    InvalidSize,
    OutOfMemory,
    Cancelled,
    TooManyPixels,
};

struct CodecError {
    ErrorCode code;
    std::string message;  // the detail: the text the status names, or more
};

// Ends the current run: throws CodecError, never returns.
[[noreturn]] inline void fatalError(ErrorCode code, std::string message) {
    throw CodecError{code, std::move(message)};
}

// The library's messages, word for word; zavro_status_message gives them.
namespace messages {
inline constexpr const char* kOutOfMemory = "Failed to allocate memory.";
inline constexpr const char* kFullChromaNeedsPpm = "-ac can only be used with PPM image.";
inline constexpr const char* kCorruptStream = "Corrupt or unsupported ZAVRO";
inline constexpr const char* kFullChromaOutput = "Image has full chroma data, can only output to PPM";
// Refusals of this implementation beyond the ones above.
inline constexpr const char* kImageTooLarge = "Image too large.";
inline constexpr const char* kInvalidSize = "Invalid image size: the width and height must be 0 or more.";
inline constexpr const char* kNotOpaque = "Image has transparent pixels; ZAVRO has no alpha channel.";
inline constexpr const char* kCancelled = "Cancelled.";
inline constexpr const char* kInvalidArgument = "Invalid argument.";
inline constexpr const char* kTooManyPixels = "Image has more pixels than allowed.";
}  // namespace messages

}  // namespace zavro
