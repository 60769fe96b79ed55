// The model of one editor tab: its project, selections, playhead, switches, undo history,
// document and companions. Views observe its signals and change the project only through
// its operations; every edit goes through commitEdit.
//
// Main thread only. Time and timers come from the MainLoop it is given, and everything it
// needs of the window and the workspace from its EditorHost.
#pragma once

#include "editor/EditorHost.h"
#include "editor/EditorTypes.h"
#include "editor/MainLoop.h"
#include "editor/SerialQueue.h"
#include "editor/TimelineViewState.h"
#include "model/Project.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AudioScrubber;
class ExportQueue;
class MediaStore;
class MeterState;
class PlaybackEngine;
class SessionDocumentAccess;
class SourcePreviewState;

class EditorModel : public QObject {
    Q_OBJECT
  public:
    // `host` and `loop` default to the headless host and the shared main loop.
    explicit EditorModel(QString slot, bool isBackground = false, EditorHost *host = nullptr,
                         MainLoop *loop = nullptr, QObject *parent = nullptr);
    ~EditorModel() override;

    // ---- State -------------------------------------------------------------------------
    // Setters of published properties announce the change with the matching signal; those
    // with observers run them after storing (also when the value is unchanged).
    const Project &project() const { return m_project; }
    void setProject(Project value);
    const IDSet &selection() const { return m_selection; }
    void setSelection(IDSet value);
    const QSet<QString> &captionSelection() const { return m_captionSelection; }
    void setCaptionSelection(QSet<QString> value);
    bool captionsFocused() const { return m_captionsFocused; }
    void setCaptionsFocused(bool value);
    const std::optional<QString> &captionEditRequest() const { return m_captionEditRequest; }
    void setCaptionEditRequest(std::optional<QString> value);
    int transcriptVersion() const { return m_transcriptVersion; }
    void setTranscriptVersion(int value);
    const std::optional<CaptionCache> &captionCache() const { return m_captionCache; }
    void setCaptionCache(std::optional<CaptionCache> value);
    const IDSet &mediaSelection() const { return m_mediaSelection; }
    void setMediaSelection(IDSet value);
    const QSet<QString> &folderSelection() const { return m_folderSelection; }
    void setFolderSelection(QSet<QString> value);
    const std::optional<MediaPick> &mediaAnchor() const { return m_mediaAnchor; }
    void setMediaAnchor(std::optional<MediaPick> value);
    bool importDropHover() const { return m_importDropHover; }
    void setImportDropHover(bool value);
    const QList<QUuid> &incomingFiles() const { return m_incomingFiles; }
    void setIncomingFiles(QList<QUuid> value);
    const IDSet &incomingSelection() const { return m_incomingSelection; }
    void setIncomingSelection(IDSet value);
    const QHash<QUuid, int> &incomingCancels() const { return m_incomingCancels; }
    void setIncomingCancels(QHash<QUuid, int> value);
    const QHash<QUuid, QUuid> &incomingDrop() const { return m_incomingDrop; }
    void setIncomingDrop(QHash<QUuid, QUuid> value);
    const std::optional<MediaReveal> &mediaReveal() const { return m_mediaReveal; }
    void setMediaReveal(std::optional<MediaReveal> value);
    const std::optional<QString> &mediaFolder() const { return m_mediaFolder; }
    void setMediaFolder(std::optional<QString> value);
    const IDSet &importingFolders() const { return m_importingFolders; }
    void setImportingFolders(IDSet value);
    const QSet<QString> &pendingImports() const { return m_pendingImports; }
    void setPendingImports(QSet<QString> value);
    bool syncingFolders() const { return m_syncingFolders; }
    void setSyncingFolders(bool value);
    const IDSet &droppedFromDisk() const { return m_droppedFromDisk; }
    void setDroppedFromDisk(IDSet value);
    const QSet<QString> &unreadable() const { return m_unreadable; }
    void setUnreadable(QSet<QString> value);
    const Tool &tool() const { return m_tool; }
    void setTool(Tool value);
    bool snapping() const { return m_snapping; }
    void setSnapping(bool value);
    bool skimming() const { return m_skimming; }
    void setSkimming(bool value);
    bool thumbnails() const { return m_thumbnails; }
    void setThumbnails(bool value);
    const std::optional<double> &skimTime() const { return m_skimTime; }
    void setSkimTime(std::optional<double> value);
    bool audioScrub() const { return m_audioScrub; }
    void setAudioScrub(bool value);
    const std::optional<ScrubSound> &lastScrubSound() const { return m_lastScrubSound; }
    void setLastScrubSound(std::optional<ScrubSound> value);
    bool sticky() const { return m_sticky; }
    void setSticky(bool value);
    bool gateActive() const { return m_gateActive; }
    void setGateActive(bool value);
    bool isPlaying() const { return m_isPlaying; }
    void setIsPlaying(bool value);
    const std::optional<QString> &fileURL() const { return m_fileURL; }
    void setFileURL(std::optional<QString> value);
    bool isDirty() const { return m_isDirty; }
    void setIsDirty(bool value);
    bool showComparisonExport() const { return m_showComparisonExport; }
    void setShowComparisonExport(bool value);
    bool showK5Handoff() const { return m_showK5Handoff; }
    void setShowK5Handoff(bool value);
    bool showK5Receive() const { return m_showK5Receive; }
    void setShowK5Receive(bool value);
    bool showExport() const { return m_showExport; }
    void setShowExport(bool value);
    bool showAgents() const { return m_showAgents; }
    void setShowAgents(bool value);
    bool loop() const { return m_loop; }
    void setLoop(bool value);
    bool viewerOnly() const { return m_viewerOnly; }
    void setViewerOnly(bool value);
    int importCount() const { return m_importCount; }
    void setImportCount(int value);
    const std::optional<QString> &importError() const { return m_importError; }
    void setImportError(std::optional<QString> value);
    double playhead() const { return m_playhead; }
    void setPlayhead(double value);
    const std::optional<DragPayload> &dragPayload() const { return m_dragPayload; }
    void setDragPayload(std::optional<DragPayload> value);
    const QList<Project> &undoStack() const { return m_undoStack; }
    void setUndoStack(QList<Project> value);
    const QList<Project> &redoStack() const { return m_redoStack; }
    void setRedoStack(QList<Project> value);
    const QList<IDSet> &redoKnown() const { return m_redoKnown; }
    void setRedoKnown(QList<IDSet> value);
    const std::optional<Project> &liveSnapshot() const { return m_liveSnapshot; }
    void setLiveSnapshot(std::optional<Project> value);
    const TimerHandle &liveTimer() const { return m_liveTimer; }
    void setLiveTimer(TimerHandle value);
    bool rebuildPending() const { return m_rebuildPending; }
    void setRebuildPending(bool value);
    double lastRebuild() const { return m_lastRebuild; }
    void setLastRebuild(double value);
    bool isBackground() const { return m_isBackground; }
    void setIsBackground(bool value);
    bool needsRestore() const { return m_needsRestore; }
    void setNeedsRestore(bool value);
    const std::optional<QString> &pendingSessionPath() const { return m_pendingSessionPath; }
    void setPendingSessionPath(std::optional<QString> value);
    const std::shared_ptr<SessionDocumentAccess> &sessionAccess() const { return m_sessionAccess; }
    void setSessionAccess(std::shared_ptr<SessionDocumentAccess> value);
    const std::optional<QUuid> &restoreTicket() const { return m_restoreTicket; }
    void setRestoreTicket(std::optional<QUuid> value);
    bool rebuildOnWake() const { return m_rebuildOnWake; }
    void setRebuildOnWake(bool value);
    const TimerHandle &autosaveTimer() const { return m_autosaveTimer; }
    void setAutosaveTimer(TimerHandle value);
    const QDateTime &lastEdit() const { return m_lastEdit; }
    void setLastEdit(QDateTime value);
    const std::optional<Project> &lastRecovered() const { return m_lastRecovered; }
    void setLastRecovered(std::optional<Project> value);
    bool autosaveInFlight() const { return m_autosaveInFlight; }
    void setAutosaveInFlight(bool value);
    bool rebuildSuspended() const { return m_rebuildSuspended; }
    void setRebuildSuspended(bool value);
    double lastTick() const { return m_lastTick; }
    void setLastTick(double value);
    bool startOnTick() const { return m_startOnTick; }
    void setStartOnTick(bool value);
    const std::optional<QUuid> &editingMarker() const { return m_editingMarker; }
    void setEditingMarker(std::optional<QUuid> value);
    const TimerHandle &settleWork() const { return m_settleWork; }
    void setSettleWork(TimerHandle value);
    double lastRowsAbove() const { return m_lastRowsAbove; }
    void setLastRowsAbove(double value);
    bool showPlayheadTime() const { return m_showPlayheadTime; }
    void setShowPlayheadTime(bool value);
    const std::optional<PropertyCopy> &copiedProperties() const { return m_copiedProperties; }
    void setCopiedProperties(std::optional<PropertyCopy> value);
    const QMap<QString, Clip> &sectionCopies() const { return m_sectionCopies; }
    void setSectionCopies(QMap<QString, Clip> value);
    const std::optional<GradeCopy> &copiedGrade() const { return m_copiedGrade; }
    void setCopiedGrade(std::optional<GradeCopy> value);
    const QStringList &recentProjects() const { return m_recentProjects; }
    void setRecentProjects(QStringList value);
    bool checkingDisk() const { return m_checkingDisk; }
    void setCheckingDisk(bool value);

    // Fixed for the model's life.
    const QString &slot() const { return m_slot; }
    TimelineViewState &view() { return *m_view; }
    Clock &clock() { return *m_clock; }
    MediaStore &media() { return *m_media; }
    MeterState &meters() { return *m_meters; }
    SourcePreviewState &sourcePreview() { return *m_sourcePreview; }
    PlaybackEngine &engine() { return *m_engine; }
    ExportQueue &exports() { return *m_exports; }
    AudioScrubber &scrubber() { return *m_scrubber; }
    SerialQueue &autosaveQueue() { return *m_autosaveQueue; }
    EditorHost &host() const { return *m_host; }
    MainLoop &mainLoop() const { return *m_mainLoop; }
    QList<std::function<void()>> &tickHandlers() { return m_tickHandlers; }

    // ---- Construction, playhead, rebuilds, display tick, activation ----------------------
    void skim(std::optional<double> t);
    void scrubSound(double t);
    void playbackEnded();
    std::pair<double, double> playRange() const;
    void applicationBecameActive();
    void checkDiskChanges();
    void transcriptsChanged();
    bool isRestoring() const { return m_restoreTicket.has_value(); }
    // The stored Boolean under `key`, or true when nothing or something else is stored.
    static bool storedFlag(const QString &key);
    void scheduleRebuild();
    void seek(double t);
    void scrub(double t);
    void play();
    void pause();
    // BEGIN playback section (declarations added by the playback work go here)
    // END playback section

    // ---- Edit path, undo, live gestures, refresh, markers, viewport, commands -------------
    void commitEdit(const std::function<void(Project &)> &change);
    template <class T>
    void commitEdit(const T &with, const std::function<void(Project &, const T &)> &change) {
        commitEdit([&](Project &p) { change(p, with); });
    }
    void setInPoint(double t);
    void setOutPoint(double t);
    void removeInOut();
    void removeAllMarkers();
    void addTrack(TrackKind kind);
    void setFrameSize(qint64 width, qint64 height);
    void setFrameRate(double fps);
    void setHDR(bool on);
    void hideCaptionTrack(bool hidden);
    void removeCaptionTrack();
    void fitClipsToMedia(const IDSet &assetIDs);
    void muteFirstAudioTrack(bool muted);
    void setScenarioRange(double timelineLength);
    void setTimelineView(std::optional<double> pps = std::nullopt,
                         std::optional<double> scrollX = std::nullopt,
                         std::optional<double> scrollY = std::nullopt,
                         std::optional<double> rowHeight = std::nullopt);
    void centerDivider();
    void toggleReverse();
    bool captionClips(const std::optional<IDSet> &ids);
    double defaultLength(const DragPayload &payload) const {
        return m_project.defaultLength(payload);
    }
    QList<Clip> clips(const DragPayload &payload, const QUuid &videoTrack, const QUuid &audioTrack,
                      double at) const;
    void addClips(const QList<Clip> &clips);
    void importFiles(const QStringList &paths, bool interactive,
                     std::function<void(const QList<MediaAsset> &)> completion = {});
    // BEGIN edit section (declarations added by the edit-path work go here)
    // END edit section

    // ---- Documents: saving, autosave, recovery, restore, loading, closing, shot writes ----
    void open(const QString &path, bool scoped);
    // BEGIN document section (declarations added by the document work go here)
    // END document section

    // BEGIN session section (declarations added by the restore and closing work go here)
    // END session section

  signals:
    void projectChanged();
    void selectionChanged();
    void captionSelectionChanged();
    void captionsFocusedChanged();
    void captionEditRequestChanged();
    void mediaSelectionChanged();
    void folderSelectionChanged();
    void importDropHoverChanged();
    void incomingFilesChanged();
    void incomingSelectionChanged();
    void mediaRevealChanged();
    void mediaFolderChanged();
    void toolChanged();
    void snappingChanged();
    void skimmingChanged();
    void thumbnailsChanged();
    void audioScrubChanged();
    void stickyChanged();
    void isPlayingChanged();
    void fileURLChanged();
    void isDirtyChanged();
    void showComparisonExportChanged();
    void showK5HandoffChanged();
    void showK5ReceiveChanged();
    void showExportChanged();
    void showAgentsChanged();
    void loopChanged();
    void viewerOnlyChanged();
    void importCountChanged();
    void importErrorChanged();
    void pendingSessionPathChanged();
    void restoreTicketChanged();
    void editingMarkerChanged();
    void showPlayheadTimeChanged();
    void copiedPropertiesChanged();
    void sectionCopiesChanged();
    void copiedGradeChanged();
    void recentProjectsChanged();

  private:
    void didSetProject(const Project &old);
    void didSetSelection(const IDSet &old);
    void didSetSkimming(const bool &old);
    void didSetThumbnails(const bool &old);
    void didSetAudioScrub(const bool &old);
    void didSetSticky(const bool &old);
    void didSetIsPlaying(const bool &old);
    void didSetLoop(const bool &old);
    void didSetRebuildSuspended(const bool &old);
    // BEGIN private playback section
    // END private playback section
    // BEGIN private edit section
    // END private edit section
    // BEGIN private document section
    // END private document section
    // BEGIN private session section
    // END private session section

    const QString m_slot;
    EditorHost *m_host;
    MainLoop *m_mainLoop;
    std::unique_ptr<TimelineViewState> m_view;
    std::unique_ptr<Clock> m_clock;
    std::unique_ptr<MediaStore> m_media;
    std::unique_ptr<MeterState> m_meters;
    std::unique_ptr<SourcePreviewState> m_sourcePreview;
    std::unique_ptr<PlaybackEngine> m_engine;
    std::unique_ptr<ExportQueue> m_exports;
    std::unique_ptr<AudioScrubber> m_scrubber;
    std::unique_ptr<SerialQueue> m_autosaveQueue;
    QList<std::function<void()>> m_tickHandlers;
    QMetaObject::Connection m_transcriptWatch;
    // Lets handlers that outlive the model see that it is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    Project m_project;
    IDSet m_selection;
    QSet<QString> m_captionSelection;
    bool m_captionsFocused{false};
    std::optional<QString> m_captionEditRequest;
    int m_transcriptVersion{0};
    std::optional<CaptionCache> m_captionCache;
    IDSet m_mediaSelection;
    QSet<QString> m_folderSelection;
    std::optional<MediaPick> m_mediaAnchor;
    bool m_importDropHover{false};
    QList<QUuid> m_incomingFiles;
    IDSet m_incomingSelection;
    QHash<QUuid, int> m_incomingCancels;
    QHash<QUuid, QUuid> m_incomingDrop;
    std::optional<MediaReveal> m_mediaReveal;
    std::optional<QString> m_mediaFolder;
    IDSet m_importingFolders;
    QSet<QString> m_pendingImports;
    bool m_syncingFolders{false};
    IDSet m_droppedFromDisk;
    QSet<QString> m_unreadable;
    Tool m_tool{Tool::move};
    bool m_snapping{true};
    bool m_skimming{true};
    bool m_thumbnails{true};
    std::optional<double> m_skimTime;
    bool m_audioScrub{false};
    std::optional<ScrubSound> m_lastScrubSound;
    bool m_sticky{false};
    bool m_gateActive{false};
    bool m_isPlaying{false};
    std::optional<QString> m_fileURL;
    bool m_isDirty{false};
    bool m_showComparisonExport{false};
    bool m_showK5Handoff{false};
    bool m_showK5Receive{false};
    bool m_showExport{false};
    bool m_showAgents{false};
    bool m_loop{false};
    bool m_viewerOnly{false};
    int m_importCount{0};
    std::optional<QString> m_importError;
    double m_playhead{0};
    std::optional<DragPayload> m_dragPayload;
    QList<Project> m_undoStack;
    QList<Project> m_redoStack;
    QList<IDSet> m_redoKnown;
    std::optional<Project> m_liveSnapshot;
    TimerHandle m_liveTimer;
    bool m_rebuildPending{false};
    double m_lastRebuild{0};
    bool m_isBackground{false};
    bool m_needsRestore{false};
    std::optional<QString> m_pendingSessionPath;
    std::shared_ptr<SessionDocumentAccess> m_sessionAccess;
    std::optional<QUuid> m_restoreTicket;
    bool m_rebuildOnWake{false};
    TimerHandle m_autosaveTimer;
    QDateTime m_lastEdit;
    std::optional<Project> m_lastRecovered;
    bool m_autosaveInFlight{false};
    bool m_rebuildSuspended{false};
    double m_lastTick{0};
    bool m_startOnTick{false};
    std::optional<QUuid> m_editingMarker;
    TimerHandle m_settleWork;
    double m_lastRowsAbove{0};
    bool m_showPlayheadTime{false};
    std::optional<PropertyCopy> m_copiedProperties;
    QMap<QString, Clip> m_sectionCopies;
    std::optional<GradeCopy> m_copiedGrade;
    QStringList m_recentProjects;
    bool m_checkingDisk{false};
    // BEGIN member playback section
    // END member playback section
    // BEGIN member edit section
    // END member edit section
    // BEGIN member document section
    // END member document section
    // BEGIN member session section
    // END member session section
};
