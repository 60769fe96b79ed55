// Observers of the model's published state. Each runs after the new value is stored, on
// every assignment, also when the value did not change.
#include "editor/EditorModel.h"

#include "platform/UserDefaults.h"
#include "platform/av/PlaybackGate.h"
#include "playback/AudioScrubber.h"
#include "playback/PlaybackEngine.h"

// Every project assignment stamps the last-edit time with the main loop's media time.
void EditorModel::didSetProject(const Project &) { setLastEdit(mainLoop().mediaTime()); }

void EditorModel::didSetSelection(const IDSet &old) {
    // A non-empty timeline selection takes away the caption selection and caption focus, so those
    // two do not stay active beside it.
    if (!m_selection.isEmpty() && (!m_captionSelection.isEmpty() || m_captionsFocused)) {
        setCaptionSelection({});
        setCaptionsFocused(false);
    }
    // An empty or unchanged selection keeps the media, folder and incoming selections. The
    // comparison with old is needed because this observer also runs on equal assignments.
    if (m_selection.isEmpty() || m_selection == old)
        return;
    // The setters are skipped when there is nothing to clear, since each one triggers its own
    // observer.
    if (m_mediaSelection.isEmpty() && m_folderSelection.isEmpty() && m_incomingSelection.isEmpty())
        return;
    setMediaSelection({});
    setFolderSelection({});
    setIncomingSelection({});
}

void EditorModel::didSetSkimming(const bool &) {
    UserDefaults::setValue(QStringLiteral("skimming"), m_skimming);
    // After storing the preference, the skim position is dropped only if skimming was turned off
    // while one existed. When paused, the engine then seeks back to the playhead, so the shown
    // frame matches it.
    if (m_skimming || !m_skimTime)
        return;
    m_skimTime.reset();
    if (m_isPlaying)
        return;
    engine().seek(m_playhead, true);
}

void EditorModel::didSetThumbnails(const bool &) {
    UserDefaults::setValue(QStringLiteral("thumbnails"), m_thumbnails);
}

void EditorModel::didSetAudioScrub(const bool &) {
    UserDefaults::setValue(QStringLiteral("audioScrub"), m_audioScrub);
    if (m_audioScrub) {
        scrubber().start();
        scrubber().load(m_project, media());
    } else {
        scrubber().pause();
    }
}

void EditorModel::didSetSticky(const bool &) {
    UserDefaults::setValue(QStringLiteral("stickyEdges"), m_sticky);
}

void EditorModel::didSetIsPlaying(const bool &old) {
    // This observer also runs on equal assignments, so comparing with old keeps the calls to
    // PlaybackGate::begin and PlaybackGate::end to one per real change.
    if (m_isPlaying == old)
        return;
    setGateActive(m_isPlaying);
    if (m_isPlaying)
        PlaybackGate::begin();
    else
        PlaybackGate::end();
}

void EditorModel::didSetLoop(const bool &) {
    UserDefaults::setValue(QStringLiteral("loopPlayback"), m_loop);
}

void EditorModel::didSetRebuildSuspended(const bool &) {
    // scheduleRebuild returns early while rebuilds are suspended, so lifting the suspension
    // schedules the rebuild those requests skipped.
    if (!m_rebuildSuspended)
        scheduleRebuild();
}
