// Small timeline checks of the self-test run: clips that follow a trimmed edge and rippled
// speed changes (STICKY), older track records, solo and lock (TRACKS), and typed timecode
// (TIMECODE). Pure values; TIMECODE reads the time style of the settings in force.
#pragma once

#include "model/Project.h"

#include <QString>

#include <functional>
#include <optional>

namespace SelfTest {

// How STICKY moves the clips after a changed edge; the project's ripple moves by default.
using FollowingMoves = std::function<Placement(const Project &, const Placement &changed)>;
FollowingMoves projectFollowingMoves();

struct StickyVerdict {
    bool pulled = false;
    bool grew = false;
    bool speed = false;
    bool passed() const { return pulled && grew && speed; }
    QString text() const;
};

StickyVerdict probeSticky(const FollowingMoves &moves = projectFollowingMoves());

struct TracksVerdict {
    bool decode = false;
    bool solo = false;
    bool lock = false;
    bool passed() const { return decode && solo && lock; }
    QString text() const;
};

TracksVerdict probeTracks();

// Reads typed time text at 30 fps; Timecode::parse in the current style by default.
using TimeReader = std::function<std::optional<double>(const QString &)>;
TimeReader currentTimeReader();

// True when "1000", "1:02:03", "00:00:02:15", "12" and "abc" read as 10, 62.1, 2.5, 0.4 and
// nothing; stops at the first miss.
bool timecodeReadsPass(const TimeReader &read = currentTimeReader());
QString timecodeText(bool passed);

} // namespace SelfTest
