/*
 * Runs LOCAL COMBINED as a coroutine. A fixture with A's picture and sound at 0–3 s is split by
 * LocalCombined::split and loaded into a fresh EditorModel. It is then planned with
 * LocalCombined::plan and, when a plan comes back, replayed onto the fixture. The result is
 * searched for Heli's picture, the first text clip and the captioned clips.
 */
#include "diagnostics/selftest/LocalCombinedCheck.h"

#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/FixtureBuilders.h"
#include "diagnostics/selftest/ProbeLookup.h"
#include "diagnostics/selftest/ProbeRequest.h"
#include "diagnostics/selftest/ProbeTimeline.h"
#include "editor/EditorModel.h"
#include "magic/LocalCombined.h"

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

QCoro::Task<CheckLine> localCombinedCheck() {
    Project p;
    const MediaAsset a = stubMovie(u"A"_s), heli = stubMovie(u"Heli"_s);
    p.assets = SharedList<MediaAsset>{a, heli};
    const QUuid link = QUuid::createUuid();
    Clip picture(p.videoTracks[0].id, ClipKind::video, 0, 3);
    Clip sound(p.audioTracks[0].id, ClipKind::audio, 0, 3);
    picture.assetID = sound.assetID = a.id;
    picture.linkID = sound.linkID = link;
    p.clips = SharedList<Clip>{picture, sound};

    const QString request = u"add @Heli clip to end and add captions and a title at the end"_s;
    // The split runs on the raw request; the check passes only with exactly three parts.
    const QList<LocalCombined::Part> parts = LocalCombined::split(request, p);
    EditorModel model(QString(), false);
    model.load(p, std::nullopt, false);
    const MagicPointers pointers{0.0, {}, std::nullopt};
    // Named: GCC 12 destroys temporaries of a co_await full-expression twice.
    auto planning = LocalCombined::plan(parts, request, request, pointers, model, {});
    const LocalPointed::Outcome outcome = co_await planning;
    // Without a plan the fixture stays as it was; with no Heli picture and no text clip, added and
    // title fail.
    const Project result = outcome.plan ? replayPlanOnto(*outcome.plan, p) : p;

    const QList<Clip> clips(result.clips.begin(), result.clips.end());
    const auto heliClip = std::find_if(clips.begin(), clips.end(), [&](const Clip &c) {
        return c.kind == ClipKind::video && c.assetID == heli.id;
    });
    const std::optional<Clip> added =
        heliClip == clips.end() ? std::nullopt : std::optional<Clip>(*heliClip);
    // Heli must start at 3 s, just after A's 3 s clip, within 10 ms.
    const bool addedOK = added && std::abs(added->start - 3) < 0.01;
    const std::optional<Clip> title = firstTextClip(clips);
    // The title check takes the added clip along, or none when Heli is missing.
    const bool titleOK = title && isTitleEnding(*title, added);
    // Only the number of captioned clips is checked, and it must be two.
    const bool captions = result.captions && result.captionedClips().size() == 2;

    const bool passed = parts.size() == 3 && addedOK && titleOK && captions;
    co_return CheckLine{passed, u"LOCAL COMBINED "_s + (passed ? u"OK"_s : u"FAIL"_s) +
                                    u" parts="_s + QString::number(parts.size()) + u" added="_s +
                                    ReportText::flag(addedOK) + u" title="_s +
                                    ReportText::flag(titleOK) + u" captions="_s +
                                    ReportText::flag(captions)};
}

} // namespace SelfTest
