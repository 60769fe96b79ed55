// The whole document of one editor tab, and the project operations every subsystem calls.
//
// A project is a value: the editor copies it for every edit and keeps the old one for undo.
// Its lists share unchanged elements between copies (SharedList), so a copy costs what an
// edit changes. Operations are pure functions of the value or mutate the copy they are
// called on; ids that name no clip, track or asset are skipped silently.
#pragma once

#include "Captions.h"
#include "Clip.h"
#include "LibraryRecords.h"
#include "Marker.h"
#include "MediaAsset.h"
#include "SharedList.h"
#include "Track.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

using IDSet = QSet<QUuid>;
// A proposed new state of some clips, keyed by clip id.
using Placement = QMap<QUuid, Clip>;
// Caption word corrections per media asset id.
using CaptionFixes = QMap<QUuid, QList<CaptionFix>>;

struct TimeRange {
    double lower = 0;
    double upper = 0;
    friend bool operator==(const TimeRange &, const TimeRange &) = default;
};

// A clip that makes a trial placement invalid; `before` when it is the earlier of the two.
struct Blocker {
    QUuid id;
    bool before = false;
    friend bool operator==(const Blocker &, const Blocker &) = default;
};

// Where a cut's transition lies on the timeline.
struct TransitionSpan {
    double start = 0;
    double end = 0;
    bool before = false; // the span lies before the cut
    friend bool operator==(const TransitionSpan &, const TransitionSpan &) = default;
};

// The crossfade of a sound clip under its picture's transitions; never stored.
struct AudioCrossfade {
    struct Fade {
        double start = 0;
        double end = 0;
        bool power = false; // sine-shaped gains (dissolve, wipe) rather than straight
        friend bool operator==(const Fade &, const Fade &) = default;
    };
    double leadIn = 0;
    double tailOut = 0;
    std::optional<Fade> fadeIn;
    std::optional<Fade> fadeOut;

    double gain(double t) const;
    bool isEmpty() const { return !fadeIn && !fadeOut; }
    friend bool operator==(const AudioCrossfade &, const AudioCrossfade &) = default;
};

// Clip edges this close count as touching: a neighbour ending at a clip's start, a clip
// outside an overwritten span.
inline constexpr double edgeTolerance = 1e-6;

struct Project {
    std::optional<QUuid> k5ProjectID;
    std::optional<SharedList<K5Shot>> k5Shots;
    std::optional<K5DirectorPlan> k5DirectorPlan;
    std::optional<K5PortableArchive> k5Archive;
    qint64 width = 1920;
    qint64 height = 1080;
    double fps = 30;
    std::optional<bool> hdr;
    bool settingsLocked = false;
    SharedList<Track> videoTracks;
    SharedList<Track> audioTracks;
    SharedList<Clip> clips;
    SharedList<MediaAsset> assets;
    std::optional<QString> exportName;
    std::optional<QString> exportDir;
    std::optional<SharedList<Marker>> markers;
    std::optional<double> inPoint;
    std::optional<double> outPoint;
    std::optional<SharedList<MagicHistory::Entry>> magicHistory;
    std::optional<CaptionTrack> captions;
    std::optional<CaptionFixes> captionFixes;
    std::optional<SharedList<MediaFolder>> folders;
    std::optional<QStringList> hiddenMedia;

    // A new empty project: 1920 x 1080 at 30 fps with two video and two audio tracks.
    Project();
    // A project with no tracks at all, for readers that fill every field themselves.
    struct Empty {};
    explicit Project(Empty) {}

    bool isHDR() const { return hdr.value_or(false); }

    // Coding (strict; throws json::CodingError, see SavedDocument for results).
    static Project fromJson(const json::Reader &in);
    QJsonObject toJson() const;

    friend bool operator==(const Project &, const Project &) = default;

    // --- Queries --------------------------------------------------------------------
    double duration() const;
    std::pair<double, double> frameSize() const;
    double aspectRatio() const;
    double snapToFrame(double t) const;
    std::optional<MediaAsset> asset(const std::optional<QUuid> &id) const;
    const MediaAsset *findAsset(const std::optional<QUuid> &id) const;
    std::optional<Clip> clip(const QUuid &id) const;
    const Clip *findClip(const QUuid &id) const;
    std::optional<qsizetype> clipIndex(const QUuid &id) const;
    std::optional<Track> track(const QUuid &id) const;
    const Track *findTrack(const QUuid &id) const;
    const SharedList<Track> &tracks(TrackKind kind) const;
    std::optional<qsizetype> trackIndex(const QUuid &id, TrackKind kind) const;
    bool isTrackLocked(const QUuid &id) const;
    bool isAudible(const Track &track) const;
    IDSet unlockedClipIDs(const IDSet &ids) const;
    IDSet withLinkedClips(const IDSet &ids) const;
    QString displayName(const Clip &clip) const;
    std::optional<double> sourceDuration(const Clip &clip) const;
    QList<Marker> sortedMarkers() const;
    std::optional<TimeRange> inOutRange() const;
    // A writable reference to the clip with that id (copied first when shared); none when
    // no clip has it.
    Clip *editClip(const QUuid &id);

    // --- Normalisation ----------------------------------------------------------------
    void normalize();

    // --- Savability -------------------------------------------------------------------
    // The frame sides a document may hold; readers refuse other sizes.
    static constexpr qint64 maxFrameSide = 16384;
    // True when the project can be written and read back: every number finite, the frame
    // size and rate within what readers accept. Elements shared with `checked` count as
    // checked already, so a check after an edit costs what the edit changed.
    bool isSavable(const Project *checked = nullptr) const;

    // --- Tracks and placement ---------------------------------------------------------
    QUuid addTrack(TrackKind kind);
    void removeTrack(const QUuid &id);
    void updateTrack(const QUuid &id, const std::function<void(Track &)> &change);
    void resolveTrackTokens();
    std::optional<QUuid> freeTrack(TrackKind kind, double at, double length) const;
    std::optional<std::pair<QUuid, double>> firstFreeVideoSlot(double from, double length) const;

    // --- Ripple moves and placement checks ----------------------------------------------
    Placement rippleMoves(const Placement &changed) const;
    bool fits(const Placement &moved) const;
    QList<Blocker> blockers(const Placement &moved) const;

    // --- Gaps, pulling, unlinking and fitting to media ------------------------------------
    std::optional<TimeRange> gap(const QUuid &onTrack, double at) const;
    double pullClips(const QUuid &onTrack, double from, double by);
    Placement pulled(const IDSet &ids, double by) const;
    void closeGaps(const QUuid &onTrack);
    void unlinkClips(const IDSet &ids);
    void fitClipsToMedia(const IDSet &assetIDs);

    // --- Retiming -----------------------------------------------------------------------
    void retimeClips(const IDSet &ids, bool ripple, const std::function<void(Clip &)> &change);
    void setSpeedRamp(const IDSet &ids, bool ripple, double speed, double inStart, double inEnd,
                      double outStart, double outEnd, double startSpeed, double endSpeed);

    // --- Clip operations ----------------------------------------------------------------
    IDSet split(const IDSet &ids, double at);
    Project trimmed(double from, double to) const;
    void deleteClips(const IDSet &ids, bool ripple);
    void rippleDelete(double from, double to, const IDSet &tracks);
    void setSpeed(double speed, const IDSet &ids, bool ripple);

    // --- Overwrite ----------------------------------------------------------------------
    // Names a piece an overwrite makes: from the id of the clip it comes from (or the old link
    // of a relinked group) and the time in seconds where the piece, or the overwriting span,
    // begins.
    using SplitIDMaker = std::function<QUuid(const QUuid &from, double at)>;
    // The clips `with` take their time ranges on their tracks from whatever lies there; new
    // pieces and links get fresh random ids unless `makeID` names them.
    void overwrite(const IDSet &with, const SplitIDMaker &makeID = {});

    // --- Transitions and crossfades -----------------------------------------------------
    std::optional<Clip> clipBefore(const Clip &clip) const;
    std::optional<Clip> clipAfter(const Clip &clip) const;
    double tailHandle(const Clip &clip) const;
    std::optional<TransitionSpan> transitionSpan(const Clip &from, const Clip &to) const;
    TransitionPlan transitionPlan(const Clip &clip, const std::optional<Clip> &before,
                                  const std::optional<Clip> &after) const;
    TransitionPlan transitionPlan(const Clip &clip) const;
    AudioCrossfade audioCrossfade(const Clip &clip) const;
    void makeSpaceForTransitions(const IDSet &ids);
    std::optional<Clip> videoClip(const std::optional<QUuid> &withLinkID) const;
    std::optional<Clip> linkedAudio(const Clip &of, const Clip &onTrackOf) const;

    // --- Snap points and trim limits ----------------------------------------------------
    static constexpr double minimumClipLength = 1.0 / 60.0;
    QList<double> snapTimes(const IDSet &excluding) const;
    QList<double> editPoints() const;
    TimeRange trimLimits(const Clip &clip, bool leading, const IDSet &excluding) const;

    // --- Media paths --------------------------------------------------------------------
    void relativizePaths(const QString &documentFolder);
    int resolveRelativePaths(const QString &documentFolder);
    void relocateMedia(const QString &from, const QString &to);
    // `exportName` when it is a bare file name (no folder part, not "." or ".."), else none.
    std::optional<QString> exportFileName() const;

    // Records `text` as the new wording of the transcript words at `coveredTimes` (source
    // seconds, in order) of the asset's media; an empty text hides those words.
    void fixCaptionWords(const QUuid &assetID, const QList<double> &coveredTimes,
                         const QString &text);
    // The same for a rewrite of one caption block: its media's words it covers.
    void fixCaptionWords(const CaptionBlock &block, const QString &text) {
        fixCaptionWords(block.assetID, block.coveredTimes(), text);
    }

    // --- Media library ------------------------------------------------------------------
    // The folder of `folders` that is `containing` or lies above it; the deepest of several.
    std::optional<MediaFolder> libraryFolder(const QString &containing) const;
    // One library deletion: `hiding` are chosen media outside the chosen folders, `removing`
    // every medium that goes, `keepingFolders` folders whose import still runs.
    void removeLibraryItems(const QSet<QString> &folders, const IDSet &hiding,
                            const IDSet &removing, const IDSet &keepingFolders);
    // Drops folders that hold no asset (unless kept) and hidden paths outside every folder.
    void pruneLibraryFolders(const IDSet &keeping);
    // Every stored path at or below `from` (assets, playable copies, library folders, hidden
    // entries) moves below `to`; ids, names, relative paths and bookmarks stay.
    void moveFolder(const QString &from, const QString &to);
    // True when an entry of `hiddenMedia` is `path` or lies above it.
    bool isHidden(const QString &path) const;

    // --- Services other features rely on -------------------------------------------------
    // Seconds a dragged item lasts when placed.
    double defaultLength(const DragPayload &payload) const;
    void restoreReversedSources(const IDSet &ids);
    void setReversed(bool reversed, const IDSet &ids);
    IDSet audioClipIDs(const IDSet &from) const;
    IDSet speechClipIDs() const;
    QList<Clip> captionedClips() const;
    void turnOnCaptions(const IDSet &ids);
    void removeCaptions(const IDSet &ids);
    void removeCaptions();
};

// Compares clip edges at half a frame; a frame rate that is not positive and finite counts
// as 30 so no tolerance or snap becomes NaN.
double effectiveFps(double fps);

// Paths read from a document are used only when they are local absolute paths.
bool isLocalAbsolutePath(const QString &path);

// True when something exists at `path` and it is a directory.
bool directoryExists(const QString &path);

// `path`, which the folder `from` holds, at the same place below `to`; one "/" joins them
// however the folders were written.
QString rebasedPath(const QString &path, const QString &from, const QString &to);
