#pragma once

// Which of Highway's x86 instruction-set targets the processor can run. The SIMD kernels are
// chosen here rather than through Highway's own dispatch table, whose library times the
// processor's clock with instructions that valgrind cannot run. Each check is the whole set of
// features Highway compiles that target with, so that a kernel never meets an instruction the
// processor lacks; the compiler's checks also ask the operating system whether it saves the wide
// registers.
namespace varnel::cpu {

bool HasSse4();  // SSSE3, SSE4.1, SSE4.2, PCLMUL, AES
bool HasAvx2();  // the above and AVX2, BMI, BMI2, FMA, F16C
bool HasAvx3();  // the above and AVX-512 F, VL, DQ, BW

}  // namespace varnel::cpu
