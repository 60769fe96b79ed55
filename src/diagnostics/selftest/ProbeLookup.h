// The fixed rules by which checks find their material: the first matching item of a list (a
// copy) or none. Comparisons are exact and case-sensitive.
#pragma once

#include "magic/MagicMention.h"
#include "model/Project.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>

namespace SelfTest {

std::optional<MediaAsset> firstVideoWithSound(const QList<MediaAsset> &assets);
std::optional<MediaAsset> firstSound(const QList<MediaAsset> &assets);
std::optional<MediaAsset> longSpeech(const QList<MediaAsset> &assets); // "…g_speech_long.wav"
std::optional<MediaAsset> asset(const QList<MediaAsset> &assets, const QString &endingWith);
std::optional<MediaAsset> firstLongVideo(const QList<MediaAsset> &assets); // ≥ 6 s
std::optional<MediaAsset> firstLongVideoWithSound(const QList<MediaAsset> &assets);

std::optional<Clip> firstTextClip(const QList<Clip> &clips);
std::optional<Clip> videoClipAtFive(const QList<Clip> &clips); // start exactly 5

using FolderLabel = MagicMention::FolderLabel;
std::optional<FolderLabel> droneFolder(const QList<FolderLabel> &folders);  // "/tmp/fw-shoot/Drone"
std::optional<FolderLabel> shootFolder(const QList<FolderLabel> &folders);  // "/tmp/fw-shoot"
std::optional<FolderLabel> dayTwoFolder(const QList<FolderLabel> &folders); // named "Day 2"

std::optional<std::pair<QString, QString>>
carEntry(const QList<std::pair<QString, QString>> &pairs);
std::optional<QSet<QUuid>> idSet(const std::optional<MediaAsset> &asset);
// Anything (a file or a folder) at folder/name.
bool fileExists(const QString &name, const QString &folder);
// The document's JSON read as a project; none for no data or data that do not read.
std::optional<Project> decodeProject(const std::optional<QByteArray> &data);

} // namespace SelfTest
