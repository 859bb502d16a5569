// Decoding as bands of rows through the public interface (zavro_decode_rows):
// the bands hold exactly zavro_decode's image, top to bottom, each row once,
// at every thread count, for whole, cut and damaged streams alike.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "api/synthetic_stream.h"
#include "zavro/zavro.h"

namespace zavro {
namespace {

// A stream of a synthetic w x h image: grey, 4:2:0 or full chroma.
std::vector<uint8_t> streamOf(int w, int h, zavro_pixel_format format, bool fullChroma) {
    zavro_encode_settings settings;
    zavro_encode_settings_init(&settings);
    settings.full_chroma = fullChroma ? 1 : 0;
    return testing::syntheticStream(w, h, format, settings);
}

// The bands as handed out, put together.
struct Bands {
    // Taken when the object is built, so a Bands must be created on the thread that then calls
    // zavro_decode_rows.
    std::thread::id caller = std::this_thread::get_id();
    bool otherThread = false;
    bool inOrder = true;
    int nextRow = 0;
    int width = -1;
    int format = -1;
    std::vector<uint8_t> pixels;  // rows packed
    int calls = 0;
    // Index of the call that asks to stop. The count starts at 0, so -1 matches no call and the
    // decode runs to its end.
    int cancelAt = -1;

    // The user pointer must be a Bands. Rows are copied during the call, so nothing here relies on
    // the band's memory afterwards.
    static int take(void* user, const zavro_image* rows, int first) {
        auto* self = static_cast<Bands*>(user);
        if (std::this_thread::get_id() != self->caller) self->otherThread = true;
        // A gap, an overlap or a repeated band makes first differ from the row expected next. An
        // empty band, an owning image or set flags count as failures too, and inOrder stays false
        // once cleared.
        if (first != self->nextRow || rows->height <= 0 || rows->internal != nullptr || rows->flags != 0)
            self->inOrder = false;
        self->nextRow = first + rows->height;
        self->width = rows->width;
        self->format = rows->format;
        // Bytes of pixels in a row, without stride padding: 1 per pixel for grey, 3 for RGB,
        // otherwise 4. A 75 pixel wide RGB row gives 225.
        const size_t row = size_t(rows->width) * (rows->format == ZAVRO_GREY ? 1 : rows->format == ZAVRO_RGB ? 3 : 4);
        for (int r = 0; r < rows->height; ++r) {
            const uint8_t* at = rows->planes[0] + size_t(r) * rows->strides[0];
            self->pixels.insert(self->pixels.end(), at, at + row);
        }
        // The comparison uses the count before this call. With cancelAt 1 the first call compares
        // 0 and goes on, the second compares 1 and returns nonzero, leaving calls at 2.
        return self->calls++ == self->cancelAt;
    }
};

TEST(DecodeRows, BandsHoldTheDecodedImageAtEveryThreadCount) {
    struct Case {
        int w, h;
        zavro_pixel_format source;
        bool full;
    };
    // 4:2:0 of odd sizes (the last band short, the last chroma column
    // shared), full chroma, grey; several bands of rows each.
    const Case cases[] = {{75, 101, ZAVRO_RGB, false}, {40, 70, ZAVRO_RGB, true}, {33, 65, ZAVRO_GREY, false}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> whole = streamOf(c.w, c.h, c.source, c.full);
        std::vector<uint8_t> damaged = whole;
        // One bit flips in every 37th byte, starting past the nine header bytes so that size and
        // parameters still read: bit 4 of byte 20, then bit 1 of byte 57.
        for (size_t i = 20; i < damaged.size(); i += 37) damaged[i] ^= uint8_t(1 << (i % 8));
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() / 2));
        for (const std::vector<uint8_t>* stream : std::vector<const std::vector<uint8_t>*>{&whole, &damaged, &cut}) {
            for (const int format : {ZAVRO_FORMAT_NATURAL, int(ZAVRO_GREY), int(ZAVRO_RGB), int(ZAVRO_RGBA)}) {
                for (const int threads : {1, 3}) {
                    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " full " << c.full << " format "
                                                    << format << " threads " << threads << " stream of "
                                                    << stream->size());
                    zavro_decode_settings settings;
                    zavro_decode_settings_init(&settings);
                    settings.output_format = format;
                    settings.threads = threads;
                    zavro_image image{};
                    ASSERT_EQ(zavro_decode(stream->data(), stream->size(), &settings, &image), ZAVRO_OK);
                    Bands bands;
                    // A value that is not expected back, so flags left unwritten would show up in
                    // the comparison below.
                    uint32_t flags = 99;
                    ASSERT_EQ(zavro_decode_rows(stream->data(), stream->size(), &settings, &Bands::take, &bands,
                                                &flags),
                              ZAVRO_OK);
                    EXPECT_FALSE(bands.otherThread);
                    EXPECT_TRUE(bands.inOrder);
                    // Together with inOrder this shows full coverage: the bands join without gaps
                    // from row 0 and end at the image's height.
                    EXPECT_EQ(bands.nextRow, image.height);
                    EXPECT_EQ(bands.width, image.width);
                    EXPECT_EQ(bands.format, int(image.format));
                    EXPECT_EQ(flags, image.flags);
                    // The division rounds down, so the next line multiplies back to catch a total
                    // that is not a whole number of rows. Rows are then compared singly because
                    // the decoded image has its own stride.
                    const size_t row = bands.pixels.size() / size_t(image.height);
                    bool same = bands.pixels.size() == row * size_t(image.height);
                    for (int r = 0; same && r < image.height; ++r)
                        same = std::memcmp(bands.pixels.data() + size_t(r) * row,
                                           image.planes[0] + size_t(r) * image.strides[0], row) == 0;
                    EXPECT_TRUE(same);
                    zavro_image_free(&image);
                }
            }
        }
        // A stream of 20 bytes or fewer would pass through the damage loop unchanged and test
        // nothing new.
        EXPECT_NE(whole, damaged);
    }
}

TEST(DecodeRows, CancelsAndRefusesWhatItCannotHandOut) {
    const std::vector<uint8_t> stream = streamOf(48, 100, ZAVRO_RGB, false);
    zavro_decode_settings settings;
    zavro_decode_settings_init(&settings);
    Bands cancelled;
    // Stops at the second band, so the 100 rows must span at least two. No further call may follow
    // the nonzero return, and flags must come back as 0.
    cancelled.cancelAt = 1;
    uint32_t flags = 99;
    EXPECT_EQ(zavro_decode_rows(stream.data(), stream.size(), &settings, &Bands::take, &cancelled, &flags),
              ZAVRO_CANCELLED);
    EXPECT_EQ(cancelled.calls, 2);
    EXPECT_EQ(flags, 0u);
    Bands bands;
    EXPECT_EQ(zavro_decode_rows(stream.data(), stream.size(), &settings, nullptr, &bands, nullptr),
              ZAVRO_INVALID_ARGUMENT);
    EXPECT_EQ(zavro_decode_rows(nullptr, 0, nullptr, &Bands::take, &bands, nullptr), ZAVRO_INVALID_ARGUMENT);
    for (const int planar : {int(ZAVRO_YUV420), int(ZAVRO_YUV444), 17}) {
        settings.output_format = planar;
        EXPECT_EQ(zavro_decode_rows(stream.data(), stream.size(), &settings, &Bands::take, &bands, nullptr),
                  ZAVRO_INVALID_ARGUMENT);
    }
    // Back to an accepted format, so that the next refusals come from the stream and the pixel
    // limit.
    settings.output_format = ZAVRO_FORMAT_NATURAL;
    // A full nine-byte header giving 8 x 8, with only its two leading signature bytes wrong.
    const uint8_t corrupt[] = {'X', 'Y', 0, 0, 0, 0, 8, 0, 8};
    EXPECT_EQ(zavro_decode_rows(corrupt, sizeof corrupt, &settings, &Bands::take, &bands, &flags),
              ZAVRO_CORRUPT_STREAM);
    // The picture has 48 x 100 = 4800 pixels, well over this limit.
    settings.max_pixels = 100;
    EXPECT_EQ(zavro_decode_rows(stream.data(), stream.size(), &settings, &Bands::take, &bands, nullptr),
              ZAVRO_TOO_MANY_PIXELS);
    // The refused calls with a callback all share this object, so zero means that each failed
    // before handing out a row.
    EXPECT_EQ(bands.calls, 0);
}

}  // namespace
}  // namespace zavro
