/*
 * Walks both chroma planes in 8x8 steps, widening each position's samples into the source arrays
 * that encodeChromaBlock then reads. One ChromaEncoder serves the whole walk over the caller's
 * pass, so coder and model state carries from position to position and the visiting order shapes
 * the stream.
 */
#include "encoder/chroma_plane.h"

#include <memory>

#include "bitstream/arith_coder.h"
#include "encoder/chroma_encoder.h"

namespace zavro {

void gatherChromaSource(const uint8_t* crPlane, const uint8_t* cbPlane, size_t stride, int x,
                        int y, int32_t sourceCr[64], int32_t sourceCb[64]) {
    for (int r = 0; r < 8; ++r) {
        const size_t at = (size_t(y) + size_t(r)) * stride + size_t(x);
        for (int c = 0; c < 8; ++c) {
            sourceCr[8 * r + c] = crPlane[at + size_t(c)];
            sourceCb[8 * r + c] = cbPlane[at + size_t(c)];
        }
    }
}

void encodeChromaPlanes(Picture& picture, BlockMaps& maps, const CodingParams& params, const EncoderSearch& search, CodingPass& pass,
                        const uint8_t* source, ByteSink* out, const RowProgress& progress, ThreadPool* pool) {
    const uint8_t* cb = source + maps.geometry.planeSize();
    const uint8_t* cr = cb + maps.geometry.chromaPlaneSize();
    const size_t stride = size_t(maps.geometry.chromaWidth);
    ChromaEncoder enc{picture, maps, params, search, pass};
    // With rates measured and threads to share them, the mode trials of a
    // position run side by side.
    std::unique_ptr<ChromaTrials> trials;
    if (search.measuredRates && pool && pool->threadCount() > 1) {
        trials = std::make_unique<ChromaTrials>(pool);
        // enc holds a bare pointer, so the owning trials must outlive the loop below.
        enc.trials = trials.get();
    }
    for (int y = 0; y + 8 <= maps.geometry.chromaHeight; y += 8) {
        for (int x = 0; x + 8 <= maps.geometry.chromaWidth; x += 8) {
            gatherChromaSource(cr, cb, stride, x, y, enc.sourceCr, enc.sourceCb);
            encodeChromaBlock(enc, x, y);
            // Trials inside encodeChromaBlock rewind the coder, so bytes may leave only here,
            // after the position's final coding.
            flushIfFull(pass.encoder, out);
        }
        // Counts finished rows from 1: a chromaHeight of 24 reports 1, 2, 3 of 3.
        if (progress) progress(y / 8 + 1, maps.geometry.chromaHeight / 8);
    }
}

}  // namespace zavro
