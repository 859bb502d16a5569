// Luma intra prediction of 16x16, 8x8 and 4x4 blocks from the reconstructed
// neighbours of the luma plane, whose availability is read from the ReconMap. Reference samples
// are smoothed (19-20-19 over 58 for 16x16, 1-2-1 over 4 for 8x8, none for
// 4x4) before the nine directional/DC modes are formed.
#pragma once

#include "image/block_maps.h"
#include "image/intra_modes.h"
#include "predict/prediction_buffers.h"

namespace zavro {

// Predict the block with top-left luma pixel (x, y) (multiples of 16, 8, 4).
// mode 0..8 fills that slot and flag; AllModes fills all nine; any other value
// (incl. LeastSquares) changes nothing. A block outside the padded plane is
// never read: its requested flags become 0.
void predictIntra16(const Plane& luma, const ReconMap& map, PredictionBuffers& buffers, int x, int y, int mode);
void predictIntra8(const Plane& luma, const ReconMap& map, PredictionBuffers& buffers, int x, int y, int mode);
void predictIntra4(const Plane& luma, const ReconMap& map, PredictionBuffers& buffers, int x, int y, int mode);

// The flat predictions DC, DC - 1, DC + 1 of a kind-6 block into pred8 slots
// 0..2 and valid8[0..2], from the raw samples above and to the left. Requires
// x >= 8 and y >= 8; otherwise (or outside the plane) the three flags become 0.
void predictFlat8(const Plane& luma, PredictionBuffers& buffers, int x, int y);

}  // namespace zavro
