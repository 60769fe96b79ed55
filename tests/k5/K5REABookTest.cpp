/*
 * Tests the K5REABook records and checks: how a finding is decoded, encoded and turned into
 * sentences, how malformed result files are refused, how plan rows must tile the scanned
 * reference, how a result must echo the plan and the pinned revision, how exact the request JSON
 * is when an outside Python reads it, and how timecodes are rounded. The helpers build minimal
 * shots and a scan. That scan's source identity is read from a real encoded clip, so checkPlan has
 * a file on disk to compare against.
 */
#include "K5ReferenceFixtures.h"

#include "k5/rea/K5REABook.h"
#include "k5/reference/K5ReferenceIdentity.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Builds a shot from start to end with placeholder text and a fresh id unless one is given. Only
// the range and the id matter to the checks that use it.
K5REAShot planShot(double start, double end, QUuid id = QUuid::createUuid()) {
    return {id, start, end, u"t"_s, u"k"_s, u"r"_s, u"p"_s, u"本地模板"_s, std::nullopt};
}

// A real, unchanged reference with its identity, for the plan check's file step.
K5ReferenceScan planScan(double duration) {
    K5ReferenceScan scan;
    // The lavfi source lasts one second (d=1 at r=25), so the file agrees with the duration of 1.0
    // that the plan test passes in.
    const QString path = k5ReferenceMedia(
        u"rea-plan.mp4"_s, {"-f", "lavfi", "-i", "color=red:s=64x48:r=25:d=1", "-c:v", "libx264"});
    // This identity is what checkPlan later compares with the file on disk. A failed read is
    // recorded as a test failure and leaves scan.source default-constructed.
    const auto read = K5ReferenceIdentity::read(QUrl::fromLocalFile(path), true);
    EXPECT_TRUE(read.ok()) << read.message().toStdString();
    if (read.ok())
        scan.source = read.value();
    // These fields are set directly rather than measured: one cut at 0, sampled every 0.2 s.
    scan.duration = duration;
    scan.step = 0.2;
    scan.fps = 25;
    scan.starts = {0};
    scan.samples = 5;
    return scan;
}

// An invalid document or a non-object top level yields an empty object.
QJsonObject parseObject(const char *text) { return QJsonDocument::fromJson(text).object(); }

} // namespace

// Only id, start and end are needed to decode a row. The unknown key is dropped and absent
// optionals stay empty, so toJson writes back just those three keys; they are listed in sorted
// order because QJsonObject keeps its keys sorted. The id goes in lower-case and comes back as
// json::uuidString(id), so the writer sets its own case.
TEST(K5REAFindingRecord, DecodesWithOnlyItsRangeAndEncodesWhatItHas) {
    const QUuid id = QUuid::createUuid();
    const QJsonObject bare{{"id"_L1, json::uuidString(id).toLower()},
                           {"start"_L1, 0},
                           {"end"_L1, 2.5},
                           {"unknown"_L1, u"kept out"_s}};
    const K5REAFinding f = K5REAFinding::fromJson(json::Reader(bare));
    EXPECT_EQ(f.id, id);
    EXPECT_FALSE(f.label || f.code || f.score || f.soundCues || f.measuredFrames);
    EXPECT_FALSE(f.productionMethodText());
    // With no camera hint, cameraHintText falls back to the insufficient-features sentence rather
    // than to an empty value.
    EXPECT_EQ(f.cameraHintText(), u"可用特征不足，需对照原片判断"_s);
    const QJsonObject written = f.toJson();
    EXPECT_EQ(written.keys(), (QStringList{u"end"_s, u"id"_s, u"start"_s}));
    EXPECT_EQ(written.value("id"_L1).toString(), json::uuidString(id));

    // Adds the optional sound cues, frame count and evidence, so the round trip
    // fromJson(toJson(x)) == x is checked with them filled.
    K5REAFinding full = f;
    full.soundCues = QList<K5REASoundCue>{{1.25, u"transient"_s, u"瞬态"_s, u"low"_s}};
    full.measuredFrames = 12;
    full.evidence = QStringList{u"a"_s};
    EXPECT_EQ(K5REAFinding::fromJson(json::Reader(full.toJson())), full);
}

// The cases show how the code picks the wording. static_hold and still_motion give the tendency
// form, while any other code, or none, gives the inference form with the label inserted. With no
// label there is no text at all, even when a code is present.
TEST(K5REAFindingRecord, MethodAndCameraTexts) {
    struct Case {
        std::optional<QString> label, code;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {u"实拍"_s, u"live_action"_s, u"制作方式推断：实拍（待审）。"_s},
        {u"实拍"_s, u"static_hold"_s, u"画面形态倾向：实拍。素材来源待核。"_s},
        {u"推移"_s, u"still_motion"_s, u"画面形态倾向：推移。素材来源待核。"_s},
        {std::nullopt, u"still_motion"_s, std::nullopt},
        {u"x"_s, std::nullopt, u"制作方式推断：x（待审）。"_s},
    };
    for (const Case &c : cases) {
        K5REAFinding f;
        f.label = c.label;
        f.code = c.code;
        EXPECT_EQ(f.productionMethodText(), c.text) << c.code.value_or(u"-"_s).toStdString();
    }
    // Each known hint has its own sentence. Matching is case-sensitive, so "Static" gets the
    // default sentence.
    const std::pair<const char *, QString> hints[] = {
        {"static", u"画面近似静止"_s},
        {"static_with_subject_motion", u"机位近似固定，局部主体有运动"_s},
        {"planar_zoom_pan", u"画面整体平移或缩放"_s},
        {"handheld_like", u"画面有类似手持的晃动"_s},
        {"smooth_move", u"画面整体平稳移动"_s},
        {"Static", u"可用特征不足，需对照原片判断"_s},
    };
    for (const auto &[hint, text] : hints) {
        K5REAFinding f;
        f.cameraHint = QString::fromLatin1(hint);
        EXPECT_EQ(f.cameraHintText(), text) << hint;
    }
}

// A result needs a revision and rows. Each row needs a UUID id, a start and an end, and extra keys
// are tolerated. A sound cue without confidence, the NaN text and a fractional measuredFrames are
// all refused, as are a top-level array and empty input. Every refusal message begins with
// "result.json".
TEST(K5REAResultFile, DecodingRefusesWhatIsNotAResult) {
    const QString ok = QStringLiteral(R"({"revision":"r","rows":[{"id":"%1","start":0,"end":1,
        "extra":true,"soundCues":[{"seconds":0.5,"kind":"k","label":"l","confidence":"low"}]}]})")
                           .arg(json::uuidString(QUuid::createUuid()));
    EXPECT_TRUE(K5REABook::decodeResult(ok.toUtf8()).ok());
    const char *bad[] = {
        R"({"rows":[]})",
        R"({"revision":"r"})",
        R"({"revision":"r","rows":[{"id":"not-a-uuid","start":0,"end":1}]})",
        R"({"revision":"r","rows":[{"id":"11111111-2222-3333-4444-555555555555","start":0}]})",
        R"({"revision":"r","rows":[{"id":"11111111-2222-3333-4444-555555555555","start":0,"end":1,
            "soundCues":[{"seconds":1,"kind":"k","label":"l"}]}]})",
        R"({"revision":"r","rows":[{"id":"11111111-2222-3333-4444-555555555555","start":0,"end":1,
            "score":NaN}]})",
        R"({"revision":"r","rows":[{"id":"11111111-2222-3333-4444-555555555555","start":0,"end":1,
            "measuredFrames":1.5}]})",
        "[]",
        "",
    };
    for (const char *text : bad) {
        const auto decoded = K5REABook::decodeResult(QByteArray(text));
        EXPECT_FALSE(decoded.ok()) << text;
        EXPECT_TRUE(decoded.message().startsWith(u"result.json"_s)) << text;
    }
}

// Rows must start at 0 (the case -0.0 counts as 0) and must not be empty. Their ids must be
// distinct and their ranges finite and non-empty. Each row must begin exactly where the previous
// one ended, and the last must reach the duration. The last row may fall short by 9 µs but not by
// 20 µs. nextafter(0.5, 1.0) is the next double above 0.5, so even a one-ulp gap fails. Every
// refused case reports planChanged.
TEST(K5REAPlanCheck, TheRowsMustTileTheScan) {
    const double d = 1.0;
    const K5ReferenceScan scan = planScan(d);
    const QUuid same = QUuid::createUuid();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        QList<K5REAShot> shots;
        bool passes;
    };
    const Case cases[] = {
        {"one shot to the end", {planShot(0, d)}, true},
        {"9 µs short", {planShot(0, d - 0.000009)}, true},
        {"20 µs short", {planShot(0, d - 0.00002)}, false},
        {"-0 start", {planShot(-0.0, d)}, true},
        {"empty", {}, false},
        {"starts at 0.001", {planShot(0.001, d)}, false},
        {"empty range", {planShot(0, 0.5), planShot(0.5, 0.5), planShot(0.5, d)}, false},
        {"same ids", {planShot(0, 0.5, same), planShot(0.5, d, same)}, false},
        {"a hair of a gap", {planShot(0, 0.5), planShot(std::nextafter(0.5, 1.0), d)}, false},
        {"overlap", {planShot(0, 0.6), planShot(0.5, d)}, false},
        {"NaN end", {planShot(0, nan)}, false},
        {"infinite", {planShot(0, 0.5), planShot(0.5, INFINITY)}, false},
    };
    for (const Case &c : cases) {
        const auto checked = K5REABook::checkPlan(scan, c.shots);
        EXPECT_EQ(checked.ok(), c.passes) << c.name;
        if (!c.passes)
            EXPECT_EQ(checked.message(), K5REABook::planChanged) << c.name;
    }
    // The rows are valid here, but the recorded byte count no longer matches the file. The result
    // is the identity sentence rather than planChanged.
    K5ReferenceScan moved = scan;
    moved.source.bytes += 1;
    EXPECT_EQ(K5REABook::checkPlan(moved, {planShot(0, d)}).message(),
              u"参考原片的内容或身份已改变，请重新审片。"_s)
        << "the file's own check follows the plan's";
}

TEST(K5REAResultCheck, TheAnswerEchoesThePlanFromThePinnedCore) {
    const QList<K5REAShot> shots{planShot(0, 0.4), planShot(0.4, 1)};
    // The rows copy only id, start and end from each shot, which is all checkResult needs to
    // accept them.
    const auto rowFor = [](const K5REAShot &s) {
        K5REAFinding f;
        f.id = s.id;
        f.start = s.start;
        f.end = s.end;
        return f;
    };
    const K5REABook::Result good{K5REABook::pinnedRevision(), {rowFor(shots[0]), rowFor(shots[1])}};
    EXPECT_TRUE(K5REABook::checkResult(good, shots).ok());
    struct Case {
        const char *name;
        std::function<void(K5REABook::Result &)> change;
    };
    // Each change breaks one requirement: the exact revision string, the same row count and order,
    // the same ids, and starts equal to the last bit.
    const Case cases[] = {
        {"another revision", [](auto &r) { r.revision = QString(40, u'0'); }},
        {"upper-case revision", [](auto &r) { r.revision = r.revision.toUpper(); }},
        {"a row missing", [](auto &r) { r.rows.removeLast(); }},
        {"rows swapped", [](auto &r) { r.rows.swapItemsAt(0, 1); }},
        {"start moved", [](auto &r) { r.rows[1].start = std::nextafter(0.4, 1.0); }},
        {"another id", [](auto &r) { r.rows[0].id = QUuid::createUuid(); }},
    };
    for (const Case &c : cases) {
        K5REABook::Result r = good;
        c.change(r);
        EXPECT_EQ(K5REABook::checkResult(r, shots).message(), K5REABook::resultMismatch) << c.name;
    }
    // pinnedRevision is 40 characters and already lower-case, which is why upper-casing it makes a
    // different string and a mismatch.
    EXPECT_EQ(K5REABook::pinnedRevision().size(), 40);
    EXPECT_EQ(K5REABook::pinnedRevision(), K5REABook::pinnedRevision().toLower());
}

// The test makes 20000 shots whose times keep accumulating, so most of them need every significant
// digit to round-trip. Python's json must hand each one back equal under !=, with no tolerance.
// The path's space, quote and non-ASCII characters exercise string escaping.
TEST(K5REARequestFile, PythonReadsAndEchoesEveryNumberExactly) {
    // Times as a review makes them: sums and quotients that are rarely short decimals.
    K5ReferenceScan scan;
    scan.source.path = u"/films/a b/参考 \"1\".mp4"_s;
    QList<K5REAShot> shots;
    double t = 0;
    for (int i = 0; i < 20000; ++i) {
        // The term i % 7 adds 0 to 6 multiples of 2^-40, which varies the low mantissa bits from
        // row to row on top of the 1e-7 drift.
        const double next = t + 1.0 / 3.0 + i * 1e-7 + std::ldexp(1.0, -40) * (i % 7);
        shots.append(planShot(t, next));
        t = next;
    }
    const QByteArray request = K5REABook::requestJson(scan, shots);
    QProcess python;
    // -I runs Python in isolated mode, so user site packages and environment settings do not
    // affect the echo.
    python.start(u"/usr/bin/python3"_s,
                 {u"-I"_s, u"-c"_s,
                  u"import json,sys; r=json.load(sys.stdin); "
                  "json.dump({'source': r['source'], 'rows': r['shots']}, sys.stdout)"_s});
    ASSERT_TRUE(python.waitForStarted());
    python.write(request);
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(60000));
    const QJsonObject echoed = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    EXPECT_EQ(echoed.value("source"_L1).toString(), scan.source.path);
    const QJsonArray rows = echoed.value("rows"_L1).toArray();
    ASSERT_EQ(rows.size(), shots.size());
    qsizetype mismatches = 0;
    for (qsizetype i = 0; i < shots.size(); ++i) {
        const QJsonObject row = rows[i].toObject();
        if (row.value("start"_L1).toDouble() != shots[i].start ||
            row.value("end"_L1).toDouble() != shots[i].end ||
            *json::parseUuid(row.value("id"_L1).toString()) != shots[i].id)
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
    // The request holds exactly the shots and source keys and is written on one line.
    EXPECT_EQ(parseObject(request).keys(), (QStringList{u"shots"_s, u"source"_s}));
    EXPECT_FALSE(request.contains('\n'));
}

// Hours are not limited to two digits: 360000 s gives 100 hours. Negative and NaN inputs become
// zero. Rounding is to the nearest millisecond and can carry: 59.9996 becomes 00:01:00.000 and
// 0.0005 becomes 1 ms.
TEST(K5REATimecode, RoundsToMilliseconds) {
    const std::pair<double, const char *> cases[] = {
        {0, "00:00:00.000"},
        {3725, "01:02:05.000"},
        {59.9996, "00:01:00.000"},
        {-3, "00:00:00.000"},
        {360000, "100:00:00.000"},
        {65.25, "00:01:05.250"},
        {std::nan(""), "00:00:00.000"},
        {0.0005, "00:00:00.001"},
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(K5REABook::timecode(seconds), QString::fromLatin1(text)) << seconds;
}
