// What the files of AVX2 forms share: ZAVRO_HAVE_AVX2 where this compiler
// can build them (x86-64, GCC or Clang), the intrinsics, and ZAVRO_AVX2, the
// target attribute each of their functions carries, so that they build with
// the codec's ordinary flags.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZAVRO_HAVE_AVX2 1
#include <immintrin.h>
#define ZAVRO_AVX2 __attribute__((target("avx2")))
#endif
