/*
 * Builds the table of kernel function pointers in layers: the plain forms go in first as a
 * complete base, then an installer for a faster set writes over them. The set comes from an
 * environment variable when that names one; otherwise the AVX-512 set is tried before the AVX2
 * set. Each attempt refills the base first, so nothing of a failed attempt carries over into the
 * next.
 */
#include "kernels/kernel_table.h"

#include <cstdlib>
#include <cstring>

#include "kernels/avx2_kernels.h"
#include "kernels/avx512_kernels.h"
#include "kernels/plain_kernels.h"

namespace zavro {

// The table's pointers have no default values, so an entry added to KernelTable must be assigned
// here too, or it stays indeterminate unless a faster form fills it.
void initPlainKernels(KernelTable& table) {
    table.forward4x4 = plain::forward4x4;
    table.inverse4x4 = plain::inverse4x4;
    table.forward8x8 = plain::forward8x8;
    table.inverse8x8 = plain::inverse8x8;
    table.inverse16x16 = plain::inverse16x16;
    table.addBasis16 = plain::addBasis16;
    table.addResidual4 = plain::addResidual4;
    table.addResidual8 = plain::addResidual8;
    table.dequantAdd16 = plain::dequantAdd16;
    table.dequantise = plain::dequantise;
    table.addFloatResidual8 = plain::addFloatResidual8;
    table.floatTransform16 = plain::floatTransform16;
    table.floatTransform8 = plain::floatTransform8;
    table.denoiseColumn16 = plain::denoiseColumn16;
    plain::installIntra(table);
    table.deblockLumaEdge = plain::deblockLumaEdge;
    table.deblockChromaEdge = plain::deblockChromaEdge;
    table.upsampleChromaRow = plain::upsampleChromaRow;
    table.yccToRgbRow = plain::yccToRgbRow;
    table.quantise = plain::quantise;
    table.divideRounded = plain::divideRounded;
    table.ssd4 = plain::ssd4;
    table.ssd8 = plain::ssd8;
    table.ssd16 = plain::ssd16;
    table.pairProducts = plain::pairProducts;
    table.addDifference = plain::addDifference;
    table.dotProduct16 = plain::dotProduct16;
    table.weightedNormal = plain::weightedNormal;
    table.outerProducts = plain::outerProducts;
    table.addProductMask = plain::addProductMask;
    table.solveNormal = plain::solveNormal;
    table.solveNormal8 = plain::solveNormal8;
}

bool initKernels(KernelTable& table, KernelSet set) {
    initPlainKernels(table);
    switch (set) {
        case KernelSet::Plain:
            return true;
        case KernelSet::Avx2:
            return installAvx2Kernels(table);
        case KernelSet::Avx512:
            if (installAvx512Kernels(table)) return true;
            // Undoes whatever the installer may have written before it failed, so that false comes
            // with a wholly plain table.
            initPlainKernels(table);
            return false;
    }
    return false;
}

void initKernels(KernelTable& table) {
    if (!initKernels(table, KernelSet::Avx512) && !initKernels(table, KernelSet::Avx2)) initPlainKernels(table);
}

KernelTable selectKernels() {
    KernelTable table;
    const char* choice = std::getenv("ZAVRO_KERNELS");
    const struct {
        const char* name;
        KernelSet set;
    } named[] = {{"plain", KernelSet::Plain}, {"avx2", KernelSet::Avx2}, {"avx512", KernelSet::Avx512}};
    if (choice != nullptr)
        for (const auto& n : named)
            if (std::strcmp(choice, n.name) == 0) {
                // The result is dropped: when the named set can't be installed, no other set is
                // tried.
                initKernels(table, n.set);
                return table;
            }
    // Reached when the variable is unset or matches no name exactly; "AVX2" in capitals, for one,
    // ends here.
    initKernels(table);
    return table;
}

}  // namespace zavro
