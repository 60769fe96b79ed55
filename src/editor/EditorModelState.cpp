// Accessors of the model's state: store, announce, then run the observer.
#include "editor/EditorModel.h"

#include <utility>

// std::exchange takes out the previous project before the signal. Every projectChanged listener
// already reads the new value, and didSetProject still gets the old one for comparison. The signal
// fires on each call, with no check that the value changed.
void EditorModel::setProject(Project value) {
    Project old = std::exchange(m_project, std::move(value));
    emit projectChanged();
    didSetProject(old);
}

// Same order as setProject: the new selection is already in place when selectionChanged fires, and
// didSetSelection then receives the set it replaced.
void EditorModel::setSelection(IDSet value) {
    IDSet old = std::exchange(m_selection, std::move(value));
    emit selectionChanged();
    didSetSelection(old);
}

// Replaces the whole set and announces it. There is no observer hook, so only the signal's
// listeners react.
void EditorModel::setCaptionSelection(QSet<QString> value) {
    m_captionSelection = std::move(value);
    emit captionSelectionChanged();
}

void EditorModel::setCaptionsFocused(bool value) {
    m_captionsFocused = std::move(value);
    emit captionsFocusedChanged();
}

// An empty optional is stored and announced like any other value, so listeners must handle the
// cleared request themselves.
void EditorModel::setCaptionEditRequest(std::optional<QString> value) {
    m_captionEditRequest = std::move(value);
    emit captionEditRequestChanged();
}

// Stored without a signal, so bindings to the transcript version are not refreshed by this call
// alone.
void EditorModel::setTranscriptVersion(int value) { m_transcriptVersion = std::move(value); }

// Silent setter: the cache is replaced, or cleared by an empty optional, with no notification.
void EditorModel::setCaptionCache(std::optional<CaptionCache> value) {
    m_captionCache = std::move(value);
}

void EditorModel::setMediaSelection(IDSet value) {
    m_mediaSelection = std::move(value);
    emit mediaSelectionChanged();
}

void EditorModel::setFolderSelection(QSet<QString> value) {
    m_folderSelection = std::move(value);
    emit folderSelectionChanged();
}

// Unlike the media and folder selections, the anchor is stored without announcing the change.
void EditorModel::setMediaAnchor(std::optional<MediaPick> value) {
    m_mediaAnchor = std::move(value);
}

void EditorModel::setImportDropHover(bool value) {
    m_importDropHover = std::move(value);
    emit importDropHoverChanged();
}

// The list keeps the order and any duplicate ids exactly as given. The whole list is swapped and
// announced once.
void EditorModel::setIncomingFiles(QList<QUuid> value) {
    m_incomingFiles = std::move(value);
    emit incomingFilesChanged();
}

void EditorModel::setIncomingSelection(IDSet value) {
    m_incomingSelection = std::move(value);
    emit incomingSelectionChanged();
}

// Replaces the whole table silently. To change one entry, a caller must pass back the full hash
// with that entry altered.
void EditorModel::setIncomingCancels(QHash<QUuid, int> value) {
    m_incomingCancels = std::move(value);
}

void EditorModel::setIncomingDrop(QHash<QUuid, QUuid> value) { m_incomingDrop = std::move(value); }

void EditorModel::setMediaReveal(std::optional<MediaReveal> value) {
    m_mediaReveal = std::move(value);
    emit mediaRevealChanged();
}

void EditorModel::setMediaFolder(std::optional<QString> value) {
    m_mediaFolder = std::move(value);
    emit mediaFolderChanged();
}

// Stored without a signal, like the other import bookkeeping values that follow.
void EditorModel::setImportingFolders(IDSet value) { m_importingFolders = std::move(value); }

void EditorModel::setPendingImports(QSet<QString> value) { m_pendingImports = std::move(value); }

void EditorModel::setSyncingFolders(bool value) { m_syncingFolders = std::move(value); }

void EditorModel::setDroppedFromDisk(IDSet value) { m_droppedFromDisk = std::move(value); }

void EditorModel::setUnreadable(QSet<QString> value) { m_unreadable = std::move(value); }

void EditorModel::setTool(Tool value) {
    m_tool = std::move(value);
    emit toolChanged();
}

void EditorModel::setSnapping(bool value) {
    m_snapping = std::move(value);
    emit snappingChanged();
}

// The old flag is kept so didSetSkimming can compare it with the new one. Listeners of
// skimmingChanged already see the new flag by then.
void EditorModel::setSkimming(bool value) {
    bool old = std::exchange(m_skimming, std::move(value));
    emit skimmingChanged();
    didSetSkimming(old);
}

void EditorModel::setThumbnails(bool value) {
    bool old = std::exchange(m_thumbnails, std::move(value));
    emit thumbnailsChanged();
    didSetThumbnails(old);
}

// An empty optional clears the skim time. No listener is told.
void EditorModel::setSkimTime(std::optional<double> value) { m_skimTime = std::move(value); }

void EditorModel::setAudioScrub(bool value) {
    bool old = std::exchange(m_audioScrub, std::move(value));
    emit audioScrubChanged();
    didSetAudioScrub(old);
}

void EditorModel::setLastScrubSound(std::optional<ScrubSound> value) {
    m_lastScrubSound = std::move(value);
}

// Follows the store, signal, observer order. didSetSticky gets the previous flag.
void EditorModel::setSticky(bool value) {
    bool old = std::exchange(m_sticky, std::move(value));
    emit stickyChanged();
    didSetSticky(old);
}

void EditorModel::setGateActive(bool value) { m_gateActive = std::move(value); }

// didSetIsPlaying runs only after isPlayingChanged has been delivered, and receives the previous
// playing state.
void EditorModel::setIsPlaying(bool value) {
    bool old = std::exchange(m_isPlaying, std::move(value));
    emit isPlayingChanged();
    didSetIsPlaying(old);
}

void EditorModel::setFileURL(std::optional<QString> value) {
    m_fileURL = std::move(value);
    emit fileURLChanged();
}

// The signal fires even when the flag already had this value, so listeners can see repeated
// notifications.
void EditorModel::setIsDirty(bool value) {
    m_isDirty = std::move(value);
    emit isDirtyChanged();
}

void EditorModel::setShowComparisonExport(bool value) {
    m_showComparisonExport = std::move(value);
    emit showComparisonExportChanged();
}

void EditorModel::setShowK5Handoff(bool value) {
    m_showK5Handoff = std::move(value);
    emit showK5HandoffChanged();
}

void EditorModel::setShowK5Receive(bool value) {
    m_showK5Receive = std::move(value);
    emit showK5ReceiveChanged();
}

void EditorModel::setShowExport(bool value) {
    m_showExport = std::move(value);
    emit showExportChanged();
}

void EditorModel::setShowAgents(bool value) {
    m_showAgents = std::move(value);
    emit showAgentsChanged();
}

// didSetLoop receives the old flag after loopChanged has been emitted with the new one in place.
void EditorModel::setLoop(bool value) {
    bool old = std::exchange(m_loop, std::move(value));
    emit loopChanged();
    didSetLoop(old);
}

void EditorModel::setViewerOnly(bool value) {
    m_viewerOnly = std::move(value);
    emit viewerOnlyChanged();
}

void EditorModel::setImportCount(int value) {
    m_importCount = std::move(value);
    emit importCountChanged();
}

void EditorModel::setImportError(std::optional<QString> value) {
    m_importError = std::move(value);
    emit importErrorChanged();
}

// The playhead is stored as given, with no clamping and no signal. setZoom reads it to decide
// where to anchor the zoom.
void EditorModel::setPlayhead(double value) { m_playhead = std::move(value); }

void EditorModel::setDragPayload(std::optional<DragPayload> value) {
    m_dragPayload = std::move(value);
}

// Each stack entry is a full Project value, and the whole stack is replaced at once.
void EditorModel::setUndoStack(QList<Project> value) { m_undoStack = std::move(value); }

void EditorModel::setRedoStack(QList<Project> value) { m_redoStack = std::move(value); }

void EditorModel::setRedoKnown(QList<IDSet> value) { m_redoKnown = std::move(value); }

void EditorModel::setLiveSnapshot(std::optional<Project> value) {
    m_liveSnapshot = std::move(value);
}

void EditorModel::setLiveTimer(TimerHandle value) { m_liveTimer = std::move(value); }

void EditorModel::setRebuildPending(bool value) { m_rebuildPending = std::move(value); }

void EditorModel::setLastRebuild(double value) { m_lastRebuild = std::move(value); }

void EditorModel::setIsBackground(bool value) { m_isBackground = std::move(value); }

void EditorModel::setNeedsRestore(bool value) { m_needsRestore = std::move(value); }

void EditorModel::setPendingSessionPath(std::optional<QString> value) {
    m_pendingSessionPath = std::move(value);
    emit pendingSessionPathChanged();
}

// The model shares ownership of the access object through the shared_ptr. Passing an empty pointer
// leaves it with none.
void EditorModel::setSessionAccess(std::shared_ptr<SessionDocumentAccess> value) {
    m_sessionAccess = std::move(value);
}

void EditorModel::setRestoreTicket(std::optional<QUuid> value) {
    m_restoreTicket = std::move(value);
    emit restoreTicketChanged();
}

void EditorModel::setRebuildOnWake(bool value) { m_rebuildOnWake = std::move(value); }

void EditorModel::setAutosaveTimer(TimerHandle value) { m_autosaveTimer = std::move(value); }

void EditorModel::setLastEdit(double value) { m_lastEdit = value; }

void EditorModel::setLastRecovered(std::optional<Project> value) {
    m_lastRecovered = std::move(value);
}

void EditorModel::setAutosaveInFlight(bool value) { m_autosaveInFlight = std::move(value); }

// This is the one observer-backed setter here without a signal. didSetRebuildSuspended runs with
// the previous flag, but no change is announced.
void EditorModel::setRebuildSuspended(bool value) {
    bool old = std::exchange(m_rebuildSuspended, std::move(value));
    didSetRebuildSuspended(old);
}

void EditorModel::setLastTick(double value) { m_lastTick = std::move(value); }

void EditorModel::setStartOnTick(bool value) { m_startOnTick = std::move(value); }

void EditorModel::setEditingMarker(std::optional<QUuid> value) {
    m_editingMarker = std::move(value);
    emit editingMarkerChanged();
}

void EditorModel::setSettleWork(TimerHandle value) { m_settleWork = std::move(value); }

void EditorModel::setLastRowsAbove(double value) { m_lastRowsAbove = std::move(value); }

void EditorModel::setShowPlayheadTime(bool value) {
    m_showPlayheadTime = std::move(value);
    emit showPlayheadTimeChanged();
}

void EditorModel::setCopiedProperties(std::optional<PropertyCopy> value) {
    m_copiedProperties = std::move(value);
    emit copiedPropertiesChanged();
}

// The map is keyed by string and replaced wholesale, then announced.
void EditorModel::setSectionCopies(QMap<QString, Clip> value) {
    m_sectionCopies = std::move(value);
    emit sectionCopiesChanged();
}

void EditorModel::setCopiedGrade(std::optional<GradeCopy> value) {
    m_copiedGrade = std::move(value);
    emit copiedGradeChanged();
}

// The list's order is stored as given and announced once.
void EditorModel::setRecentProjects(QStringList value) {
    m_recentProjects = std::move(value);
    emit recentProjectsChanged();
}

// Stored silently, like the other bookkeeping flags.
void EditorModel::setCheckingDisk(bool value) { m_checkingDisk = std::move(value); }
