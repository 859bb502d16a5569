// Times one 8x8 and one 4x4 least-squares prediction on a textured area of a
// photograph, for the predictors the codec uses and for their plain forms,
// and checks that both give the same pixels; with a thread count above 1,
// the fast predictors on a pool of that many threads too (as the encoder
// runs them).
//
//   ls_bench [image.pgm [x y [repeats [threads]]]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/block_maps.h"
#include "image/picture.h"
#include "image/thread_pool.h"
#include "predict/least_squares.h"
#include "predict/least_squares_plain.h"

#ifndef ZAVRO_SOURCE_DIR
#define ZAVRO_SOURCE_DIR "."
#endif

using namespace zavro;

namespace {

bool readPgm(const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int maxValue = 0;
    bool ok = std::fscanf(f, "P5 %d %d %d", &width, &height, &maxValue) == 3 && maxValue == 255 &&
              width > 0 && height > 0 && std::fgetc(f) != EOF;
    if (ok) {
        pixels.resize(size_t(width) * size_t(height));
        ok = std::fread(pixels.data(), 1, pixels.size(), f) == pixels.size();
    }
    std::fclose(f);
    return ok;
}

void mark(ReconMap& s, int x, int y, int w, int h) { s.mark(x, y, w, h); }

// The ReconMap of a decoder about to reconstruct the n x n block at (x, y)
// of a plane `paddedWidth` wide.
void markBefore(ReconMap& s, int paddedWidth, int x, int y, int n) {
    s.clear();
    const int mx = x & ~15, my = y & ~15;
    mark(s, 0, 0, paddedWidth, my);
    mark(s, 0, my, mx, 16);
    const int b8 = ((y - my) / 8) * 2 + (x - mx) / 8;
    for (int i = 0; i < b8; ++i) mark(s, mx + 8 * (i & 1), my + 8 * (i >> 1), 8, 8);
    if (n == 4) {
        const int bx = x & ~7, by = y & ~7;
        const int b4 = ((y - by) / 4) * 2 + (x - bx) / 4;
        for (int j = 0; j < b4; ++j) mark(s, bx + 4 * (j & 1), by + 4 * (j >> 1), 4, 4);
    }
}

// The best of five rounds of `repeats` calls, in milliseconds per call.
template <typename F>
double millisecondsPerCall(int repeats, F&& f) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeats; ++i) f();
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count() / repeats);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : std::string(ZAVRO_SOURCE_DIR) + "/samples/camera.pgm";
    int x = argc > 3 ? std::atoi(argv[2]) & ~15 : 384;
    int y = argc > 3 ? std::atoi(argv[3]) & ~15 : 464;
    const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 10;
    const int threads = argc > 5 ? std::clamp(std::atoi(argv[5]), 1, 64) : 1;

    int32_t width = 0, height = 0;
    std::vector<uint8_t> image;
    if (!readPgm(path, width, height, image)) {
        std::printf("cannot read %s\n", path.c_str());
        return 1;
    }
    const FrameGeometry geometry = FrameGeometry::of(width, height, false);
    Picture picture;
    BlockMaps maps;
    picture.allocate(geometry);
    maps.allocate(geometry);
    for (int j = 0; j < geometry.height; ++j)
        std::copy_n(&image[size_t(j) * geometry.width], geometry.width,
                    picture.luma.data + size_t(j) * geometry.paddedWidth);
    x = std::clamp(x, 16, geometry.paddedWidth - 32);
    y = std::clamp(y, 16, geometry.paddedHeight - 16);

    PredictionBuffers buffers;
    int32_t plain[64];
    bool same = true;

    // The first 8x8 block of the macroblock and the second 4x4 block of that
    // 8x8 block, both with their above-right samples available.
    markBefore(maps.reconMap, geometry.paddedWidth, x, y, 8);
    const double fast8 =
        millisecondsPerCall(repeats, [&] { predictLs8(picture.luma, maps.reconMap, buffers, x, y); });
    const double plain8 = millisecondsPerCall(
        std::max(1, repeats / 10), [&] { predictLs8Plain(picture.luma, maps.reconMap, x, y, plain); });
    same = same && std::equal(plain, plain + 64, buffers.pred8[LeastSquares]);

    const int x4 = x + 4, y4 = y;
    markBefore(maps.reconMap, geometry.paddedWidth, x4, y4, 4);
    const double fast4 =
        millisecondsPerCall(repeats * 5, [&] { predictLs4(picture.luma, maps.reconMap, buffers, x4, y4); });
    const double plain4 =
        millisecondsPerCall(repeats, [&] { predictLs4Plain(picture.luma, maps.reconMap, x4, y4, plain); });
    same = same && std::equal(plain, plain + 16, buffers.pred4[LeastSquares]);

    // On a pool: the same blocks, with the maps of each.
    double pooled8 = 0, pooled4 = 0;
    if (threads > 1) {
        ThreadPool pool(threads);
        buffers.pool = &pool;
        markBefore(maps.reconMap, geometry.paddedWidth, x, y, 8);
        pooled8 = millisecondsPerCall(repeats, [&] { predictLs8(picture.luma, maps.reconMap, buffers, x, y); });
        predictLs8Plain(picture.luma, maps.reconMap, x, y, plain);
        same = same && std::equal(plain, plain + 64, buffers.pred8[LeastSquares]);
        markBefore(maps.reconMap, geometry.paddedWidth, x4, y4, 4);
        pooled4 =
            millisecondsPerCall(repeats * 5, [&] { predictLs4(picture.luma, maps.reconMap, buffers, x4, y4); });
        predictLs4Plain(picture.luma, maps.reconMap, x4, y4, plain);
        same = same && std::equal(plain, plain + 16, buffers.pred4[LeastSquares]);
        buffers.pool = nullptr;
    }

    std::printf("image %s, 8x8 block at (%d, %d), 4x4 block at (%d, %d)\n", path.c_str(), x, y, x4, y4);
    std::printf("predictLs8: %8.3f ms   plain form: %8.3f ms   (x%.1f)\n", fast8, plain8, plain8 / fast8);
    std::printf("predictLs4: %8.3f ms   plain form: %8.3f ms   (x%.1f)\n", fast4, plain4, plain4 / fast4);
    if (threads > 1)
        std::printf("on a pool of %d: predictLs8 %8.3f ms (x%.2f), predictLs4 %8.3f ms (x%.2f)\n", threads, pooled8,
                    fast8 / pooled8, pooled4, fast4 / pooled4);
    std::printf("results %s\n", same ? "identical" : "DIFFER");
    return same ? 0 : 1;
}
