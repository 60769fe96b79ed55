// Work a player does ahead of time (a loop spare or a hand-off reaching its start frame by
// decoding from a key frame, a reader opened before a cut) gives way while a playing picture
// is short of drawn frames. Left to the scheduler, such work takes most of a two-core machine
// for a few hundred milliseconds and the picture in front stalls. Any thread.
#pragma once

#include <atomic>
#include <memory>

namespace PlaybackPacing {

// Counts one playing picture as short of frames for as long as the token lives.
std::shared_ptr<void> shortOfFrames();
// Waits while any picture is short of frames, at most `longestWaitMs` so the work always
// moves on, and only while `*still` holds (the work may become the picture's own).
void giveWay(int longestWaitMs = 20, const std::atomic<bool> *still = nullptr);
int picturesShort();

} // namespace PlaybackPacing
