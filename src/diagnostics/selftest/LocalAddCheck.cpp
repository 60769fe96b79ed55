/*
 * Builds the letter fixture and runs LOCAL ADD as three table-driven probes: whether
 * LocalCombined::split of the command words contains an add part, what LocalAdd::count reads, and
 * the order text describeAfterAdd gives after placing. The read and count probes stop at their
 * first miss. The placing probe runs every row so the report lists all its order texts. One
 * fixture serves all three.
 */
#include "diagnostics/selftest/LocalAddCheck.h"

#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/FixtureBuilders.h"
#include "diagnostics/selftest/ProbeRequest.h"
#include "magic/LocalAdd.h"
#include "magic/LocalCombined.h"
#include "magic/LocalMagic.h"

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

LetterProject letterProject() {
    LetterProject f;
    Project &p = f.project;
    const MediaAsset a = stubMovie(u"A"_s), b = stubMovie(u"B"_s), c = stubMovie(u"C"_s),
                     d = stubMovie(u"D"_s);
    p.assets = SharedList<MediaAsset>{a, b, c, d};
    const QUuid v1 = p.videoTracks[0].id, a1 = p.audioTracks[0].id;
    // Each call makes a 3 s picture on V1 and a 3 s sound on A1 at the same start, sharing the
    // asset and a fresh link id.
    const auto pair = [&](const MediaAsset &asset, double start) {
        const QUuid link = QUuid::createUuid();
        Clip picture(v1, ClipKind::video, start, 3), sound(a1, ClipKind::audio, start, 3);
        picture.assetID = sound.assetID = asset.id;
        picture.linkID = sound.linkID = link;
        return std::pair{picture, sound};
    };
    const auto [a0v, a0a] = pair(a, 0);
    const auto [d3v, d3a] = pair(d, 3);
    // Only A and D are on the edit; B and C are in the library alone. The placing rows expect B to
    // be the clip added.
    p.clips = SharedList<Clip>{a0v, a0a, d3v, d3a};
    f.firstPicture = a0v.id;
    f.firstSound = a0a.id;
    return f;
}

const QList<AddReadRow> &addReadRows() {
    static const QList<AddReadRow> rows{
        {u"add one more clip to end of video"_s, true},
        {u"put two more shots at the start"_s, true},
        {u"add one more clip after @selected"_s, true},
        {u"add a title at the end"_s, false},
        {u"add captions"_s, false},
        {u"@selected add captions"_s, false},
        {u"make a new video with 5 clips"_s, false},
    };
    return rows;
}

const QList<AddCountRow> &addCountRows() {
    static const QList<AddCountRow> rows{
        {u"add one more clip"_s, 1},
        {u"add two more shots"_s, 2},
        {u"add 3 clips at the end"_s, 3},
        {u"add another clip"_s, 1},
    };
    return rows;
}

const QList<AddPlaceRow> &addPlaceRows() {
    static const QList<AddPlaceRow> rows{
        {u"add one more clip to end of video"_s, false, u"A0 D3 B6"_s},
        {u"add one more clip to beginning of video"_s, false, u"B0 A3 D6"_s},
        {u"add one more clip after @selected"_s, true, u"A0 B3 D6"_s},
        {u"add a clip before the second clip"_s, false, u"A0 B3 D6"_s},
        {u"add a clip at 0:01.5"_s, false, u"A0 B1.5 A4.5 D6"_s},
    };
    return rows;
}

QString addOrderText(const AddPlaceRow &row, const LetterProject &fixture) {
    // The selection holds A's picture and sound only for rows that ask for it; otherwise it is
    // empty.
    const QList<QUuid> selected =
        row.selectFirst ? QList<QUuid>{fixture.firstPicture, fixture.firstSound} : QList<QUuid>{};
    return describeAfterAdd(row.request, selected, fixture.project);
}

CheckLine localAddCheck() {
    const LetterProject f = letterProject();
    bool reads = true;
    // Read as a run reads a typed request: a mention is a place, never a request to add.
    for (const AddReadRow &row : addReadRows())
        if (LocalCombined::split(LocalMagic::commandWords(row.request, f.project), f.project)
                .contains(LocalCombined::Part::add) != row.handled) {
            reads = false;
            break;
        }
    bool counts = true;
    for (const AddCountRow &row : addCountRows())
        if (LocalAdd::count(row.request) != row.count) {
            counts = false;
            break;
        }
    bool placed = true;
    QStringList texts;
    for (const AddPlaceRow &row : addPlaceRows()) {
        const QString text = addOrderText(row, f);
        texts.append(u"\""_s + text + u"\""_s);
        // No early exit here, so every order text reaches the report even after a miss.
        placed = placed && text == row.order;
    }
    const bool passed = reads && counts && placed;
    return {passed, u"LOCAL ADD "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" reads="_s +
                        ReportText::flag(reads) + u" counts="_s + ReportText::flag(counts) +
                        u" placed="_s + ReportText::flag(placed) + u" "_s +
                        ReportText::list(texts)};
}

} // namespace SelfTest
