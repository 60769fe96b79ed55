/*
 * Writes a built timeline to a movie or sound file. make checks the destination and opens the
 * frame source, sound reader and media writer on a hidden file reserved beside it, all held in a
 * shared Run; run starts a video pump, an audio pump and a watchdog on detached threads that each
 * keep the Run alive. The pumps feed the writer, sound at most audioLead seconds ahead of the
 * picture, and report under the Run's one lock. The watchdog ends the run on a cancel, a pump
 * failure or a stall, or starts a finish thread that closes the writer and renames the file into
 * place.
 */
#include "ExportJob.h"

#include "media/PeakLimiter.h"
#include "platform/av/AvMediaWriter.h"
#include "platform/av/CompositionAudioReader.h"
#include "platform/av/CompositionFrameSource.h"
#include "render/CompositionBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Test settings shared by every job; each read and write takes testLock.
std::mutex testLock;
ExportJob::Timing testTiming;
std::function<void(int)> testHook;
std::atomic<int> runsAlive{0};

ExportJob::Timing timing() {
    std::lock_guard lock(testLock);
    return testTiming;
}

// The hook is copied under the lock and called outside it, so a hook may itself call
// setPumpHookForTesting. Pumps pass their pair number, the finish thread -1 and a Run's destructor
// -2.
void hook(int pair) {
    std::function<void(int)> h;
    {
        std::lock_guard lock(testLock);
        h = testHook;
    }
    if (h)
        h(pair);
}

// Seconds on the steady clock, so stall and grace times do not move with changes to the wall
// clock.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How far the sound may run ahead of the picture, so the muxer never holds much of either.
constexpr double audioLead = 1.0;

QString folderInTheWay(const QString &path) {
    return QStringLiteral("There's a folder named “%1” where the export would go. Choose "
                          "another name.")
        .arg(QFileInfo(path).fileName());
}

QString couldNotWrite(const QString &folder, int error) {
    return QStringLiteral("Couldn't write to “%1”: %2")
        .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(error)));
}

// The longest file name the folder takes, in bytes.
qsizetype nameLimit(const QString &folder) {
    // pathconf returns -1 on failure or when there is no limit; both fall back to NAME_MAX.
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return limit > 0 ? qsizetype(limit) : qsizetype(NAME_MAX);
}

// The first characters of `text` that fit in `bytes` bytes of the file name encoding, never
// splitting a character.
QString cutToBytes(const QString &text, qsizetype bytes) {
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        // A surrogate pair is measured as one character; each piece is encoded alone and the sizes
        // summed. With a UTF-8 file name encoding and 3 bytes, "aéé" gives "aé".
        const qsizetype step = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const qsizetype size = QFile::encodeName(text.mid(i, step)).size();
        if (used + size > bytes)
            break;
        used += size;
        i += step;
    }
    return text.left(i);
}

// Exactly one of the two is set.
struct Reserved {
    QString path;    // the hidden file made
    QString failure; // or why none could be made
};

// Makes the hidden file an export is written to before it is renamed over `destination`:
// ".<stem>.XXXXXX.part" in the destination's folder, the stem cut so the name fits the folder's
// limit. It gets the mode a new file gets under the umask.
Reserved reserveBeside(const QFileInfo &destination) {
    const QString folder = destination.absolutePath();
    const qsizetype limit = nameLimit(folder);
    // The destination's own name must fit the limit, or the final rename could not make it.
    if (QFile::encodeName(destination.fileName()).size() > limit)
        return {{},
                QStringLiteral("The name “%1” is too long. Choose a shorter name.")
                    .arg(destination.fileName())};
    // 13 bytes for the leading dot, the dot before the tag, six tag letters and ".part"; with a
    // 255-byte limit the stem keeps at most 242 bytes.
    const qsizetype fixed = QByteArrayLiteral("..XXXXXX.part").size();
    const QString stem = cutToBytes(destination.completeBaseName(), limit - fixed);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString tag;
        for (int k = 0; k < 6; ++k)
            tag.append(QLatin1Char(letters[QRandomGenerator::global()->bounded(62)]));
        const QString path = QDir(folder).filePath(QStringLiteral(".%1.%2.part").arg(stem, tag));
        // O_EXCL fails on a name already there, so the reserved file is always a new one; a taken
        // name tries another tag, and any other error is reported at once. The 0666 is reduced by
        // the umask.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only the name is reserved here: the writer opens the file by its path later.
        if (fd >= 0) {
            ::close(fd);
            return {path, {}};
        }
        if (errno != EEXIST)
            return {{}, couldNotWrite(folder, errno)};
    }
    // A hundred taken names in a row are reported as EEXIST.
    return {{}, couldNotWrite(folder, EEXIST)};
}

// Renames `from` to `to`, or to "<stem> 2.<ext>", "<stem> 3.<ext>"… while something is there,
// never replacing it (another tab or program may have taken the name meanwhile). The path taken,
// or none with errno set.
std::optional<QString> renameBeside(const QString &from, const QString &to) {
    const QFileInfo info(to);
    // "clip.mp4" tries "clip.mp4", then "clip 2.mp4", "clip 3.mp4" and so on; a name without a
    // suffix gets none.
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    const QByteArray source = QFile::encodeName(from);
    for (int n = 1; n <= 9999; ++n) {
        const QString path = n == 1 ? to
                                    : QDir(info.absolutePath())
                                          .filePath(QStringLiteral("%1 %2%3")
                                                        .arg(info.completeBaseName())
                                                        .arg(n)
                                                        .arg(suffix));
        const QByteArray target = QFile::encodeName(path);
        // RENAME_NOREPLACE makes the rename fail with EEXIST when the target exists, instead of
        // replacing it.
        int result = ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(),
                                 RENAME_NOREPLACE);
        // A file system without the flag: a hard link fails the same way on a taken name.
        if (result != 0 && errno == EINVAL &&
            (result = ::link(source.constData(), target.constData())) == 0)
            ::unlink(source.constData());
        // After a link the old name is removed, leaving the file under the new one alone; a link
        // onto a taken name also fails with EEXIST, so the loop goes on.
        if (result == 0)
            return path;
        // Any other error ends the search, leaving errno for the caller's message.
        if (errno != EEXIST)
            return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

} // namespace

const QString ExportJob::renderingSetupFailed = QStringLiteral("Couldn't set up video rendering.");
const QString ExportJob::resolutionRefused =
    QStringLiteral("This resolution isn't supported by the encoder.");
const QString ExportJob::nothingToExport = QStringLiteral("Nothing to export.");
const QString ExportJob::failedUnexpectedly = QStringLiteral("Export failed unexpectedly.");
const QString ExportJob::stalled =
    QStringLiteral("Export stalled — the video encoder stopped responding. Try exporting at a "
                   "lower resolution or shorter segment.");

// The state a run's threads share through shared_ptr; the last holder destroys it. The fields
// above the lock are set by make and run before any thread starts.
struct ExportJob::Run {
    std::shared_ptr<const BuiltTimeline> built;
    QString destination;
    QString temporary;
    bool noReplace = false;
    double duration = 0;
    bool hdr = false;
    std::unique_ptr<AvMediaWriter> writer;
    std::unique_ptr<CompositionFrameSource> frames;
    std::unique_ptr<CompositionAudioReader> sound;
    bool processing = false;
    float gain = 1;
    std::optional<PeakLimiter> limiter;

    Progress progress;
    Completion completion;
    // Read and written only on the thread that owns the job.
    bool started = false; // main thread
    std::atomic<bool> cancelled{false};
    // Tells the pumps to leave their loops; set on a stop, a cancel or a pump failure, and checked
    // by the finish thread before it finishes the writer.
    std::atomic<bool> stopping{false};

    std::mutex lock; // everything below
    std::condition_variable wake;
    // When a frame or samples were last written, or the finish began; the watchdog measures stalls
    // from it.
    double lastProgress = 0;
    bool finished = false;
    // Set with finishStarted when the finish thread starts; from then on the watchdog no longer
    // acts on a cancel.
    bool finishing = false;
    bool finishStarted = false;
    int pumpsRunning = 0;
    std::optional<QString> pumpFailure;
    double videoTime = 0;
    // True until run starts a video pump, so the audio pump never waits on pictures that will not
    // come.
    bool videoDone = true;

    // runsAlive lets tests see that every Run is released.
    Run() { ++runsAlive; }
    ~Run() {
        hook(-2);
        --runsAlive;
    }

    void touch() {
        std::lock_guard l(lock);
        lastProgress = now();
    }

    void stopSources() {
        // stopping is set before the sources are cancelled, so a pump whose read then fails finds
        // it set and pumpEnded does not record that failure; the notify wakes the audio pump from
        // its wait.
        stopping = true;
        if (frames)
            frames->cancel();
        if (sound)
            sound->cancelReading();
        wake.notify_all();
    }

    // The one way a run ends: the first caller wins.
    void complete(Outcome outcome) {
        {
            // Only the first caller passes; later calls return without touching the file or
            // calling back.
            std::lock_guard l(lock);
            if (finished)
                return;
            finished = true;
        }
        stopSources();
        // Any ending but done removes the hidden file; the callback runs on the calling thread,
        // the watchdog's or the finish thread's.
        if (outcome.kind != Outcome::Kind::done)
            QFile::remove(temporary);
        if (completion)
            completion(std::move(outcome));
    }

    void pumpEnded(const std::optional<QString> &failure) {
        std::lock_guard l(lock);
        // Only the first failure is kept, and none once the run is stopping; after a failure
        // stopping is set so the other pump leaves too.
        if (failure && !pumpFailure && !stopping)
            pumpFailure = failure;
        // The watchdog starts the finish when this count reaches zero with no failure recorded.
        --pumpsRunning;
        wake.notify_all();
        if (failure)
            stopping = true;
    }

    void pumpVideo(int pair) {
        std::optional<QString> failure;
        double reported = -1;
        // At least 0.001 so a zero duration does not divide by zero.
        const double divisor = std::max(duration, 0.001);
        while (!stopping) {
            hook(pair);
            // Checked again after the hook, so a hook that stops the run prevents the next frame.
            if (stopping)
                break;
            std::optional<CompositionFrameSource::Frame> frame = frames->next();
            if (!frame) {
                // An empty frame ends the pump; only the failed status makes it a failure,
                // anything else is the end of the timeline.
                if (frames->status() == CompositionFrameSource::Status::failed)
                    failure = frames->errorString().isEmpty()
                                  ? failedUnexpectedly
                                  : QStringLiteral("Couldn't read the timeline: %1")
                                        .arg(frames->errorString());
                break;
            }
            const double fraction = frame->time.seconds() / divisor;
            // Progress goes out on this thread in steps of at least 0.5%, capped at 1; for a
            // 10-second movie that is about every 0.05 seconds of picture.
            if (progress && fraction - reported >= 0.005) {
                reported = fraction;
                progress(std::min(fraction, 1.0));
            }
            if (!writer->appendVideo(frame->image)) {
                failure = writer->errorString();
                break;
            }
            const double shown = frame->time.seconds();
            // Each written frame resets the stall clock and moves videoTime, waking the audio pump
            // if it waits for the picture to catch up.
            std::lock_guard l(lock);
            lastProgress = now();
            videoTime = shown;
            wake.notify_all();
        }
        {
            std::lock_guard l(lock);
            // Lets the audio pump run to its end without waiting on the picture.
            videoDone = true;
        }
        pumpEnded(stopping && !failure ? std::nullopt : failure);
    }

    bool writeSamples(const float *samples, qsizetype count) {
        // count is interleaved stereo floats, so frames are count / 2; fewer than 2 floats write
        // nothing and count as success.
        return count < 2 || writer->appendAudio(samples, count / 2);
    }

    void pumpAudio(int pair) {
        std::optional<QString> failure;
        double reported = -1;
        const double divisor = std::max(duration, 0.001);
        // The limiter's delay in frames, trimmed from the start of its output and made up at the
        // end from its flushed tail.
        const qint64 latency = limiter ? limiter->latency() : 0;
        qint64 limitedFrames = 0;
        qint64 emittedFrames = 0;
        bool completed = false;
        while (!stopping) {
            {
                std::unique_lock l(lock);
                // Waits while the emitted sound is more than audioLead seconds past the last
                // written picture: with videoTime 3.0 and 4.2 seconds emitted it waits until the
                // picture passes 3.2 seconds.
                wake.wait(l, [&] {
                    return stopping || videoDone ||
                           double(emittedFrames) / AvMediaWriter::sampleRate <=
                               videoTime + audioLead;
                });
            }
            hook(pair);
            if (stopping)
                break;
            std::optional<AudioBuffer> buffer = sound->copyNextSampleBuffer();
            if (!buffer) {
                // An empty buffer ends the pump: normally when the reader has completed, as a
                // failure otherwise unless the run is stopping.
                if (sound->status() == CompositionAudioReader::Status::completed)
                    completed = true;
                else if (!stopping)
                    failure = QStringLiteral("Couldn't read the timeline's sound.");
                break;
            }
            // Only stereo buffers with at least one frame are written; others are dropped.
            if (buffer->channels != 2 || buffer->samples.size() < 2)
                continue;
            // Pair 0 is the video pump when there is one, so the audio pump reports progress only
            // for a sound-only export.
            if (pair == 0 && progress) {
                const double fraction = buffer->presentationTime.seconds() / divisor;
                if (fraction - reported >= 0.005) {
                    reported = fraction;
                    progress(std::min(fraction, 1.0));
                }
            }
            QList<float> &samples = buffer->samples;
            qsizetype from = 0;
            // Gain comes before the limiter. With a latency of 64 frames and a first buffer of
            // 1024, 64 frames are skipped and 960 written; a first buffer of 32 is skipped whole
            // and 32 more are skipped from the next.
            if (processing) {
                if (gain != 1.0f)
                    for (float &v : samples)
                        v *= gain;
                if (limiter)
                    limiter->process(samples);
                // The limiter's first `latency` frames are its delay line's silence.
                const qint64 skip = std::max<qint64>(latency - limitedFrames, 0);
                limitedFrames += samples.size() / 2;
                from = std::min<qsizetype>(2 * skip, samples.size());
            }
            if (!writeSamples(samples.constData() + from, samples.size() - from)) {
                failure = writer->errorString();
                break;
            }
            // Counts frames actually written, for the wait above and for the tail owed at the end.
            emittedFrames += (samples.size() - from) / 2;
            touch();
        }
        // Only on a normal end: the flush returns what is still in the delay line, and its last 2
        // × (frames in − frames out) floats are written so the file holds as many frames as the
        // limiter took in; 10000 in and 9936 out owe 128 floats.
        if (completed && processing && limiter && limitedFrames > 0) {
            const QList<float> tail = limiter->flush();
            const qsizetype owed = 2 * std::max<qint64>(limitedFrames - emittedFrames, 0);
            const qsizetype k = std::min(owed, tail.size());
            if (k > 0 && !writeSamples(tail.constData() + tail.size() - k, k))
                failure = writer->errorString();
        }
        pumpEnded(stopping && !failure ? std::nullopt : failure);
    }

    void finish(const std::shared_ptr<Run> &self) {
        // writer->finish runs on a thread of its own, which holds the Run until it returns.
        std::thread([self] {
            hook(-1);
            // When the run is already stopping the writer is left unfinished; complete returns at
            // once if the run has already ended.
            const bool ok = !self->stopping && self->writer->finish();
            if (!ok) {
                self->complete({Outcome::Kind::failed, self->writer->errorString().isEmpty()
                                                           ? failedUnexpectedly
                                                           : self->writer->errorString()});
                return;
            }
            {
                std::lock_guard l(self->lock);
                // The watchdog may have ended the run as stalled while the writer finished; that
                // ending already removed the hidden file, so this thread just leaves.
                if (self->finished)
                    return;
                self->finished = true;
            }
            // Wakes the watchdog, which finds finished set and returns.
            self->wake.notify_all();
            Outcome outcome;
            // A file that is replaced keeps its mode; a new one has the umask's.
            struct stat old {};
            // Only the permission bits of an existing regular file are copied onto the hidden file
            // before it takes its place.
            if (!self->noReplace &&
                ::stat(QFile::encodeName(self->destination).constData(), &old) == 0 &&
                S_ISREG(old.st_mode))
                ::chmod(QFile::encodeName(self->temporary).constData(), old.st_mode & 07777);
            // With noReplace the file takes the first free numbered name and outcome.path tells
            // which; otherwise a folder at the destination gets its own message before
            // std::rename, which replaces an existing file there.
            if (self->noReplace) {
                if (const auto placed = renameBeside(self->temporary, self->destination))
                    outcome.path = *placed;
                else
                    outcome = {Outcome::Kind::failed,
                               QStringLiteral("Couldn't save “%1”: %2")
                                   .arg(QFileInfo(self->destination).fileName(),
                                        QString::fromLocal8Bit(std::strerror(errno)))};
            } else if (QFileInfo(self->destination).isDir()) {
                outcome = {Outcome::Kind::failed, folderInTheWay(self->destination)};
            } else if (std::rename(QFile::encodeName(self->temporary).constData(),
                                   QFile::encodeName(self->destination).constData()) != 0) {
                outcome = {Outcome::Kind::failed,
                           QStringLiteral("Couldn't save “%1”: %2")
                               .arg(QFileInfo(self->destination).fileName(),
                                    QString::fromLocal8Bit(std::strerror(errno)))};
            }
            // A failed placement leaves no hidden file behind.
            if (outcome.kind != Outcome::Kind::done)
                QFile::remove(self->temporary);
            if (self->completion)
                self->completion(std::move(outcome));
        }).detach();
    }

    // The watchdog: ends the run on a failure, a stall, or a cancel the pumps do not answer,
    // and starts the finish once every pump is done.
    void watch(const std::shared_ptr<Run> &self) {
        // The timing is read once, when the watch starts.
        const Timing t = timing();
        std::optional<double> cancelSeen;
        // The lock is held except while waiting and around stopSources and complete, which cancel
        // sources and take the lock themselves.
        std::unique_lock l(lock);
        for (;;) {
            if (finished)
                return;
            const double at = now();
            if (cancelled && !finishing) {
                // The first sighting stops the sources and starts the grace period; the loop then
                // comes back at once.
                if (!cancelSeen) {
                    cancelSeen = at;
                    l.unlock();
                    stopSources();
                    l.lock();
                    continue;
                }
                // The run counts as cancelled once every pump has ended, or when the grace runs
                // out with a pump still running.
                if (pumpsRunning == 0 || at - *cancelSeen >= t.cancelGrace) {
                    l.unlock();
                    complete({Outcome::Kind::cancelled, {}});
                    return;
                }
            } else if (pumpFailure) {
                const QString message = *pumpFailure;
                l.unlock();
                complete({Outcome::Kind::failed, message});
                return;
            } else if (pumpsRunning == 0 && !finishStarted) {
                finishStarted = true;
                finishing = true;
                lastProgress = at;
                finish(self);
            } else if (at - lastProgress >= t.stall) {
                l.unlock();
                complete({Outcome::Kind::failed, stalled});
                return;
            }
            double wait = t.tick;
            // After a cancel the wait ends no later than the grace deadline, and never lasts under
            // a millisecond.
            if (cancelSeen)
                wait = std::min(wait, std::max(*cancelSeen + t.cancelGrace - at, 0.001));
            wake.wait_for(l, std::chrono::duration<double>(wait));
        }
    }
};

// Runs the same name checks as make, then reserves and removes a hidden file, so a folder that
// cannot be written or a name that is too long is reported before any export is set up.
std::optional<QString> ExportJob::checkDestination(const QString &path) {
    const QFileInfo destination(path);
    if (destination.isDir())
        return folderInTheWay(path);
    if (destination.fileName().isEmpty())
        return QStringLiteral("Choose a name for the export.");
    const Reserved reserved = reserveBeside(destination);
    if (reserved.path.isEmpty())
        return reserved.failure;
    QFile::remove(reserved.path);
    return std::nullopt;
}

std::variant<std::unique_ptr<ExportJob>, QString> ExportJob::make(const Inputs &in) {
    if (!in.built)
        return nothingToExport;
    const QFileInfo destination(in.path);
    if (destination.isDir())
        return folderInTheWay(in.path);
    if (destination.fileName().isEmpty())
        return QStringLiteral("Choose a name for the export.");
    const bool wav = in.settings.format == ExportSettings::Format::wav;
    auto run = std::make_shared<Run>();
    run->built = in.built;
    run->destination = destination.absoluteFilePath();
    run->noReplace = in.noReplace;
    run->duration = in.built->duration;
    // Shares ownership with built, so the composition lives as long as anything holds this
    // pointer.
    const std::shared_ptr<const Composition> composition(in.built, &in.built->composition);

    AvMediaWriter::Settings writing;
    writing.container = wav ? AvMediaWriter::Container::wav : AvMediaWriter::Container::mp4;
    if (!wav) {
        const VideoComposition &video = in.built->videoComposition;
        run->hdr = video.colorTransferFunction == ColorTag::hlg;
        run->frames = std::make_unique<CompositionFrameSource>(
            composition, std::shared_ptr<const VideoComposition>(in.built, &video),
            in.built->duration);
        // A source that failed or has no frames to give cannot make a movie.
        if (run->frames->status() == CompositionFrameSource::Status::failed ||
            run->frames->frameCount() == 0)
            return renderingSetupFailed;
        AvMediaWriter::Video v;
        v.codec = in.settings.codec == ExportSettings::Codec::hevc
                      ? AvMediaWriter::VideoCodec::hevc
                      : AvMediaWriter::VideoCodec::h264;
        v.width = int(in.width);
        v.height = int(in.height);
        v.frameDuration = video.frameDuration;
        v.bitRate = in.settings.videoBitRate(in.width, in.height, in.fps);
        // Two seconds of frames, at least 1: 29.97 fps gives 60, and 0 fps gives 1.
        v.keyFrameInterval = int(std::max<long>(std::lround(2 * in.fps), 1));
        v.hdr = run->hdr;
        writing.video = v;
    }
    if (in.built->hasAudio) {
        // Processing is needed for a boost above 1, any gain or a ceiling. The gain multiplies the
        // boost by 10^(dB/20): a boost of 1 with 6 dB gives about 1.995.
        run->processing = in.built->audioBoost > 1.0001f || in.gainDB != 0 || in.ceilingDB;
        run->gain = in.built->audioBoost * float(std::pow(10.0, in.gainDB / 20));
        if (in.ceilingDB)
            run->limiter.emplace(*in.ceilingDB);
        QList<qint32> ids;
        double soundEnd = 0;
        // soundEnd is where the longest audio track ends.
        for (const CompositionTrack *track : in.built->composition.tracks(MediaType::audio)) {
            ids.append(track->trackID);
            soundEnd = std::max(soundEnd, track->duration().seconds());
        }
        auto sound = std::make_unique<CompositionAudioReader>(composition, ids, in.built->audioMix,
                                                              AvMediaWriter::sampleRate);
        sound->setAudioTimePitchAlgorithm(TimePitchAlgorithm::spectral);
        // A sound file ends with its last sound: a title or solid after it adds no silence. A
        // movie's sound runs as long as its picture.
        const double soundLength =
            wav && soundEnd > 0 ? std::min(soundEnd, in.built->duration) : in.built->duration;
        // A WAV of a 12-second timeline whose sound ends at 9 seconds is 9 seconds long, and
        // progress is measured against that; the movie stays 12.
        if (wav)
            run->duration = soundLength;
        // When fromSeconds gives no time, no range is set on the reader.
        if (const auto length = MediaTime::fromSeconds(soundLength, 48000))
            sound->setTimeRange(MediaRange{MediaTime(0, 48000), *length});
        // A mix that cannot be read leaves the movie without sound, as a refused output would.
        if (!ids.isEmpty() && sound->startReading()) {
            run->sound = std::move(sound);
            AvMediaWriter::Audio a;
            a.bitRate = in.settings.audioBitRate();
            writing.audio = a;
        }
    }
    // With no readable sound, a WAV has nothing to write.
    if (!writing.video && !writing.audio)
        return nothingToExport;

    // Written beside the destination under a hidden name, renamed over it at the end.
    const Reserved reserved = reserveBeside(destination);
    if (reserved.path.isEmpty())
        return reserved.failure;
    run->temporary = reserved.path;

    run->writer = std::make_unique<AvMediaWriter>();
    // An encoder's refusal gets its own message; the writer is destroyed before its file is
    // removed.
    if (!run->writer->open(run->temporary, writing)) {
        const QString message =
            run->writer->encoderRefused() ? resolutionRefused : run->writer->errorString();
        run->writer.reset();
        QFile::remove(run->temporary);
        return message;
    }
    std::unique_ptr<ExportJob> job(new ExportJob);
    job->m_run = std::move(run);
    return job;
}

// A started run is cancelled and left to its watchdog to end and clean up; a run never started has
// no threads, so its writer is closed and its hidden file removed on the detached thread.
ExportJob::~ExportJob() {
    if (!m_run)
        return;
    if (m_run->started)
        cancel();
    // Closing the frame source and the encoder can take a good part of a second: the run is let
    // go on a thread of its own, and its pumps, when still running, drop it last.
    std::thread([run = std::move(m_run)]() mutable {
        if (!run->started) {
            run->writer.reset();
            QFile::remove(run->temporary);
        }
        run.reset();
    }).detach();
}

void ExportJob::run(Progress progress, Completion completion) {
    // The job may be destroyed while the run goes on: each thread holds its own reference.
    const std::shared_ptr<Run> run = m_run;
    // Only the first call starts anything.
    if (run->started)
        return;
    run->started = true;
    run->progress = std::move(progress);
    run->completion = std::move(completion);
    {
        std::lock_guard l(run->lock);
        run->lastProgress = now();
        // The count and videoDone are set before any thread starts, so the watchdog cannot see
        // zero pumps early and the audio pump waits on the picture only when there is one.
        run->pumpsRunning = (run->frames ? 1 : 0) + (run->sound ? 1 : 0);
        run->videoDone = !run->frames;
    }
    int pair = 0;
    // The video pump takes pair 0 and the audio pump the next number, which the hook and the
    // progress rule use.
    if (run->frames)
        std::thread([run, i = pair++] { run->pumpVideo(i); }).detach();
    if (run->sound)
        std::thread([run, i = pair++] { run->pumpAudio(i); }).detach();
    // Progress and completion are called from these threads, not the caller's.
    std::thread([run] { run->watch(run); }).detach();
}

void ExportJob::cancel() {
    // The flag is set before the notify, which takes the lock, so the watchdog either finds it at
    // its next check or is woken from its wait.
    m_run->cancelled = true;
    std::lock_guard l(m_run->lock);
    m_run->wake.notify_all();
}

bool ExportJob::isHDR() const { return m_run->hdr; }
bool ExportJob::hasVideo() const { return m_run->frames != nullptr; }
bool ExportJob::hasAudio() const { return m_run->sound != nullptr; }
bool ExportJob::processesAudio() const { return m_run->processing; }
QString ExportJob::temporaryPath() const { return m_run->temporary; }

// Each watchdog reads this once when it starts, so a change reaches runs whose watch has not yet
// begun.
void ExportJob::setTimingForTesting(const Timing &t) {
    std::lock_guard lock(testLock);
    testTiming = t;
}

int ExportJob::runsAliveForTesting() { return runsAlive.load(); }

void ExportJob::setPumpHookForTesting(std::function<void(int)> h) {
    std::lock_guard lock(testLock);
    testHook = std::move(h);
}
