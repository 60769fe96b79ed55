// The transition checks of the self-test run: a dissolve at a cut whose outgoing clip ends at
// the end of its media (TRANSITION SHORT HANDLES), where a transition lies around a cut and in
// the clips' plans (TRANSITIONS), transitions added to several clips as one undo step
// (TRANSITIONS MANY), and the room the timeline makes for them when clips have no spare media
// (TRANSITION ROOM). Main thread only (the last two drive an editor model of their own).
#pragma once

#include "model/Project.h"

#include <QString>

#include <functional>
#include <optional>

class MediaStore;

namespace SelfTest {

struct ShortHandlesVerdict {
    bool built = false;
    int rolls = 0;
    bool passed() const { return built && rolls == 2; }
    QString text() const;
};

// 29.97 fps; the asset claims 0.036 s more than its media; a linked pair ending at the media's
// end, then a linked pair from its start whose picture opens with a 0.8 s dissolve.
Project shortHandlesFixture(const Project &base, const MediaAsset &videoAsset);
ShortHandlesVerdict probeShortHandles(const Project &fixture, MediaStore &media);

// The two rules TRANSITIONS holds the project to; the project's own by default.
struct TransitionRules {
    std::function<std::optional<TransitionSpan>(const Project &, const Clip &, const Clip &)> span;
    std::function<TransitionPlan(const Project &, const Clip &)> plan;
    static TransitionRules ofProject();
};

struct TransitionsVerdict {
    bool head = false;
    bool plan = false;
    bool dip = false;
    bool conceal = false;
    bool passed() const { return head && plan && dip && conceal; }
    QString text() const;
};

TransitionsVerdict probeTransitions(const TransitionRules &rules = TransitionRules::ofProject());

struct TransitionsManyVerdict {
    bool both = false;
    bool undo = false;
    bool passed() const { return both && undo; }
    QString text() const;
};

TransitionsManyVerdict probeTransitionsMany();

struct TransitionRoomVerdict {
    bool trimmed = false;
    bool closed = false;
    bool full = false;
    bool undo = false;
    bool fits = false;
    bool slowed = false;
    bool passed() const { return trimmed && closed && full && undo && fits && slowed; }
    QString text() const;
};

// Three linked pairs that each use the whole of a 4 s file; clip order V1 A1 V2 A2 V3 A3.
Project transitionRoomFixture();
TransitionRoomVerdict probeTransitionRoom();

} // namespace SelfTest
