/*
 * Turns failures into a thrown ProgramError and words the detail line printed for it. The throwing
 * functions store either a finished detail or only the facts to build one from, because the file's
 * name is often not known where the failure is found; detailLine fills it in once a name is given.
 */
#include "app/errors.h"

#include <cerrno>
#include <cstring>

namespace zavro {
namespace {

// What the detail line says of a file whose run the library refused.
const char* aboutStatus(zavro_status status) {
    switch (status) {
        case ZAVRO_CORRUPT_STREAM: return "not a ZAVRO stream, or its header is damaged";
        case ZAVRO_IMAGE_TOO_LARGE: return "the image is larger than ZAVRO can code";
        case ZAVRO_FULL_CHROMA_NEEDS_COLOUR: return "-ac needs a colour image";
        case ZAVRO_FULL_CHROMA_OUTPUT: return "a full-chroma stream has no 4:2:0 planes";
        case ZAVRO_NOT_OPAQUE: return "has pixels that are not fully opaque";
        case ZAVRO_OUT_OF_MEMORY: return "needs more memory than this run may use";
        case ZAVRO_TOO_MANY_PIXELS: return "the image has more pixels than -max-pixels allows";
        default: return nullptr;
    }
}

}  // namespace

void fail(const ProgramMessage& message) {
    throw ProgramError{message.text, {}, message.about, message.systemReason};
}

void fail(zavro_status status) {
    throw ProgramError{zavro_status_message(status), {}, aboutStatus(status), false};
}

void requireOk(zavro_status status) {
    if (status != ZAVRO_OK) fail(status);
}

// The error number is a parameter so that a caller can save errno before its cleanup calls change
// it.
void fileError(const ProgramMessage& message, const std::string& name, int errorNumber) {
    throw ProgramError{message.text, name + ": " + std::strerror(errorNumber), nullptr, false};
}

// The first source that applies wins. errno is read here and not at the throw, so nothing in
// between may change it.
std::string detailLine(const ProgramError& error, const std::string& name) {
    if (!error.detail.empty()) return error.detail;
    if (error.about) return name + ": " + error.about;
    // A write that failed inside a library call leaves the system's reason.
    if (error.systemReason && errno != 0) return name + ": " + std::strerror(errno);
    return name;
}

}  // namespace zavro
