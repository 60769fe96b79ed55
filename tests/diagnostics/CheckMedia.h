// Media for the tests and benchmarks of the in-process checks: files made by the ffmpeg
// program, read into a media store as the self-test reads them, inside a private run folder
// like the self-test's own. Main thread.
#pragma once

#include "FfmpegMedia.h"
#include "diagnostics/selftest/PrivateRun.h"
#include "media/MediaStore.h"

#include <QEventLoop>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// The asset `store` makes of `path`, waited for in a local event loop; none when refused.
inline std::optional<MediaAsset> readTestAsset(MediaStore &store, const QString &path) {
    std::optional<MediaAsset> asset;
    bool answered = false;
    QEventLoop loop;
    store.makeAsset(path, std::nullopt, [&](std::optional<MediaAsset> made) {
        asset = std::move(made);
        answered = true;
        loop.quit();
    });
    if (!answered)
        loop.exec();
    return asset;
}

// What a suite keeps for all its tests: the private run folder, then a folder for its media.
struct CheckSuiteFolders {
    PrivateRun privateRun;
    QTemporaryDir media;
    QString file(const QString &name) const { return media.filePath(name); }
};

// One 4 s video with sound, the least a tool check accepts, read into a store of its own;
// `run` holds its asset, or nothing when ffmpeg could not make it.
struct ToolCheckMedia {
    CheckSuiteFolders folders;
    std::unique_ptr<MediaStore> store;
    Project run;

    ToolCheckMedia() {
        const QString clip = folders.file(QStringLiteral("clip.mp4"));
        // A longer tone cut at 4 s, so the sound lasts as long as the picture.
        if (!makeTestMedia({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("testsrc2=s=160x90:r=30:d=4"), QStringLiteral("-f"),
                            QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("sine=f=440:d=4.2"), QStringLiteral("-t"),
                            QStringLiteral("4"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                            QStringLiteral("-c:a"), QStringLiteral("aac"), clip}))
            return;
        store = std::make_unique<MediaStore>();
        if (const std::optional<MediaAsset> asset = readTestAsset(*store, clip))
            run.assets.append(*asset);
    }
};
