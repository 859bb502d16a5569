// Chroma prediction: both planes of an 8x8 chroma position with one shared
// mode. The modes are those of the luma 8x8 predictor; neighbours are
// available by position alone (chroma is reconstructed in raster order) and
// the reference smoothing uses 9-10-9 over 28.
#pragma once

#include "image/picture.h"
#include "predict/prediction_buffers.h"

namespace zavro {

// (x, y): top-left chroma pixel, multiples of 8. mode 0..8 fills that slot of
// predCr and predCb and validChroma[mode]; AllModes (10) fills all nine; any
// other value changes nothing. A position outside the chroma plane is never
// read: its requested flags become 0.
void predictChroma(const Plane& cr, const Plane& cb, PredictionBuffers& buffers, int x, int y, int mode);

// Flat DC, DC - 1, DC + 1 of each plane into slots 0..2 of predCr / predCb,
// flags 0..2 (Cr) and 3..5 (Cb). Requires x >= 8 and y >= 8; otherwise (or
// outside the plane) the six flags become 0.
void predictFlatChroma(const Plane& cr, const Plane& cb, PredictionBuffers& buffers, int x, int y);

}  // namespace zavro
