// The failures of the program. A run that cannot go on throws ProgramError;
// only the command line (app/cli.cpp) prints it ("Error: <message>", then the
// detail line on standard error) and turns it into the exit status. The
// library's failures arrive as zavro_status values and are thrown with the
// library's own text for them.
#pragma once

#include <string>

#include <zavro/zavro.h>

namespace zavro {

// A message of the program's own, word for word, and what its detail line
// says of the file it concerns ("photo.ppm: <about>").
struct ProgramMessage {
    const char* text;
    const char* about = nullptr;  // nullptr: the detail is the file's name alone
    bool systemReason = false;    // the detail gives the system's reason (errno) when there is one
};

namespace messages {
inline constexpr ProgramMessage kFailedToOpen{"Failed to open file."};
inline constexpr ProgramMessage kNotPnm{"Input not PGM/PPM image.", "not a PGM, PPM or PNG image"};
inline constexpr ProgramMessage kCorruptInput{"Corrupt input file.", "damaged or incomplete image file"};
inline constexpr ProgramMessage kWriteFailed{"Failed to write file.", nullptr, true};
inline constexpr ProgramMessage kSameFile{"Input and output are the same file."};
inline constexpr ProgramMessage kInvalidRawSize{"Invalid raw image size.",
                                                "-y and -yuv need a width and a height above 0"};
inline constexpr ProgramMessage kInvalidMemoryLimit{"Invalid ZAVRO_MEMORY_LIMIT."};
inline constexpr ProgramMessage kUnknownOutputFormat{"Unknown output image format."};
}  // namespace messages

struct ProgramError {
    std::string message;  // printed after "Error: "
    std::string detail{}; // the second line, on standard error; empty: none yet
    const char* about = nullptr;
    bool systemReason = false;
};

// Ends the run with one of the program's messages.
[[noreturn]] void fail(const ProgramMessage& message);
// Ends the run with the library's message for a status other than ZAVRO_OK
// (an image the program itself finds too large fails as the library would).
[[noreturn]] void fail(zavro_status status);
// Ends the run with the status's message unless it is ZAVRO_OK.
void requireOk(zavro_status status);
// Ends the run with a message and the detail "<name>: <strerror(errorNumber)>".
[[noreturn]] void fileError(const ProgramMessage& message, const std::string& name, int errorNumber);

// The detail line of a failure about the file `name`: its own detail when it
// has one, else "<name>: <about>", the system's reason, or the name alone.
std::string detailLine(const ProgramError& error, const std::string& name);

}  // namespace zavro
