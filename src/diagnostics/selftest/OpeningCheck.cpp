/*
 * Two editor checks, each building its own model. openingCheck loads a project whose only asset
 * points at a path with no file, then reads needsOpening before and after the media store stops
 * opening it. rippleTrimCheck runs rippleTrimToPlayhead on fresh four-clip models and reads clip
 * spans, project length, the playhead and one undo.
 */
#include "diagnostics/selftest/OpeningCheck.h"

#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/DiskWaits.h"
#include "diagnostics/selftest/FixtureTimeline.h"
#include "diagnostics/selftest/ProbeTimeline.h"
#include "editor/EditorModel.h"
#include "media/MediaStore.h"

#include <cmath>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

QCoro::Task<CheckLine> openingCheck() {
    Project project;
    MediaAsset gone;
    gone.path = QString::fromLatin1(openingMissingPath);
    gone.name = u"Gone.mov"_s;
    gone.kind = MediaKind::video;
    gone.duration = 5;
    gone.width = 1920;
    gone.height = 1080;
    gone.fps = 30;
    gone.hasAudio = true;
    project.assets = {gone};
    Clip clip(project.videoTracks[0].id, ClipKind::video, 0, 2);
    clip.assetID = gone.id;
    project.clips = {clip};

    auto model = std::make_unique<EditorModel>(QString(), false);
    model->load(project, std::nullopt, false);
    // Read straight after load, while the store is expected to be still opening the file; it must
    // be false here.
    const bool missingAtOnce = model->media().needsOpening(gone);
    // Up to 40 rounds of 50 ms, about 2 s. Once the asset has left opening, the remaining rounds
    // pass without pausing.
    for (int poll = 0; poll < 40; ++poll) {
        if (!model->media().opening.contains(gone.id))
            continue;
        auto wait = pause(std::chrono::milliseconds(50));
        co_await wait;
    }
    const bool missingAfterWait = model->media().needsOpening(gone);

    const bool passed = !missingAtOnce && missingAfterWait;
    co_return CheckLine{passed, u"OPENING "_s + (passed ? u"OK"_s : u"FAIL"_s) +
                                    u" notRedWhileOpening="_s + ReportText::flag(!missingAtOnce) +
                                    u" redWhenMissing="_s + ReportText::flag(missingAfterWait)};
}

CheckLine rippleTrimCheck() {
    QUuid firstID, thirdID, fourthID;

    // Q with no selection and the playhead at 1 s: the third clip moves from 4 s to 3 s, the spans
    // shift left by 1 s, and the playhead ends at 0.
    const auto a = makeFourClipModel(nullptr, &thirdID, nullptr);
    a->seek(1.0);
    a->rippleTrimToPlayhead(true);
    const std::optional<Clip> aThird = a->project().clip(thirdID);
    const QString spans = clipSpans(*a);
    const bool q = aThird && aThird->start == 3.0 &&
                   spans == u"0.0-3.0 0.0-3.0 0.0-7.0 3.0-7.0"_s && std::abs(a->playhead()) < 1e-6;

    // W at 6 s: the third clip must end at 6 s and the project must shorten to 6 s.
    const auto b = makeFourClipModel(nullptr, &thirdID, nullptr);
    b->seek(6.0);
    b->rippleTrimToPlayhead(false);
    const std::optional<Clip> bThird = b->project().clip(thirdID);
    const bool w = bThird && bThird->end() == 6.0 && b->project().duration() == 6.0;

    // With only the first clip selected, W at 1 s must still bring the third clip to start at 1 s
    // and leave the fourth ending at 8 s, with all four clips kept. One undo must restore the
    // third clip's start of 4 s.
    const auto c = makeFourClipModel(&firstID, &thirdID, &fourthID);
    c->setSelection({firstID});
    c->seek(1.0);
    c->rippleTrimToPlayhead(false);
    const std::optional<Clip> cThird = c->project().clip(thirdID);
    const std::optional<Clip> cFourth = c->project().clip(fourthID);
    const bool selected = cThird && cThird->start == 1.0 && cFourth && cFourth->end() == 8.0 &&
                          c->project().clips.size() == 4;
    c->undo();
    const std::optional<Clip> undoneThird = c->project().clip(thirdID);
    const bool undo = undoneThird && undoneThird->start == 4.0;

    const bool passed = q && w && selected && undo;
    return {passed, u"RIPPLE TRIM "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" q="_s +
                        ReportText::flag(q) + u" ["_s + spans + u"] w="_s + ReportText::flag(w) +
                        u" selected="_s + ReportText::flag(selected) + u" undo="_s +
                        ReportText::flag(undo)};
}

} // namespace SelfTest
