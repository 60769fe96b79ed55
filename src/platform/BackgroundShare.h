// The share of the cores a background thread takes (analysis, scene tags, speech, scrub pictures):
// a lower priority (nice 10), and short turns on a core, so a thread of the window that wakes
// (the main thread painting a tab that came to the front) gets a core within a fraction of a
// millisecond instead of waiting out the background thread's turn of several. The idle class
// is never used: on a busy machine its threads can wait seconds for a slice, holding the
// program's end. Threads the caller then starts take the same share.
#pragma once

namespace BackgroundShare {

inline constexpr int nice = 10;

// The calling thread becomes background work.
void enter();
// Back to the program's own share, for a pool thread's next job (the nice value only where the
// system lets a program raise its priority).
void leave();

} // namespace BackgroundShare
