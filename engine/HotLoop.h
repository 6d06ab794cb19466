#pragma once

// OMBRIX_HOT_LOOP marks a loop over every pixel that is built twice, with
// AVX2's wider vectors and for any x86-64 processor; the loader picks the one
// the processor runs. Not for other processors and compilers, and not under
// ThreadSanitizer, whose runtime is not up yet when the loader picks.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define OMBRIX_HOT_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define OMBRIX_HOT_LOOP
#endif
