/*
 * Sets up, copies and resets the state of a run, turning failed allocations into a false return.
 */
#include "image/codec_state.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace zavro {

void computeGeometry(CodecState& state) {
    state.geometry = FrameGeometry::of(state.geometry.width, state.geometry.height, state.params.fullChroma != 0);
}

bool allocatePlanes(CodecState& state) {
    try {
        // Fresh vectors at their full size: zero pages, none written yet.
        state.picture.allocate(state.geometry);
        state.maps.allocate(state.geometry);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

// Members are assigned one after another, so after a false return `to` may hold a mix of old and
// new ones and should not be used.
bool copyState(const CodecState& from, CodecState& to) {
    try {
        to = from;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void clearReconMap(CodecState& state) { state.maps.reconMap.clear(); }

}  // namespace zavro
