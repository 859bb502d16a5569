// The chroma plane loop of an encoder pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include "bitstream/byte_io.h"
#include "encoder/encoder_settings.h"

#include "encoder/plane_progress.h"
#include "image/block_maps.h"
#include "image/coding_params.h"
#include "image/picture.h"
#include "image/thread_pool.h"
#include "syntax/coding_pass.h"

namespace zavro {

// The 8x8 Cr and Cb samples at (x, y) of two chroma planes with row stride
// `stride`, raster order.
void gatherChromaSource(const uint8_t* crPlane, const uint8_t* cbPlane, size_t stride, int x,
                        int y, int32_t sourceCr[64], int32_t sourceCb[64]);

// Codes both chroma planes of a padded source buffer (3 x P bytes: luma at
// 0, Cb at P, Cr at P + K, both chroma planes with row stride chromaWidth)
// position by position in raster order, Cr before Cb at each, with the
// pass's coder; the coder's buffer goes to `out` between positions once it
// is full. Runs after the luma plane of the same pass.
void encodeChromaPlanes(Picture& picture, BlockMaps& maps, const CodingParams& params, const EncoderSearch& search, CodingPass& pass,
                        const uint8_t* source, ByteSink* out, const RowProgress& progress = {},
                        ThreadPool* pool = nullptr);

}  // namespace zavro
