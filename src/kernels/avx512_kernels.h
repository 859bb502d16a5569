// The AVX-512 forms of the kernel table (x86-64), chosen at run time.
#pragma once

#include "kernels/kernel_table.h"

namespace zavro {

// Installs the AVX2 forms and then the AVX-512 forms over the entries that
// have one. Returns false, changing nothing, when this build has no AVX-512
// forms or the processor lacks AVX2 or AVX-512 (F, DQ, BW, VL).
bool installAvx512Kernels(KernelTable& table);

}  // namespace zavro
