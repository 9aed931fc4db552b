// Vector code on x86. SSE2 is on every x86 processor the library meets, but the 32-bit build is
// compiled for the plain i686 set, so a function with vector code asks for SSE2 itself (and
// aligns the stack that Windows passes); SSSE3 and AVX2 are asked for per function and chosen at
// run time.
#pragma once

#if defined(__i386__) || defined(__x86_64__)
#define TESSORAN_X86 1
#include <immintrin.h>
#if defined(__i386__)
#define TESSORAN_SSE2_FUNCTION __attribute__((target("sse2"), force_align_arg_pointer))
#define TESSORAN_SSSE3_FUNCTION __attribute__((target("ssse3"), force_align_arg_pointer))
#define TESSORAN_AVX2_FUNCTION __attribute__((target("avx2"), force_align_arg_pointer))
#else
#define TESSORAN_SSE2_FUNCTION
#define TESSORAN_SSSE3_FUNCTION __attribute__((target("ssse3")))
#define TESSORAN_AVX2_FUNCTION __attribute__((target("avx2")))
#endif

namespace tessoran {
// Whether the processor runs SSSE3 code (byte shuffles).
inline bool cpu_has_ssse3()
{
    return __builtin_cpu_supports("ssse3");
}

// Whether the processor (and the system, which must save its registers) runs AVX2 code.
inline bool cpu_has_avx2()
{
    return __builtin_cpu_supports("avx2");
}
} // namespace tessoran
#else
#define TESSORAN_X86 0
// Without x86 vector code the attribute asks for nothing.
#define TESSORAN_SSE2_FUNCTION
#endif
