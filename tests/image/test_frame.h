// A zero-filled picture and block maps of a width x height image, allocated
// as the library allocates them, for the tests of the stages that take them.
#pragma once

#include <cstdint>

#include "image/block_maps.h"
#include "image/picture.h"

namespace zavro::testing {

struct TestFrame {
    FrameGeometry geometry;
    Picture picture;
    BlockMaps maps;

    explicit TestFrame(int32_t width, int32_t height, bool fullChroma = false)
        : TestFrame(FrameGeometry::of(width, height, fullChroma)) {}
    explicit TestFrame(const FrameGeometry& g) : geometry(g) {
        picture.allocate(geometry);
        maps.allocate(geometry);
    }
};

}  // namespace zavro::testing
