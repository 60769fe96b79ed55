// The tab coming to the front and going to the back, the application's activation, media
// changed on disk, transcript changes and the full-screen viewer.
#include "editor/EditorModel.h"

#include "editor/EditorInternal.h"
#include "media/MediaStore.h"
#include "platform/UserDefaults.h"
#include "playback/AudioScrubber.h"
#include "playback/PlaybackEngine.h"
#include "playback/SourcePreviewState.h"

using editor_internal::isGone;

namespace {

constexpr double viewerRedrawDelay = 0.3;
// A tab coming to the front paints before its playback is rebuilt: the rebuild's main-thread
// work and the workers it starts would otherwise hold up the first picture of the tab. Play
// and seeks run a pending rebuild at once, so nothing waits on the delay.
constexpr double wakeRebuildDelay = 0.05;

} // namespace

void EditorModel::applicationBecameActive() {
    if (m_isBackground)
        return;
    checkDiskChanges();
    // Started here rather than in a later task, so the rebuild it asks for joins one already
    // pending instead of making a second.
    syncMediaFolders();
}

void EditorModel::checkDiskChanges() {
    if (m_checkingDisk)
        return;
    QList<MediaAsset> assets;
    assets.reserve(m_project.assets.size());
    for (const MediaAsset &a : m_project.assets)
        assets << a;
    if (media().changedStamps(assets).isEmpty())
        return;
    setCheckingDisk(true);
    std::weak_ptr<bool> alive = m_alive;
    mainLoop().post([alive, this] {
        if (!isGone(alive))
            settleChangedMedia();
    });
}

void EditorModel::transcriptsChanged() {
    if (!m_project.captions)
        return;
    setTranscriptVersion(m_transcriptVersion + 1);
    emit transcriptVersionChanged();
    scheduleRebuild();
}

void EditorModel::windowExitedFullScreen() {
    if (!m_viewerOnly)
        return;
    setViewerOnly(false);
    host().leaveViewerScreen();
}

void EditorModel::enterBackground() {
    if (m_isBackground)
        return;
    if (m_restoreTicket) {
        setRestoreTicket(std::nullopt);
        m_needsRestore = true;
    }
    if (m_isPlaying)
        pause();
    commitLiveEdit();
    if (m_skimTime) {
        m_skimTime.reset();
        if (!m_isPlaying)
            engine().seek(m_playhead, false);
    }
    sourcePreview().clear();
    m_isBackground = true;
    m_rebuildOnWake = true;
    engine().suspend();
    scrubber().pause();
}

void EditorModel::adoptSharedSettings() {
    // "skimming" and "thumbnails" count only when a Boolean is stored; the other three read
    // as false when absent.
    const QVariant skim = UserDefaults::value(QStringLiteral("skimming"));
    if (skim.typeId() == QMetaType::Bool && skim.toBool() != m_skimming)
        setSkimming(skim.toBool());
    const QVariant thumbs = UserDefaults::value(QStringLiteral("thumbnails"));
    if (thumbs.typeId() == QMetaType::Bool && thumbs.toBool() != m_thumbnails)
        setThumbnails(thumbs.toBool());
    if (const bool v = UserDefaults::boolValue(QStringLiteral("stickyEdges")); v != m_sticky)
        setSticky(v);
    if (const bool v = UserDefaults::boolValue(QStringLiteral("loopPlayback")); v != m_loop)
        setLoop(v);
    if (const bool v = UserDefaults::boolValue(QStringLiteral("audioScrub")); v != m_audioScrub)
        setAudioScrub(v);
}

void EditorModel::becomeActive() {
    adoptSharedSettings();
    if (!m_isBackground)
        return;
    m_isBackground = false;
    if (m_audioScrub)
        scrubber().start();
    if (!host().isLaunching() && m_needsRestore) {
        m_needsRestore = false;
        restoreSession();
    }
    if (m_rebuildOnWake) {
        m_rebuildOnWake = false;
        // Counted as if a rebuild had just run, so the queued one waits out the delay.
        m_lastRebuild = std::max(m_lastRebuild, mainLoop().mediaTime() + wakeRebuildDelay -
                                                    editor_internal::rebuildInterval);
        scheduleRebuild();
    }
    // The files on disk are looked at once the tab has painted (every asset's file is checked),
    // but before the delayed rebuild, so the rebuild they may ask for joins it.
    std::weak_ptr<bool> alive = m_alive;
    mainLoop().after(wakeRebuildDelay / 2, [alive, this] {
        if (isGone(alive) || m_isBackground)
            return;
        checkDiskChanges();
        syncMediaFolders();
    });
}

void EditorModel::toggleViewerOnly() {
    if (!host().isMainWindowVisible())
        return;
    setViewerOnly(!m_viewerOnly);
    if (m_viewerOnly)
        host().enterViewerScreen();
    else
        host().leaveViewerScreen();
    if (m_isPlaying)
        return;
    // The window has changed size; draw the playhead's frame again once it has settled.
    std::weak_ptr<bool> alive = m_alive;
    mainLoop().after(viewerRedrawDelay, [alive, this] {
        if (!isGone(alive))
            engine().seek(m_playhead, false);
    });
}
