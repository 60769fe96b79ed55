// Work a player does ahead of time (a loop spare or a hand-off reaching its start frame by
// decoding from a key frame) gives way to the frames a playing picture is drawing. Left to
// the scheduler, such a catch-up takes most of a two-core machine for a few hundred
// milliseconds and the picture in front stalls. Any thread.
#pragma once

#include <memory>

namespace PlaybackPacing {

// Counts one frame of a playing picture as being drawn for as long as the token lives.
std::shared_ptr<void> drawing();
// Waits while any such frame is being drawn, at most `longestWaitMs` so the catch-up always
// moves on.
void giveWay(int longestWaitMs = 20);
int framesBeingDrawn();

} // namespace PlaybackPacing
