// Plain forms of the colour conversion's row kernels.
#include "kernels/colour_row.h"
#include "kernels/plain_kernels.h"

namespace zavro::plain {

void upsampleChromaRow(const uint8_t* nearRow, const uint8_t* farRow, size_t columns, uint8_t* out) {
    // The row length goes along with m because the outputs at the row's two ends follow other
    // formulas.
    for (size_t m = 0; m < columns; ++m) colour_row::pair(nearRow, farRow, m, columns, out);
}

void yccToRgbRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t width, uint8_t* rgb) {
    // Pixel x fills bytes 3x to 3x + 2, so rgb needs 3 * width bytes.
    for (size_t x = 0; x < width; ++x) colour_row::pixel(y[x], cb[x], cr[x], rgb + 3 * x);
}

}  // namespace zavro::plain
