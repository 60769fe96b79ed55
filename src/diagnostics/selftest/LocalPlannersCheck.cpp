/*
 * Runs the local planner checks and prints four report lines: SHOWING, MOMENTS, MENTIONS and LOCAL
 * IMPROVE. probeLocalPlanners builds the improve fixture once and runs probeImprover on it. It
 * then takes the earliest V1 clip as the selection for pointers with the playhead at 7 s and a 2–4
 * s range; probeMentions and probeTimes share these pointers. SHOWING and MOMENTS use a separate
 * 12 s dog video. MENTIONS passes only when all the flags it joins hold, and LOCAL IMPROVE needs
 * MENTIONS as well.
 */
#include "diagnostics/selftest/LocalPlannersCheck.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/FixtureBuilders.h"
#include "diagnostics/selftest/FixtureTimeline.h"
#include "diagnostics/selftest/ProbePlanner.h"
#include "diagnostics/selftest/ProbePredicate.h"
#include "diagnostics/selftest/ProbeTimeline.h"
#include "magic/AgentPrompt.h"
#include "magic/AutoPlanner.h"
#include "magic/LocalBrain.h"
#include "magic/LocalImprover.h"
#include "magic/LocalPointed.h"
#include "magic/LocalRamp.h"
#include "magic/LocalSpeech.h"
#include "magic/MagicTimes.h"
#include "media/SceneTags.h"
#include "media/Transcript.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

namespace {

// Strictly less than the tolerance, so a difference equal to it fails.
bool near(double a, double b, double tolerance) { return std::abs(a - b) < tolerance; }

QString quotedList(const QStringList &names) {
    QStringList items;
    for (const QString &n : names)
        items.append(u'"' + n + u'"');
    return ReportText::list(items);
}

QStringList namesOf(const QList<MediaAsset> &media) {
    QStringList names;
    for (const MediaAsset &m : media)
        names.append(m.name);
    return names;
}

MediaAsset audioRecord(const QString &path, const QString &name, double duration) {
    MediaAsset asset;
    asset.path = path;
    asset.name = name;
    asset.kind = MediaKind::audio;
    asset.duration = duration;
    asset.hasAudio = true;
    return asset;
}

// sourceStart defaults to 0, so the clip plays from the head of its asset unless told otherwise.
Clip clipOn(const QUuid &track, ClipKind kind, const std::optional<QUuid> &asset, double start,
            double duration, double sourceStart = 0) {
    Clip clip(track, kind, start, duration);
    clip.assetID = asset;
    clip.sourceStart = sourceStart;
    return clip;
}

// A 2 s text clip at 0 saying "Hi" with no asset; the fixture puts one on each of two upper
// tracks.
Clip titleOn(const QUuid &track) {
    Clip clip = clipOn(track, ClipKind::text, std::nullopt, 0, 2);
    clip.text.string = u"Hi"_s;
    return clip;
}

// 120 beats every half second over a 60 s song, bars from the first beat.
MusicAnalysis beatGrid() {
    MusicAnalysis music;
    music.duration = 60;
    music.bpm = 120;
    music.beats = steps(0, 60, 0.5);
    music.barPhase = 0;
    // A flat energy of 0.5, one value per beat.
    music.energy = QList<float>(music.beats.size(), 0.5f);
    return music;
}

bool usesAny(const QList<Clip> &clips, const QUuid &asset) {
    return std::any_of(clips.begin(), clips.end(),
                       [&](const Clip &c) { return c.assetID == asset; });
}

QList<Clip> allClips(const Project &project) {
    return QList<Clip>(project.clips.begin(), project.clips.end());
}

// --- LOCAL IMPROVE --------------------------------------------------------------------------

struct ImproveResult {
    // passed starts true and each part can only clear it. detail keeps "no plan" only when the
    // first improvement gives no outcome; later parts append to it either way.
    QString detail = u"no plan"_s;
    bool passed = true;
};

ImproveResult probeImprover(const ImproveFixture &f) {
    ImproveResult r;
    // A and B get the same ten-second analysis, built afresh on each call.
    const auto analyses = [&] {
        return LocalImprover::Analyses{{f.a.id, tenSecondAnalysis()},
                                       {f.b.id, tenSecondAnalysis()}};
    };
    const MusicAnalysis grid = beatGrid();
    const auto mainOf = [&](const Project &p) { return clipsOnTrack(p, f.v1); };

    // 1: the plain improvement, fitted to the beat.
    {
        // Passes when V1 is gapless from 0 and every clip ends on a half second. The end must also
        // be a whole multiple of 2 s, so 8 s passes and 9 s fails. A, placed twice in the fixture,
        // must appear once, and every clip must fit the helper's 4.5 s limit.
        const auto outcome =
            LocalImprover::improve(f.project, analyses(), grid, LocalRecipe::empty());
        if (!outcome) {
            r.passed = false;
        } else {
            const Project played = playedAtEnd(f.project, outcome->plan);
            const QList<Clip> main = mainOf(played);
            const bool gapless = !main.isEmpty() && endsMeetStarts(main, main.mid(1)) &&
                                 near(main.first().start, 0, 1e-6);
            const bool beats = allEndOnHalfSeconds(main);
            const double end = main.isEmpty() ? 0 : main.last().end();
            const bool bar = near(end / 2, std::round(end / 2), 1e-6);
            const bool repeats = std::count_if(main.begin(), main.end(), [&](const Clip &c) {
                                     return c.assetID == f.a.id;
                                 }) == 1;
            const bool trimmed = allAtMostFourAndAHalf(main);
            bool song = false;
            // Only the first song clip found is judged: it must end with the last V1 cut and fade
            // out.
            for (const Clip &c : played.clips)
                if (c.assetID == f.song.id) {
                    song = near(c.end(), end, 1e-6) && c.fadeOut > 0;
                    break;
                }
            // The fixture has two "Hi" titles; the plan must leave exactly one text clip.
            const bool title = clips(allClips(played), ClipKind::text).size() == 1;
            QList<double> cuts;
            for (const Clip &c : main)
                cuts.append(c.end());
            r.passed = gapless && beats && bar && repeats && trimmed && song && title;
            r.detail = outcome->summary + u" | gapless="_s + ReportText::flag(gapless) +
                       u" beats="_s + ReportText::flag(beats) + u" bar="_s + ReportText::flag(bar) +
                       u" repeats="_s + ReportText::flag(repeats) + u" trimmed="_s +
                       ReportText::flag(trimmed) + u" song="_s + ReportText::flag(song) +
                       u" title="_s + ReportText::flag(title) + u" cuts="_s +
                       ReportText::list(cuts);
        }
    }

    // 2: a short, fast, grey, vertical cut without music.
    {
        LocalRecipe recipe;
        recipe.seconds = 4;
        recipe.pace = LocalRecipe::Pace::fast;
        recipe.look = u"Mono"_s;
        recipe.music = LocalRecipe::Music::off;
        recipe.frame = LocalRecipe::Frame::vertical;
        const auto outcome = LocalImprover::improve(f.project, analyses(), std::nullopt, recipe);
        if (!outcome) {
            r.passed = false;
            r.detail += u" | recipe: no plan"_s;
        } else {
            const Project played = playedAtEnd(f.project, outcome->plan);
            const QList<Clip> main = mainOf(played);
            // The span runs from the earliest start to the latest end, so gaps count toward it.
            // The pass band is 2 to 4.05 s for a 4 s request.
            double span = 0;
            if (!main.isEmpty()) {
                double first = main.first().start, last = main.first().end();
                for (const Clip &c : main) {
                    first = std::min(first, c.start);
                    last = std::max(last, c.end());
                }
                span = last - first;
            }
            // A vertical frame is read as 1080 wide by 1920 high, and music off means no clip of
            // the song may remain.
            const bool ok = span >= 2 && span <= 4.05 && allGradedMono(main) &&
                            played.width == 1080 && played.height == 1920 &&
                            !usesAny(allClips(played), f.song.id);
            r.passed = r.passed && ok;
            r.detail += u" | recipe="_s + ReportText::flag(ok) + u" length="_s +
                        ReportText::number(span) + u' ' + outcome->summary;
        }
    }

    // 3: longer than the material allows without repeats.
    {
        LocalRecipe recipe;
        recipe.seconds = 25;
        const auto outcome = LocalImprover::improve(f.project, analyses(), grid, recipe);
        if (!outcome) {
            r.passed = false;
            r.detail += u" | longer: no plan"_s;
        } else {
            const Project played = playedAtEnd(f.project, outcome->plan);
            const QList<Clip> main = mainOf(played);
            const double end = main.isEmpty() ? 0 : main.last().end();
            // A 25 s request must give three joined V1 clips that stay within the ten-second
            // sources and end between 23 and 27 s, with no notes.
            const bool ok = main.size() == 3 && endsMeetStarts(main, main.mid(1)) &&
                            allWithinTenSecondSource(main) && std::abs(end - 25) <= 2 &&
                            outcome->notes.isEmpty();
            r.passed = r.passed && ok;
            r.detail += u" | longer="_s + ReportText::flag(ok) + u" end="_s +
                        ReportText::number(end) + u' ' + outcome->summary;
        }
    }

    // 4: "only" one file, read from the request's words.
    {
        const QString onlyRequest = u"i only want img_1607 video. nothing else on timeline"_s;
        const QList<MediaAsset> imgs = {madeUpVideo(u"/tmp/IMG_1607.MOV"_s, u"IMG_1607"_s, 10),
                                        madeUpVideo(u"/tmp/IMG_1818.MOV"_s, u"IMG_1818"_s, 10)};
        LocalRecipe recipe;
        // "unchanged" mode with A as the chosen media; the recipe must come back keeping only A
        // and clearing the rest.
        LocalBrain::applyMediaAction(recipe, {f.a}, u"unchanged"_s, onlyRequest, {}, false, false);
        // namedMedia must pick IMG_1607 from the lowercase "img_1607" and IMG_1818 from the bare
        // number "1818".
        const bool read =
            namesOf(LocalBrain::namedMedia(onlyRequest, imgs)) == QStringList{u"IMG_1607"_s} &&
            namesOf(LocalBrain::namedMedia(u"take out 1818"_s, imgs)) ==
                QStringList{u"IMG_1818"_s} &&
            recipe.keepOnly == QSet<QUuid>{f.a.id} && recipe.clearRest;
        const auto outcome = LocalImprover::improve(f.project, analyses(), grid, recipe);
        if (!outcome) {
            r.passed = false;
            r.detail += u" | only: no plan (read="_s + ReportText::flag(read) + u')';
        } else {
            const Project played = playedAtEnd(f.project, outcome->plan);
            const QList<Clip> main = mainOf(played);
            const QList<Clip> every = allClips(played);
            // Expects two A clips back to back from 0, the second 5 s long, with no text clip and
            // no song.
            const bool ok = read && main.size() == 2 && main[0].assetID == f.a.id &&
                            main[1].assetID == f.a.id && near(main[0].start, 0, 1e-6) &&
                            near(main[0].end(), main[1].start, 1e-6) &&
                            near(main[1].duration, 5, 1e-6) && !hasTextClip(every) &&
                            !usesAny(every, f.song.id);
            r.passed = r.passed && ok;
            r.detail += u" | only="_s + ReportText::flag(ok) + u" read="_s +
                        ReportText::flag(read) + u' ' + outcome->summary;
        }
    }

    // 5: sound effects on the cuts, from the library's whoosh.
    {
        // The whoosh is added to a copy, so the shared fixture stays unchanged for the later
        // probes.
        Project withEffect = f.project;
        const MediaAsset whoosh = audioRecord(u"/tmp/Whoosh 1.wav"_s, u"Whoosh 1"_s, 1);
        withEffect.assets.append(whoosh);
        LocalRecipe recipe;
        recipe.soundEffects = true;
        recipe.onlyAsked = true;
        const auto outcome = LocalImprover::improve(withEffect, analyses(), grid, recipe);
        if (!outcome) {
            r.passed = false;
            r.detail += u" | sfx: no plan"_s;
        } else {
            const Project played = playedAtEnd(withEffect, outcome->plan);
            const bool ok = soundEffectsPlaced(played, mainOf(played), whoosh.id);
            const qsizetype placed =
                std::count_if(played.clips.begin(), played.clips.end(),
                              [&](const Clip &c) { return c.assetID == whoosh.id; });
            r.passed = r.passed && ok;
            r.detail += u" | sfx="_s + ReportText::flag(ok) + u" placed="_s +
                        QString::number(placed) + u' ' + outcome->summary;
        }
    }

    // 6 and 7: reconciling a reader's recipe with the request's own words.
    LocalRecipe told;
    told.seconds = 20;
    told.pace = LocalRecipe::Pace::calm;
    told.look = u"none"_s;
    told.music = LocalRecipe::Music::off;
    told.frame = LocalRecipe::Frame::square;
    told.cannotDo = u"find new music, sound effects"_s;
    // The check expects the 20 s length to stay, and pace, look, music and frame to fall back to
    // unchanged because the request does not name them. cannotDo must narrow to the part the
    // request asks for.
    const LocalRecipe kept =
        LocalBrain::ground(told, u"add sound effects and make it 20 seconds"_s);
    const bool check = kept.seconds == 20.0 && kept.pace == LocalRecipe::Pace::unchanged &&
                       !kept.look && kept.music == LocalRecipe::Music::unchanged &&
                       kept.frame == LocalRecipe::Frame::unchanged &&
                       kept.cannotDo == u"sound effects"_s;
    struct LengthRow {
        QString request;
        std::optional<double> seconds;
    };
    // Each row starts from 100 s. A request with no length must clear it. Requests naming "30s",
    // "1:30" or "45" are expected to keep 100.
    const QList<LengthRow> lengthRows = {{u"what's 5+5?"_s, std::nullopt},
                                         {u"make it 30s"_s, 100.0},
                                         {u"1:30 long cut"_s, 100.0},
                                         {u"length of 45"_s, 100.0}};
    bool lengths = true;
    for (const LengthRow &row : lengthRows) {
        LocalRecipe hundred;
        hundred.seconds = 100;
        lengths = lengths && LocalBrain::ground(hundred, row.request).seconds == row.seconds;
    }
    r.passed = r.passed && check && lengths;
    r.detail +=
        u" | check="_s + ReportText::flag(check) + u" lengths="_s + ReportText::flag(lengths);
    return r;
}

// --- SHOWING and MOMENTS ---------------------------------------------------------------------

struct ShowingResult {
    QString line;
    bool passed = false;
};

// Tags are known for dog and party, while beach gets none until the second request. Both requests
// must match only dog: the first over party and dog, the second over beach, party and dog, after
// beach gains a child tag with the value 0.41.
ShowingResult probeShowing(const MediaAsset &dog) {
    const MediaAsset party = madeUpVideo(u"/tmp/party.mov"_s, u"party"_s, 6);
    const MediaAsset beach = madeUpVideo(u"/tmp/beach.mov"_s, u"beach"_s, 6);
    QHash<QUuid, SceneTags> table;
    table.insert(dog.id, SceneTags(sceneTags({u"child"_s, u"eating"_s, u"food"_s})));
    table.insert(party.id, SceneTags(sceneTags({u"people"_s, u"cake"_s})));
    // An asset missing from the table yields no tags.
    const LocalBrain::TagsFor tagsFor = [&](const MediaAsset &m) -> std::optional<SceneTags> {
        const auto it = table.constFind(m.id);
        if (it == table.constEnd())
            return std::nullopt;
        return *it;
    };
    const QString first = u"show little girl eating"_s;
    const QStringList shown1 = namesOf(
        LocalBrain::contentMatches(contentWords(Transcript::tokens(first)), {party, dog}, tagsFor));
    table.insert(beach.id,
                 SceneTags({sceneTag(u"people"_s), SceneTags::Tag{u"child"_s, 0.41, {1.0}}}));
    const QStringList shown2 = namesOf(LocalBrain::contentMatches(
        contentWords(Transcript::tokens(u"add the little girl"_s)), {beach, party, dog}, tagsFor));
    const QStringList onlyDog = {u"dog"_s};
    const bool passed =
        shown2 == onlyDog && shown1 == onlyDog &&
        LocalBrain::askedPhrase(first, {u"girl"_s, u"eating"_s}) == u"little girl eating"_s;
    return {u"SHOWING "_s + (passed ? u"OK"_s : u"FAIL"_s) + u' ' + quotedList(shown1) +
                u" girl="_s + quotedList(shown2),
            passed};
}

// A 12 s dog analysis with falling samples and a 2 s recipe. With no moments, no shot may reach 8
// s. Asking for the moment at 9 s must bring a shot that does.
ShowingResult probeMoments(const MediaAsset &dog) {
    ClipAnalysis analysis;
    analysis.duration = 12;
    analysis.samples = fallingSamples(0, 24);
    LocalRecipe recipe;
    recipe.seconds = 2;
    LocalRecipe wanted = recipe;
    wanted.moments = {{dog.id, {9.0}}};
    const QList<AutoPlanner::Footage> footage = {{dog, analysis}};
    const std::optional<EditDecision> plain = AutoPlanner::plan(footage, std::nullopt, recipe);
    const std::optional<EditDecision> asked = AutoPlanner::plan(footage, std::nullopt, wanted);
    const bool passed =
        plain && !hasShotReachingEight(plain->shots) && asked && hasShotReachingEight(asked->shots);
    return {u"MOMENTS "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" plain="_s + shotList(plain) +
                u" wanted="_s + shotList(asked),
            passed};
}

// --- MENTIONS --------------------------------------------------------------------------------

struct MentionValues {
    bool find = false, plain = false, remove = false, end = false, range = false, look = false,
         whole = false, brief = false, move = false, keep = false, clip = false;
    QStringList labelNames;
};

MentionValues probeMentions(const ImproveFixture &f, const MagicPointers &p,
                            const QUuid &selected) {
    MentionValues v;
    const Project &F = f.project;
    const MediaAsset m1 = madeUpVideo(u"/tmp/IMG_1607.MOV"_s, u"IMG_1607.MOV"_s, 10);
    const MediaAsset m2 = madeUpVideo(u"/tmp/Beach day.mov"_s, u"Beach day.mov"_s, 10);
    const QList<MediaAsset> media = {m1, m2};
    const auto mentionsOf = [](const QList<MagicMention::Found> &found) {
        QList<MagicMention> out;
        for (const MagicMention::Found &x : found)
            out.append(x.mention);
        return out;
    };

    const QList<MagicMention::Found> first = MagicMention::find(
        u"Tighten @Selected, open on @img_1607 then @in-out and @Beach day.mov. jo@x.com "
        "@nothing @playheads"_s,
        media, {}, {}, {});
    // Exactly four mentions are expected, in order: the selection, IMG_1607 (matched in lower
    // case), the in-out range, then the media name with a space and extension. The address-like
    // word, @nothing and @playheads must yield none.
    v.find = mentionsOf(first) ==
             QList<MagicMention>{
                 MagicMention::of(MagicMention::Kind::selected), MagicMention::media(m1.id),
                 MagicMention::of(MagicMention::Kind::range), MagicMention::media(m2.id)};
    if (v.find) {
        const QList<MagicMention::Found> second =
            MagicMention::find(u"open on @media:img_1607 now"_s, media, {}, {}, {});
        // "open on " is 8 characters and "@media:img_1607" is 15, so the one mention found must
        // sit at location 8 with length 15.
        v.find = second.size() == 1 && second[0].mention == MagicMention::media(m1.id) &&
                 second[0].location == 8 && second[0].length == 15;
    }
    v.plain = MagicMention::spelledOut(u"cut @selected at @playhead with @IMG_1607"_s, media, {},
                                       {}, {}) ==
              u"cut the selected clips at the playhead with IMG_1607.MOV"_s;

    const auto mainAfter = [&](const QString &request, const LocalRecipe &recipe) {
        const std::optional<Project> played = applyPointedRequest(request, recipe, p, F);
        return played ? clipsOnTrack(*played, f.v1) : QList<Clip>{};
    };
    const auto without = [](const QList<Clip> &clips, const QUuid &id) {
        return std::none_of(clips.begin(), clips.end(), [&](const Clip &c) { return c.id == id; });
    };
    {
        const QList<Clip> main = mainAfter(u"@selected is no good"_s, LocalRecipe());
        // Removing the selected A at 0 must leave three V1 clips, the first starting at 0 so the
        // gap closes.
        v.remove = main.size() == 3 && without(main, selected) && near(main[0].start, 0, 1e-6);
    }
    {
        const std::optional<Project> played =
            applyPointedRequest(u"end it at @playhead"_s, LocalRecipe(), p, F);
        // The playhead sits at 7 s, so the project must end up 7 s long.
        v.end = near(played ? played->duration() : 0, 7.0, 1e-6);
    }
    {
        const QList<Clip> main = mainAfter(u"remove @in-out"_s, LocalRecipe());
        // Removing 2–4 s from the 17 s V1 splits the first A. That leaves A 0–2, A 2–3, B 3–8, A
        // 8–13 and B 13–15: five clips ending at 15.
        v.range = main.size() == 5 && near(main.last().end(), 15, 1e-6);
    }
    {
        LocalRecipe mono;
        mono.look = u"Mono"_s;
        const std::optional<Project> played =
            applyPointedRequest(u"make @selected black and white"_s, mono, p, F);
        if (played) {
            bool selectedMono = false, otherMono = false;
            for (const Clip &c : played->clips) {
                // Only the selected clip may carry the Mono look; any other Mono clip fails it.
                const bool isMono = c.grade && c.grade->look == u"Mono"_s;
                if (c.id == selected)
                    selectedMono = isMono;
                else
                    otherMono = otherMono || isMono;
            }
            v.look = selectedMono && !otherMono;
        }
    }
    // A request with no mention and no pointer word must get no plan from LocalPointed.
    v.whole = !LocalPointed::plan(u"make it shorter"_s, LocalRecipe(), p, F);
    {
        const QString brief = AgentPrompt::prompt(u"@selected is weak"_s, F, p);
        // The prompt must explain @selected and give the 7 s playhead to two decimals.
        v.brief = brief.contains(u"@selected means exactly the selected clips"_s) &&
                  brief.contains(u"Playhead: 7.00s"_s);
    }
    const QUuid A = f.a.id, B = f.b.id;
    // V1 starts as A B A B. Both the "in front of" and the swap request must give B A A B, and
    // moving A to the end must give B A B A.
    v.move = assetOrder(u"put @B in front of @A"_s, p, F, f.v1) == QList<QUuid>{B, A, A, B} &&
             assetOrder(u"swap @A and @B"_s, p, F, f.v1) == QList<QUuid>{B, A, A, B} &&
             assetOrder(u"move @A to the end"_s, p, F, f.v1) == QList<QUuid>{B, A, B, A};
    {
        LocalRecipe recipe;
        LocalBrain::applyMediaAction(recipe, {f.a, f.b}, u"only"_s, u"put @B in front of @A"_s,
                                     {A, B}, true, false);
        // With both files mentioned, an "only" action must leave keepOnly and takeOut empty.
        v.keep = recipe.keepOnly.isEmpty() && recipe.takeOut.isEmpty();
    }
    {
        const QList<MagicMention::ClipLabel> labels = MagicMention::clipLabels(F);
        for (const MagicMention::ClipLabel &l : labels)
            v.labelNames.append(l.name);
        const QList<Clip> main = clipsOnTrack(F, f.v1);
        // The second A on V1 is the clip at index 2, starting at 10 s. It is the one "A·2" must
        // name.
        const QUuid secondA = main.size() > 2 ? main[2].id : QUuid();
        const QList<MagicMention::Found> found =
            MagicMention::find(u"fix @clip:A·2 and @clip:Hi"_s,
                               QList<MediaAsset>(F.assets.begin(), F.assets.end()), labels, {}, {});
        const QList<Clip> pointed = mainAfter(u"@clip:A·2 is no good"_s, LocalRecipe());
        // The labels must begin "Hi", "Hi·2", "A" and must include "A·2" and "B·2".
        const bool labelled = labels.size() >= 3 &&
                              v.labelNames.mid(0, 3) == QStringList{u"Hi"_s, u"Hi·2"_s, u"A"_s} &&
                              v.labelNames.contains(u"A·2"_s) && v.labelNames.contains(u"B·2"_s);
        // Two mentions must be found, the first naming the second A.
        const bool foundClip = found.size() == 2 && found[0].mention == MagicMention::clip(secondA);
        const bool removed = pointed.size() == 3 && without(pointed, secondA);
        // Removing A·2 must leave three V1 clips, and moving B·2 ahead of A must give B A B A.
        v.clip = labelled && foundClip && removed &&
                 assetOrder(u"put @clip:B·2 in front of @clip:A"_s, p, F, f.v1) ==
                     QList<QUuid>{B, A, B, A};
    }
    return v;
}

// --- Times, speech, tags, ramps and counts ---------------------------------------------------

struct TimeValues {
    bool time = false, typed = false, speech = false, cut = false, tags = false, ramp = false,
         count = false, every = false;
    QString rampSaid, cutsSaid, speechSaid;
    int everyAssets = 0;
    double everyDuration = 0;
};

bool timesRead() {
    const auto range = [](const QString &text) { return MagicTimes::range(text, 30); };
    // Timecodes are read at 30 fps: 00:00:05:15 is 5 + 15/30 = 5.5 s.
    const auto r1 = range(u"between 00:00:05:15 and 00:00:06:00 find a better clip"_s);
    if (!r1 || !near(r1->start, 5.5, 1e-6) || !near(r1->end, 6.0, 1e-6))
        return false;
    const auto r2 = range(u"from 5s to 6.5 seconds"_s);
    if (!r2 || !near(r2->end, 6.5, 1e-6))
        return false;
    const auto r3 = range(u"cut 0:05 to 0:06"_s);
    if (!r3 || !near(r3->start, 5, 1e-6))
        return false;
    // A length such as "0:30 long" or "30s" must not be read as a range.
    if (range(u"make it 0:30 long"_s) || range(u"make it 30s, fast"_s))
        return false;
    const QList<MagicTimes::Typed> hour = MagicTimes::typed(u"at 1:02:30"_s, 30);
    // 1:02:30 is 3600 + 120 + 30 = 3750 s.
    if (hour.isEmpty() || !near(hour.first().seconds, 3750, 1e-6))
        return false;
    QList<double> half;
    for (const MagicTimes::Typed &t : MagicTimes::typed(u"make it 0:30"_s, 30))
        half.append(t.seconds);
    // "make it 0:30" must type exactly one time, 30 s.
    return half == QList<double>{30.0};
}

bool transcriptSearched(const Transcript &w) {
    // Words at 1.0–2.0 s and 5.0–6.0 s are 3 s apart, so threshold 0.45 must give two spoken
    // ranges and 0.8 two sentences.
    if (w.spokenRanges(0.45).size() != 2)
        return false;
    QStringList texts;
    for (const Transcript::Sentence &s : w.sentences(0.8))
        texts.append(s.text);
    if (texts != QStringList{u"Welcome back."_s, u"It's raining."_s})
        return false;
    // Matching must ignore case but keep word order.
    if (!w.contains(u"it's RAINING"_s, false) || w.contains(u"raining it's"_s, false))
        return false;
    const std::optional<Transcript::Snippet> match = w.snippet(u"rai"_s, true);
    if (!match || match->before != u"Welcome back. It's"_s || match->match != u"raining."_s)
        return false;
    // With true, "it's rai" must match as a partial last word and "welc raining" must not; with
    // false, "it's rai" must fail.
    return w.contains(u"it's rai"_s, true) && !w.contains(u"it's rai"_s, false) &&
           !w.contains(u"welc raining"_s, true);
}

bool tagsMatched() {
    const SceneTags pool({{u"swimming pool"_s, 0.8, {1.0}}, {u"chair"_s, 0.6, {2.0}}});
    const SceneTags portal({{u"portal"_s, 0.7, {}}});
    const SceneTags adult({{u"adult"_s, 0.7, {}}});
    struct Row {
        const SceneTags *tags;
        QString word;
        bool prefix;
        bool expected;
    };
    // Expected outcomes: a word inside "swimming pool" and the plural "chairs" match, "po" matches
    // only as a prefix, and "beach" does not match. "door" must match portal, and "wom" as a
    // prefix must match adult.
    const QList<Row> rows = {{&pool, u"pool"_s, false, true},   {&pool, u"chairs"_s, false, true},
                             {&pool, u"po"_s, true, true},      {&pool, u"po"_s, false, false},
                             {&pool, u"beach"_s, false, false}, {&portal, u"door"_s, false, true},
                             {&adult, u"wom"_s, true, true}};
    return std::all_of(rows.begin(), rows.end(), [](const Row &row) {
        return row.tags->matches(row.word, row.prefix) == row.expected;
    });
}

TimeValues probeTimes(const ImproveFixture &f, const MagicPointers &p) {
    TimeValues v;
    v.time = timesRead();
    {
        const std::optional<Project> played =
            applyPointedRequest(u"remove between 0:02 and 0:04"_s, LocalRecipe(), p, f.project);
        const QList<Clip> main = played ? clipsOnTrack(*played, f.v1) : QList<Clip>{};
        // Removing 0:02–0:04 must match the @in-out case: five V1 clips ending at 15 s. The prompt
        // must restate the typed times as timeline seconds.
        v.typed = main.size() == 5 && near(main.last().end(), 15, 1e-6) &&
                  AgentPrompt::prompt(u"between 0:05 and 0:06 find a better clip"_s, f.project, p)
                      .contains(u"is 5.00s to 6.00s on the timeline"_s);
    }

    const Transcript w({{1.0, 1.4, u"Welcome"_s},
                        {1.4, 2.0, u"back."_s},
                        {5.0, 5.5, u"It's"_s},
                        {5.5, 6.0, u"raining."_s}},
                       u"en_US"_s);
    v.speech = transcriptSearched(w);

    // The talk fixture: a talking clip with its linked sound, then an A clip of its own.
    Project talk;
    // A 10 s talk video with sound, linked to its sound on A1. After it, a 3 s A picture at 10 s
    // with its own link and no sound clip.
    const MediaAsset talkAsset = madeUpVideo(u"/tmp/talk.mov"_s, u"talk"_s, 10, true);
    talk.assets.append(talkAsset);
    const QUuid v1 = talk.videoTracks[0].id, a1 = talk.audioTracks[0].id;
    const QUuid link = QUuid::createUuid();
    Clip talkVideo = clipOn(v1, ClipKind::video, talkAsset.id, 0, 10);
    talkVideo.linkID = link;
    Clip talkSound = clipOn(a1, ClipKind::audio, talkAsset.id, 0, 10);
    talkSound.linkID = link;
    Clip after = clipOn(v1, ClipKind::video, f.a.id, 10, 3);
    after.linkID = QUuid::createUuid();
    talk.clips.append(talkVideo);
    talk.clips.append(talkSound);
    talk.clips.append(after);

    {
        const LocalSpeech::TranscriptFor heard = [&](const QUuid &id) -> std::optional<Transcript> {
            // Any other asset gets an empty transcript.
            return id == talkAsset.id ? w : Transcript({}, QString());
        };
        const LocalPointed::Outcome outcome = LocalSpeech::plan(talk, std::nullopt, heard);
        v.speechSaid = outcome.said;
        const Project result = outcome.plan ? playedAtEnd(outcome.plan->base, *outcome.plan) : talk;
        const QList<Clip> pictures = clipsOnTrack(result, v1);
        const QList<Clip> sounds = clipsOnTrack(result, a1);
        // The talk planner takes its cuts on the frame grid, so times hold within a frame.
        const double frame = 1.0 / talk.fps;
        // The check expects three pictures: the first talk piece at 0 and about 1.32 s long, the
        // second played from source 4.88 s, and A moved up to 2.64 s. The talk sound must share
        // the two talk pieces' spans. The speech planner must take "dead space" and refuse "make
        // it fast".
        v.cut = pictures.size() == 3 && near(pictures[0].start, 0, 1e-6) &&
                near(pictures[0].duration, 1.32, frame) &&
                near(pictures[1].sourceStart, 4.88, frame) &&
                near(pictures[2].start, 2.64, frame) && pictures[2].assetID == f.a.id &&
                sounds.size() == 2 && sameSpans(pictures.mid(0, 2), sounds) &&
                LocalSpeech::handles(u"cut out all the dead space"_s) &&
                !LocalSpeech::handles(u"make it fast"_s);
    }
    v.tags = tagsMatched();

    {
        const MagicPointers p2{5.0, {}, std::nullopt};
        // The playhead at 5 s lies inside the talk clip.
        const LocalPointed::Outcome here = LocalRamp::plan(u"speed ramp here"_s, p2, talk);
        const LocalPointed::Outcome cuts = LocalRamp::plan(u"ramp into the cuts"_s, p2, talk);
        v.rampSaid = here.said;
        v.cutsSaid = cuts.said;
        const Project slowed = here.plan ? playedAtEnd(talk, *here.plan) : talk;
        const Project sped = cuts.plan ? playedAtEnd(talk, *cuts.plan) : talk;
        const std::optional<Clip> slowPicture = slowed.clip(talkVideo.id);
        const std::optional<Clip> slowSound = slowed.clip(talkSound.id);
        const std::optional<Clip> fastPicture = sped.clip(talkVideo.id);
        const std::optional<Clip> fastNext = sped.clip(after.id);
        // "here" must ramp the talk picture and its sound to 0.3, with the sound at 0.3 five
        // seconds into its source. "into the cuts" must reach 4× near the talk picture's source
        // end and start the next clip at 4×, easing back to 1× by its middle.
        v.ramp = LocalRamp::handles(u"add a speed ramp"_s) &&
                 LocalRamp::handles(u"slow-mo moment please"_s) &&
                 !LocalRamp::handles(u"make it slow motion"_s) && slowPicture &&
                 slowPicture->hasSpeedRamp() && near(slowPicture->speed, 0.3, 1e-9) && slowSound &&
                 slowSound->hasSpeedRamp() &&
                 near(slowSound->speedAtSource(slowSound->sourceStart + 5), 0.3, 1e-6) &&
                 fastPicture && near(speedNearSourceEnd(*fastPicture), 4.0, 0.05) && fastNext &&
                 near(fastNext->speedAtSource(fastNext->sourceStart), 4.0, 1e-6) &&
                 near(speedAtSourceMiddle(*fastNext), 1.0, 1e-6);
    }

    {
        LocalRecipe recipe;
        recipe.seconds = 10;
        recipe.pace = LocalRecipe::Pace::fast;
        recipe.every = true;
        recipe.wholeLibrary = true;
        QList<AutoPlanner::Footage> library;
        // Twenty analysed assets with a 120 s grid of half-second beats, so the song is long
        // enough for any cut.
        for (const auto &[asset, analysis] : analysedAssets(0, 20))
            library.append({asset, analysis});
        MusicAnalysis songBeats = beatGrid();
        songBeats.beats = halfSeconds(0, 120);
        const AutoPlanner::Song song{audioRecord(u"/tmp/song.m4a"_s, u"song"_s, 60), songBeats};
        const std::optional<EditDecision> plan = AutoPlanner::plan(library, song, recipe);
        QSet<QUuid> distinct;
        if (plan)
            for (const EditDecision::Shot &shot : plan->shots)
                distinct.insert(shot.asset.id);
        v.everyAssets = int(distinct.size());
        v.everyDuration = plan ? totalShotDuration(plan->shots) : 0;
        v.every = LocalBrain::asksEvery(u"fit all the videos within 10s"_s) &&
                  LocalBrain::asksEvery(u"use every clip"_s) &&
                  LocalBrain::asksEvery(u"all of my clips"_s) &&
                  !LocalBrain::asksEvery(u"make it 10 seconds"_s) && v.everyAssets == 20 &&
                  v.everyDuration > 8 && v.everyDuration <= 10.2;
        v.count =
            v.every &&
            LocalBrain::requestedShots(u"create 7 second montage with at least 10 clips"_s) == 10 &&
            LocalBrain::requestedShots(u"twelve quick cuts"_s) == 12 &&
            !LocalBrain::requestedShots(u"make it 7 seconds"_s);
    }
    return v;
}

} // namespace

// Keeps words longer than two characters that are not stop words, so a word such as "to" goes on
// length alone.
QStringList contentWords(const QStringList &words) {
    QStringList out;
    const QSet<QString> &stop = LocalBrain::stopWords();
    for (const QString &w : words)
        if (w.size() > 2 && !stop.contains(w))
            out.append(w);
    return out;
}

// V1 holds A 0–5, B 5–10, A 10–15 from source 0.5, and B 15–17 from source 6. The song runs 0–30
// on A1. "Hi" titles sit on the second video track and on a further one added after it.
ImproveFixture improveFixture() {
    ImproveFixture f;
    f.a = movieAsset(u"A"_s);
    f.b = movieAsset(u"B"_s);
    f.song = audioRecord(u"/tmp/song.m4a"_s, u"Song"_s, 60);
    Project &p = f.project;
    p.assets = {f.a, f.b, f.song};
    // Guarantees a second video track before its id is read.
    while (p.videoTracks.size() < 2)
        p.addTrack(TrackKind::video);
    f.v1 = p.videoTracks[0].id;
    const QUuid v2 = p.videoTracks[1].id, a1 = p.audioTracks[0].id;
    p.clips.append(clipOn(f.v1, ClipKind::video, f.a.id, 0, 5));
    p.clips.append(clipOn(f.v1, ClipKind::video, f.b.id, 5, 5));
    p.clips.append(clipOn(f.v1, ClipKind::video, f.a.id, 10, 5, 0.5));
    p.clips.append(clipOn(f.v1, ClipKind::video, f.b.id, 15, 2, 6));
    p.clips.append(clipOn(a1, ClipKind::audio, f.song.id, 0, 30));
    p.clips.append(titleOn(v2));
    const QUuid v3 = p.addTrack(TrackKind::video);
    p.clips.append(titleOn(v3));
    return f;
}

bool soundEffectsPlaced(const Project &played, const QList<Clip> &main, const QUuid &effect) {
    QList<Clip> effects;
    for (const Clip &c : played.clips)
        if (c.assetID == effect)
            effects.append(c);
    // stable_sort keeps effects that start together in their original order.
    std::stable_sort(effects.begin(), effects.end(),
                     [](const Clip &a, const Clip &b) { return a.start < b.start; });
    QList<double> cuts;
    for (const Clip &c : main)
        cuts.append(c.end());
    std::sort(cuts.begin(), cuts.end());
    // The last V1 end is the end of the cut, not a cut, so it is dropped: ends at 2, 4 and 6 leave
    // cuts 2 and 4, which need exactly two effects.
    if (!cuts.isEmpty())
        cuts.removeLast();
    if (effects.isEmpty() || cuts.size() != effects.size() || !timesInside(cuts, effects))
        return false;
    // All effects must share one track, and no other clip may sit on it.
    const QUuid track = effects.first().trackID;
    for (const Clip &c : played.clips)
        if (c.trackID == track && c.assetID != effect)
            return false;
    return std::all_of(effects.begin(), effects.end(),
                       [&](const Clip &c) { return c.trackID == track; });
}

LocalPlannerReport probeLocalPlanners() {
    const ImproveFixture f = improveFixture();
    const ImproveResult improved = probeImprover(f);

    const QList<Clip> v1 = clipsOnTrack(f.project, f.v1);
    const QUuid selected = earliestClip(v1) ? earliestClip(v1)->id : QUuid();
    // Playhead at 7 s, the earliest V1 clip selected, and an in-out range of 2–4 s.
    const MagicPointers p{7.0, {selected}, std::make_pair(2.0, 4.0)};
    const MentionValues m = probeMentions(f, p, selected);
    const TimeValues t = probeTimes(f, p);

    const MediaAsset dog = madeUpVideo(u"/tmp/dog.mov"_s, u"dog"_s, 12);
    const ShowingResult moments = probeMoments(dog);
    const ShowingResult showing = probeShowing(dog);

    const bool mentions = showing.passed && moments.passed && t.ramp && t.tags && t.count &&
                          t.speech && t.time && t.cut && t.typed && m.clip && m.move && m.keep &&
                          m.find && m.plain && m.remove && m.range && m.end && m.look && m.whole &&
                          m.brief;
    const auto flag = ReportText::flag;
    const QString mentionsLine =
        u"MENTIONS "_s + (mentions ? u"OK"_s : u"FAIL"_s) + u" every="_s + flag(t.every) + u" ("_s +
        QString::number(t.everyAssets) + u" clips, "_s +
        ReportText::format("%.1f", t.everyDuration) + u"s) ramp="_s + flag(t.ramp) + u' ' +
        t.rampSaid + u" / "_s + t.cutsSaid + u" count="_s + flag(t.count) + u" tags="_s +
        flag(t.tags) + u" speech="_s + flag(t.speech) + u" cut="_s + flag(t.cut) + u' ' +
        t.speechSaid + u" time="_s + flag(t.time) + u" typed="_s + flag(t.typed) + u" clip="_s +
        flag(m.clip) + u' ' + quotedList(m.labelNames) + u" move="_s + flag(m.move) + u" keep="_s +
        flag(m.keep) + u" find="_s + flag(m.find) + u" plain="_s + flag(m.plain) + u" remove="_s +
        flag(m.remove) + u" end="_s + flag(m.end) + u" range="_s + flag(m.range) + u" look="_s +
        flag(m.look) + u" whole="_s + flag(m.whole) + u" brief="_s + flag(m.brief);
    const bool passed = mentions && improved.passed;
    // Lines are printed in the order SHOWING, MOMENTS, MENTIONS, LOCAL IMPROVE. The overall pass
    // is the one carried on the LOCAL IMPROVE line.
    return {{showing.line, moments.line, mentionsLine,
             u"LOCAL IMPROVE "_s + (passed ? u"OK"_s : u"FAIL"_s) + u' ' + improved.detail},
            passed};
}

void checkLocalPlanners(bool &ok) {
    const LocalPlannerReport report = probeLocalPlanners();
    for (const QString &line : report.lines)
        writeLineToStandardError(line);
    // Once ok is false it stays false.
    ok = ok && report.passed;
}

} // namespace SelfTest
