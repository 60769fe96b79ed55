// How the C library's allocator is set up for this program, and when freed memory goes back to
// the system.
#pragma once

namespace HeapPolicy {

// Caps the allocator's arenas at twice the cores, between 2 and 8. glibc's default of eight per
// core let a library open (a hundred decoder threads at once) spread freed frames over 64
// arenas whose tops are never given back, which kept over half a gigabyte resident after the
// work was done. Compositing speed is the same with the cap. Call first thing in main, before
// any thread starts.
void limitArenas();

// Held by background media work (a grabber's worker, opening and waveform work, a filmstrip or
// scrub proxy build, a release). Decoded frames are freed all over the arenas' heaps, and glibc
// gives back only what lies at a heap's top: after a library open over a gigabyte of free pages
// stayed resident. So once the last piece of work ends and none starts for `quietSeconds`, the
// heaps are trimmed on a short-lived thread of their own. Any thread.
class MediaWork {
  public:
    static constexpr double quietSeconds = 1.0;

    MediaWork();
    ~MediaWork();
    MediaWork(const MediaWork &) = delete;
    MediaWork &operator=(const MediaWork &) = delete;
};

// Gives the heaps' freed memory back to the system now, on the calling thread: for work that
// frees much of one kind before it allocates much of another (a take's download buffers before
// its checks decode and hash), so the two never add up in the resident size. Any thread.
void trimNow();

// How many times the heaps were trimmed after media work, for measurements.
int mediaTrims();

} // namespace HeapPolicy
