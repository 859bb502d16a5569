// The luma macroblock decision: whole 16x16 block or four 8x8 blocks, and
// for each 8x8 block its kind (flat, low-contrast, least-squares 8x8,
// directional 8x8 or four 4x4 blocks). Every candidate is quantised and
// reconstructed into the plane and weighed by distortion + lambda * bits;
// the winner's reconstruction stays in the plane, its decisions go into the
// macroblock record and the level buffers, and writeMacroblock (the syntax
// the decoder reads) then codes them from there. Every trial coding is
// rewound, so the stream holds only the final decisions.
//
// Which candidates exist follows from the pass:
//   detail variant (no split flag, hasSplitFlag false): always split, the
//       detail-variant block types; flat blocks where inferred, and
//       low-contrast blocks when the source passes the lowContrastWeight test;
//   base variant (hasSplitFlag): a 16x16 candidate (mode 2, or the best mode
//       in minimum-MSE passes), the base-variant block types; its passes
//       have no low-contrast weight, so no low-contrast or flat block;
// and how hard the pass searches from its EncoderSearch: least-squares
// candidates, level trials, measured bits (otherwise the table estimates).
#pragma once

#include <cstdint>

#include "encoder/encoder_context.h"

namespace zavro {

// Decides, reconstructs and codes the macroblock at (x, y). The source is
// given in three orders: the sixteen 4x4 blocks (block b at 16b), the four
// 8x8 blocks (block q at 64q) and raster order.
void encodeMacroblock(LumaEncoder& enc, const int32_t source4x4[256], const int32_t source8x8[256],
                      const int32_t source16[256], int x, int y);

// Bits of the split candidate as decided (kinds 2 to 4): 6, plus mode and
// flag estimates per block, plus the measured bits of every coded block.
int64_t rateSplit(LumaEncoder& enc, int x, int y, const MacroblockInfo& mb, int qp);

}  // namespace zavro
