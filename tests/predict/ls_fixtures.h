// Planes for the least-squares tests: camera.pgm or random content, with the
// ReconMap of a decoder that is about to reconstruct a given block.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/test_frame.h"

namespace zavro::testing {

// Reads a binary greyscale image with a plain "P5 w h 255" header.
inline bool readPgm(const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int maxValue = 0;
    const bool ok = std::fscanf(f, "P5 %d %d %d", &width, &height, &maxValue) == 3 && maxValue == 255 &&
                    std::fgetc(f) != EOF;
    if (ok) {
        pixels.resize(size_t(width) * size_t(height));
        const size_t got = std::fread(pixels.data(), 1, pixels.size(), f);
        std::fclose(f);
        return got == pixels.size();
    }
    std::fclose(f);
    return false;
}

// A luma plane of width x height (multiples of 16).
struct LsPlane {
    testing::TestFrame state;  // the picture and maps
    LsPlane(int width, int height) : state(width, height) {}
    uint8_t& pixel(int x, int y) { return state.picture.luma.data[size_t(y) * state.geometry.paddedWidth + x]; }
    uint8_t& recon(int x, int y) { return state.maps.reconMap.flags()[size_t(y) * state.geometry.paddedWidth + x]; }
    void fillRandom(unsigned seed, int spread) {
        std::mt19937 rng(seed);
        for (int y = 0; y < state.geometry.paddedHeight; ++y)
            for (int x = 0; x < state.geometry.paddedWidth; ++x) {
                const int v = 98 + (x * 3 + y * 5) % 61 + int(rng() % unsigned(2 * spread + 1)) - spread;
                pixel(x, y) = uint8_t(std::clamp(v, 0, 255));
            }
    }
    // Copies a window of the image at (sx, sy).
    void fillFrom(const std::vector<uint8_t>& image, int imageWidth, int sx, int sy) {
        for (int y = 0; y < state.geometry.paddedHeight; ++y)
            for (int x = 0; x < state.geometry.paddedWidth; ++x)
                pixel(x, y) = image[size_t(sy + y) * imageWidth + sx + x];
    }
    void mark(int x, int y, int w, int h) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) recon(i, j) = 1;
    }
    // The ReconMap of a decoder about to reconstruct the n x n block at (x, y):
    // all earlier macroblocks, the earlier 8x8 blocks of this one and, for a
    // 4x4 block, the earlier 4x4 blocks of its 8x8 block.
    void markBefore(int x, int y, int n) {
        std::fill(state.maps.reconMap.flags().begin(), state.maps.reconMap.flags().end(), uint8_t{0});
        const int mx = x & ~15, my = y & ~15;
        mark(0, 0, state.geometry.paddedWidth, my);
        mark(0, my, mx, 16);
        const int b8 = ((y - my) / 8) * 2 + (x - mx) / 8;
        for (int i = 0; i < b8; ++i) mark(mx + 8 * (i & 1), my + 8 * (i >> 1), 8, 8);
        if (n == 4) {
            const int bx = x & ~7, by = y & ~7;
            const int b4 = ((y - by) / 4) * 2 + (x - bx) / 4;
            for (int j = 0; j < b4; ++j) mark(bx + 4 * (j & 1), by + 4 * (j >> 1), 4, 4);
        }
    }
};

}  // namespace zavro::testing
