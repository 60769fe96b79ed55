// Small values the editor model keeps: its tool, library picks, the caption cache, copies.
#pragma once

#include "model/K5Problem.h"
#include "model/K5ShotProject.h"
#include "model/Project.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <memory>
#include <optional>
#include <variant>

enum class Tool { move, cut };

// One library item: an asset, a folder (by absolute path) or a file still being received.
struct MediaPick {
    enum class Kind { asset, folder, incoming };
    Kind kind = Kind::asset;
    QUuid id;     // asset or incoming file
    QString path; // folder

    static MediaPick asset(const QUuid &id) { return {Kind::asset, id, {}}; }
    static MediaPick folder(const QString &path) { return {Kind::folder, {}, path}; }
    static MediaPick incoming(const QUuid &id) { return {Kind::incoming, id, {}}; }
    friend bool operator==(const MediaPick &, const MediaPick &) = default;
};

// A request for the library view to scroll to an item; a fresh token per request.
struct MediaReveal {
    MediaPick target;
    QUuid token;
    friend bool operator==(const MediaReveal &, const MediaReveal &) = default;
};

// The last skimming sound: its timeline time and the media-clock time it started.
struct ScrubSound {
    double time = 0;
    double at = 0;
    friend bool operator==(const ScrubSound &, const ScrubSound &) = default;
};

struct CaptionCache {
    size_t key = 0;
    QList<CaptionBlock> blocks;
};

// The settings Copy Properties took: the picture clip and the sound clip of one group.
struct PropertyCopy {
    std::optional<Clip> picture;
    std::optional<Clip> sound;
    friend bool operator==(const PropertyCopy &, const PropertyCopy &) = default;
};

struct GradeCopy {
    std::optional<ColorGrade> color;
    std::optional<HueSaturation> hueSaturation;
    std::optional<LevelsAdjust> levels;
    // A copy of nothing; callers treat it like no copy.
    bool isEmpty() const { return !color && !hueSaturation && !levels; }
    friend bool operator==(const GradeCopy &, const GradeCopy &) = default;
};

// A generated take offered for a shot: the project id and shot the caller read, the job or
// received take that made the file, and the file; `name`, when given, names a media item made
// for it (every take's file is called "original.mp4").
struct K5Candidate {
    QUuid projectID;
    QUuid shotID;
    QUuid candidateID;
    QUrl file;
    QString name{}; // {}: else GCC warns of each brace list that leaves it out
};

// How an adoption ended: the clip that shows the take, or why not.
struct K5Adoption {
    std::optional<QUuid> clipID;
    K5Problem problem;      // when refused
    bool cancelled = false; // the caller's token was set, or the tab went away
};

// Set by the caller to end an adoption; it is looked at whenever the adoption resumes.
using K5CancelToken = std::shared_ptr<std::atomic<bool>>;
