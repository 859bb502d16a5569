// Progress of an encode through the public interface: one fraction of the
// whole run, whose total never changes and whose done never goes back, in
// every mode, at one thread and several, with a rate target too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zavro/zavro.h"

namespace zavro {
namespace {

struct Report {
    std::string step;
    int done, total;
};

int record(void* user, const char* step, int done, int total) {
    static_cast<std::vector<Report>*>(user)->push_back({step, done, total});
    return 0;
}

TEST(EncodeProgress, CoversTheWholeRun) {
    const int w = 48, h = 32;
    std::vector<uint8_t> rgb(size_t(3 * w * h));
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t((i * 7 + (i / 97) * 13) % 251);
    const struct {
        const char* what;
        zavro_pixel_format format;
        zavro_optimise optimise;
        uint64_t targetSize;
        int threads;
    } cases[] = {
        {"plain", ZAVRO_RGB, ZAVRO_OPTIMISE_NONE, 0, 1},
        {"plain grey", ZAVRO_GREY, ZAVRO_OPTIMISE_NONE, 0, 1},
        {"-ov", ZAVRO_RGB, ZAVRO_OPTIMISE_VISUAL, 0, 1},
        {"-ov, 3 threads", ZAVRO_RGB, ZAVRO_OPTIMISE_VISUAL, 0, 3},
        {"-or grey, 3 threads", ZAVRO_GREY, ZAVRO_OPTIMISE_MSE, 0, 3},
        {"-size", ZAVRO_RGB, ZAVRO_OPTIMISE_NONE, 300, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zavro_image image{};
        image.width = w;
        image.height = h;
        image.format = c.format;
        image.planes[0] = rgb.data();
        image.strides[0] = size_t(c.format == ZAVRO_RGB ? 3 * w : w);
        zavro_encode_settings settings;
        zavro_encode_settings_init(&settings);
        settings.optimise = c.optimise;
        settings.target_size = c.targetSize;
        settings.threads = c.threads;
        std::vector<Report> reports;
        settings.progress = &record;
        settings.progress_user = &reports;
        uint8_t* bytes = nullptr;
        size_t size = 0;
        ASSERT_EQ(zavro_encode(&image, &settings, &bytes, &size), ZAVRO_OK);
        zavro_free(bytes);
        ASSERT_FALSE(reports.empty());
        std::vector<std::string> steps;
        for (size_t i = 0; i < reports.size(); ++i) {
            const Report& r = reports[i];
            EXPECT_EQ(r.total, reports[0].total) << r.step;
            EXPECT_LE(r.done, r.total) << r.step;
            if (i > 0) {
                EXPECT_GE(r.done, reports[i - 1].done) << r.step << " after " << reports[i - 1].step;
            }
            if (steps.empty() || steps.back() != r.step) steps.push_back(r.step);
        }
        std::string seen;
        for (const std::string& step : steps) seen += step + "; ";
        if (!(c.format == ZAVRO_GREY && c.optimise == ZAVRO_OPTIMISE_NONE)) {
            EXPECT_GT(steps.size(), 1u) << seen;
        }
        // Without a rate target the run ends at its total; a search ends at
        // or before it (its probes are counted at their most).
        if (c.targetSize == 0) {
            EXPECT_EQ(reports.back().done, reports.back().total) << seen;
        } else {
            EXPECT_LE(reports.back().done, reports.back().total);
        }
    }
}

}  // namespace
}  // namespace zavro
