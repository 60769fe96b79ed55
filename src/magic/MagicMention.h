// What a Magic request points at and the words it may name with "@": pointers, the labels of
// clips, markers and library folders, the mention scanner and the rewrite of mentions in words.
// Plain values and pure functions, built afresh from a project for each use.
#pragma once

#include "model/Project.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>

class EditorModel;

struct MagicPointers {
    // The pointers of a model at this moment.
    static MagicPointers of(const EditorModel &model);

    double playhead = 0;
    QList<QUuid> selected; // timeline order
    std::optional<std::pair<double, double>> range;
};

// Row of a track counted from 1 at the top: video tracks from the last one up, then audio.
int trackRow(const Project &project, const QUuid &trackID);
// `clips` sorted by start, then by track row (stable).
QList<Clip> inTimelineOrder(const Project &project, QList<Clip> clips);
// The selected clips' ids in timeline order.
QList<QUuid> selectedInTimelineOrder(const Project &project, const IDSet &selection);

struct MagicMention {
    enum class Kind { playhead, selected, range, media, clip, marker, folder };
    Kind kind = Kind::playhead;
    QUuid id;     // media, clip, marker
    QString path; // folder
    bool only = false;

    static MagicMention of(Kind kind) { return MagicMention{kind, {}, {}, false}; }
    static MagicMention media(const QUuid &id) { return {Kind::media, id, {}, false}; }
    static MagicMention clip(const QUuid &id) { return {Kind::clip, id, {}, false}; }
    static MagicMention marker(const QUuid &id) { return {Kind::marker, id, {}, false}; }
    static MagicMention folder(const QString &path, bool only) {
        return {Kind::folder, {}, path, only};
    }
    friend bool operator==(const MagicMention &, const MagicMention &) = default;

    struct ClipLabel {
        QUuid id;
        QString name;
        ClipKind kind = ClipKind::video;
        QString track;
        double start = 0;
    };
    struct MarkerLabel {
        QUuid id;
        QString name;
        double time = 0;
        Marker::Tint tint = Marker::Tint::white;
    };
    struct FolderLabel {
        QString path;
        QString name;
        QString label;
        QList<QUuid> files;  // under the folder, sub folders included
        QList<QUuid> direct; // directly in it
        bool offersOnly() const { return !direct.isEmpty() && direct.size() < files.size(); }
        static bool asksDirectOnly(const QString &request);
        QList<QUuid> filesFor(const QString &request, bool only) const;
    };
    // One mention found in a text: a UTF-16 span from the "@" to the end of the word.
    struct Found;

    static QString clipName(const Clip &clip, const Project &project);
    static QList<ClipLabel> clipLabels(const Project &project);
    static QList<MarkerLabel> markerLabels(const Project &project);
    static QList<FolderLabel> folderLabels(const Project &project);
    // Whether a request asks about folders ("folder", "sub-folder", "directory"...).
    static bool isFolderRequest(const QString &request);

    static QList<Found> find(const QString &text, const QList<MediaAsset> &media,
                             const QList<ClipLabel> &clips, const QList<MarkerLabel> &markers,
                             const QList<FolderLabel> &folders);
    static QString spelledOut(const QString &text, const QList<MediaAsset> &media,
                              const QList<ClipLabel> &clips, const QList<MarkerLabel> &markers,
                              const QList<FolderLabel> &folders);
    // The text with each named mention (media, clip, marker, folder) cut to its "@" and the
    // pointer mentions left as typed: what a command reads as the request, so that neither a
    // name nor a mention's spelled-out words ("the selected clips") ask for anything.
    static QString namesCut(const QString &text, const QList<MediaAsset> &media,
                            const QList<ClipLabel> &clips, const QList<MarkerLabel> &markers,
                            const QList<FolderLabel> &folders);
    static QString markersAsTimes(const QString &text, const Project &project);
    // "1:02:05.5"; a time that is not finite or below 0 reads as 0:00.
    static QString timeText(double seconds);
};

struct MagicMention::Found {
    qsizetype location = 0;
    qsizetype length = 0;
    MagicMention mention;
    friend bool operator==(const Found &, const Found &) = default;
};

// The sorted candidate words of one set of lists, with their lower-cased forms, made once per
// project revision so scanning and the mention list's options cost little per keystroke.
class MentionIndex {
  public:
    MentionIndex() = default;
    MentionIndex(const QList<MediaAsset> &media, const QList<MagicMention::ClipLabel> &clips,
                 const QList<MagicMention::MarkerLabel> &markers,
                 const QList<MagicMention::FolderLabel> &folders);

    struct Entry {
        QString word;
        QString lower;
        MagicMention mention;
    };
    QList<MagicMention::Found> find(const QString &text) const;
    // The words offered for a query typed after "@" (any prefix included), ignoring case:
    // those starting with it first, then those containing it, each group in building order
    // (pointer words, media, markers, "clip:" and "folder:" words), at most `limit`.
    QList<Entry> options(const QString &query, qsizetype limit) const;

  private:
    // One searched list, longest words first, with the first entry of each lower-cased word
    // and the distinct lengths, so a mention is looked up per length rather than per word.
    struct List {
        QList<Entry> entries;
        QHash<QString, qsizetype> first;
        QList<qsizetype> lengths;
        void finish();
    };
    List m_bare, m_media, m_markers, m_clips, m_folders;
    QList<Entry> m_offered; // building order, prefixes included, for options
};

size_t qHash(const MagicMention &mention, size_t seed = 0);
