// The status of a library error comes from its code, never from its text.
#include <gtest/gtest.h>

#include <string>

#include "api/status.h"

namespace zavro {
namespace {

TEST(Statuses, ComeFromTheErrorCodeWhateverTheMessage) {
    const struct {
        ErrorCode code;
        zavro_status status;
    } cases[] = {
        {ErrorCode::InvalidArgument, ZAVRO_INVALID_ARGUMENT},
        {ErrorCode::CorruptStream, ZAVRO_CORRUPT_STREAM},
        {ErrorCode::FullChromaOutput, ZAVRO_FULL_CHROMA_OUTPUT},
        {ErrorCode::FullChromaNeedsColour, ZAVRO_FULL_CHROMA_NEEDS_COLOUR},
        {ErrorCode::ImageTooLarge, ZAVRO_IMAGE_TOO_LARGE},
        {ErrorCode::InvalidSize, ZAVRO_INVALID_SIZE},
        {ErrorCode::OutOfMemory, ZAVRO_OUT_OF_MEMORY},
        {ErrorCode::Cancelled, ZAVRO_CANCELLED},
        {ErrorCode::TooManyPixels, ZAVRO_TOO_MANY_PIXELS},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(statusOf(c.code), c.status) << zavro_status_message(c.status);
        // A detail that is not the status's own text keeps the status: the
        // work planes of a denoiser, say, named in the message.
        try {
            fatalError(c.code, std::string(zavro_status_message(c.status)) + " (work planes of 3 GiB)");
        } catch (const CodecError& error) {
            EXPECT_EQ(statusOf(error.code), c.status);
        }
    }
    EXPECT_EQ(statusOf(ErrorCode(-1)), ZAVRO_INTERNAL_ERROR);
}

}  // namespace
}  // namespace zavro
