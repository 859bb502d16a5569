#include "image/codec_state.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace zavro {

void computeGeometry(CodecState& state) {
    state.paddedWidth = padTo16(state.width);
    state.paddedHeight = padTo16(state.height);
    if (state.fullChroma) {
        state.chromaWidth = state.paddedWidth;
        state.chromaHeight = state.paddedHeight;
    } else {
        state.chromaWidth = state.paddedWidth / 2;
        state.chromaHeight = state.paddedHeight / 2;
    }
}

bool allocatePlanes(CodecState& state) {
    const size_t p = state.planeSize();
    try {
        // Fresh vectors at their full size: zero pages, none written yet.
        state.reconBuffer = ZeroedVector<uint8_t>(3 * p);
        state.macroblockStore = ZeroedVector<MacroblockInfo>(state.macroblockCount());
        state.chromaBlockStore = ZeroedVector<ChromaBlockInfo>(state.chromaBlockCount());
        state.reconMapStore = ZeroedVector<uint8_t>(p);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    pointAtStorage(state);
    return true;
}

void pointAtStorage(CodecState& state) {
    const size_t p = state.planeSize();
    state.lumaPlane = state.reconBuffer.data();
    state.cbPlane = state.reconBuffer.data() + p;
    state.crPlane = state.reconBuffer.data() + 2 * p;
    state.macroblockInfo = state.macroblockStore.data();
    state.chromaBlockInfo = state.chromaBlockStore.data();
    state.reconMap = state.reconMapStore.data();
}

bool copyState(const CodecState& from, CodecState& to) {
    try {
        to = from;
    } catch (const std::bad_alloc&) {
        return false;
    }
    pointAtStorage(to);
    return true;
}

void clearReconMap(CodecState& state) {
    std::fill(state.reconMapStore.begin(), state.reconMapStore.end(), uint8_t{0});
}

}  // namespace zavro
