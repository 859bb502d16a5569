// zavro_float_tables: prints src/predict/float_tables.h, the exact
// floating-point tables of the codec, from the rules in float_table_rules.h
// evaluated with this machine's maths library. Run once; the printed header is
// committed, so the codec's output no longer depends on the maths library.
//
//   zavro_float_tables > src/predict/float_tables.h
#include <cstdio>

#include "float_table_rules.h"

namespace {

template <typename F>
void printMatrix(const char* name, int n, const char* comment, F value) {
    std::printf("// %s\ninline constexpr double %s[%d][%d] = {\n", comment, name, n, n);
    for (int k = 0; k < n; ++k) {
        std::printf("    {");
        for (int i = 0; i < n; ++i) std::printf("%s%a", i == 0 ? "" : (i % 4 == 0 ? ",\n     " : ", "), value(k, i));
        std::printf("},\n");
    }
    std::printf("};\n\n");
}

}  // namespace

int main() {
    using namespace zavro::float_rules;
    std::printf(
        "// Exact floating-point tables of the codec, written as hexadecimal literals.\n"
        "// Printed by tools/zavro_float_tables from the rules in tools/float_table_rules.h;\n"
        "// do not edit by hand.\n"
        "#pragma once\n\nnamespace zavro {\n\n");
    printMatrix("kDctBasis16", 16, "Orthonormal DCT-II basis of size 16: [k][n], row k the k-th basis function.",
                dctBasis16);
    printMatrix("kDctBasis8", 8, "Orthonormal DCT-II basis of size 8: [k][n], row k the k-th basis function.",
                dctBasis8);
    std::printf(
        "// Weight 0.9^sqrt(d2) of a least-squares training position at squared distance d2\n"
        "// (4x4 window, d2 = 0 .. 288).\n"
        "inline constexpr double kLsDistanceWeight[%d] = {\n",
        kLsDistanceCount);
    for (int d2 = 0; d2 < kLsDistanceCount; ++d2)
        std::printf("%s%a,%s", d2 % 4 == 0 ? "    " : "", lsDistanceWeight(d2),
                    d2 % 4 == 3 || d2 + 1 == kLsDistanceCount ? "\n" : " ");
    std::printf("};\n\n");
    std::printf(
        "// The scale 2^((qp - 24) / divisor) of the encoder's rate weights: [divisor][qp] for\n"
        "// the divisors of kRateDivisors and qp 0 .. %d.\n"
        "inline constexpr double kRateDivisors[%d] = {",
        kMaxRateQp, kRateDivisorCount);
    for (int d = 0; d < kRateDivisorCount; ++d) std::printf("%s%a", d == 0 ? "" : ", ", kRateDivisors[d]);
    std::printf("};\ninline constexpr double kRateScale[%d][%d] = {\n", kRateDivisorCount, kMaxRateQp + 1);
    for (int d = 0; d < kRateDivisorCount; ++d) {
        std::printf("    {");
        for (int qp = 0; qp <= kMaxRateQp; ++qp)
            std::printf("%s%a", qp == 0 ? "" : (qp % 4 == 0 ? ",\n     " : ", "), rateScale(qp, kRateDivisors[d]));
        std::printf("},\n");
    }
    std::printf("};\n\n}  // namespace zavro\n");
    return 0;
}
