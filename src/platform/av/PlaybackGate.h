// The process-wide count of playing tabs. Background readers (filmstrips, scrub proxies,
// scene tags, transcription, analysis) wait while it is above 0: they pause, never abort.
// Any thread.
#pragma once

#include <functional>

namespace PlaybackGate {

void begin();
// Never goes below 0; at 0 every waiter is released, first come first served.
void end();
bool busy();
long activePlayers();
// Blocks the calling (background) thread until no player is active.
void waitUntilIdle();
// Calls `resume` (on the thread that ends the last player, or at once when idle) when no
// player is active; for callers that must not block.
void whenIdle(std::function<void()> resume);

} // namespace PlaybackGate
