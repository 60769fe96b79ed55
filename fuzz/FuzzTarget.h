// One reader of outside bytes as a fuzz target. A target file writes
//
//     LUMO_FUZZ_TARGET(name) { ...call the reader on (data, size)...; return 0; }
//
// Every target enrols by name. Built with libFuzzer, a program holds one target file and
// LLVMFuzzerTestOneInput calls the target the build names; in the ordinary build every target
// joins one replay program that runs a target over its corpus, so a reader that starts crashing
// on a known input fails the test run.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace Fuzz {

using Target = int (*)(const uint8_t *data, size_t size);

// Adds a target to the replay program's table; true so it can initialise a static.
bool enroll(const char *name, Target target);

// The input as bytes, not copied.
inline QByteArray bytes(const uint8_t *data, size_t size) {
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A promise of the reader that the input broke: the run stops here, as a crash would.
[[noreturn]] inline void fail(const char *what, const char *file, int line) {
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace Fuzz

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::Fuzz::fail(#condition, __FILE__, __LINE__);                                          \
    } while (false)

#define LUMO_FUZZ_TARGET(name)                                                                     \
    static int name##_fuzz(const uint8_t *data, size_t size);                                      \
    [[maybe_unused]] static const bool name##_enrolled = ::Fuzz::enroll(#name, &name##_fuzz);      \
    static int name##_fuzz(const uint8_t *data, size_t size)
