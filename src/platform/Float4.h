// Four floats in one SSE register as GCC's vector extension, with unaligned loads and stores:
// a pixel's channels or four audio samples. Any thread.
#pragma once

#include <cstring>

typedef float Float4 __attribute__((vector_size(16)));
typedef int Int4 __attribute__((vector_size(16)));

// Through memcpy: the rows and sample buffers carry no 16-byte alignment, and GCC makes the
// copy one unaligned move.
inline Float4 load4(const float *p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float *p, Float4 v) { std::memcpy(p, &v, sizeof v); }
