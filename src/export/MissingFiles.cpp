/*
 * Lists what a movie or sound export would read but cannot find: the names of assets whose
 * playable file, or path when there is none, is not a file, and the names of absent look files.
 * Only clips on shown video tracks or audible audio tracks count. `of` keeps a copy of the project
 * holding just the picture clips, so that `LookFiles::paths` sees only the grades the export
 * draws. `message` turns each non-empty list into one sentence.
 */
#include "MissingFiles.h"

#include "render/LookFiles.h"

#include <QFileInfo>
#include <QSet>

namespace {

// {"a.mp4", "b.mov"} gives “a.mp4”, “b.mov”; `message` only calls this with a list that has names
// in it.
QString quotedList(const QStringList &names) {
    QStringList quoted;
    for (const QString &name : names)
        quoted.append(QStringLiteral("“%1”").arg(name));
    return quoted.join(QStringLiteral(", "));
}

} // namespace

MissingFiles MissingFiles::of(const Project &project, bool picture, bool sound) {
    // With `picture` false this set stays empty, so no clip counts as a picture clip; `sound`
    // works the same way for `heard`.
    QSet<QUuid> shown;
    for (const Track &track : project.videoTracks)
        if (picture && !track.hidden)
            shown.insert(track.id);
    QSet<QUuid> heard;
    for (const Track &track : project.audioTracks)
        if (sound && project.isAudible(track))
            heard.insert(track.id);

    MissingFiles missing;
    // The copy starts with no clips and gets only picture clips, so audio clips add no look paths.
    Project graded = project;
    graded.clips = {};
    for (const Clip &clip : project.clips) {
        // Every kind other than audio is a picture clip, including kinds that read no media, so
        // their grades are still checked.
        const bool pictureClip = clip.kind != ClipKind::audio && shown.contains(clip.trackID);
        const bool soundClip = clip.kind == ClipKind::audio && heard.contains(clip.trackID);
        if (!pictureClip && !soundClip)
            continue;
        if (pictureClip)
            graded.clips.append(clip);
        const bool readsMedia = clip.kind == ClipKind::video || clip.kind == ClipKind::image ||
                                clip.kind == ClipKind::audio;
        if (!readsMedia || !clip.assetID)
            continue;
        // An asset the project does not hold has no file to relink; the build leaves it out.
        const std::optional<MediaAsset> asset = project.asset(clip.assetID);
        // When `playablePath` is set, only that file is checked. Names are compared, so two assets
        // with the same name are listed once.
        if (asset && !QFileInfo(asset->playablePath.value_or(asset->path)).isFile() &&
            !missing.media.contains(asset->name))
            missing.media.append(asset->name);
    }
    // Duplicates are found by file name alone, so two missing looks with one name in different
    // folders appear once.
    for (const QString &path : LookFiles::paths(graded))
        if (!QFileInfo(path).isFile() && !missing.looks.contains(QFileInfo(path).fileName()))
            missing.looks.append(QFileInfo(path).fileName());
    return missing;
}

std::optional<QString> MissingFiles::message() const {
    QStringList sentences;
    if (!media.isEmpty())
        sentences.append(QStringLiteral("Some media is missing: %1. Relink it, then export again.")
                             .arg(quotedList(media)));
    if (!looks.isEmpty())
        sentences.append(
            QStringLiteral("Some look files are missing: %1. Relink them, then export again.")
                .arg(quotedList(looks)));
    if (sentences.isEmpty())
        return std::nullopt;
    return sentences.join(QLatin1Char(' '));
}
