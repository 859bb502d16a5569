// PGM/PPM images as the encoder's planar images, for tests that start from
// a file but drive the library's stages directly (the program hands its
// pixels to the library instead).
#pragma once

#include <cstdio>

#include "app/image_files.h"
#include "image/planar_image.h"

namespace zavro::testing {

// P5 gives the Y plane and a greyscale image; P6 is converted to Y/Cb/Cr,
// at full resolution when fullChroma is set, else with 4:2:0 chroma.
inline PlanarImage pnmToPlanar(const PnmImage& pnm, bool fullChroma) {
    return planarFromInterleaved(pnm.samples.data(), size_t(pnm.width) * (pnm.colour ? 3 : 1),
                                 pnm.width, pnm.height, pnm.colour, fullChroma);
}

// A raw -y / -yuv file as the encoder's planar image (a greyscale one with
// zero chroma planes).
inline PlanarImage rawToPlanar(const RawImage& raw) {
    PlanarImage planar;
    planar.width = raw.width;
    planar.height = raw.height;
    planar.grayscale = raw.grayscale;
    planar.samples = raw.samples;
    planar.samples.resize(planar.lumaSize() + 2 * planar.chromaSize(), 0);
    return planar;
}

inline PlanarImage readPnmImage(std::FILE* in, bool fullChroma) {
    return pnmToPlanar(readPnm(in), fullChroma);
}

}  // namespace zavro::testing
