// The AVX2 forms of the kernel table (x86-64), chosen at run time.
#pragma once

#include "kernels/kernel_table.h"

namespace zavro {

// Installs the AVX2 forms over the entries that have one. Returns false,
// changing nothing, when this build has no AVX2 forms or the processor lacks
// AVX2.
bool installAvx2Kernels(KernelTable& table);

// The AVX2 forms of the pixel kernels (edge filters, colour rows:
// avx2_pixels.cpp), for installAvx2Kernels once it has found AVX2.
void installAvx2PixelKernels(KernelTable& table);

}  // namespace zavro
