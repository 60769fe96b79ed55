// "--reverse-bench FILE…": for each file, how long the media store takes to write its reversed
// sound, and how fast the reversed-frame source delivers pictures asked from the end of the
// file backwards at 1920 and 3840 pixels. "RBENCH" lines, figures only. Main thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

namespace SelfTest {

// The requests of one picture size: at least 24 a second over at most the last 6 s.
struct ReverseRequests {
    double rate = 0;
    int frames = 0;
    // Source time of request j: the end, then one frame interval earlier each.
    double time(double duration, int j) const { return duration - double(j) / rate; }
};
ReverseRequests reverseRequests(double fps, double duration);

QCoro::Task<> reverseBench(QStringList paths);

} // namespace SelfTest
