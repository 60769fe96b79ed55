// Applying one edit at a progress of its animation.
#include "magic/MagicEdit.h"

#include "model/JsonCoding.h"

#include <cmath>

namespace {

bool finite(double v) { return std::isfinite(v); }

// Through the clip's own coding, which refuses a number that is not finite.
bool savable(const Clip &clip) {
    // Serialises the clip and asks the JSON coder whether any number is not finite; a coding error
    // also counts as unsavable, so Place drops such a clip instead of letting the exception leave
    // apply.
    try {
        return !json::hasNonFinite(clip.toJson());
    } catch (const json::CodingError &) {
        return false;
    }
}

// A show applies the finished edits again on every frame, so pieces that an overwrite cuts
// must be named the same way each time: after the clip they come from and the cut time.
QUuid pieceID(const QUuid &from, double at) {
    // The fixed namespace makes the version-5 (name-based) UUID depend only on the source id and
    // the cut time. Times are compared at millisecond resolution: cuts of one clip at 1.2344 s and
    // 1.2341 s both get the name "…@1234".
    static const QUuid space(QStringLiteral("{4b2f61d0-8a3e-4c4e-9d0b-6c1f7e52a9d3}"));
    const QByteArray name = from.toByteArray(QUuid::WithoutBraces) + '@' +
                            QByteArray::number(qint64(std::llround(at * 1000)));
    return QUuid::createUuidV5(space, name);
}

void settle(Project &project, const QList<QUuid> &ids) {
    // Project::overwrite receives pieceID to name any pieces it cuts from the clips under the
    // written ones.
    project.overwrite(IDSet(ids.begin(), ids.end()), pieceID);
}

// The track a moved clip may go to: one that exists and holds clips of its kind.
bool fitsTrack(const Project &project, const Clip &clip, const QUuid &trackID) {
    return project.trackIndex(trackID, trackKind(clip.kind)).has_value();
}

// One visitor per apply call. t is the raw progress, used by Type (after clamping) and
// SetTransition; e is the eased, clamped progress used for glides; end is true only once the
// clamped progress reaches 1.
struct Applier {
    Project &project;
    double t; // raw progress
    double e; // eased progress
    bool end; // at the end of the animation
    const MagicEdit::ClipHints *hints;
    const MagicEdit::SettleCheck *mayCut;

    // A hint is trusted only when it lies inside the clip list and the clip there has the same id;
    // otherwise the project's own lookup runs.
    std::optional<qsizetype> find(const QUuid &id) const {
        if (hints) {
            const auto hint = hints->constFind(id);
            if (hint != hints->constEnd() && *hint < project.clips.size() &&
                project.clips[*hint].id == id)
                return *hint;
        }
        return project.clipIndex(id);
    }
    Clip *writable(const QUuid &id) const {
        const auto index = find(id);
        return index ? &project.clips.edit(*index) : nullptr;
    }

    // Linear blend by the eased progress: from 2 to 4 at e = 0.5 gives 3.
    double glide(double from, double to) const { return from + e * (to - from); }

    // The overwrite is skipped only when a check is given, holds a callable, and answers false;
    // with no check every ending edit settles.
    void settleWritten(const QList<QUuid> &ids, const QList<qsizetype> &at) const {
        if (mayCut && *mayCut && !(*mayCut)(project, ids, at))
            return;
        settle(project, ids);
    }

    // Clips appear only at the end. One whose id the project already holds, or that would not
    // save, is passed over; at records the index each accepted clip was appended at, matching
    // placed one for one.
    void operator()(const MagicEdit::Place &edit) const {
        if (!end)
            return;
        QList<QUuid> placed;
        QList<qsizetype> at;
        for (const Clip &clip : edit.clips) {
            if (project.findClip(clip.id) || !savable(clip))
                continue;
            at.append(project.clips.size());
            project.clips.append(clip);
            placed.append(clip.id);
        }
        settleWritten(placed, at);
    }

    // The head glides on every frame and is snapped to the project's frame grid; only the end
    // frame settles. at holds indexes just for ids that were found, while the full ids list goes
    // to the check.
    void operator()(const MagicEdit::TrimHead &edit) const {
        if (!finite(edit.from) || !finite(edit.to))
            return;
        const double v = project.snapToFrame(glide(edit.from, edit.to));
        QList<qsizetype> at;
        for (const QUuid &id : edit.ids)
            if (const auto index = find(id)) {
                project.clips.edit(*index).trimStart(v);
                at.append(*index);
            }
        if (end)
            settleWritten(edit.ids, at);
    }

    // Same as TrimHead, moving the tail edge instead.
    void operator()(const MagicEdit::TrimTail &edit) const {
        if (!finite(edit.from) || !finite(edit.to))
            return;
        const double v = project.snapToFrame(glide(edit.from, edit.to));
        QList<qsizetype> at;
        for (const QUuid &id : edit.ids)
            if (const auto index = find(id)) {
                project.clips.edit(*index).trimEnd(v);
                at.append(*index);
            }
        if (end)
            settleWritten(edit.ids, at);
    }

    void operator()(const MagicEdit::Move &edit) const {
        if (!finite(edit.from) || !finite(edit.to))
            return;
        // The offset is the snapped glided position minus from: from 10, to 14 at e = 0.5 glides
        // to 12, so d is snap(12) − 10, 2 when 12 sits on the frame grid.
        const double d = project.snapToFrame(glide(edit.from, edit.to)) - edit.from;
        QList<qsizetype> at;
        for (const QUuid &id : edit.ids) {
            const auto index = find(id);
            if (!index)
                continue;
            const auto target = edit.tracks.constFind(id);
            // A clip changes track once eased progress reaches one half, and only to a named track
            // that differs from its own, exists and holds clips of its kind.
            const bool switches = e >= 0.5 && target != edit.tracks.constEnd() &&
                                  *target != project.clips[*index].trackID &&
                                  fitsTrack(project, project.clips[*index], *target);
            Clip &clip = project.clips.edit(*index);
            clip.start += d;
            if (switches)
                clip.trackID = *target;
            at.append(*index);
        }
        if (end)
            settleWritten(edit.ids, at);
    }

    // Cuts only at the end, only clips that strictly contain the cut time, and only when their
    // right-hand id is given and not yet in the project, so applying the edit again adds no second
    // piece.
    void operator()(const MagicEdit::Blade &edit) const {
        if (!end || !finite(edit.at))
            return;
        for (const QUuid &id : edit.ids) {
            const auto index = find(id);
            const auto piece = edit.pieces.constFind(id);
            if (!index || piece == edit.pieces.constEnd() || project.findClip(*piece))
                continue;
            const Clip &clip = project.clips[*index];
            if (!(clip.start < edit.at && edit.at < clip.end()))
                continue;
            // The right piece is copied before edit() is called on the left, so it starts from the
            // untouched clip; it takes the new link only when the original was linked.
            Clip right = clip;
            right.id = *piece;
            right.linkID = clip.linkID ? edit.link : std::nullopt;
            right.fadeIn = 0;
            right.trimStart(edit.at);
            Clip &left = project.clips.edit(*index);
            left.fadeOut = 0;
            left.trimEnd(edit.at);
            // The append comes last because it may move the list's storage, and clip refers into
            // that storage.
            project.clips.append(std::move(right));
        }
    }

    void operator()(const MagicEdit::Remove &edit) const {
        if (end)
            project.deleteClips(IDSet(edit.ids.begin(), edit.ids.end()), edit.ripple);
    }

    void operator()(const MagicEdit::Change &edit) const {
        if (end && edit.action && *edit.action)
            (*edit.action)(project);
    }

    // Uses the raw progress clamped rather than the eased one, so characters appear at a steady
    // rate.
    void operator()(const MagicEdit::Type &edit) const {
        Clip *clip = writable(edit.clip);
        if (!clip)
            return;
        const qsizetype c = characterCount(edit.text);
        const auto n = qsizetype(std::floor(clampProgress(t) * double(c)));
        clip->text.string = leadingCharacters(edit.text, n);
    }

    void operator()(const MagicEdit::Gain &edit) const {
        if (!finite(edit.from) || !finite(edit.to))
            return;
        if (Clip *clip = writable(edit.clip))
            clip->gainDB = std::round(glide(edit.from, edit.to) * 10) / 10;
    }

    void operator()(const MagicEdit::FadeIn &edit) const {
        if (!finite(edit.to))
            return;
        if (Clip *clip = writable(edit.clip)) {
            // The fade grows from 0 toward the target, whatever fade the clip had, and clampFades
            // runs after the write.
            clip->fadeIn = e * edit.to;
            clip->clampFades();
        }
    }

    void operator()(const MagicEdit::FadeOut &edit) const {
        if (!finite(edit.to))
            return;
        if (Clip *clip = writable(edit.clip)) {
            clip->fadeOut = e * edit.to;
            clip->clampFades();
        }
    }

    void operator()(const MagicEdit::Look &edit) const {
        if (!end)
            return;
        if (Clip *clip = writable(edit.clip)) {
            // A clip with no grade gets a default-constructed one, of which only the look is set.
            ColorGrade grade = clip->grade.value_or(ColorGrade());
            grade.look = edit.name;
            clip->grade = grade;
        }
    }

    void operator()(const MagicEdit::Grade &edit) const {
        // Grades do not glide; the knob jumps to the target at the end.
        if (!end || !finite(edit.to))
            return;
        if (Clip *clip = writable(edit.clip)) {
            ColorGrade grade = clip->grade.value_or(ColorGrade());
            set(edit.key, edit.to, grade);
            clip->grade = grade;
        }
    }

    void operator()(const MagicEdit::SetTransition &edit) const {
        // The transition lands once raw progress reaches 0.85; NaN fails the comparison and never
        // lands.
        if (!(t >= 0.85) || !finite(edit.transition.duration))
            return;
        if (Clip *clip = writable(edit.clip))
            clip->transitionIn = edit.transition;
    }
};

} // namespace

void MagicEdit::apply(Project &project, double t, const ClipHints *hints,
                      const SettleCheck *mayCut) const {
    const double clamped = clampProgress(t);
    // end compares the clamped value, so any t at or above 1 counts as finished, and NaN counts as
    // 0.
    std::visit(Applier{project, t, MagicEase::inOut(clamped), clamped >= 1, hints, mayCut},
               m_payload);
}
