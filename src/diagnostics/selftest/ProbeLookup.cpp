/*
 * Fixed lookups that pick test material from asset, clip, folder and pair lists. Each is a
 * predicate handed to firstOf, which returns a copy of the first match in list order, or none.
 * Beside them are an id set, a file test and a JSON project decoder.
 */
#include "diagnostics/selftest/ProbeLookup.h"

#include "model/JsonCoding.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>

namespace SelfTest {

namespace {

// find_if walks from the front, so among several matches the earliest wins; an empty list gives
// none.
template <class T, class Pred> std::optional<T> firstOf(const QList<T> &list, Pred pred) {
    const auto it = std::find_if(list.begin(), list.end(), pred);
    if (it == list.end())
        return std::nullopt;
    return *it;
}

} // namespace

std::optional<MediaAsset> firstVideoWithSound(const QList<MediaAsset> &assets) {
    return firstOf(assets,
                   [](const MediaAsset &a) { return a.kind == MediaKind::video && a.hasAudio; });
}

std::optional<MediaAsset> firstSound(const QList<MediaAsset> &assets) {
    return firstOf(assets, [](const MediaAsset &a) { return a.kind == MediaKind::audio; });
}

std::optional<MediaAsset> longSpeech(const QList<MediaAsset> &assets) {
    return asset(assets, QStringLiteral("g_speech_long.wav"));
}

std::optional<MediaAsset> asset(const QList<MediaAsset> &assets, const QString &endingWith) {
    // A suffix test: any path that ends with the given text matches, and an empty suffix matches
    // the first asset.
    return firstOf(assets, [&](const MediaAsset &a) { return a.path.endsWith(endingWith); });
}

std::optional<MediaAsset> firstLongVideo(const QList<MediaAsset> &assets) {
    // A duration of exactly 6 qualifies.
    return firstOf(
        assets, [](const MediaAsset &a) { return a.kind == MediaKind::video && a.duration >= 6; });
}

std::optional<MediaAsset> firstLongVideoWithSound(const QList<MediaAsset> &assets) {
    return firstOf(assets, [](const MediaAsset &a) {
        return a.kind == MediaKind::video && a.duration >= 6 && a.hasAudio;
    });
}

std::optional<Clip> firstTextClip(const QList<Clip> &clips) {
    return firstOf(clips, [](const Clip &c) { return c.kind == ClipKind::text; });
}

// The comparison is exact, so a start of 4.9999999 does not match.
std::optional<Clip> videoClipAtFive(const QList<Clip> &clips) {
    return firstOf(clips,
                   [](const Clip &c) { return c.start == 5.0 && c.kind == ClipKind::video; });
}

std::optional<FolderLabel> droneFolder(const QList<FolderLabel> &folders) {
    // Whole paths are compared for equality, so a trailing slash fails.
    return firstOf(folders, [](const FolderLabel &f) { return f.path == u"/tmp/fw-shoot/Drone"; });
}

std::optional<FolderLabel> shootFolder(const QList<FolderLabel> &folders) {
    return firstOf(folders, [](const FolderLabel &f) { return f.path == u"/tmp/fw-shoot"; });
}

std::optional<FolderLabel> dayTwoFolder(const QList<FolderLabel> &folders) {
    return firstOf(folders, [](const FolderLabel &f) { return f.name == u"Day 2"; });
}

std::optional<std::pair<QString, QString>>
carEntry(const QList<std::pair<QString, QString>> &pairs) {
    return firstOf(pairs, [](const std::pair<QString, QString> &p) { return p.first == u"car"; });
}

std::optional<QSet<QUuid>> idSet(const std::optional<MediaAsset> &asset) {
    if (!asset)
        return std::nullopt;
    // An absent asset gives none, not an empty set, so callers can tell the two apart.
    return QSet<QUuid>{asset->id};
}

bool fileExists(const QString &name, const QString &folder) {
    // QDir::filePath returns an absolute name unchanged instead of joining it to the folder.
    return QFileInfo::exists(QDir(folder).filePath(name));
}

std::optional<Project> decodeProject(const std::optional<QByteArray> &data) {
    if (!data)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    // Data that do not parse and a top level that is not an object both give none, as does a
    // CodingError from the reader; other exceptions pass through.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    try {
        return Project::fromJson(json::Reader(document.object()));
    } catch (const json::CodingError &) {
        return std::nullopt;
    }
}

} // namespace SelfTest
