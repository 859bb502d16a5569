// The luma plane loop of an encoder pass.
#pragma once

#include <cstdint>
#include "bitstream/byte_io.h"

#include "encoder/encoder_context.h"
#include "image/block_maps.h"
#include "image/coding_params.h"
#include "image/picture.h"
#include "encoder/plane_progress.h"
#include "image/thread_pool.h"

namespace zavro {

// The 256 samples of the macroblock at (x, y) of a luma plane with row
// stride `stride`, in the three orders encodeMacroblock takes: the sixteen
// 4x4 blocks in raster order (each in raster order), the four 8x8 quarters
// likewise, and plain raster order.
void gatherMacroblockSource(const uint8_t* luma, size_t stride, int x, int y,
                            int32_t source4x4[256], int32_t source8x8[256], int32_t source16[256]);

// Codes the luma plane of a padded source buffer (luma first, row stride
// paddedWidth) macroblock by macroblock in raster order with the pass's
// coder, writing the coder's buffer to `out` between macroblocks once it is
// full. The coder and models must have been reset by the caller. With a
// pool of more than one thread a pass that measures rates tries the
// directional modes of its 16x16 and 8x8 blocks side by side (the stream is
// the same).
void encodeLumaPlane(Picture& picture, BlockMaps& maps, const CodingParams& params, const EncoderSearch& search,
                     CodingPass& pass, const uint8_t* source, ByteSink* out, const RowProgress& progress = {},
                     ThreadPool* pool = nullptr);

// The same with caller-owned working storage.
void encodeLumaPlane(Picture& picture, BlockMaps& maps, const CodingParams& params, const EncoderSearch& search,
                     CodingPass& pass, LumaEncoderContext& work, const uint8_t* source, ByteSink* out, const RowProgress& progress = {},
                     ThreadPool* pool = nullptr);

}  // namespace zavro
