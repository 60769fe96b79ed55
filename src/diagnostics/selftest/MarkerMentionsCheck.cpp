/*
 * Builds one 30 s project with three markers and probes the marker-mention helpers against it. The
 * probes cover the label list, detection in sample prompts, rewriting of mentions into clock
 * times, and a local title plan at a mentioned marker. A last probe has a media file outranking a
 * marker of the same name. Each result becomes one flag of a single CheckLine.
 */
#include "diagnostics/selftest/MarkerMentionsCheck.h"

#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/ProbeLookup.h"
#include "diagnostics/selftest/ProbePredicate.h"
#include "diagnostics/selftest/ProbeRequest.h"
#include "magic/LocalTitle.h"
#include "magic/MagicTimes.h"

#include <QStringList>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

Project markerMentionProject() {
    Project p;
    // A single 0–30 s video clip on the first video track, so every marker time lies inside the
    // timeline.
    p.clips = SharedList<Clip>{Clip(p.videoTracks[0].id, ClipKind::video, 0, 30)};
    const auto marker = [](double time, const QString &name, Marker::Tint tint) {
        Marker m;
        m.time = time;
        m.name = name;
        m.tint = tint;
        return m;
    };
    p.markers = SharedList<Marker>{marker(12.4, u"Jump"_s, Marker::Tint::yellow),
                                   marker(20, QString(), Marker::Tint::green),
                                   marker(25, u"Big drop"_s, Marker::Tint::yellow)};
    return p;
}

const QList<MarkerPromptRow> &markerPromptRows() {
    // The last row has @Jump glued to a preceding word, as in an email address, and must not count
    // as a mention.
    static const QList<MarkerPromptRow> rows{
        {u"title at @Jump"_s, true},
        {u"at @marker:Green marker"_s, true},
        {u"from @big drop on"_s, true},
        {u"email me@Jump"_s, false},
    };
    return rows;
}

CheckLine markerMentionsCheck() {
    const Project p = markerMentionProject();
    const QList<MagicMention::MarkerLabel> labels = MagicMention::markerLabels(p);

    QStringList names;
    for (const MagicMention::MarkerLabel &l : labels)
        names.append(l.name);
    // The unnamed green marker must be offered as "Green marker", and the labels must follow the
    // order the markers were listed in.
    const bool labelsOK = names == QStringList{u"Jump"_s, u"Green marker"_s, u"Big drop"_s};

    bool found = true;
    // Stops at the first row whose answer differs, so found reports only whether all rows agree.
    for (const MarkerPromptRow &row : markerPromptRows())
        if (mentionsMarker(row.prompt, p, labels) != row.mentionsMarker) {
            found = false;
            break;
        }

    // Both mention forms are rewritten, @Jump to 0:12.4 and @marker:Green marker to 0:20. The time
    // reader must then read 12.4–20 s from the rewritten text, each end within 0.01 s.
    const QString rewritten =
        MagicMention::markersAsTimes(u"slow-mo from @Jump to @marker:Green marker"_s, p);
    const std::optional<MagicTimes::Range> range = MagicTimes::range(rewritten, p.fps);
    const bool span = rewritten == u"slow-mo from 0:12.4 to 0:20"_s && range &&
                      std::abs(range->start - 12.4) < 0.01 && std::abs(range->end - 20) < 0.01;

    // at stays −1 when no plan or no text clip comes back, which fails the 0.05 s test against the
    // 25 s marker.
    double at = -1;
    const QString titled = MagicMention::markersAsTimes(u"add a title at @Big drop"_s, p);
    const LocalPointed::Outcome outcome = LocalTitle::plan(titled, p, 0.0);
    if (outcome.plan) {
        const Project result = replayPlan(*outcome.plan);
        if (const std::optional<Clip> title =
                firstTextClip(QList<Clip>(result.clips.begin(), result.clips.end())))
            at = title->start;
    }
    const bool title = std::abs(at - 25) < 0.05;

    // A copy that adds a media asset also named Jump. find, given that asset and the marker
    // labels, must put a media mention first.
    Project p2 = p;
    MediaAsset jump;
    jump.path = u"/tmp/Jump.mov"_s;
    jump.name = u"Jump.mov"_s;
    jump.kind = MediaKind::video;
    jump.duration = 5;
    jump.width = 1920;
    jump.height = 1080;
    jump.fps = 30;
    jump.hasAudio = false;
    p2.assets = SharedList<MediaAsset>{jump};
    const QList<MagicMention::Found> uses = MagicMention::find(
        u"use @Jump"_s, QList<MediaAsset>(p2.assets.begin(), p2.assets.end()), {}, labels, {});
    // An empty result becomes nullopt, and a nullopt answer from isMediaMention counts as false.
    const bool fileWins =
        isMediaMention(uses.isEmpty() ? std::nullopt
                                      : std::optional<MagicMention::Found>(uses.first()))
            .value_or(false);

    const bool passed = labelsOK && found && span && title && fileWins;
    return {passed, u"MARKER MENTIONS "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" labels="_s +
                        ReportText::flag(labelsOK) + u" found="_s + ReportText::flag(found) +
                        u" span="_s + ReportText::flag(span) + u" ("_s + rewritten + u") title="_s +
                        ReportText::flag(title) + u" at "_s + ReportText::number(at) +
                        u" fileWins="_s + ReportText::flag(fileWins)};
}

} // namespace SelfTest
