// The process-wide count of playing tabs, and the short moments the window holds the cores (a
// tab switch until the other tab has painted). Background readers (filmstrips, scrub proxies,
// transcription) wait while either is on: they pause, never abort. Any thread.
#pragma once

#include <chrono>
#include <functional>

namespace PlaybackGate {

void begin();
// Never goes below 0; at 0 every waiter is released, first come first served.
void end();
// Background readers pause for `duration` from now; the holds of several calls overlap.
void holdFor(std::chrono::milliseconds duration);
// A player is active or a hold is on.
bool busy();
long activePlayers();
// Blocks the calling (background) thread until no player is active and no hold is on.
void waitUntilIdle();
// For background threads (those that lowered their priority) at a frame boundary: waits while a
// hold is on, at most a quarter of a second, so a run of switches slows them without stalling
// them. Players do not make it wait. Other threads return at once. True when it waited.
bool yieldToHolds();
// Calls `resume` (on the thread that ends the last player or hold, or at once when idle) when
// the gate is idle; for callers that must not block.
void whenIdle(std::function<void()> resume);

} // namespace PlaybackGate
