#include "kernels/avx2_kernels.h"

namespace zavro {

// No AVX2 forms yet.
bool installAvx2Kernels(KernelTable&) { return false; }

}  // namespace zavro
