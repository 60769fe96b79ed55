#include "media/CacheNames.h"
#include "media/FFmpeg.h"
#include "media/MediaStore.h"
#include "platform/av/AvAsset.h"
#include "platform/av/AvAudioReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace {

// One conversion per output path at a time: a second caller waits for the first one's result
// instead of writing the same file under it.
struct InFlight {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::optional<QString> result;
};

std::mutex inFlightLock;
std::map<QString, std::shared_ptr<InFlight>> inFlight;

const QStringList tagVariants[] = {{"-tag:v", "hvc1"}, {}};

// The containers of camera, phone, screen and audio files the ladder is for. A playlist or a
// concat list (hls, concat, ...) would have ffmpeg read the other files it names.
const char *const readFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,mpegvideo,"
                                "m4v,h264,hevc,flv,asf,ogg,wav,w64,aiff,caf,mp3,aac,ac3,eac3,flac,"
                                "mxf,dv,gif,amr,wv,ape,tta,au,rm,nut,ivf,yuv4mpegpipe";

// The source as a local file only: a name like "concat:a|b" or "-x" stays a file name, and a
// playlist inside the file can't reach the network.
QStringList input(const QString &source) {
    return {"-protocol_whitelist",
            "file",
            "-format_whitelist",
            MediaStore::conversionFormats(),
            "-i",
            QStringLiteral("file:") + QFileInfo(source).absoluteFilePath()};
}

// Capital V: attached cover pictures are video streams too, and would become the movie.
QStringList streamCopy(const QString &source, const QStringList &tag, const QString &output) {
    return QStringList{"-y"} + input(source) +
           QStringList{"-map", "0:V:0?", "-map", "0:a:0?", "-c", "copy"} + tag +
           QStringList{output};
}

QStringList soundReencode(const QString &source, const QStringList &tag, const QString &output) {
    return QStringList{"-y"} + input(source) +
           QStringList{"-map", "0:V:0?", "-map", "0:a:0?", "-c:v", "copy"} + tag +
           QStringList{"-c:a", "aac", "-b:a", "256k", output};
}

QStringList transcode(const QString &source, const QString &output) {
    return QStringList{"-y"} + input(source) +
           QStringList{"-map",    "0:V:0?",   "-map", "0:a:0?", "-c:v",     "libx264",
                       "-preset", "veryfast", "-crf", "20",     "-pix_fmt", "yuv420p",
                       "-c:a",    "aac",      "-b:a", "256k",   output};
}

bool opens(const QString &path) { return MediaStore::probe(path).has_value(); }

// Writes under `part` and moves the finished file onto `output`, so `output` is never seen
// half-written.
std::optional<QString> runLadder(const QString &ffmpeg, const QString &source, const QString &part,
                                 const QString &output) {
    const auto run = [&](const QStringList &arguments) { return FFmpeg::run(ffmpeg, arguments); };
    const auto finish = [&]() -> std::optional<QString> {
        if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(output).constData()) ==
            0)
            return output;
        QFile::remove(part);
        return std::nullopt;
    };

    for (const QStringList &tag : tagVariants) {
        if (!run(streamCopy(source, tag, part)) || !opens(part))
            continue;
        if (MediaStore::audioDecodes(part))
            return finish();
        if (run(soundReencode(source, tag, part)) && opens(part) && MediaStore::audioDecodes(part))
            return finish();
        if (run(streamCopy(source, tag, part)) && opens(part))
            return finish();
        break;
    }
    if (run(transcode(source, part)) && opens(part))
        return finish();
    // Only our own file: another process may have just put a good copy at `output`.
    QFile::remove(part);
    return std::nullopt;
}

} // namespace

QString MediaStore::conversionFormats() { return QString::fromLatin1(readFormats); }

QString MediaStore::convertedFolder() {
    return CacheNames::cacheFolder(QStringLiteral("Converted"));
}

bool MediaStore::audioDecodes(const QString &path) {
    const AvAsset::Opened opened = AvAsset::open(path);
    if (!opened.asset)
        return true;
    const AvAsset::Stream *sound = nullptr;
    for (const AvAsset::Stream &s : opened.asset->streams()) {
        if (s.kind == AvAsset::StreamKind::audio) {
            sound = &s;
            break;
        }
    }
    if (!sound)
        return true;
    const int rate = sound->sampleRate > 0 ? sound->sampleRate : 48000;
    const int channels = sound->channelCount > 0 ? sound->channelCount : 2;
    AvAudioReader reader;
    if (!reader.open(path, rate, channels))
        return false;
    const std::optional<QList<float>> first = reader.read(rate);
    return first && !first->isEmpty();
}

std::optional<QString> MediaStore::convert(const QString &source) {
    const std::optional<QString> ffmpeg = FFmpeg::executablePath();
    if (!ffmpeg)
        return std::nullopt;
    // What our probe refuses to follow, ffmpeg must not be handed either.
    if (AvAsset::open(source).refusedFormat)
        return std::nullopt;
    if (QCoreApplication::instance() &&
        QCoreApplication::arguments().contains(QStringLiteral("--import-test")))
        std::fprintf(stderr, "IMPORT converting with %s\n", QFile::encodeName(*ffmpeg).constData());

    const QString output =
        CacheNames::cacheFile(QStringLiteral("Converted"), source, QStringLiteral(".mov"));

    std::shared_ptr<InFlight> running;
    bool mine = false;
    {
        std::lock_guard lock(inFlightLock);
        auto &slot = inFlight[output];
        if (!slot) {
            slot = std::make_shared<InFlight>();
            mine = true;
        }
        running = slot;
    }
    if (!mine) {
        std::unique_lock lock(running->lock);
        running->finished.wait(lock, [&] { return running->done; });
        return running->result;
    }

    // The extension stays last: ffmpeg picks the container from it.
    QString part = output;
    part.chop(4);
    part += u'.' + QString::number(QRandomGenerator::global()->generate64(), 36) +
            QStringLiteral(".part.mov");
    const std::optional<QString> result = runLadder(*ffmpeg, source, part, output);

    {
        std::lock_guard lock(inFlightLock);
        inFlight.erase(output);
    }
    {
        std::lock_guard lock(running->lock);
        running->done = true;
        running->result = result;
    }
    running->finished.notify_all();
    return result;
}
