// The model of one editor tab: its project, selections, playhead, switches, undo history,
// document and companions. Views observe its signals and change the project only through
// its operations; every edit goes through commitEdit.
//
// Main thread only. Time and timers come from the MainLoop it is given, and everything it
// needs of the window and the workspace from its EditorHost.
#pragma once

#include "editor/EditorHost.h"
#include "editor/EditorTypes.h"
#include "editor/TimelineViewState.h"
#include "model/Project.h"
#include "platform/MainLoop.h"
#include "platform/SerialQueue.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <qcoro/qcorofwd.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

class AudioScrubber;
class EditLease;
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
    // True while a large document is read and decoded on a worker for this tab.
    bool isOpeningDocument() const { return m_openingDocument; }
    // True while a large document is encoded and written on autosaveQueue for this tab.
    bool isSavingDocument() const { return m_saveJob != nullptr; }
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
    // Seconds on the main loop's monotonic clock (mediaTime), so a wall clock set back or
    // forward never stalls or hurries the autosave.
    double lastEdit() const { return m_lastEdit; }
    void setLastEdit(double value);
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

    // ---- Playback and activation: playhead, skimming, scrubbing, rebuilds, the tick ------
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
    // Called by the application when a window leaves full screen.
    void windowExitedFullScreen();
    void enterBackground();
    void becomeActive();
    void toggleViewerOnly();
    // Runs a pending rebuild; refresh redraws a paused engine's frame when only the picture
    // changed.
    void performRebuild(bool refresh = true);
    void displayTick();
    void scheduleSettle();
    void togglePlay();
    void previewSeek(double t);
    void exactSeek(double t);
    void step(int frames);
    void jumpToEdit(bool forward);
    // The start-up task every model posts: a first rebuild, then the restore once launched;
    // with "--open" and a path it opens the document and hands the model to the launch chain.
    void runLaunchScenarios();
    // The steps after "--open", registered by the application; none: the open alone.
    using LaunchChain = std::function<void(EditorModel &)>;
    static void setLaunchChain(LaunchChain chain);
    static inline const QString playFromSkimmerKey = QStringLiteral("playFromSkimmer");
    // Views that show captions redraw when transcripts change.
    Q_SIGNAL void transcriptVersionChanged();

    // ---- The edit path and undo ---------------------------------------------------------
    // True when the change was applied: false while a restore is pending, when it changes
    // nothing, or when it would leave the project unsavable.
    bool commitEdit(const std::function<void(Project &)> &change);
    template <class T>
    bool commitEdit(const T &with, const std::function<void(Project &, const T &)> &change) {
        return commitEdit([&](Project &p) { change(p, with); });
    }
    // The undo history never holds more steps than this, on any path.
    static constexpr qsizetype maxUndoSteps = 200;
    // A continuous gesture: published at once, unnormalised, recorded as one undo step when
    // committed (mouse up, the next edit, or 0.8 s after its last change when asked).
    void liveEdit(bool commitsAfterPause, const std::function<void(Project &)> &change);
    void liveEdit(const std::function<void(Project &)> &change) { liveEdit(true, change); }
    void commitLiveEdit();
    void cancelLiveEdit();
    // Work holding the model's edits (a playing Magic show); none by default. See EditLease.
    void setEditLease(EditLease *lease) { m_editLease = lease; }
    EditLease *editLease() const { return m_editLease; }
    // The project as last committed: under a lease, the one before the holder's live edit.
    const Project &committedProject() const {
        return m_editLease && m_liveSnapshot ? *m_liveSnapshot : m_project;
    }
    // Joins the change to the newest undo step instead of making a new one.
    void amendLastEdit(const std::function<void(Project &)> &change);
    bool canUndo() const { return !m_undoStack.isEmpty() || m_liveSnapshot.has_value(); }
    bool canRedo() const { return !m_redoStack.isEmpty(); }
    void undo();
    void redo();
    void afterEdit();

    // ---- Sequence settings and tracks ----------------------------------------------------
    void addTrack(TrackKind kind);
    void setFrameSize(qint64 width, qint64 height);
    void setFrameRate(double fps);
    void setHDR(bool on);
    void muteFirstAudioTrack(bool muted);
    void fitClipsToMedia(const IDSet &assetIDs);

    // ---- Markers and the in/out range ----------------------------------------------------
    void setInPoint(double t);
    void setOutPoint(double t);
    void removeInOut();
    void removeAllMarkers();
    void addMarker();
    void updateMarker(const QUuid &id, const std::function<void(Marker &)> &change);
    void dragMarker(const QUuid &id, const std::function<void(Marker &)> &change);
    void renameMarker(const QUuid &id, const QString &name);
    void deleteMarker(const QUuid &id);
    void clearAllMarkers();
    void setInAtPlayhead();
    void setOutAtPlayhead();
    void clearInOut();
    void dragRangeEdge(bool isIn, double t);

    // ---- Viewport -----------------------------------------------------------------------
    void setTimelineView(std::optional<double> pps = std::nullopt,
                         std::optional<double> scrollX = std::nullopt,
                         std::optional<double> scrollY = std::nullopt,
                         std::optional<double> rowHeight = std::nullopt);
    void centerDivider();
    // Viewport measures in points of timeline content (scrollDuration in seconds).
    double dividerY() const;
    double contentHeight() const;
    double trackViewportHeight() const;
    double scrollHeight() const;
    double minScrollY() const;
    double maxScrollY() const;
    double centredScrollY() const;
    double verticalScrollerFraction() const;
    double verticalScrollerFraction(double rowHeight) const;
    double scrollDuration() const;
    double minimumPPS() const;
    double maxScrollX() const;
    double minimumZoom() const { return minimumPPS(); }
    double maximumScrollX() const { return maxScrollX(); }
    double scrollContentHeight() const { return scrollHeight(); }
    // The part of the track stack above y: (fixed points, rows), so y = fixed + rows × rowHeight.
    std::pair<double, double> rowsAbove(double y) const;
    void setZoom(double pps);
    void zoom(double factor);
    void zoomToFit();
    void fitRows();
    void clampTimelineView();

    // ---- Captions -----------------------------------------------------------------------
    void hideCaptionTrack(bool hidden);
    void removeCaptionTrack();
    bool captionClips(const std::optional<IDSet> &ids);
    QList<CaptionBlock> captionBlocks();
    // Lays out the caption blocks of a project; none set gives no blocks.
    using CaptionBlockSource = std::function<QList<CaptionBlock>(const Project &)>;
    void setCaptionBlockSource(CaptionBlockSource source) { m_captionBlockSource = source; }

    // ---- Placing media and reversing clips -----------------------------------------------
    double defaultLength(const DragPayload &payload) const {
        return m_project.defaultLength(payload);
    }
    QList<Clip> clips(const DragPayload &payload, const QUuid &videoTrack, const QUuid &audioTrack,
                      double at) const;
    void addClips(const QList<Clip> &clips);
    void importFiles(const QStringList &paths, bool interactive,
                     std::function<void(const QList<MediaAsset> &)> completion = {});
    void toggleReverse();

    // ---- Launch scenarios ---------------------------------------------------------------
    void setScenarioRange(double timelineLength);
    // Replaces the library import run by importFiles (performImport) for launch scenarios and
    // tests: it takes back the one importCount added for it and calls the completion (when
    // given) with the imported assets.
    using ImportCompletion = std::function<void(const QList<MediaAsset> &)>;
    using ImportHook = std::function<void(EditorModel &model, const QStringList &paths,
                                          bool interactive, ImportCompletion completion)>;
    void setImportHook(ImportHook hook) { m_importHook = hook; }
    // Completions the launch scenarios hand to importFiles. `startedAt` is on the media clock.
    void importTimingCompletion(const QList<MediaAsset> &assets, double startedAt,
                                const QStringList &arguments);
    using ScenarioWait = std::function<void(EditorModel &, bool captioned, const QStringList &)>;
    void captionsCheckCompletion(const QList<MediaAsset> &assets, const QStringList &arguments,
                                 const ScenarioWait &waitingTask);

    // ---- Document: opening, saving, autosave, recovery drafts, shot writes ---------------
    void open(const QString &path, bool scoped);
    // Saving, autosave and recovery drafts. Every document and draft write runs on
    // autosaveQueue; an explicit save waits for its write there.
    static constexpr const char *autosaveKey = "autosave";
    // The "autosave" setting: on unless a Boolean false is stored.
    static bool autosaveEnabled();
    // Writes the project (adjusted first when given; the adjustment then becomes one undo
    // step) to `path`; false with importError "Couldn't save to <name>." when the project
    // can't be encoded or the file can't be written, and then nothing else changes.
    bool save(const QString &path, const std::function<void(Project &)> &adjusting = {});
    // The Save command's write: a large project is encoded and written on autosaveQueue
    // while isSavingDocument(), the tab taking the result when it comes back; a small one is
    // saved at once. `saved` runs after a successful write. Edits made meanwhile keep the
    // tab dirty; a Save asked for meanwhile runs once this one is done.
    void saveDocument(const QString &path, std::function<void()> saved = {});
    // Projects with more clips and media than this are saved on the queue.
    static constexpr qsizetype saveInCallItems = 3000;
    // Waits for a save still writing and takes its result; a close, quit, flush or another
    // write of the document decides only after this.
    void settleSave();
    void autosaveTick();
    // Where a flush left the tab's unsaved work.
    enum class FlushResult {
        clean,   // nothing unsaved in memory (or a restore still holds it on disk)
        saved,   // written into the document
        drafted, // held by the recovery draft, which the next launch offers
        failed,  // written nowhere: it exists only in this tab
    };
    // Writes the document in place, or the recovery draft when that is the rule or the
    // document can't (or mustn't) be written.
    FlushResult flushToDisk();
    // The flush at quit. False, after an alert saying so, when the work could be written
    // nowhere: the quit must then be cancelled.
    bool flushForQuit();
    void forgetSession();
    // The tab's recovery draft; its folder is made when missing.
    QString recoveryURL() const;
    QString slotKey(const QString &base) const;
    void setLastSession(const std::optional<QString> &path);
    void setRecoveryFor(const std::optional<QString> &path);
    // Moves media received from Photos into "From Photos" in `folder` (no undo step).
    void movePhotosMedia(const QString &folder);
    // Remembers the document file as it is now (size, modification time); call right after
    // reading a document. An in-place autosave that finds the file changed since then by
    // another program writes the recovery draft instead and says so in importError.
    void noteDocumentStamp(const QString &path);
    // After an undo or redo: clean when the project is the document's as last read or written.
    void settleDirtyAtDocument();
    // True when the file is as this tab last read or wrote it (size, modification time and
    // inode), so what the tab knows of it still holds; false when the tab has no record.
    bool documentIsAsLastSeen(const QString &path);
    // Replaces the file atomically; false leaves it as it was, also after a short write.
    static bool writeAtomically(const QString &path, const QByteArray &bytes);
    // Shot-data writes, each checked against the document on disk first. Failures give
    // false (none) with the sentence to show in `problem`.
    std::optional<QUuid> ensureK5ProjectID(K5Problem *problem = nullptr);
    bool writeK5Shot(const QUuid &id, K5Problem *problem = nullptr);
    // Writes `shot` in place of `previous`, which the open project must still hold as it is
    // and which must descend from the file's copy; then one undo step.
    bool replaceK5Shot(const K5Shot &shot, const K5Shot &previous, K5Problem *problem = nullptr);
    bool saveK5Document(const QString &path, const QUuid &projectID,
                        const std::function<void(Project &)> &adjusting,
                        const std::function<bool(const Project &)> &verify,
                        K5Problem *problem = nullptr);
    static bool verifyDocumentProjectID(const QString &path, const QUuid &expected,
                                        K5Problem *problem = nullptr);
    static std::optional<QUuid> stampK5ProjectID(const QString &path, K5Problem *problem = nullptr);
    static std::optional<Project> readProject(const QString &path, K5Problem *problem = nullptr);
    // Shot edits on the open project. Creating and binding are one undo step and write no
    // file; editing and restoring go through the guarded draft save and replaceK5Shot.
    std::optional<K5Shot> addK5Shot(const QString &title, const QString &prompt,
                                    const std::optional<double> &plannedSeconds,
                                    K5Problem *problem = nullptr);
    // Keeps the shot's planned seconds.
    std::optional<QString> editK5Shot(const QUuid &id, const QString &title, const QString &prompt,
                                      const QString &expectedRevision,
                                      K5Problem *problem = nullptr);
    // Sets the planned seconds; none clears them.
    std::optional<QString> editK5Shot(const QUuid &id, const QString &title, const QString &prompt,
                                      const std::optional<double> &plannedSeconds,
                                      const QString &expectedRevision,
                                      K5Problem *problem = nullptr);
    std::optional<QString> restoreK5Shot(const QUuid &id, const QUuid &versionID,
                                         const QString &expectedRevision,
                                         K5Problem *problem = nullptr);
    bool bindK5Shot(const QUuid &id, const QUuid &clipID, K5Problem *problem = nullptr);
    // Stores `plan` as the project's director plan, with its rows written into the shots when
    // `adopt`; `expected` is the id of the plan the caller read (none: the project had none).
    // Checked against the tab, the file at `document` and the project first; the stored plan,
    // or none with the refusal. Writes the document, then one undo step.
    std::optional<K5DirectorPlan> applyDirectorPlan(const K5DirectorPlan &plan,
                                                    const std::optional<QUuid> &expected,
                                                    const QString &document, bool adopt,
                                                    K5Problem *problem = nullptr);
    // Adopting a take, on the main thread: the file is read into an asset and digested off
    // it, everything is checked again after, and the placement is one undo step. Callers
    // holding a recorded digest (the board, the adopt tool, handoff takes) always pass an
    // expectation. Replacement switches the bound clip's picture; insertion cuts the take in
    // at the end, with its sound when asked.
    QCoro::Task<K5Adoption> adoptK5Candidate(K5Candidate candidate,
                                             std::optional<K5AdoptionExpectation> expecting,
                                             K5CancelToken cancel = {});
    QCoro::Task<K5Adoption> insertK5Candidate(K5Candidate candidate,
                                              std::optional<K5AdoptionExpectation> expecting,
                                              bool includeAudio, K5CancelToken cancel = {});
    QCoro::Task<K5Adoption> placeK5Candidate(K5Candidate candidate,
                                             std::optional<K5AdoptionExpectation> expecting,
                                             bool insert, bool includeAudio,
                                             K5CancelToken cancel = {});
    // The clip of an adoption of this candidate already made (in `clip`), none when there is
    // none; false with the refusal when its linked sound is gone but asked for.
    bool existingK5Adoption(const K5Shot &shot, const QUuid &candidateID, const QString &file,
                            bool includeAudio, std::optional<QUuid> *clip,
                            K5Problem *problem = nullptr);
    // The tab still holds this project and document, and the file on disk says so.
    bool recheckK5Document(const QUuid &projectID, const QString &file,
                           K5Problem *problem = nullptr);
    // Drops the media store's caches of an asset the project does not hold.
    void releaseK5AssetIfOrphaned(const QUuid &id);

    // ---- Library: import, selection, sync, relink, reload, promised drops ----------------
    // Import. "Waits" in the library's steps are completions called on the main loop.
    void showImportPanel();
    void performImport(const QStringList &paths, bool interactive, ImportCompletion completion);
    struct AdoptedFolder {
        std::optional<MediaFolder> folder;
        bool covered = false;
    };
    AdoptedFolder adoptImportFolder(const QString &path);
    void offerSequenceMatch(const MediaAsset &asset);
    static double nearestSequenceRate(double fps);
    void beginExternalImport();
    void endExternalImport();
    // Selection and reveal.
    void showImported(const QList<MediaAsset> &results, const QList<MediaFolder> &folders,
                      const std::optional<QString> &revealing);
    void revealInMedia(const std::optional<QUuid> &clip = std::nullopt);
    std::optional<MediaAsset> selectedClipAsset() const;
    std::optional<MediaAsset> asset(const Clip &clip) const;
    // Folder synchronisation and files changed in place.
    void syncMediaFolders(std::function<void()> done = {});
    void refreshMedia(const IDSet &ids, std::function<void()> done = {});
    void reloadFolder(const QString &path, std::function<void()> done = {});
    void settleChangedMedia();
    // Missing media and relinking.
    void locateFolder(const QUuid &id);
    void relocateFolder(const QString &from, const QString &to, std::function<void()> done = {});
    void locateFile(const QUuid &id, bool fromAlert);
    void relink(const QUuid &id, const QString &path, std::function<void(bool)> done);
    // Reloading and replacing assets.
    void reloadAssets(const IDSet &ids, std::function<void()> done = {});
    void reloadAssetsOnMainThread(const IDSet &ids);
    void adoptReplacementFiles(std::function<void()> done = {});
    void setAssetPath(qsizetype index, const QString &path);
    // Deleting, timeline snapshots, Magic history, export target.
    void deleteFolder(const QString &path);
    // A picture of `project` at `seconds` (640 pixels on its longer side), drawn off the main
    // thread; `done` gets it, or none when nothing can be drawn, on the main thread.
    using FrameDone = std::function<void(std::optional<QImage>)>;
    void timelineFrame(const Project &project, double seconds, FrameDone done);
    void timelineFrame(double seconds, bool atPlayhead, FrameDone done);
    QList<MagicHistory::Entry> magicHistory() const;
    void recordMagicRequest(const QString &text, const QString &tab);
    void setExportTarget(const QString &name, const QString &folder);
    // Files another application promises in a drop. Received files of a tab without a
    // document are held in one folder shared by every tab.
    using PromisedSources = QList<std::shared_ptr<class PromisedFileSource>>;
    struct PromisedDrop;
    static QString photosHoldingFolder();
    // None goes back to the folder under the application's data folder.
    static void setPhotosHoldingFolderOverride(const std::optional<QString> &folder);
    QString photosDestinationFolder() const;
    void receivePromisedFiles(const PromisedSources &sources);
    void promisedFileArrived(const std::shared_ptr<PromisedDrop> &drop,
                             const std::optional<QString> &path);
    void promisedImportDone(const std::shared_ptr<PromisedDrop> &drop,
                            const std::optional<QUuid> &slot, const QString &file,
                            const QList<MediaAsset> &assets);
    void finishPromisedDrop(const std::shared_ptr<PromisedDrop> &drop, int failures);
    void promisedDropTimedOut(const std::shared_ptr<PromisedDrop> &drop);
    void moveHeldPhotos(const QString &folder) { movePhotosMedia(folder); }
    void sweepHeldPhotos();
    // `path` when nothing is there, else "<stem> <n>.<extension>" for the first free n ≥ 2.
    static QString freeFileURL(const QString &path);

    // ---- Timeline commands: deleting and ripple trimming ----------------------------------
    enum class TransformAxis { x, y };
    // Keys held during a library click; Command is the Ctrl key here.
    struct ClickModifiers {
        bool shift = false;
        bool command = false;
    };
    // A span of the timeline to cut out of some tracks, closing up behind it.
    struct RippleTrimPlan {
        double from = 0;
        double to = 0;
        IDSet tracks;
    };
    void deleteSelected(bool ripple);
    void deleteSelectedClips(bool ripple);
    void deleteSelectedCaptions();
    void deleteLibraryItems(const IDSet &media, const QSet<QString> &folders);
    void cancelIncoming(const IDSet &ids);
    std::optional<RippleTrimPlan> rippleTrimPlan(bool start) const;
    bool canRippleTrim() const;
    void rippleTrimToPlayhead(bool start);
    void deleteGap(const QUuid &track, double at);
    // None: gapTracks().
    void closeGaps(const std::optional<QList<QUuid>> &tracks = std::nullopt);
    QList<QUuid> gapTracks() const;

    // ---- Timeline commands: placing, splitting, detaching, freeze frames -----------------
    void placeAtPlayhead(const DragPayload &payload);
    void splitAtPlayhead();
    bool canDetachAudio() const;
    void detachAudio();
    // Cuts the clip and its linked clips at `at` (seconds, not snapped).
    void split(const QUuid &clip, double at);
    std::optional<Clip> freezeFrameTarget() const;
    void insertFreezeFrame(double duration);

    // ---- Selection ----------------------------------------------------------------------
    void pickMedia(const MediaPick &pick, const QList<MediaPick> &shown, ClickModifiers modifiers);
    void selectAll();

    // ---- Picture switches: zoom and axis moves -------------------------------------------
    void toggleZoom(const QList<QUuid> &ids);
    void toggleZoom(const QUuid &clip);
    void toggleAxisMove(const QList<QUuid> &ids, TransformAxis axis);
    void showZoom(const QUuid &of);
    void showAxisMove(const QUuid &of, TransformAxis axis);

    // ---- Caption commands ---------------------------------------------------------------
    bool isListeningForCaptions() const;
    bool isTranscribing(const Clip &clip) const;
    bool hasCaptions(const IDSet &ids) const;
    QString captionsCommandTitle() const;
    void toggleCaptions();
    // None: the selection.
    void removeCaptions(const std::optional<IDSet> &ids = std::nullopt);
    void deleteCaptionTrack();
    void setCaptionsHidden(bool hidden);
    void selectCaptions(const QSet<QString> &ids);
    void clearCaptionSelection();
    void focusCaptions();
    void typeCaption(const CaptionBlock &block, const QString &text);
    void fixCaption(const CaptionBlock &block, const QString &text);
    // The caption field's editing ended (not cancelled) with `text`.
    void endCaptionTyping(const CaptionBlock &block, const QString &text);
    void editCaptionStyle(bool live, bool commitsAfterPause,
                          const std::function<void(CaptionStyle &)> &change);
    // Records `text` as the new wording of the block's transcript words; empty hides them.
    static void fixCaptionWords(Project &project, const CaptionBlock &block, const QString &text);

    // ---- Copy and paste: properties, inspector sections, grades, clips -------------------
    std::optional<PropertyCopy> propertyCopySource() const;
    bool canCopyProperties() const { return propertyCopySource().has_value(); }
    void copyProperties();
    bool canPasteProperties() const;
    void pasteProperties();
    bool canResetAll() const;
    void resetAll();
    bool canRemoveAllEffects() const;
    void removeAllEffects();
    // Runs `step` as one edit with the selected clips on unlocked tracks.
    void editUnlockedSelection(const std::function<void(Project &, const IDSet &)> &step);
    // Section copies are keyed by the inspector section's title.
    using SectionPaste = std::function<void(Clip &target, const Clip &stored)>;
    std::optional<Clip> sectionCopy(const QString &key) const;
    // None removes the key.
    void setSectionCopy(const QString &key, const std::optional<Clip> &clip);
    void copyPlaybackSection(const std::optional<Clip> &picture, const std::optional<Clip> &sound);
    // The fields a section's paste writes; empty for the Playback keys and unknown keys.
    static SectionPaste sectionPaste(const QString &key);
    bool canPasteSection(const QString &key, const IDSet &targets) const;
    void pasteSection(const Clip &stored, const IDSet &targets, const SectionPaste &fieldCopy);
    void pasteSection(const QString &key, const IDSet &targets);
    void pastePlaybackSection(const IDSet &pictureTargets, const IDSet &soundTargets);
    QList<Clip> gradeTargets() const;
    bool canCopyGrade() const { return gradeTargets().size() == 1; }
    void copyGrade();
    bool canPasteGrade() const;
    void pasteGrade();
    // Clip clipboard: one value per process, shared by every tab, held in memory only.
    using Clipboard = struct ClipClipboard;
    static const Clipboard &clipboard();
    QList<Clip> linkedSelectionClips() const;
    bool canDuplicate() const { return !linkedSelectionClips().isEmpty(); }
    void copyClips();
    void cutClips();
    void pasteClips();
    void duplicateClips();
    QList<Clip> pastedCopies(const QList<Clip> &clips, double at) const;
    Clip pastedCopy(const Clip &clip, double at, QHash<QUuid, QUuid> &linkMap) const;

    // ---- Tracks, transitions and the sequence format -------------------------------------
    // Track commands act on locked tracks as on any other.
    void deleteTrack(const QUuid &id);
    void setDucking(const QUuid &track, const std::optional<QUuid> &under,
                    std::optional<double> amountDB = std::nullopt);
    void updateTransitions(const IDSet &ids,
                           const std::function<void(std::optional<Transition> &)> &change);
    void setTransition(const QUuid &clipID, const std::optional<Transition> &transition);
    void settleTransitions(const IDSet &ids);
    std::optional<Clip> dissolveTarget() const;
    bool canAddDissolve() const { return dissolveTarget().has_value(); }
    void addDissolve();
    // The standard frame rates, in the order the frame-rate menu offers them.
    static const QList<double> &frameRates();
    std::optional<MediaAsset> matchSource() const;
    bool sequenceMatches(const MediaAsset &asset) const;
    void matchSequence(const MediaAsset &asset);

    // ---- Levels, speed and what the clip menu offers --------------------------------------
    // Levels are read only from waveforms the media store already holds.
    void evenOutAudioLevels();
    QHash<QUuid, double> levelGains(const QList<Clip> &clips, bool matching) const;
    void setSpeed(double speed);
    void resetPlayback(const IDSet &soundClipIDs);
    bool canReverse() const;
    bool canFreezeFrame() const { return freezeFrameTarget().has_value(); }
    bool hasAnySelection() const;
    bool canAddCaptions() const;

    // ---- Session: opening, restoring, closing, recent projects ---------------------------
    // Why a document was refused: a K5Problem's own sentence, or another error's text.
    struct AdoptFailure {
        QString description;
        bool isProblem = false;
    };
    // Accepts an opened document file, reconciling it with a pending recovery draft; on
    // refusal nothing is loaded and the draft stays.
    std::optional<AdoptFailure> adoptDocument(Project project, const QString &path,
                                              std::shared_ptr<SessionDocumentAccess> access,
                                              const std::optional<QString> &expectedPath,
                                              bool viaBookmark);
    std::optional<AdoptFailure> openDecoded(Project project, const QString &path,
                                            std::shared_ptr<SessionDocumentAccess> access,
                                            const std::optional<QString> &sessionPath) {
        return adoptDocument(std::move(project), path, std::move(access), sessionPath, false);
    }
    // Makes `project` the tab's document (no undo step); media opening, folder sync and the
    // missing-media alert follow in a main-thread task.
    void load(Project project, const std::optional<QString> &path, bool alertMissingMedia);
    void restoreLastSession();
    void restoreSession() { restoreLastSession(); }
    void restoreIfNeeded();
    void chooseSessionFile();
    void keepSessionAccess(std::shared_ptr<SessionDocumentAccess> access);
    QString documentName() const;
    std::optional<QString> documentPath() const;
    bool hasUnsavedWork() const;
    bool isBlank() const;
    // Equal to a new project but for its tracks' fresh ids: the only project that holds no
    // work, so the only one closed, flushed or reset without keeping it.
    static bool isNewProject(const Project &project);
    static const QStringList &projectExtensions();
    static bool isProjectFile(const QString &path);
    void openOrImport(const QStringList &paths);
    // While quitting, "Don't Save" only marks the tab: its work goes when the quit goes
    // through (endQuit(true)), and stays as it is when the quit is called off.
    bool confirmClose(bool quitting);
    void endQuit(bool wentAhead);
    bool discardsAtQuit() const { return m_discardAtQuit; }
    bool resetToNewProject();
    void discardUnsavedChanges();
    void openNewTab();
    void save();
    void saveAs();
    void showOpenPanel();
    void noteRecentProject(const QString &path);
    void openRecent(const QString &path);
    void clearRecentProjects();
    // Assets whose playback file (the playable copy when recorded, else the source) is gone.
    QList<MediaAsset> missingMedia() const;
    void showMissingMediaAlert();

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
    void openingDocumentChanged();
    void savingDocumentChanged();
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
    // Playback.
    void leavePreview();
    void stopPlaybackForMove();
    void adoptSharedSettings();
    void waitForLaunch(int waited);
    // The edit path.
    void pushUndo(Project before);
    // Lets the lease holder finish first, unless it is the one editing.
    void settleLease();
    EditLease *m_editLease = nullptr;
    Project carriedOver(Project snapshot) const;
    void placeAtZero(const MediaAsset &asset);
    // Document writes.
    // The document file as last read or written by this tab; shared with autosaveQueue.
    struct DocumentStampBook;
    std::shared_ptr<DocumentStampBook> stampBook();
    bool writesSessionKeys() const;
    // Runs `change` on autosaveQueue and waits; the file as it changes it counts as this
    // tab's own, unless another program had changed it before.
    void changeDocumentOnQueue(const QString &path, const std::function<void()> &change);
    // verifyDocumentProjectID, skipped when the file is as this tab last read or wrote it and
    // the tab's project has the expected id: the file then carries that id.
    bool verifyOwnK5Document(const QString &path, const QUuid &expected, K5Problem *problem);
    // The guarded save on a copy of `shot`, then its replacement when it changed.
    std::optional<QString>
    saveK5Draft(const K5Shot &shot, const QString &title, const QString &prompt,
                const std::optional<double> &plannedSeconds, const QString &expectedRevision,
                const std::optional<QUuid> &restoredFrom, K5Problem *problem);
    // A plain assignment of the project (no undo step) that stamps lastEdit.
    void assignProject(Project value);
    // Writes the recovery draft on autosaveQueue (for `document`, or an untitled tab).
    void writeDraftInBackground(const std::optional<QString> &document);
    // The document changed on disk: `draft` (when written) holds the tab's state instead.
    void saveDraftInstead(const QString &document, const std::optional<Project> &draft);
    // Writes the recovery draft now, after any queued write; records it when written.
    bool writeDraftNow();
    // A later queued write, or the completion of an earlier one, no longer touches the draft
    // and the keys; call before removing the draft or replacing the tab's work.
    void advanceDraftEpoch() { ++*m_draftEpoch; }
    // The project as a save writes it: a new project identity when it has none or goes to
    // another file.
    Project projectToWrite(const Project &project, const QString &path) const;
    // What a successful write to `path` changes in the tab; `editedSince` keeps it dirty.
    void adoptSavedDocument(const QString &path, const Project &written, bool editedSince);
    struct SaveJob;
    std::shared_ptr<SaveJob> m_saveJob;
    bool m_saveAgain = false;
    // Session.
    // Started with "--open" or "--selftest": no per-tab key is written, no recent noted.
    bool isTestLaunch() const;
    // The "Save changes to …?" alert: true when the tab may close (saved, or Don't Save).
    bool askToSave(bool quitting);
    // Deletes the recovery draft for good: no write queued before comes back after it.
    void removeDraft();
    std::optional<QString> storedSessionValue(const QString &base) const;
    void afterLoad(const Project &loaded, bool alertMissingMedia);
    void finishBookmarkRestore(const QUuid &ticket, const QString &path,
                               std::shared_ptr<SessionDocumentAccess> access,
                               std::optional<Project> project);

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
    bool m_openingDocument = false;
    // Names the latest open(); a worker's answer to an earlier one is dropped.
    quint64 m_openTicket = 0;
    void setOpeningDocument(bool value);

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
    TimerHandle m_liveTimer{0};
    bool m_rebuildPending{false};
    double m_lastRebuild{0};
    bool m_isBackground{false};
    bool m_needsRestore{false};
    std::optional<QString> m_pendingSessionPath;
    std::shared_ptr<SessionDocumentAccess> m_sessionAccess;
    std::optional<QUuid> m_restoreTicket;
    bool m_rebuildOnWake{false};
    TimerHandle m_autosaveTimer{0};
    // The distant past: the first autosave check never waits on it.
    double m_lastEdit{-std::numeric_limits<double>::infinity()};
    std::optional<Project> m_lastRecovered;
    // The project as the document holds it, when this tab last read or wrote it: an undo or
    // redo back to it leaves nothing unsaved.
    std::optional<Project> m_documentProject;
    bool m_autosaveInFlight{false};
    bool m_rebuildSuspended{false};
    double m_lastTick{0};
    bool m_startOnTick{false};
    std::optional<QUuid> m_editingMarker;
    TimerHandle m_settleWork{0};
    double m_lastRowsAbove{0};
    bool m_showPlayheadTime{false};
    std::optional<PropertyCopy> m_copiedProperties;
    QMap<QString, Clip> m_sectionCopies;
    std::optional<GradeCopy> m_copiedGrade;
    QStringList m_recentProjects;
    bool m_checkingDisk{false};
    // Playback.
    TimerHandle m_rebuildWork{0};
    // The edit path and launch scenarios.
    CaptionBlockSource m_captionBlockSource;
    ImportHook m_importHook;
    // Document writes.
    std::shared_ptr<DocumentStampBook> m_stampBook;
    // Autosave keeps to the recovery draft until a save or a new read of the document:
    // another program changed the document, or the tab's state came from the draft.
    bool m_autosaveToDraft{false};
    // Advanced by a save, a discard, a load and forgetting the tab; a queued write made
    // before then neither writes nor, when it completes, touches the keys or lastRecovered.
    std::shared_ptr<std::atomic<int>> m_draftEpoch = std::make_shared<std::atomic<int>>(0);
    // Session.
    // "Don't Save" was the answer in a quit still being decided.
    bool m_discardAtQuit{false};
    // Library.
    // The tab's drops of promised files; closing the tab stops them.
    struct PromisedDropBook;
    std::shared_ptr<PromisedDropBook> m_promisedDrops;
};
