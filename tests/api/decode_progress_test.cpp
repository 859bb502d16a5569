// Progress of a decode through the public interface: the optimised-stream
// post-filter reports its work on the caller's thread and can be cancelled.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "api/synthetic_stream.h"
#include "zavro/zavro.h"

namespace zavro {
namespace {

struct Calls {
    std::thread::id caller = std::this_thread::get_id();
    bool otherThread = false;
    std::vector<std::pair<int, int>> postFilter;  // (done, total)
    int cancelAfter = -1;

    static int record(void* user, const char* step, int done, int total) {
        auto* self = static_cast<Calls*>(user);
        if (std::this_thread::get_id() != self->caller) self->otherThread = true;
        if (std::string(step) != "post-filter") return 0;
        self->postFilter.emplace_back(done, total);
        return self->cancelAfter >= 0 && int(self->postFilter.size()) > self->cancelAfter;
    }
};

// An optimised colour stream of a small synthetic image.
std::vector<uint8_t> optimisedStream() {
    zavro_encode_settings settings;
    zavro_encode_settings_init(&settings);
    settings.optimise = ZAVRO_OPTIMISE_VISUAL;
    settings.quality = 30;  // low enough for both denoisers
    return testing::syntheticStream(48, 32, ZAVRO_RGB, settings);
}

TEST(DecodeProgress, PostFilterReportsEveryAlignmentOnTheCallersThread) {
    const std::vector<uint8_t> stream = optimisedStream();
    for (const int threads : {1, 3}) {
        Calls calls;
        zavro_decode_settings settings;
        zavro_decode_settings_init(&settings);
        settings.threads = threads;
        settings.progress = &Calls::record;
        settings.progress_user = &calls;
        zavro_image image{};
        ASSERT_EQ(zavro_decode(stream.data(), stream.size(), &settings, &image), ZAVRO_OK);
        zavro_image_free(&image);
        EXPECT_FALSE(calls.otherThread);
        // 16 alignments of luma and of each chroma plane, counted up to the total.
        ASSERT_EQ(calls.postFilter.size(), 48u) << threads;
        for (size_t i = 0; i < calls.postFilter.size(); ++i)
            EXPECT_EQ(calls.postFilter[i], std::make_pair(int(i) + 1, 48));
    }
    Calls cancel;
    cancel.cancelAfter = 5;
    zavro_decode_settings settings;
    zavro_decode_settings_init(&settings);
    settings.progress = &Calls::record;
    settings.progress_user = &cancel;
    zavro_image image{};
    EXPECT_EQ(zavro_decode(stream.data(), stream.size(), &settings, &image), ZAVRO_CANCELLED);
    EXPECT_EQ(image.planes[0], nullptr);
}

}  // namespace
}  // namespace zavro
