// The deterministic random source of Magic staging: a 64-bit linear congruential generator
// (Knuth's MMIX constants) giving doubles in [0, 1). A copy yields the same draws as its
// original; no platform random source is involved.
#pragma once

#include <cstdint>

struct SeededRandom {
    std::uint64_t state = 0;

    // Unsigned arithmetic wraps modulo 2^64, so every seed is valid.
    explicit SeededRandom(std::uint64_t seed) : state(seed + 0x9E3779B97F4A7C15ULL) {}

    // The top 53 bits of the advanced state as a fraction: never negative, never 1.
    double next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(state >> 11) * 0x1.0p-53;
    }
};
