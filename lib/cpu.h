#pragma once

// What the processor that runs the program can do, for the kernels that
// are chosen at run time. The build targets every processor of its kind,
// so a wider instruction set is chosen here and never by compiler flags.

namespace cpu {

#if defined(__x86_64__) || defined(__i386__)
// Whether this processor, and the system on it, runs AVX2 code.
inline bool avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

// Whether it runs AVX-512 code with doubles' extras (Foundation and DQ)
// and fused multiply-adds; AVX2 too, which every such processor has but a
// virtual machine might not report.
inline bool avx512dq() {
  __builtin_cpu_init();
  return avx2() && __builtin_cpu_supports("avx512f") != 0 &&
         __builtin_cpu_supports("avx512dq") != 0 &&
         __builtin_cpu_supports("fma") != 0;
}
#endif

}  // namespace cpu
