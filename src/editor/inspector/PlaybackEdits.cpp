/*
 * Applies the Playback section's edits through the editor model: volume, speed ramps, and a
 * retiming drag that replays each step on the clips captured when the drag began.
 */
#include "editor/inspector/PlaybackEdits.h"

#include "editor/inspector/RowValue.h"

#include <cmath>

namespace PlaybackEdits {

void setVolume(EditorModel &model, const IDSet &audio, double db) {
    // Rounding once makes the comparison below and the stored value agree: -3.04 dB is stored as
    // -3.0.
    const double gain = RowValue::roundTo(db, 1);
    model.liveEdit(false, [&](Project &p) {
        for (qsizetype i = 0; i < p.clips.size(); ++i)
            if (audio.contains(p.clips[i].id) && p.clips[i].gainDB != gain)
                p.clips.edit(i).gainDB = gain;
    });
}

void applyRamp(Project &project, const IDSet &ids, bool ripple, const RampShape &shape) {
    project.setSpeedRamp(project.withLinkedClips(ids), ripple, shape.mid, shape.p1, shape.p2,
                         shape.p3, shape.p4, shape.start, shape.end);
}

void toggleRamp(EditorModel &model, const Clip &firstTimed, const IDSet &sectionIDs) {
    const IDSet ids = model.project().withLinkedClips(sectionIDs);
    const bool ripple = model.sticky();
    if (firstTimed.hasSpeedRamp()) {
        model.commitEdit(
            [&](Project &p) { p.retimeClips(ids, ripple, [](Clip &c) { c.ramp.reset(); }); });
        return;
    }
    // Within 0.001 of 1× the ramp would ease into no change, so 0.5× is used instead.
    const double speed = std::abs(firstTimed.speed - 1) <= 0.001 ? 0.5 : firstTimed.speed;
    model.commitEdit(
        [&](Project &p) { p.setSpeedRamp(ids, ripple, speed, 0.3, 0.6, 1.0, 1.0, 1.0, 1.0); });
}

} // namespace PlaybackEdits

void RetimeDrag::begin(const Project &project) {
    m_origin = project.clips;
    m_last.reset();
}

bool RetimeDrag::apply(EditorModel &model, const std::function<void(Project &)> &step) {
    if (!m_origin)
        return false;
    // An edit from elsewhere since the last step makes the current clips the new origin.
    if (m_last && !(model.project() == *m_last))
        m_origin = model.project().clips;
    const SharedList<Clip> origin = *m_origin;
    model.liveEdit(false, [&](Project &p) {
        // Restoring the origin before every step keeps steps from compounding.
        p.clips = origin;
        step(p);
    });
    m_last = model.project();
    return true;
}

void RetimeDrag::end() {
    m_origin.reset();
    m_last.reset();
}
