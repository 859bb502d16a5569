// The clip of a computed sample to the 8-bit range, shared by every stage
// that writes pixels.
#pragma once

// clipPixel(v): 0 below 0, 255 above 255, v otherwise; defined with the
// kernels, the lowest layer.
#include "kernels/pixel_clip.h"
