// The state of one run: geometry, coding parameters, flags, the
// reconstruction planes, the block records and the ReconMap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/zeroed_vector.h"

#include "image/block_records.h"

namespace zavro {

// Largest width or height a stream header can describe.
constexpr int kMaxDimension = 65535;

// The two syntax variants of a stream, named by the second signature byte:
// "ZA" codes split flags and the 8x8 block type without the low-contrast
// kind (the -or form), "ZE" codes the low-contrast kind.
constexpr int32_t kVariantZA = 0;
constexpr int32_t kVariantZE = 4;

struct CodecState {
    int32_t streamVariant = 0;  // kVariantZA or kVariantZE
    int32_t width = 0;
    int32_t height = 0;
    int32_t paddedWidth = 0;   // width rounded up to a multiple of 16
    int32_t paddedHeight = 0;
    int32_t chromaWidth = 0;   // row stride of a chroma plane
    int32_t chromaHeight = 0;
    uint8_t* lumaPlane = nullptr;
    uint8_t* crPlane = nullptr;  // the second chroma plane, at 2P
    uint8_t* cbPlane = nullptr;  // the first chroma plane, at P
    int32_t grayscale = 0;
    int32_t fullChroma = 0;
    int32_t lumaQp = 0;
    int32_t qualityIndex = 0;
    int32_t chromaQp = 0;
    int32_t lowContrastWeight = 0;
    int32_t edgePriority = 0;
    int32_t orientation = 0;
    int32_t optimized = 0;
    int32_t mseMode = 0;
    MacroblockInfo* macroblockInfo = nullptr;
    ChromaBlockInfo* chromaBlockInfo = nullptr;
    uint8_t* reconMap = nullptr;

    // Storage behind the pointers above, owned by the run (zero-filled).
    ZeroedVector<uint8_t> reconBuffer;  // luma, then Cb at P, Cr at 2P
    ZeroedVector<MacroblockInfo> macroblockStore;
    ZeroedVector<ChromaBlockInfo> chromaBlockStore;
    ZeroedVector<uint8_t> reconMapStore;

    // P: bytes of the padded luma plane.
    size_t planeSize() const { return size_t(paddedWidth) * size_t(paddedHeight); }
    // K: bytes of one coded chroma plane.
    size_t chromaPlaneSize() const { return size_t(chromaWidth) * size_t(chromaHeight); }
    size_t macroblockCount() const { return planeSize() / 256; }
    size_t chromaBlockCount() const { return chromaPlaneSize() / 64; }
};

// Rounds a size up to a multiple of 16.
constexpr int32_t padTo16(int32_t n) { return (n & 15) == 0 ? n : (n & ~15) + 16; }

// Sets paddedWidth/Height and chromaWidth/Height from width, height and
// fullChroma.
void computeGeometry(CodecState& state);

// Allocates (zero-filled) the reconstruction buffer, the two record arrays and
// the ReconMap for the current geometry and points the state at them.
// Returns false when the memory cannot be had.
bool allocatePlanes(CodecState& state);

// Points the planes, the records and the ReconMap at the state's own
// storage (the layout allocatePlanes makes).
void pointAtStorage(CodecState& state);

// Makes `to` a copy of `from` (whose planes were made by allocatePlanes) with
// storage of its own: the same settings, planes, records and ReconMap.
// Returns false when the memory cannot be had.
bool copyState(const CodecState& from, CodecState& to);

// Zeroes the ReconMap before a pass that codes luma.
void clearReconMap(CodecState& state);

}  // namespace zavro
