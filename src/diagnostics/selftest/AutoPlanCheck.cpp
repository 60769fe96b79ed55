/*
 * Checks the automatic planner end to end on a synthetic song. It writes a seeded beat track,
 * analyses it and each video asset on the work pool, and asks AutoPlanner for an edit decision.
 * The decision is then measured: the tempo and regularity of the beats found, whether every cut
 * and the whole edit land on beats and bar starts, and whether shots overlap within one asset. It
 * also checks whether the Choreographer's plan plays back as the decision describes. checkAutoPlan
 * passes the analysis, decision and planned project to measureAutoPlan, prints the figures' line
 * and ANDs the result into the run's ok.
 */
#include "diagnostics/selftest/AutoPlanCheck.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/ProbePlanner.h"
#include "diagnostics/selftest/ProbePredicate.h"
#include "diagnostics/selftest/ProbeText.h"
#include "diagnostics/selftest/SelfTestRun.h"
#include "magic/AutoPlanner.h"
#include "magic/Choreographer.h"
#include "magic/LocalBrain.h"
#include "magic/LocalTitle.h"
#include "magic/SeededRandom.h"
#include "media/MediaAnalyzer.h"
#include "platform/WorkPool.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

namespace {

// A bar is four beats.
constexpr double barLength = 4 * beat128;

// The first beat within 0.002 s of `time`; −1 when none.
qsizetype beatAt(const QList<double> &beats, double time) {
    for (qsizetype i = 0; i < beats.size(); ++i)
        if (std::abs(beats[i] - time) < 0.002)
            return i;
    return -1;
}

double shotsLength(const QList<EditDecision::Shot> &shots) {
    double total = 0;
    for (const EditDecision::Shot &s : shots)
        total += s.duration;
    return total;
}

} // namespace

float beatTrackSample(qint64 i, SeededRandom &random) {
    // Time t is split into beat index k and phase p within that beat. Each beat starts a decaying
    // sine kick, louder on every fourth beat.
    const double t = double(i) / beatTrackRate;
    const qint64 k = qint64(t / beat128);
    const double p = t - double(k) * beat128;
    const double kick = std::exp(-30 * p) * std::sin(345.57519189487726 * p);
    const double level = k % 4 == 0 ? 0.9 : 0.6;
    // half is the time past the middle of the beat; before that point the hat is silent.
    const double half = p - beat128 / 2;
    // A fresh draw for each sample of the hat, none elsewhere.
    const double hat = half <= 0 ? 0 : std::exp(-80 * half) * (random.next() * 0.3 - 0.15);
    return float(level * kick + hat);
}

bool writeBeatTrack(const QString &path) {
    // Any older file is removed first, so sf_open writes the track from scratch.
    QFile::remove(path);
    SF_INFO info{};
    info.samplerate = beatTrackRate;
    info.channels = 1;
    // Mono, 32-bit float samples, in a CAF container.
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    // Seeded: the same file every run, so the tempo found is the same every run.
    SeededRandom random(128);
    // The whole track is generated in memory, then written in one call.
    std::vector<float> samples(static_cast<std::size_t>(beatTrackFrames));
    for (qint64 i = 0; i < beatTrackFrames; ++i)
        samples[std::size_t(i)] = beatTrackSample(i, random);
    const sf_count_t written = sf_writef_float(file, samples.data(), beatTrackFrames);
    // Both the close and the full frame count must succeed, so a short write fails even if the
    // file closes cleanly.
    return sf_close(file) == 0 && written == beatTrackFrames;
}

bool beatsSteady(const QList<double> &beats) {
    // Every gap between successive beats must lie within 0.03 s of one beat128 interval. Every
    // beat must also lie within 0.04 s of a multiple of beat128 on the absolute clock.
    for (double gap : differences(beats.mid(1), beats))
        if (std::abs(gap - beat128) >= 0.03)
            return false;
    return std::all_of(beats.begin(), beats.end(), [](double b) {
        // The remainder is measured to the nearer grid line, so being 0.01 s early or 0.01 s late
        // both count as on the grid.
        const double r = std::fmod(b, beat128);
        return std::min(r, beat128 - r) < 0.04;
    });
}

bool cutsOnBeat(const QList<double> &beats, double musicStart,
                const QList<EditDecision::Shot> &shots) {
    // Each running total of shot lengths, offset by where the music starts, must hit a beat. The
    // final total marks the end of the edit.
    bool onBeat = true;
    double sum = 0;
    for (const EditDecision::Shot &shot : shots) {
        sum += shot.duration;
        if (onBeat && beatAt(beats, musicStart + sum) < 0)
            onBeat = false;
    }
    return onBeat;
}

bool editOnBars(const MusicAnalysis &music, double musicStart,
                const QList<EditDecision::Shot> &shots) {
    // A bar phase outside the beat list means there is no bar grid, so the edit cannot be on bars.
    if (music.barPhase < 0 || music.barPhase >= music.beats.size())
        return false;
    const qsizetype m = beatAt(music.beats, musicStart);
    const qsizetype a = beatAt(music.beats, musicStart + shotsLength(shots));
    // The bar-phase beat must lie within 0.04 s of a bar-length multiple, the start beat must open
    // a bar, and the edit must span whole bars. For example, starting at beat 8 and ending at beat
    // 24 spans 16 beats, which is four bars.
    const double r = std::fmod(music.beats[music.barPhase], barLength);
    const double distance = std::min(r, barLength - r);
    return m >= 0 && a >= 0 && distance < 0.04 && music.isBarStart(int(m)) && (a - m) % 4 == 0;
}

bool shotsClash(const QList<EditDecision::Shot> &shots) {
    // Each pair is compared once. Two shots of the same asset clash when their source ranges
    // overlap: 1–3 s and 2.5–4 s clash, while 1–3 s and 3–5 s only touch.
    for (qsizetype j = 0; j < shots.size(); ++j)
        for (qsizetype k = j + 1; k < shots.size(); ++k) {
            const EditDecision::Shot &x = shots[j], &y = shots[k];
            if (x.asset.id == y.asset.id && x.source < y.source + y.duration &&
                y.source < x.source + x.duration)
                return true;
        }
    return false;
}

bool titleRulesHold() {
    // Fixed requests exercise title parsing. A plain cut or an explicit "without" gives no title,
    // a bare request gives an empty title, and a quoted text gives that text. Only requests that
    // ask for one are seen as wanting an end card.
    const auto title = [](const QString &request) { return LocalBrain::requestedTitle(request); };
    const std::optional<QString> added = title(u"add a title"_s);
    const std::optional<QString> summer = title(u"put a title saying \"Summer '26\" on it"_s);
    return !title(u"make a fast cut"_s) && added && added->isEmpty() && summer &&
           summer->startsWith(u"Summer"_s) && !title(u"make it without a title"_s) &&
           LocalTitle::asksForEnd(
               u"make a 18s video using all the media. add title at end \"Novemeber 23\""_s) &&
           LocalTitle::asksForEnd(u"put an end card on it"_s) &&
           !LocalTitle::asksForEnd(u"add a title saying \"Weekend\""_s);
}

bool playsAsPlanned(const EditDecision &decision, const Project &planned, const QUuid &musicAsset) {
    // No plan from the Choreographer counts as not built.
    const std::optional<MagicPlan> plan = Choreographer::plan(planned, decision);
    if (!plan)
        return false;
    const Project result = playedAtEnd(plan->base, *plan);
    if (result.videoTracks.isEmpty())
        return false;
    // Only clips on the first video track are compared with the shots, in start order; the stable
    // sort keeps ties in project order.
    QList<Clip> lane;
    for (const Clip &c : result.clips)
        if (c.trackID == result.videoTracks[0].id)
            lane.append(c);
    std::stable_sort(lane.begin(), lane.end(),
                     [](const Clip &a, const Clip &b) { return a.start < b.start; });
    // The clip count must match the decision, and each clip must abut the one before it as
    // abutsPrevious judges.
    if (lane.size() != decision.shots.size() || !abutsPrevious(lane.mid(1), lane))
        return false;
    // Each clip's look, treated as empty when it has no grade or look, must equal the decision's
    // look.
    for (const Clip &c : lane)
        if ((c.grade && c.grade->look ? *c.grade->look : QString()) != decision.look)
            return false;
    const QList<Clip> all(result.clips.begin(), result.clips.end());
    const QList<Clip> texts = clips(all, ClipKind::text);
    // An empty title means no text clip may exist; otherwise some text clip must carry exactly
    // that title.
    if (decision.title.isEmpty() ? !texts.isEmpty()
                                 : std::none_of(texts.begin(), texts.end(), [&](const Clip &c) {
                                       return c.text.string == decision.title;
                                   }))
        return false;
    // The title rules are checked here as part of built, so a parsing failure shows as
    // built=false.
    if (!titleRulesHold())
        return false;
    // The song asset must also appear among the resulting clips.
    return std::any_of(all.begin(), all.end(),
                       [&](const Clip &c) { return c.assetID == musicAsset; });
}

bool AutoPlanFigures::passed() const {
    // The tempo must be within 1.5 of 128 bpm and there must be more than one shot. Every flag
    // must also hold, with clash false.
    return std::abs(bpm - 128) < 1.5 && steady && onBeat && onBar && inside && !clash && built &&
           shots > 1;
}

QString AutoPlanFigures::line() const {
    const auto flag = ReportText::flag;
    return u"AUTO PLAN "_s + (passed() ? u"OK "_s : u"FAIL "_s) +
           ReportText::format("bpm=%.1f beats=%d", bpm, beats) + u" steady="_s + flag(steady) +
           u" shots="_s + QString::number(shots) + u" onBeat="_s + flag(onBeat) + u" onBar="_s +
           flag(onBar) + u" inside="_s + flag(inside) + u" clash="_s + flag(clash) + u" built="_s +
           flag(built);
}

AutoPlanFigures measureAutoPlan(const MusicAnalysis &music, const EditDecision &decision,
                                const Project &planned, const QUuid &musicAsset) {
    // Without a music placement, the song is taken to start at 0 s.
    const double start = decision.music ? decision.music->source : 0;
    AutoPlanFigures f;
    f.bpm = music.bpm;
    f.beats = int(music.beats.size());
    f.steady = beatsSteady(music.beats);
    f.shots = int(decision.shots.size());
    f.onBeat = cutsOnBeat(music.beats, start, decision.shots);
    f.onBar = editOnBars(music, start, decision.shots);
    f.inside = allShotsInsideAsset(decision.shots);
    f.clash = shotsClash(decision.shots);
    f.built = playsAsPlanned(decision, planned, musicAsset);
    return f;
}

QCoro::Task<> checkAutoPlan(RunState &run) {
    const QString path = QDir(run.outDir).filePath(u"beat128.caf"_s);
    // A failed write shows as a failed analysis below.
    QFuture<bool> writing = QtConcurrent::run(&workPool(), [path] { return writeBeatTrack(path); });
    // Awaited only for ordering, so the analysis never starts before the file is written.
    co_await writing;
    QFuture<std::optional<MusicAnalysis>> hearing =
        QtConcurrent::run(&workPool(), [path] { return MediaAnalyzer::music(path); });
    const std::optional<MusicAnalysis> music = co_await hearing;

    QList<AutoPlanner::Footage> pairs;
    // Each video is analysed in turn, one pool task at a time. An asset whose analysis fails is
    // left out of the footage.
    for (const MediaAsset &asset : run.base.assets) {
        if (asset.kind != MediaKind::video)
            continue;
        const QString file = asset.playbackURL().toLocalFile();
        QFuture<std::optional<ClipAnalysis>> looking = QtConcurrent::run(
            &workPool(), [file] { return MediaAnalyzer::clip(file, MediaKind::video); });
        const std::optional<ClipAnalysis> analysis = co_await looking;
        if (analysis)
            pairs.append({asset, *analysis});
    }

    // The song becomes a 40 s audio asset, added to a copy of the base project with every clip
    // removed. That copy is the project the plan is checked against.
    MediaAsset beat;
    beat.path = path;
    beat.name = u"beat128"_s;
    beat.kind = MediaKind::audio;
    beat.duration = 40.0;
    beat.hasAudio = true;
    Project planned = run.base;
    planned.clips.clear();
    planned.assets.append(beat);

    // A failed music analysis and a missing decision or music placement both print this same line
    // and fail the run.
    const QString noPlan = u"AUTO PLAN FAIL no plan"_s;
    if (!music) {
        writeLineToStandardError(noPlan);
        run.ok = false;
        co_return;
    }
    const std::optional<EditDecision> decision =
        AutoPlanner::plan(pairs, AutoPlanner::Song{beat, *music}, LocalRecipe::empty());
    if (!decision || !decision->music) {
        writeLineToStandardError(noPlan);
        run.ok = false;
        co_return;
    }
    const AutoPlanFigures figures = measureAutoPlan(*music, *decision, planned, beat.id);
    writeLineToStandardError(figures.line());
    run.ok = run.ok && figures.passed();
}

} // namespace SelfTest
