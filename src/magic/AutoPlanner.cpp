/*
 * Plans an automatic edit from analysed clips and an optional song. SampleScorer rates each sample
 * against quantiles of all samples, and SampleWindows slides a time window over a clip's
 * time-ordered samples. bestWindow uses these to pick the best stretch of a Source that avoids the
 * ranges plan() has already recorded in its picked list. plan() picks shots source by source in
 * passes up to a target length, grows and trims them, then fitToMusic lays them on the song's beat
 * grid when the song has beats. bestMoments separately finds one clip's best non-overlapping
 * windows.
 */
#include "magic/AutoPlanner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

double finiteOr(double x, double fallback) { return std::isfinite(x) ? x : fallback; }

// Planner exposures and shot lengths are rounded with halves away from zero.
double roundTenth(double x) { return std::round(x * 10) / 10; }

} // namespace

double SampleScorer::score(const ClipAnalysis::Sample &s) const {
    double total = 0;
    const double sharp = (std::log1p(s.sharpness) - sharpLow) / (sharpHigh - sharpLow);
    if (sharp >= 0) // false for NaN
        total += 0.36 * std::min(sharp, 1.0);
    if (std::isfinite(s.luma))
        total += 0.2 * (1 - std::min(std::abs(s.luma - 0.45) / 0.38, 1.0));
    if (std::isfinite(s.color))
        total += 0.14 * std::min(s.color / colorScale, 1.0);
    if (s.faces > 0)
        total += 0.16;
    if (s.aesthetic && std::isfinite(*s.aesthetic))
        total += (*s.aesthetic + 1) * 0.26 * 0.5;
    else
        total += 0.12;
    if (s.utility.value_or(false))
        total -= 0.35;
    const double m = s.motion / motionScale;
    if (m > 1.1) // false for NaN
        total -= std::min((m - 1.1) * 0.3, 0.3);
    return total;
}

// The weakest sample pulls the window down: mean 0.8 with one sample at 0.2 scores 0.6 + 0.05 =
// 0.65.
double SampleWindows::Window::score() const { return 0.75 * mean + 0.25 * smallest; }

SampleWindows::SampleWindows(const QList<double> &times, const QList<double> &scores,
                             const QList<int> &faces)
    : m_times(times), m_scores(scores), m_faces(faces) {
    m_minQueue.reserve(std::size_t(scores.size()));
    m_maxQueue.reserve(std::size_t(scores.size()));
}

// One-pass sliding window: m_first and m_last only move forward, so calls must come with
// non-decreasing `from` and `to` over ascending times. The window holds samples with from ≤ time ≤
// to. The min queue keeps indices of rising scores, so its head is the smallest. The max queue
// keeps faces non-increasing, so its head has the most faces. Heads advance instead of popping
// from the front.
std::optional<SampleWindows::Window> SampleWindows::at(double from, double to) {
    const qsizetype n = m_times.size();
    // When the face list's length differs from the sample count, no face queue is kept and faces
    // stays 0.
    const bool withFaces = m_faces.size() == n;
    while (m_last < n && m_times[m_last] <= to) {
        const double v = m_scores[m_last];
        while (qsizetype(m_minQueue.size()) > m_minHead && m_scores[m_minQueue.back()] > v)
            m_minQueue.pop_back();
        m_minQueue.push_back(m_last);
        if (withFaces) {
            while (qsizetype(m_maxQueue.size()) > m_maxHead &&
                   m_faces[m_maxQueue.back()] <= m_faces[m_last])
                m_maxQueue.pop_back();
            m_maxQueue.push_back(m_last);
        }
        ++m_last;
    }
    while (m_first < n && m_times[m_first] < from)
        ++m_first;
    while (m_minHead < qsizetype(m_minQueue.size()) && m_minQueue[std::size_t(m_minHead)] < m_first)
        ++m_minHead;
    while (m_maxHead < qsizetype(m_maxQueue.size()) && m_maxQueue[std::size_t(m_maxHead)] < m_first)
        ++m_maxHead;
    // No sample lies inside [from, to].
    if (m_first >= m_last)
        return std::nullopt;
    if (m_first != m_sumFirst || m_last != m_sumLast) {
        // Summed afresh in sample order (only when the samples change), so equal windows tie
        // exactly as a plain search finds them; prefix sums would differ in the last bits.
        m_sum = 0;
        for (qsizetype i = m_first; i < m_last; ++i)
            m_sum += m_scores[i];
        m_sumFirst = m_first;
        m_sumLast = m_last;
    }
    Window w;
    w.first = m_first;
    w.last = m_last;
    w.mean = m_sum / double(m_last - m_first);
    w.smallest = m_scores[m_minQueue[std::size_t(m_minHead)]];
    w.faces = withFaces ? m_faces[m_maxQueue[std::size_t(m_maxHead)]] : 0;
    return w;
}

// After an empty window, skips steps whose window ends before the next unread sample
// m_times[m_last]. It returns the step just before the first one whose end reaches that sample, or
// k + 1 if that is no further. For a sample at 10 with length 2, base 0 and step 0.25, it gives
// ceil(32) − 1 = 31. With no unread sample left it returns the largest qint64, which ends the
// callers' loops. The 9e18 cap keeps the conversion in range.
qint64 SampleWindows::nextUseful(qint64 k, double base, double step, double length) const {
    if (m_last >= m_times.size())
        return std::numeric_limits<qint64>::max();
    const double first = std::ceil((m_times[m_last] - length - base) / step) - 1;
    return first > double(k + 1) ? qint64(std::min(first, 9e18)) : k + 1;
}

namespace AutoPlanner {

// Returns the value at floor(p × (n − 1)) among the finite values in ascending order, with no
// interpolation: p 0.9 over 11 values gives the 10th smallest. A NaN p counts as 0, and no finite
// values give 0. `values` is taken by value, so the caller's list is not reordered.
double quantile(QList<double> values, double p) {
    values.removeIf([](double v) { return !std::isfinite(v); });
    if (values.isEmpty())
        return 0;
    const double q = std::isnan(p) ? 0 : std::clamp(p, 0.0, 1.0);
    const qsizetype n = values.size();
    const qsizetype index = std::min(n - 1, qsizetype(q * double(n - 1)));
    // The value a full sort would put there, in linear time.
    std::nth_element(values.begin(), values.begin() + index, values.end());
    return values[index];
}

SampleScorer scorer(const QList<ClipAnalysis::Sample> &population) {
    QList<double> sharp, motion, color;
    sharp.reserve(population.size());
    motion.reserve(population.size());
    color.reserve(population.size());
    for (const ClipAnalysis::Sample &s : population) {
        sharp.append(std::log1p(s.sharpness));
        motion.append(s.motion);
        color.append(s.color);
    }
    SampleScorer result;
    result.sharpLow = quantile(sharp, 0.1);
    // These floors keep the divisors in score() above zero. sharpHigh stays just above sharpLow
    // even when all sharpness values are equal.
    result.sharpHigh = std::max(quantile(sharp, 0.9), result.sharpLow + 0.000001);
    result.motionScale = std::max(quantile(motion, 0.9), 0.02);
    result.colorScale = std::max(quantile(color, 0.9), 0.05);
    return result;
}

namespace {

// quantile() of a list holding each value `times` times.
double weightedQuantile(std::vector<std::pair<double, qsizetype>> values, double p) {
    // Non-finite values and groups with no positive count add nothing to n.
    std::erase_if(values, [](const std::pair<double, qsizetype> &v) {
        return !std::isfinite(v.first) || v.second <= 0;
    });
    if (values.empty())
        return 0;
    qsizetype n = 0;
    for (const auto &v : values)
        n += v.second;
    const double q = std::isnan(p) ? 0 : std::clamp(p, 0.0, 1.0);
    const qsizetype index = std::min(n - 1, qsizetype(q * double(n - 1)));
    std::sort(values.begin(), values.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    // Running counts stand in for repeated values: {(1, 2), (3, 1)} at p 0.5 gives n 3 and index
    // 1, and the first count 2 already exceeds 1, so the result is 1, as [1, 1, 3] would give.
    qsizetype seen = 0;
    for (const auto &v : values) {
        seen += v.second;
        if (seen > index)
            return v.first;
    }
    return values.back().first;
}

} // namespace

// Like scorer(), but each group's samples count g.times times in the quantiles without being
// copied that often.
SampleScorer weightedScorer(const QList<SampleGroup> &population) {
    std::vector<std::pair<double, qsizetype>> sharp, motion, color;
    for (const SampleGroup &g : population)
        for (const ClipAnalysis::Sample &s : *g.samples) {
            sharp.emplace_back(std::log1p(s.sharpness), g.times);
            motion.emplace_back(s.motion, g.times);
            color.emplace_back(s.color, g.times);
        }
    SampleScorer result;
    result.sharpLow = weightedQuantile(sharp, 0.1);
    result.sharpHigh = std::max(weightedQuantile(sharp, 0.9), result.sharpLow + 0.000001);
    result.motionScale = std::max(weightedQuantile(std::move(motion), 0.9), 0.02);
    result.colorScale = std::max(weightedQuantile(std::move(color), 0.9), 0.05);
    return result;
}

QList<double> lumas(const QList<ClipAnalysis::Sample> &samples) {
    QList<double> result;
    result.reserve(samples.size());
    for (const ClipAnalysis::Sample &s : samples)
        result.append(s.luma);
    return result;
}

// Both ends are inclusive, so a sample exactly at start + length belongs.
QList<ClipAnalysis::Sample> samples(const QList<ClipAnalysis::Sample> &samples, double start,
                                    double length) {
    QList<ClipAnalysis::Sample> result;
    for (const ClipAnalysis::Sample &s : samples)
        if (start <= s.time && s.time <= start + length)
            result.append(s);
    return result;
}

// Falls back to 0.8 s for a missing, zero, negative or non-finite tempo; 120 bpm gives 0.5 s. The
// second check catches a tempo so small that 60 / bpm overflows.
double beatLength(const MusicAnalysis &music) {
    if (!(music.bpm > 0) || !std::isfinite(music.bpm))
        return 0.8;
    const double beat = 60.0 / music.bpm;
    return beat > 0 && std::isfinite(beat) ? beat : 0.8;
}

namespace {

QList<double> sampleTimes(const ClipAnalysis &analysis) {
    QList<double> times;
    times.reserve(analysis.samples.size());
    for (const ClipAnalysis::Sample &s : analysis.samples)
        times.append(s.time);
    return times;
}

QList<double> sampleScores(const ClipAnalysis &analysis, const SampleScorer &scorer) {
    QList<double> scores;
    scores.reserve(analysis.samples.size());
    for (const ClipAnalysis::Sample &s : analysis.samples)
        scores.append(scorer.score(s));
    return scores;
}

// Samples out of time order (never in a stored record) are put in order for the scans.
ClipAnalysis inTimeOrder(ClipAnalysis analysis) {
    // stable_sort keeps samples of equal time in their given order, and the sort is skipped when
    // they are already ordered.
    if (!std::is_sorted(analysis.samples.cbegin(), analysis.samples.cend(),
                        [](const ClipAnalysis::Sample &a, const ClipAnalysis::Sample &b) {
                            return a.time < b.time;
                        }))
        std::stable_sort(analysis.samples.begin(), analysis.samples.end(),
                         [](const ClipAnalysis::Sample &a, const ClipAnalysis::Sample &b) {
                             return a.time < b.time;
                         });
    return analysis;
}

} // namespace

// Returns up to `count` windows of length `len`, starting on a 0.25 s grid, none overlapping
// (touching is allowed), best first. Non-finite durations count as 0.
QList<Moment> bestMoments(const ClipAnalysis &given, qint64 count, const SampleScorer &scorer,
                          double duration, double length) {
    const ClipAnalysis analysis = inTimeOrder(given);
    if (count <= 0 || analysis.samples.isEmpty())
        return {};
    const double span = std::min(finiteOr(duration, 0), finiteOr(analysis.duration, 0));
    double len = std::isfinite(length) ? length : 2.0;
    // `len` defaults to 2 s and is at least 0.25 s but never above the span: duration 1 with
    // length 2 gives 1.
    len = std::min(std::max(len, 0.25), std::max(span, 0.0));
    len = std::min(span, len);

    QList<int> faces;
    faces.reserve(analysis.samples.size());
    for (const ClipAnalysis::Sample &s : analysis.samples)
        faces.append(s.faces);
    SampleWindows windows(sampleTimes(analysis), sampleScores(analysis, scorer), faces);
    const double lastTime = analysis.samples.last().time;

    QList<Moment> candidates;
    for (qint64 k = 0;;) {
        const double d = double(k) * 0.25;
        // The first window is always tried even when it runs past the span. The epsilon lets a
        // window ending at the span pass despite rounding.
        if (k > 0 && d + len > span + 0.000001)
            break;
        if (d > lastTime)
            break; // no later window holds a sample
        if (const auto w = windows.at(d, d + len)) {
            candidates.append({d, d + len, w->score(), w->faces});
            ++k;
        } else {
            // An empty window adds no candidate. nextUseful jumps ahead, and a jump to the largest
            // qint64 ends the loop at the next check.
            k = windows.nextUseful(k, 0, 0.25, len);
        }
    }

    const auto clear = [](const Moment &c, const QList<Moment> &taken) {
        return std::all_of(taken.cbegin(), taken.cend(),
                           [&](const Moment &t) { return c.end <= t.start || c.start >= t.end; });
    };
    QList<Moment> taken;
    if (count <= 8) {
        // Each pick is the best window clear of those taken, the earliest of equal ones:
        // what walking the stably sorted list takes, without sorting it.
        while (taken.size() < count) {
            const Moment *best = nullptr;
            for (const Moment &c : candidates)
                if ((!best || c.score > best->score) && clear(c, taken))
                    best = &c;
            if (!best)
                break;
            taken.append(*best);
        }
        return taken;
    }
    // For more picks, a stable sort by descending score keeps earlier windows first among equals,
    // so walking it gives the same picks as the loop above.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Moment &a, const Moment &b) { return a.score > b.score; });
    for (const Moment &c : candidates) {
        if (taken.size() >= count)
            break;
        if (clear(c, taken))
            taken.append(c);
    }
    return taken;
}

Source makeSource(const MediaAsset &asset, const ClipAnalysis &analysis,
                  const SampleScorer &scorer) {
    Source source;
    source.asset = asset;
    source.analysis = inTimeOrder(analysis);
    source.scores = sampleScores(source.analysis, scorer);
    return source;
}

// For images, returns one window at 0 scored by the first sample, offered only while nothing is
// picked. For video, tries starts at 0.05 + k × 0.25 that stay 0.05 s clear of the span's end and
// keep `gap` from picked ranges, keeping the best score and the earliest on ties. A window holding
// one of the recipe's moments at least mu inside both edges wins over any without one. Length 2
// gives mu 0.3, so a start at 1.05 needs a moment in [1.35, 2.75].
std::optional<Window> bestWindow(const Source &source, const LocalRecipe &recipe, double length,
                                 double gap) {
    if (source.asset.kind == MediaKind::image) {
        if (!source.picked.isEmpty())
            return std::nullopt;
        return Window{0, source.scores.isEmpty() ? 0 : source.scores.first()};
    }
    const double span = std::min(source.analysis.duration, source.asset.duration);
    // The negated test also rejects a NaN span.
    if (!(length + 0.1 <= span))
        return std::nullopt;
    QList<double> moments = recipe.moments.value(source.asset.id);
    std::sort(moments.begin(), moments.end());
    const double mu = std::min(0.3, length / 4);

    SampleWindows windows(sampleTimes(source.analysis), source.scores);
    // With no samples, lastTime is −∞ and the loop ends at once with no window.
    const double lastTime = source.analysis.samples.isEmpty()
                                ? -std::numeric_limits<double>::infinity()
                                : source.analysis.samples.last().time;
    std::optional<Window> best, bestMoment;
    for (qint64 k = 0;; ++k) {
        const double h = 0.05 + double(k) * 0.25;
        if (!(h + length <= span - 0.05) || h > lastTime)
            break;
        const bool allowed =
            std::all_of(source.picked.cbegin(), source.picked.cend(), [&](const auto &r) {
                return h + length + gap <= r.first || r.second + gap <= h;
            });
        // Skipped starts make no at() call; later calls still move forward, so the sliding window
        // stays valid.
        if (!allowed)
            continue;
        const auto w = windows.at(h, h + length);
        if (!w) {
            // Minus one because the loop's ++k follows.
            k = windows.nextUseful(k, 0.05, 0.25, length) - 1;
            continue;
        }
        const double score = w->score();
        if (!best || score > best->score)
            best = Window{h, score};
        // Finds the first moment at or after h + mu; it counts only if it also lies at or before h
        // + length − mu.
        const auto m = std::lower_bound(moments.cbegin(), moments.cend(), h + mu);
        if (m != moments.cend() && *m <= h + length - mu &&
            (!bestMoment || score > bestMoment->score))
            bestMoment = Window{h, score};
    }
    return bestMoment ? bestMoment : best;
}

namespace {

// Candidate long-shot lengths in beats; plan() takes the first one long enough for the pace.
constexpr std::array<int, 4> beatChoices{2, 4, 8, 16};
// Whether the k-th shot is long or short, repeating every six shots.
constexpr std::array<bool, 6> longShortPattern{true, false, false, true, true, false};
// Seconds for free shots, before the pace factor is applied.
constexpr std::array<double, 6> freeShotLengths{2.4, 1.8, 2.1, 2.8, 1.7, 2.2};
// Multipliers on the per-shot length m when a shot count is set.
constexpr std::array<double, 6> shotLengthVariation{1.08, 0.94, 1.0, 1.06, 0.92, 1.0};

// True when the range [start, end] for shot `self` keeps at least 0.1 s from every other shot of
// the same asset.
bool clearOfOthers(const QList<EditDecision::Shot> &shots, qsizetype self, double start,
                   double end) {
    for (qsizetype j = 0; j < shots.size(); ++j) {
        if (j == self || shots[j].asset.id != shots[self].asset.id)
            continue;
        const EditDecision::Shot &o = shots[j];
        if (!(o.source >= end + 0.1 || start >= o.source + o.duration + 0.1))
            return false;
    }
    return true;
}

} // namespace

// Lays the shots on the song's beat grid. On success it sets the decision's shots, music and tempo
// and copies the result into `work`; on false both are left untouched. With subdivision 2 the grid
// gains a midpoint between each pair of beats, so grid units are half beats. In grid units, `bar`
// is four beats and `opening` is eight beats.
bool fitToMusic(EditDecision &decision, BeatCut &work, const Song &song, bool every,
                bool hasSeconds) {
    const MusicAnalysis &music = song.analysis;
    const int sub = work.subdivision;
    QList<double> grid;
    for (qsizetype i = 0; i < music.beats.size(); ++i) {
        grid.append(music.beats[i]);
        if (sub == 2 && i + 1 < music.beats.size())
            grid.append((music.beats[i] + music.beats[i + 1]) / 2);
    }
    QList<float> energy;
    // Each beat's energy is repeated for both halves, so energy[i] belongs to grid unit i.
    for (const float e : music.energy) {
        energy.append(e);
        if (sub == 2)
            energy.append(e);
    }
    const qsizetype p = qsizetype(music.barPhase) * sub;
    const qsizetype bar = 4 * sub;
    const qsizetype opening = 8 * sub;
    const double unit = beatLength(music) / sub;

    BeatCut fitted = work;
    QList<EditDecision::Shot> &shots = fitted.shots;
    QList<int> &beats = fitted.beats;
    const auto sumBeats = [&] {
        qsizetype s = 0;
        for (const int b : beats)
            s += b;
        return s;
    };
    if (!(every && hasSeconds) && !shots.isEmpty()) {
        // Rounds the beat total to whole bars: bar 4 with 10 beats gives pad (4 − 2) % 4 = 2. The
        // last shot first tries to grow by pad units, keeping its start or else starting pad units
        // earlier. A video shot must then stay inside the asset and clear of its other shots;
        // other kinds always fit. Failing that, the last shot loses r = bar − pad units. If it has
        // exactly r units it is removed instead, unless it is the only shot or every mode is on.
        const qsizetype pad = (bar - sumBeats() % bar) % bar;
        if (pad >= 1) {
            const qsizetype last = shots.size() - 1;
            EditDecision::Shot &shot = shots[last];
            const double grown = shot.duration + unit * double(pad);
            std::optional<double> fit;
            for (const double a : {shot.source, shot.source - unit * double(pad)}) {
                if (shot.asset.kind != MediaKind::video ||
                    (a >= 0 && a + grown <= shot.asset.duration - 0.05 &&
                     clearOfOthers(shots, last, a, a + grown))) {
                    fit = a;
                    break;
                }
            }
            if (fit) {
                // Only beats change here; durations are set from the grid further down.
                beats[last] += int(pad);
                shot.source = *fit;
            } else {
                const qsizetype r = bar - pad;
                if (beats[last] > r) {
                    beats[last] -= int(r);
                } else if (beats[last] == r && last > 0 && !every) {
                    shots.removeLast();
                    beats.removeLast();
                }
            }
        }
    }
    // Drops trailing shots until the beats need fewer than grid.size() − 2 units, so that a start
    // at index 0 fits, keeping at least one shot.
    while (sumBeats() + 2 >= grid.size() && shots.size() >= 2) {
        shots.removeLast();
        beats.removeLast();
    }
    const qsizetype total = sumBeats();

    std::optional<qsizetype> start;
    double bestScore = 0;
    // Divides the float sum of energy over [from, to) by `divisor`, taken as at least 1 so an
    // empty range gives 0.
    const auto mean = [&](qsizetype from, qsizetype to, qsizetype divisor) {
        float sum = 0;
        for (qsizetype i = from; i < to; ++i)
            sum += energy[i];
        return double(sum) / double(std::max<qsizetype>(divisor, 1));
    };
    // Tries starts one bar apart from the phase p, while the cut plus one more grid point fits.
    // Each start scores the mean energy over the cut plus half of any rise of the next two bars
    // over the two bars before. A start with fewer than two bars before it compares against the
    // cut's own mean. Ties keep the earliest start.
    for (qsizetype c = p; c + total + 1 < grid.size() && c + total <= energy.size(); c += bar) {
        const double span = mean(c, c + total, total);
        const double before = c >= opening ? mean(c - opening, c, opening) : span;
        const qsizetype openEnd = std::min(c + opening, energy.size());
        const double open = mean(c, openEnd, openEnd - c);
        double score = span + 0.5 * std::max(open - before, 0.0);
        // A start at the first downbeat, when that lies within the first bar, loses 0.05.
        if (c == p && p < bar)
            score -= 0.05;
        if (!start || score > bestScore) {
            start = c;
            bestScore = score;
        }
    }
    if (!start || shots.isEmpty())
        return false;

    qsizetype pos = *start;
    for (qsizetype i = 0; i < shots.size(); ++i) {
        const qsizetype next = pos + beats[i];
        shots[i].duration = grid[next] - grid[pos];
        // Without subdivision, a dissolve falls on each shot after the first that starts a
        // multiple of 16 beats after the start.
        shots[i].dissolve = i >= 1 && sub == 1 && (pos - *start) % 16 == 0;
        pos = next;
    }
    const double source = grid[*start];
    const double end = grid[pos];
    // The music runs on past the last cut by what is left of the song, at most 1.2 s: a 60 s song
    // cut at 59.5 s gets 0.5 s more.
    const double ring = music.duration - end;
    const double extra = ring >= 0 ? std::min(ring, 1.2) : 0;
    decision.music = EditDecision::Music{song.asset, source, (end - source) + extra, extra + 0.6};
    // Tempo comes from the song's own beat, not a halved one.
    decision.bpm = 60.0 / beatLength(music);
    // Once music is laid, each shot with audio gets gainDB −16.
    for (EditDecision::Shot &shot : shots)
        if (shot.asset.hasAudio)
            shot.gainDB = -16;
    work = fitted;
    decision.shots = shots;
    return true;
}

// Returns nullopt when no clip has samples, when the target length is not positive, or when no
// shot was picked.
std::optional<EditDecision> plan(const QList<Footage> &clips, const std::optional<Song> &song,
                                 const LocalRecipe &recipe) {
    QList<Footage> kept;
    QList<ClipAnalysis::Sample> population;
    // Clips without samples are left out entirely, including from the population the scorer is
    // built on.
    for (const Footage &f : clips)
        if (!f.analysis.samples.isEmpty()) {
            kept.append(f);
            population.append(f.analysis.samples);
        }
    if (kept.isEmpty())
        return std::nullopt;
    const SampleScorer sampleScorer = scorer(population);

    QList<Source> sources;
    for (const Footage &f : kept)
        sources.append(makeSource(f.asset, f.analysis, sampleScorer));
    // Sorts sources by creation time; clips without one go after all dated clips and keep their
    // given order.
    std::stable_sort(sources.begin(), sources.end(), [](const Source &a, const Source &b) {
        const auto &x = a.analysis.created;
        const auto &y = b.analysis.created;
        if (x && y)
            return *x < *y;
        return x.has_value() && !y.has_value();
    });

    QList<double> allScores;
    for (const Source &s : sources)
        allScores.append(s.scores);
    // Score thresholds come from all samples: floor is the 30th percentile and lowBar the 12th.
    const double floor = quantile(allScores, 0.3);
    const double lowBar = quantile(allScores, 0.12);

    const bool every = recipe.every;
    std::optional<int> count;
    // In every mode each source must appear, so the count is at least the number of sources.
    if (every)
        count = std::max<int>(int(sources.size()), recipe.shots.value_or(0));
    else if (recipe.shots)
        count = *recipe.shots;
    const double paceFactor = recipe.pace == LocalRecipe::Pace::fast   ? 0.55
                              : recipe.pace == LocalRecipe::Pace::calm ? 1.7
                                                                       : 1.0;
    const bool hasSeconds = recipe.seconds && std::isfinite(*recipe.seconds);
    const double askedSeconds = hasSeconds ? *recipe.seconds : 0;
    const bool withMusic = song.has_value();

    BeatCut work;
    double beat = withMusic ? beatLength(song->analysis) : 0;
    int longCount = 4, shortCount = 2;
    if (withMusic) {
        // Picks the fewest beats per long shot, from 2, 4, 8 and 16, that last at least 1.5 s ×
        // paceFactor. At 120 bpm (0.5 s) and normal pace, 2 beats give 1.0 s and 4 give 2.0 s, so
        // long shots get 4. Short shots get half that when half lasts at least 0.8 s (here 2
        // beats, 1.0 s), else the same count.
        int n = 16;
        for (const int choice : beatChoices)
            if (beat * choice >= 1.5 * paceFactor) {
                n = choice;
                break;
            }
        longCount = n;
        shortCount = beat * (n / 2) >= 0.8 ? n / 2 : n;
    }
    double m = 1.6;
    // With a shot count, each shot aims at m seconds: 10 s over 5 shots gives 2 s. m is at least
    // 0.2 s in every mode and 0.35 s otherwise. With music, every shot then gets floor(m / beat)
    // beats, at least 1. In every mode, a per-shot length under 0.9 beat first halves the beat and
    // switches to subdivision 2.
    if (count && *count > 0) {
        const double perShot = hasSeconds                               ? askedSeconds / *count
                               : recipe.pace == LocalRecipe::Pace::calm ? 2.5
                               : recipe.pace == LocalRecipe::Pace::fast ? 0.9
                                                                        : 1.5;
        m = std::max(perShot, every ? 0.2 : 0.35);
        if (withMusic) {
            if (every && m < 0.9 * beat) {
                beat /= 2;
                work.subdivision = 2;
            }
            longCount = shortCount = std::max(1, int(std::floor(m / beat)));
        }
    }

    double target = 0;
    if (hasSeconds) {
        target = askedSeconds;
    } else if (!count) {
        // Without seconds or a count, the target is half the time covered by samples at or above
        // floor, kept between 12 and 40 s. Each sample stands for duration / samples seconds, or
        // 2.5 s when a clip has fewer than two samples.
        double usable = 0;
        for (const Source &s : sources) {
            const qsizetype n = s.analysis.samples.size();
            const double spacing = n < 2 ? 2.5 : s.analysis.duration / double(n);
            const auto good = std::count_if(s.scores.cbegin(), s.scores.cend(),
                                            [&](double v) { return v >= floor; });
            usable += spacing * double(good);
        }
        target = std::clamp(0.5 * usable, 12.0, 40.0);
    } else {
        target = *count * m;
    }
    // Leaves 2 s of the song spare.
    if (withMusic)
        target = std::min(target, song->analysis.duration - 2);
    // Also catches a NaN target and a song of 2 s or less.
    if (!(target > 0))
        return std::nullopt;

    double total = 0;
    // Pass 0 offers every source one shot with a 0.3 s gap to its earlier picks. Later passes use
    // only sources of at least 12 s, with 4 s gaps. Once the target is met, remaining sources are
    // skipped, except during pass 0 in every mode.
    for (int pass = 0;; ++pass) {
        qsizetype added = 0;
        for (Source &source : sources) {
            if (total >= target && !(pass == 0 && every))
                continue;
            double gap = 0.3;
            if (pass > 0) {
                if (std::min(source.asset.duration, source.analysis.duration) < 12)
                    continue;
                gap = 4;
            }
            const qsizetype k = work.shots.size();
            bool isLong = true;
            int shotBeats = 0;
            double length = 0;
            if (withMusic) {
                isLong = longShortPattern[std::size_t(k % 6)];
                shotBeats = isLong ? longCount : shortCount;
                length = beat * shotBeats;
            } else {
                length = count ? shotLengthVariation[std::size_t(k % 6)] * m
                               : freeShotLengths[std::size_t(k % 6)] * paceFactor;
            }
            // The search asks for 0.08 s more than the shot needs, while `picked` records only
            // `length`.
            std::optional<Window> window = bestWindow(source, recipe, length + 0.08, gap);
            if (!window) {
                // A failed search retries shorter. With music, only a long shot falls back to the
                // short count. Without music, the length drops to m, at most 1.6 s.
                if (withMusic) {
                    if (!isLong)
                        continue;
                    shotBeats = shortCount;
                    length = beat * shortCount;
                } else {
                    length = std::min(m, 1.6);
                }
                window = bestWindow(source, recipe, length + 0.08, gap);
                if (!window)
                    continue;
            }
            // Outside every mode, a shot below the threshold is dropped. The lower lowBar applies
            // in the first pass or while the total is under 18 s, and floor applies after.
            if (!every && window->score < ((total < 18 || pass == 0) ? lowBar : floor))
                continue;
            // Keeps a source from following itself when there are other sources.
            if (!work.shots.isEmpty() && work.shots.last().asset.id == source.asset.id &&
                sources.size() > 1)
                continue;
            source.picked.append({window->start, window->start + length});
            const QList<double> shotLumas =
                lumas(samples(source.analysis.samples, window->start, length));
            double meanLuma = 0.45;
            if (!shotLumas.isEmpty()) {
                double sum = 0;
                for (const double l : shotLumas)
                    sum += l;
                meanLuma = sum / double(shotLumas.size());
            }
            // Exposure is half the log2 of 0.45 over the shot's mean luma, clamped to ±0.5 and
            // rounded to tenths. Luma 0.225 gives 0.5 × log2(2) = 0.5, and luma 0.9 gives −0.5. A
            // shot with no samples counts as 0.45, and luma below 0.05 counts as 0.05.
            const double exposure = roundTenth(std::clamp(
                0.5 * std::log2(0.45 / std::max(finiteOr(meanLuma, 0.45), 0.05)), -0.5, 0.5));
            work.shots.append(EditDecision::Shot{source.asset, window->start, length, exposure, 0,
                                                 false, window->score});
            work.beats.append(shotBeats);
            total += length;
            ++added;
        }
        // Every mode runs one pass only.
        if (added == 0 || every || total >= target)
            break;
    }

    // Grows video shots round-robin by one step at their ends: a beat, or 0.25 s without music.
    // This continues until one more step would pass the target plus 0.05 s, or no shot can grow. A
    // shot must stay 0.05 s inside the asset. Other shots of the same asset must start at least
    // 0.1 s after its new end or end by its start. Each step adds one to the shot's beat count.
    const double step = withMusic ? beat : 0.25;
    const double limit = target + 0.05;
    // Uses the analysis duration of the asset's source, else the asset's own duration.
    const auto analysedDuration = [&](const MediaAsset &asset) {
        for (const Source &s : sources)
            if (s.asset.id == asset.id)
                return s.analysis.duration;
        return asset.duration;
    };
    for (bool grew = true; grew && total + step <= limit;) {
        grew = false;
        for (qsizetype i = 0; i < work.shots.size(); ++i) {
            EditDecision::Shot &shot = work.shots[i];
            if (total + step > limit || shot.asset.kind != MediaKind::video)
                continue;
            const double bound = std::min(analysedDuration(shot.asset), shot.asset.duration) - 0.05;
            const double newEnd = shot.source + shot.duration + step;
            if (newEnd > bound)
                continue;
            bool clear = true;
            for (qsizetype j = 0; j < work.shots.size() && clear; ++j) {
                const EditDecision::Shot &o = work.shots[j];
                if (j != i && o.asset.id == shot.asset.id)
                    clear = o.source >= newEnd + 0.1 || o.source + o.duration <= shot.source;
            }
            if (!clear)
                continue;
            shot.duration += step;
            work.beats[i] += 1;
            total += step;
            grew = true;
        }
    }

    // With both a length and every mode, trims back toward the asked seconds. Shots beyond one per
    // source are removed first, from the end. Then only the last shot is shortened: to no less
    // than 0.3 s without music, or one beat at a time while it keeps at least one beat.
    if (hasSeconds && every) {
        while (total > askedSeconds + 0.15 && !work.shots.isEmpty()) {
            if (work.shots.size() > sources.size()) {
                total -= work.shots.last().duration;
                work.shots.removeLast();
                work.beats.removeLast();
                continue;
            }
            EditDecision::Shot &last = work.shots.last();
            if (!withMusic) {
                const double cut =
                    std::max(0.0, std::min(last.duration - 0.3, total - askedSeconds));
                last.duration -= cut;
                total -= cut;
            } else {
                while (total > askedSeconds + 0.15 && work.beats.last() >= 2) {
                    work.beats.last() -= 1;
                    last.duration -= beat;
                    total -= beat;
                }
            }
            break;
        }
    }
    if (work.shots.isEmpty())
        return std::nullopt;

    EditDecision decision;
    decision.shots = work.shots;
    // An empty title string becomes "Title", and a look of "none" sets no look.
    if (recipe.title)
        decision.title = recipe.title->isEmpty() ? QStringLiteral("Title") : *recipe.title;
    if (recipe.look && *recipe.look != QLatin1String("none"))
        decision.look = *recipe.look;
    decision.titleAtEnd = recipe.titleAtEnd;

    const bool fitted = withMusic && !song->analysis.beats.isEmpty() &&
                        fitToMusic(decision, work, *song, every, hasSeconds);
    // Without a fitted music cut, every fourth shot after the first (indices 4, 8, ...) dissolves.
    if (!fitted)
        for (qsizetype i = 0; i < decision.shots.size(); ++i)
            decision.shots[i].dissolve = i > 0 && i % 4 == 0;

    // Keeps each video shot's source between 0 and the asset duration − shot duration − 0.02,
    // since fitting to music can lengthen shots.
    for (EditDecision::Shot &shot : decision.shots)
        if (shot.asset.kind == MediaKind::video)
            shot.source =
                std::max(0.0, std::min(shot.source, shot.asset.duration - shot.duration - 0.02));
    return decision;
}

} // namespace AutoPlanner
