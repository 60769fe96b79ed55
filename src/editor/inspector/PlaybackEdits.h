// The writes of the Playback section's rows: Volume, the Speed drag, the speed-ramp button and
// the ramp graph's shapes. Main thread (they edit through the tab's model).
#pragma once

#include "editor/EditorModel.h"
#include "editor/inspector/graphs/SpeedRampMath.h"

#include <functional>
#include <optional>

namespace PlaybackEdits {

// Volume: every listed clip gets the value to the nearest tenth of a dB; live, no pause.
void setVolume(EditorModel &model, const IDSet &audio, double db);

// The ramp of a shape on the section's clips and every clip linked to them.
void applyRamp(Project &project, const IDSet &ids, bool ripple, const RampShape &shape);
// The ramp button: removes the first timed clip's ramp, or adds one that eases from 1× into
// its speed (0.5× at normal speed) between 30 % and 60 % of its source. One committed edit.
void toggleRamp(EditorModel &model, const Clip &firstTimed, const IDSet &sectionIDs);

} // namespace PlaybackEdits

// A drag that recomputes every step from the clips as they were when it began, so retiming
// never accumulates and a drag back to its start leaves the project as it was. When the
// project differs from this drag's last result (an edit from elsewhere landed between two
// moves), the current clips become the new origin instead of being reverted.
class RetimeDrag {
  public:
    void begin(const Project &project);
    bool isActive() const { return m_origin.has_value(); }
    // One live edit (no pause commit) of `step` on the origin's clips; false when inactive.
    bool apply(EditorModel &model, const std::function<void(Project &)> &step);
    // Forgets the origin; the caller commits the live edit.
    void end();

  private:
    std::optional<SharedList<Clip>> m_origin;
    std::optional<Project> m_last;
};
