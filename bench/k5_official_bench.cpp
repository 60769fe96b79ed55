// The official route's heavy local steps: the upload body of a 50,000,000-byte reference
// (mapped, digested in one pass, assembled), the media check of the largest material set
// a request may carry (nine 30 MB stills, three 50 MB videos, three 15 MB sounds), all started
// together as the pane does, with the longest stall of the main thread meanwhile, and the
// archive of that set into an intent's folder as a paid submission makes it. Beside them, the
// polling pass's selection over official jobs that wait or are paused: none is offered.
#include "BenchMedia.h"
#include "BenchSupport.h"

#include "../tests/k5/K5Wait.h"

#include "k5/jobs/K5Ledger.h"
#include "k5/official/K5OfficialQuote.h"
#include "k5/official/K5OfficialRequest.h"
#include "k5/official/K5OfficialSteps.h"
#include "k5/official/K5OfficialTransport.h"
#include "k5/official/K5PromptReview.h"
#include "model/SavedDocument.h"
#include "platform/AppPaths.h"
#include "platform/Sha256.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using namespace Qt::StringLiterals;

QCoreApplication &officialBenchApplication() {
    static int argc = 1;
    static char name[] = "lumo_k5_official_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

QTemporaryDir &officialBenchFolder() {
    static QTemporaryDir dir;
    return dir;
}

// A real file made by ffmpeg, grown with zero bytes to `size` when that is not 0.
QString officialBenchFile(const QString &name, const QStringList &ffmpeg, qint64 size) {
    const QString path = officialBenchFolder().filePath(name);
    if (QFile::exists(path))
        return path;
    if (!runFfmpeg(ffmpeg, path))
        return {};
    if (size == 0)
        return path;
    // Written out, not a sparse hole: the page cache then holds real pages, as for a user's file.
    QFile file(path);
    if (!file.open(QIODevice::Append) || file.size() > size)
        return {};
    const QByteArray zeros(1048576, '\0');
    while (file.size() < size)
        if (file.write(zeros.constData(), std::min<qint64>(zeros.size(), size - file.size())) <= 0)
            return {};
    return path;
}

struct OfficialMaterial {
    QString path;
    K5OfficialRole role;
};

std::vector<OfficialMaterial> officialMaterials() {
    // Files near each role's limit that pack real content (noise keeps the encoders from
    // shrinking them): a 4000x3000 noise PNG (about 29 MB), 10 s of noisy 720p H.264 capped at
    // 38 Mbit/s with AAC (44-48 MB), 12.5 s of 96 kHz three-channel 32-bit PCM (14.4 MB). The
    // encoder's size follows its thread count: at 41 Mbit/s two cores made 50.9 MB, over the
    // 50 MB limit, and the check refused it.
    const QString still =
        officialBenchFile(u"still.png"_s,
                          {u"-f"_s, u"lavfi"_s, u"-i"_s,
                           u"nullsrc=s=4000x3000,geq=random(1)*255:random(2)*255:random(3)*255"_s,
                           u"-frames:v"_s, u"1"_s, u"-pix_fmt"_s, u"rgb24"_s},
                          0);
    const QString video = officialBenchFile(
        u"video.mp4"_s, {u"-f"_s,        u"lavfi"_s,
                         u"-i"_s,        u"testsrc2=size=1280x720:rate=30,noise=alls=40:allf=t+u"_s,
                         u"-f"_s,        u"lavfi"_s,
                         u"-i"_s,        u"sine=frequency=440"_s,
                         u"-t"_s,        u"10"_s,
                         u"-pix_fmt"_s,  u"yuv420p"_s,
                         u"-c:v"_s,      u"libx264"_s,
                         u"-preset"_s,   u"ultrafast"_s,
                         u"-b:v"_s,      u"38M"_s,
                         u"-maxrate"_s,  u"38M"_s,
                         u"-bufsize"_s,  u"8M"_s,
                         u"-c:a"_s,      u"aac"_s,
                         u"-movflags"_s, u"+faststart"_s},
        0);
    const QString sound =
        officialBenchFile(u"sound.wav"_s,
                          {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=330:duration=12.5"_s,
                           u"-ar"_s, u"96000"_s, u"-ac"_s, u"3"_s, u"-c:a"_s, u"pcm_s32le"_s},
                          0);
    std::vector<OfficialMaterial> set;
    if (still.isEmpty() || video.isEmpty() || sound.isEmpty())
        return set;
    // Separate files, as a user would choose them: no reader shares another's cache.
    const auto copies = [&](const QString &from, const QString &stem, int count,
                            K5OfficialRole role) {
        for (int i = 0; i < count; ++i) {
            const QString path = officialBenchFolder().filePath(stem.arg(i));
            if (!QFile::exists(path))
                QFile::copy(from, path);
            set.push_back({path, role});
        }
    };
    copies(still, u"still-%1.png"_s, 9, K5OfficialRole::image);
    copies(video, u"video-%1.mp4"_s, 3, K5OfficialRole::video);
    copies(sound, u"sound-%1.wav"_s, 3, K5OfficialRole::audio);
    return set;
}

double officialThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

QCoro::Task<int> officialInspectAll(std::vector<OfficialMaterial> set) {
    std::vector<QCoro::Task<K5OfficialResult<K5OfficialInput>>> running;
    for (const OfficialMaterial &material : set)
        running.push_back(
            K5OfficialInput::inspect(QUrl::fromLocalFile(material.path), material.role));
    int passed = 0;
    for (auto &task : running) {
        K5OfficialResult<K5OfficialInput> input = co_await std::move(task);
        passed += input.ok() ? 1 : 0;
    }
    co_return passed;
}

void BM_UploadBody(benchmark::State &state) {
    officialBenchApplication();
    const QString video =
        officialBenchFile(u"upload.mp4"_s,
                          {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=640x360:rate=30"_s,
                           u"-t"_s, u"3"_s, u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s},
                          50000000);
    if (video.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the reference");
        return;
    }
    QFile file(video);
    file.open(QIODevice::ReadOnly);
    const K5OfficialInput input{K5OfficialRole::video, QUrl::fromLocalFile(video),
                                Sha256::hex(file.readAll()), 3};
    file.close();
    std::vector<double> ms;
    qint64 bytes = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const K5OfficialResult<QByteArray> body =
            K5OfficialTransport::multipartBody(video, input, K5OfficialTransport::newBoundary());
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!body) {
            state.SkipWithError(body.message().toUtf8().constData());
            return;
        }
        bytes = body.value().size();
    }
    state.counters["body_ms"] = BenchSupport::percentile(ms, 50);
    state.counters["body_ms_max"] = *std::max_element(ms.begin(), ms.end());
    state.counters["body_bytes"] = double(bytes);
    state.counters["load"] = BenchSupport::loadAverage();
}
BENCHMARK(BM_UploadBody)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Inspect(benchmark::State &state) {
    officialBenchApplication();
    const std::vector<OfficialMaterial> set = officialMaterials();
    if (set.size() != 15) {
        state.SkipWithError("ffmpeg could not make the material set");
        return;
    }
    std::vector<double> wall, stretches, gaps;
    double longestCPU = 0;
    int passed = 0;
    for (auto _ : state) {
        // Each stretch of main-thread work, from waking to blocking again, in wall time and in
        // this thread's processor time (which load from other programs doesn't stretch); and
        // the longest gap between two 1 ms ticks, which includes waiting for a core.
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        QElapsedTimer awakeSince;
        double awakeCPU = 0;
        double longest = 0, longestTick = 0;
        const auto woke = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] {
            awakeSince.start();
            awakeCPU = officialThreadSeconds();
        });
        const auto blocks =
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
                if (!awakeSince.isValid())
                    return;
                longest = std::max(longest, double(awakeSince.nsecsElapsed()) / 1e6);
                longestCPU = std::max(longestCPU, (officialThreadSeconds() - awakeCPU) * 1e3);
            });
        QElapsedTimer sinceTick;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longestTick = std::max(longestTick, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        QElapsedTimer timer;
        timer.start();
        sinceTick.start();
        tick.start();
        // The first stretch is starting the checks, until the loop first blocks.
        awakeSince.start();
        awakeCPU = officialThreadSeconds();
        passed = k5Wait(officialInspectAll(set));
        tick.stop();
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        QObject::disconnect(woke);
        QObject::disconnect(blocks);
        stretches.push_back(longest);
        gaps.push_back(longestTick);
    }
    if (passed != 15) {
        state.SkipWithError("a material was refused");
        return;
    }
    state.counters["wall_ms"] = BenchSupport::percentile(wall, 50);
    state.counters["wall_ms_max"] = *std::max_element(wall.begin(), wall.end());
    state.counters["main_max_ms"] = *std::max_element(stretches.begin(), stretches.end());
    state.counters["main_max_ms_p50"] = BenchSupport::percentile(stretches, 50);
    state.counters["main_max_cpu_ms"] = longestCPU;
    state.counters["tick_gap_max_ms"] = *std::max_element(gaps.begin(), gaps.end());
    state.counters["load"] = BenchSupport::loadAverage();
}
BENCHMARK(BM_Inspect)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Archive(benchmark::State &state) {
    officialBenchApplication();
    const std::vector<OfficialMaterial> set = officialMaterials();
    if (set.size() != 15) {
        state.SkipWithError("ffmpeg could not make the material set");
        return;
    }
    QTemporaryDir root;
    AppPaths::setRootForTesting(root.path());
    K5OfficialRequest request;
    request.mode = K5OfficialMode::references;
    qint64 bytes = 0;
    for (const OfficialMaterial &material : set) {
        QFile file(material.path);
        file.open(QIODevice::ReadOnly);
        const QByteArray content = file.readAll();
        bytes += content.size();
        request.inputs.append(
            {material.role, QUrl::fromLocalFile(material.path), Sha256::hex(content), 5});
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const QUuid intent = QUuid::createUuid();
        QDir().mkpath(K5Ledger::intentDirectory(intent));
        QElapsedTimer timer;
        timer.start();
        const K5OfficialResult<K5Done> archived =
            k5Wait(K5OfficialTransport::archiveInputs(request, intent));
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        QDir(K5Ledger::intentDirectory(intent)).removeRecursively();
        if (!archived) {
            state.SkipWithError(archived.message().toUtf8().constData());
            break;
        }
    }
    AppPaths::setRootForTesting({});
    if (ms.empty())
        return;
    state.counters["archive_ms"] = BenchSupport::percentile(ms, 50);
    state.counters["archive_ms_max"] = *std::max_element(ms.begin(), ms.end());
    state.counters["archive_bytes"] = double(bytes);
    state.counters["load"] = BenchSupport::loadAverage();
}
BENCHMARK(BM_Archive)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PollingSelection(benchmark::State &state) {
    // 10,000 accepted official jobs, half waiting for a retry time, half paused.
    const double now = 800000000;
    std::vector<K5Job> jobs(10000);
    for (size_t i = 0; i < jobs.size(); ++i) {
        K5Job &job = jobs[i];
        job.provider = u"minimax"_s;
        job.phase = i % 2 ? u"query_paused"_s : u"queued"_s;
        job.runID = u"task_"_s + QString::number(i);
        K5OfficialQuerySchedule schedule;
        schedule.failures = 3;
        if (i % 2)
            schedule.paused = true;
        else
            schedule.retryAt = now + 60;
        job.officialQuerySchedule = schedule;
    }
    qint64 offered = 0;
    for (auto _ : state)
        for (const K5Job &job : jobs)
            offered += K5OfficialTransport::offeredToPolling(job, now) ? 1 : 0;
    state.counters["offered"] = double(offered);
    state.counters["jobs"] = double(jobs.size());
}
BENCHMARK(BM_PollingSelection)->Unit(benchmark::kMicrosecond);

// One offline prompt check as the tool runs it: the skill pack read, parsed and every file
// hashed, then a 12-shot references prompt with tags, dialogue and timecodes checked.
void BM_PromptCheck(benchmark::State &state) {
    QString shots;
    for (int shot = 1; shot <= 12; ++shot)
        shots += u"[Shot %1] 00:%2.000 <Subject 1> 走近 <Video 1> <d>台词</d>\n"_s.arg(shot).arg(
            shot * 4, 2, 10, QChar(u'0'));
    const QString prompt = u"global_style: 冷色\nsubject_definitions: <Subject 1> <Video 1>\n"
                           u"scene_setting: 海边\ncamera_language: 跟拍\ndetailed_description: "_s +
                           shots + u"audio_design: 海浪"_s;
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const K5Result<K5PromptReview::Report> report =
            K5PromptReview::check(prompt, K5SemanticMode::references, 60);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!report || !report.value().isValid()) {
            state.SkipWithError("the prompt did not pass the check");
            break;
        }
    }
    if (ms.empty())
        return;
    state.counters["check_ms"] = BenchSupport::percentile(ms, 50);
    state.counters["check_ms_max"] = *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_PromptCheck)->Unit(benchmark::kMillisecond)->Iterations(50);

// A quote of a references request with nine stills and three clips for a shot of a document
// with 200 shots: recorded for a fresh intent (locked, encoded, written durably, digested),
// then verified (locked, read, digested, decoded, the document read and matched).
struct QuoteBenchWorld {
    QTemporaryDir root;
    QString wick;
    QUuid project = QUuid::createUuid();
    K5Shot shot;
    K5OfficialRequest request;

    QuoteBenchWorld() {
        AppPaths::setRootForTesting(root.path());
        wick = root.filePath(u"film.wick"_s);
        SavedDocument document;
        document.project.k5ProjectID = project;
        SharedList<K5Shot> shots;
        for (int i = 0; i < 200; ++i) {
            K5Shot one;
            one.id = QUuid::createUuid();
            one.title = u"镜头 %1"_s.arg(i);
            one.prompt = QString(300, u'镜');
            shots.append(one);
        }
        shot = shots[199];
        document.project.k5Shots = shots;
        document.write(wick, SavedDocument::Layout::compact);
        request.region = K5OfficialRegion::china;
        request.mode = K5OfficialMode::references;
        request.resolution = u"768P"_s;
        request.ratio = u"16:9"_s;
        request.duration = 10;
        for (int i = 0; i < 9; ++i)
            request.inputs.append({K5OfficialRole::image,
                                   QUrl::fromLocalFile(u"/media/still-%1.png"_s.arg(i)),
                                   QString(64, u'a'), 0});
        for (int i = 0; i < 3; ++i)
            request.inputs.append({K5OfficialRole::video,
                                   QUrl::fromLocalFile(u"/media/clip-%1.mp4"_s.arg(i)),
                                   QString(64, u'b'), 5});
    }
    ~QuoteBenchWorld() { AppPaths::setRootForTesting({}); }
};

void BM_QuoteRecordAndVerify(benchmark::State &state) {
    QuoteBenchWorld world;
    std::vector<double> recordMs, verifyMs;
    for (auto _ : state) {
        const QUuid intent = QUuid::createUuid();
        QElapsedTimer timer;
        timer.start();
        const K5OfficialResult<K5OfficialQuote> quote = K5OfficialQuote::make(
            intent, world.project, QUrl::fromLocalFile(world.wick), world.shot, world.request);
        const K5OfficialResult<QString> digest =
            quote ? quote.value().record() : K5OfficialResult<QString>(quote.error());
        recordMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!digest) {
            state.SkipWithError(digest.message().toUtf8().constData());
            break;
        }
        timer.restart();
        const K5OfficialResult<K5OfficialQuote> verified = K5OfficialQuote::verify(
            intent, digest.value(), world.project, QUrl::fromLocalFile(world.wick), world.shot.id);
        verifyMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!verified) {
            state.SkipWithError(verified.message().toUtf8().constData());
            break;
        }
    }
    if (recordMs.empty() || verifyMs.empty())
        return;
    state.counters["record_ms"] = BenchSupport::percentile(recordMs, 50);
    state.counters["record_ms_max"] = *std::max_element(recordMs.begin(), recordMs.end());
    state.counters["verify_ms"] = BenchSupport::percentile(verifyMs, 50);
    state.counters["verify_ms_max"] = *std::max_element(verifyMs.begin(), verifyMs.end());
    state.counters["document_bytes"] = double(QFileInfo(world.wick).size());
}
BENCHMARK(BM_QuoteRecordAndVerify)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
