// The rows offered under the Magic prompt while an "@" mention is typed: the pointers, the four
// category rows and the media files, clips, markers and folders whose names match the query.
// A row's `name` is what the prompt writes after the "@" when it is picked. The labels and their
// lower-cased forms are kept for the last project seen (compared by shared elements, so an
// unchanged project costs a pointer walk), which keeps a keystroke cheap on a large library.
// Main thread only.
#pragma once

#include "magic/MagicMention.h"

#include <QList>
#include <QString>

#include <optional>

class EditorModel;

struct MentionOption {
    QString id;
    QString name;
    QString detail;
    bool enabled = true;
    bool opensList = false;
    std::optional<quint32> tint; // 0xRRGGBB, markers only
    friend bool operator==(const MentionOption &, const MentionOption &) = default;

    // "%d:%04.1f" of minutes and seconds, rounded to tenths first ("1:00.0" for 59.96 s);
    // negative and NaN read 0:00.0, huge times saturate.
    static QString clock(double seconds);
    // Whole seconds as "%d:%02d" ("1:36" for 95.6 s).
    static QString length(double seconds);
    // "1 file", "0 files".
    static QString count(qint64 n, const QString &word);

    static MentionOption ofMedia(const MediaAsset &asset);
    static MentionOption ofClip(const MagicMention::ClipLabel &label);
    static MentionOption ofMarker(const MagicMention::MarkerLabel &label);
    // The folder row, then its ":only" row when the folder has sub-folders.
    static QList<MentionOption> ofFolder(const MagicMention::FolderLabel &folder);
};

namespace MentionOptions {

// The options for `query` (as typed after the "@") in display order.
QList<MentionOption> options(const QString &query, const EditorModel &model);
QList<MentionOption> options(const QString &query, const Project &project, const IDSet &selection,
                             double playhead);
// Media options of the assets whose names begin with, then contain, `query`.
QList<MentionOption> media(const QString &query, const Project &project);
// Selected clips, a picture and its linked sound counting once.
qint64 selectedCount(const Project &project, const IDSet &selection);

} // namespace MentionOptions
