/*
 * Tests the FCPXML exporter in layers: its rational time arithmetic and number formatting first,
 * then the text cleaning of control characters, then whole documents. Each written document is
 * checked three ways: xmllint for well-formedness, fcpxmlRules::errors for the element, attribute
 * and child-order rules, and a canonical comparison with a stored golden file. The golden projects
 * are built in code by goldenCases() from the small asset, clip and linkedPair helpers, whose
 * media paths are never created by the tests. With LUMO_UPDATE_GOLDENS set, the golden test copies
 * fresh output over the stored files instead of comparing.
 */
#include "export/FCPXMLExporter.h"

#include "ExportTestSupport.h"
#include "FCPXMLRules.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// LUMO_EXPORT_GOLDEN_DIR is a compile-time macro naming the folder that holds the stored golden
// documents.
QString goldenDir() { return QStringLiteral(LUMO_EXPORT_GOLDEN_DIR); }

// xmllint's canonical form of a document (whitespace kept, the document type dropped).
QByteArray canonical(const QString &path) {
    return runTool(QStringLiteral("xmllint"), {"--c14n", path}).out;
}

// Empty means well-formed; a missing xmllint yields exit code -1, so the result is non-empty and
// the test fails.
QByteArray wellFormedErrors(const QString &path) {
    const ToolRun run = runTool(QStringLiteral("xmllint"), {"--noout", path});
    return run.exitCode == 0 ? run.err
                             : run.err + " (exit " + QByteArray::number(run.exitCode) + ")";
}

// Each call makes a fresh random id. Images get no sound, frame rate 0 and duration 0; audio
// assets keep the default width, height and frame rate.
MediaAsset asset(const QString &name, MediaKind kind, bool hasAudio = true, qint64 width = 1920,
                 qint64 height = 1080, double fps = 30, double duration = 60) {
    MediaAsset a;
    a.id = QUuid::createUuid();
    a.path = QStringLiteral("/media/footage/") + name;
    a.name = name;
    a.kind = kind;
    a.hasAudio = kind == MediaKind::image ? false : hasAudio;
    if (kind != MediaKind::audio) {
        a.width = width;
        a.height = height;
        a.fps = kind == MediaKind::image ? 0 : fps;
    }
    a.duration = kind == MediaKind::image ? 0 : duration;
    return a;
}

// Clips with no media, such as solids and titles, leave assetID empty.
Clip clip(const Track &track, ClipKind kind, double start, double duration,
          const std::optional<QUuid> &assetID = {}) {
    Clip c(track.id, kind, start, duration);
    c.assetID = assetID;
    return c;
}

// A picture clip and its linked sound, matching.
std::pair<Clip, Clip> linkedPair(const Project &p, const MediaAsset &a, double start,
                                 double duration, double sourceStart) {
    // Both clips share start, duration, sourceStart and one new linkID, which marks them as a
    // pair; the pair always goes on the first video and audio tracks.
    Clip v = clip(p.videoTracks[0], ClipKind::video, start, duration, a.id);
    v.sourceStart = sourceStart;
    v.linkID = QUuid::createUuid();
    Clip s = clip(p.audioTracks[0], ClipKind::audio, start, duration, a.id);
    s.sourceStart = sourceStart;
    s.linkID = v.linkID;
    return {v, s};
}

// name is both the case's label and the base name of its written and golden files.
struct GoldenCase {
    const char *name;
    std::function<Project()> make;
};

// A constant id, unlike the random ids of the other helpers, given to the lanes case's title.
const QUuid titleID{QStringLiteral("1a2b3c4d-0000-4000-8000-000000000001")};

QList<GoldenCase> goldenCases() {
    QList<GoldenCase> cases;
    // A project with no clips must still give a document that keeps the rules.
    cases.append({"empty", [] { return Project(); }});
    cases.append({"linked-sound", [] {
                      Project p;
                      const MediaAsset a = asset("interview.mov", MediaKind::video);
                      p.assets.append(a);
                      // Five seconds at the timeline start, taken from two seconds into the
                      // source.
                      auto [v, s] = linkedPair(p, a, 0, 5, 2);
                      s.gainDB = -6;
                      p.clips.append(v);
                      p.clips.append(s);
                      return p;
                  }});
    cases.append({"lanes", [] {
                      Project p;
                      p.addTrack(TrackKind::video);
                      const MediaAsset a = asset("street.mov", MediaKind::video);
                      const MediaAsset music = asset("music.wav", MediaKind::audio);
                      p.assets.append(a);
                      p.assets.append(music);
                      auto [v, s] = linkedPair(p, a, 0, 4, 0);
                      s.start = 0.2; // moved away from its picture: written separately
                      p.clips.append(v);
                      p.clips.append(s);
                      p.clips.append(clip(p.videoTracks[0], ClipKind::video, 4, 4, a.id));
                      Clip title = clip(p.videoTracks[1], ClipKind::text, 5, 2);
                      title.id = titleID;
                      // The ampersand and angle brackets must be escaped in the written document.
                      title.text.string = QStringLiteral("Fish & <Chips>");
                      title.text.fontName.clear();
                      p.clips.append(title);
                      Clip solid = clip(p.videoTracks[2], ClipKind::solid, 0.5, 1);
                      solid.color = RGBA{1, 0, 0, 1};
                      p.clips.append(solid);
                      Clip song = clip(p.audioTracks[1], ClipKind::audio, 0, 8, music.id);
                      song.gainDB = 2.5;
                      p.clips.append(song);
                      p.updateTrack(p.videoTracks[2].id, [](Track &t) { t.hidden = true; });
                      return p;
                  }});
    // The first clip starts at 3 s and the second at 7 s, leaving empty spans 0–3 s and 5–7 s
    // before and between them on the main track.
    cases.append({"gaps", [] {
                      Project p;
                      const MediaAsset a = asset("a.mov", MediaKind::video, false);
                      p.assets.append(a);
                      p.clips.append(clip(p.videoTracks[0], ClipKind::video, 3, 2, a.id));
                      Clip after = clip(p.videoTracks[0], ClipKind::video, 7, 2, a.id);
                      after.transitionIn = Transition{TransitionKind::dissolve, 1};
                      p.clips.append(after);
                      // Its media is missing from the project: the storyline keeps a gap.
                      Clip missing = clip(p.videoTracks[0], ClipKind::video, 9, 1);
                      missing.assetID = QUuid::createUuid();
                      p.clips.append(missing);
                      return p;
                  }});
    cases.append({"dissolves", [] {
                      Project p;
                      const MediaAsset a = asset("a.mov", MediaKind::video, false);
                      p.assets.append(a);
                      Clip first = clip(p.videoTracks[0], ClipKind::video, 0, 10, a.id);
                      first.transitionIn = Transition{TransitionKind::dissolve, 1};
                      Clip second = clip(p.videoTracks[0], ClipKind::video, 10, 5, a.id);
                      // A wipe, unlike the dissolve before it; the second clip also starts one
                      // second into its source.
                      second.transitionIn = Transition{TransitionKind::wipe, 1};
                      second.sourceStart = 1;
                      p.clips.append(first);
                      p.clips.append(second);
                      return p;
                  }});
    cases.append({"connected-and-markers", [] {
                      Project p;
                      const MediaAsset a = asset("a.mov", MediaKind::video, false);
                      const MediaAsset b = asset("b.mov", MediaKind::video, false, 1280, 720, 25);
                      const MediaAsset still = asset("still.png", MediaKind::image);
                      p.assets.append(a);
                      p.assets.append(b);
                      p.assets.append(still);
                      p.clips.append(clip(p.videoTracks[0], ClipKind::video, 0, 4, a.id));
                      Clip second = clip(p.videoTracks[0], ClipKind::video, 4, 4, a.id);
                      second.sourceStart = 10;
                      p.clips.append(second);
                      p.clips.append(clip(p.videoTracks[1], ClipKind::video, 5, 2, b.id));
                      p.clips.append(clip(p.videoTracks[1], ClipKind::image, 1, 1, still.id));
                      // A connected clip whose media is gone is left out.
                      Clip gone = clip(p.videoTracks[1], ClipKind::video, 2, 1);
                      gone.assetID = QUuid::createUuid();
                      p.clips.append(gone);
                      Marker start;
                      start.time = 0;
                      Marker cut;
                      cut.time = 4;
                      cut.name = QStringLiteral("Cut \"here\"");
                      // The markers are given out of time order, the 4 s cut before the 0 s start.
                      p.markers = SharedList<Marker>{cut, start};
                      return p;
                  }});
    cases.append({"ntsc-ten-seconds", [] {
                      Project p;
                      // An NTSC rate: the ten-second solid snaps to 300 frames of 1001/30000 s.
                      p.fps = 29.97;
                      p.clips.append(clip(p.videoTracks[0], ClipKind::solid, 0, 10));
                      return p;
                  }});
    cases.append({"adjustment-order", [] {
                      Project p;
                      const MediaAsset a = asset("fast.mov", MediaKind::video);
                      p.assets.append(a);
                      auto [v, s] = linkedPair(p, a, 0, 3, 1.5);
                      // Picture and sound both at double speed, covering 6 s of source in 3 s of
                      // timeline.
                      v.speed = 2;
                      s.speed = 2;
                      s.gainDB = -3;
                      ClipTransform t;
                      t.scale = 1.2;
                      t.x = 0.09;
                      t.y = 0.1;
                      v.transform = t;
                      p.clips.append(v);
                      p.clips.append(s);
                      Clip frozen = clip(p.videoTracks[0], ClipKind::video, 3, 2, a.id);
                      frozen.freeze = true;
                      frozen.sourceStart = 4;
                      p.clips.append(frozen);
                      return p;
                  }});
    // The second clip starts at 3 s while the first runs to 4 s on the same track, and plays at
    // double speed from 10 s in.
    cases.append({"overlap", [] {
                      Project p;
                      const MediaAsset a = asset("a.mov", MediaKind::video, false);
                      p.assets.append(a);
                      p.clips.append(clip(p.videoTracks[0], ClipKind::video, 0, 4, a.id));
                      Clip late = clip(p.videoTracks[0], ClipKind::video, 3, 4, a.id);
                      late.sourceStart = 10;
                      late.speed = 2;
                      p.clips.append(late);
                      return p;
                  }});
    return cases;
}

} // namespace

TEST(FCPXMLTest, RationalArithmetic) {
    // Expected results of reduced: common factors removed, zero numerator gives 0/1, a zero
    // denominator gives den 1.
    EXPECT_EQ(Rational::reduced(10, 20), (Rational{1, 2}));
    EXPECT_EQ(Rational::reduced(0, 7), (Rational{0, 1}));
    EXPECT_EQ(Rational::reduced(5, 0), (Rational{5, 1}));
    EXPECT_EQ(Rational::reduced(-4, -3), (Rational{-4, 1}));
    EXPECT_EQ((Rational{1, 3} + Rational{1, 6}), (Rational{1, 2}));
    // 1001/30000 is about 0.03337 and 1/29 about 0.03448, so the comparison must be exact on
    // fractions.
    EXPECT_TRUE((Rational{1001, 30000} < Rational{1, 29}));
    const qint64 big = std::numeric_limits<qint64>::max();
    // Saturates rather than wrapping.
    EXPECT_GT((Rational{big, 1} + Rational{big, 1}).num, 0);
}

TEST(FCPXMLTest, TimesAndNumbers) {
    struct Row {
        double rate;
        const char *frame;
    };
    // Rates near the NTSC values map to 1001 over their rounded rate times 1000; 0 and NaN fall
    // back to one second per frame.
    const Row rates[] = {{23.976, "1001/24000s"}, {24, "1/24s"},
                         {25, "1/25s"},           {29.97, "1001/30000s"},
                         {30, "1/30s"},           {59.94, "1001/60000s"},
                         {100, "1/100s"},         {119.88, "1/120s"},
                         {48, "1/48s"},           {0, "1s"},
                         {std::nan(""), "1s"}};
    for (const Row &row : rates)
        EXPECT_EQ(FCPXMLExporter::frameDuration(row.rate).timeString(), row.frame) << row.rate;

    const Rational ntsc = FCPXMLExporter::frameDuration(29.97);
    // 10 s over 1001/30000 s is 299.7 frames, rounded to 300, and 300·1001/30000 reduces to
    // 1001/100 s; negative and NaN times snap to 0.
    EXPECT_EQ(FCPXMLExporter::snap(10, ntsc).timeString(), "1001/100s");
    EXPECT_EQ(FCPXMLExporter::snap(-1, ntsc).timeString(), "0s");
    EXPECT_EQ(FCPXMLExporter::snap(std::nan(""), ntsc).timeString(), "0s");
    EXPECT_EQ(FCPXMLExporter::snap(1e300, ntsc).den, 30000); // held, not undefined

    struct Number {
        double x;
        const char *text;
    };
    // At most three decimals with trailing zeros dropped; negative zero, NaN and 0.0004 all print
    // "0".
    const Number numbers[] = {{2, "2"},          {-3, "-3"},         {-0.0, "0"},   {1.25, "1.25"},
                              {0.5, "0.5"},      {-12.5, "-12.5"},   {0.0004, "0"}, {0.06, "0.06"},
                              {1.2345, "1.235"}, {std::nan(""), "0"}};
    for (const Number &n : numbers)
        EXPECT_EQ(FCPXMLExporter::numberString(n.x), n.text) << n.x;
}

TEST(FCPXMLTest, ControlCharactersAreDroppedAndTheDocumentStaysWellFormed) {
    // Tab and newline survive; the other control characters are removed.
    EXPECT_EQ(FCPXMLExporter::xmlSafe(QStringLiteral("a\x01"
                                                     "b\tc\nd\x1f")),
              QStringLiteral("ab\tc\nd"));
    Project p;
    const MediaAsset a = asset(QStringLiteral("bell\x07.mov"), MediaKind::video);
    p.assets.append(a);
    p.clips.append(clip(p.videoTracks[0], ClipKind::video, 0, 2, a.id));
    Clip title = clip(p.videoTracks[1], ClipKind::text, 0, 1);
    title.text.string = QStringLiteral("Esc\x1b"
                                       "ape");
    p.clips.append(title);
    QTemporaryDir dir;
    const QString path = dir.filePath("control.fcpxml");
    // write yields a value that tests false on success, as the failed-write test shows from the
    // other side.
    EXPECT_FALSE(FCPXMLExporter::write(p, QStringLiteral("Name\x02"), path));
    EXPECT_EQ(wellFormedErrors(path), QByteArray());
    EXPECT_EQ(fcpxmlRules::errors(readBytes(path)), QStringList());
    const QByteArray text = readBytes(path);
    // The ESC removed from the title text and the control character removed from the project name
    // leave plain name attributes.
    EXPECT_TRUE(text.contains("name=\"Escape\"")) << text.constData();
    EXPECT_TRUE(text.contains("name=\"Name\""));
}

TEST(FCPXMLTest, SpineAndDocumentTypeGoldens) {
    QTemporaryDir dir;
    // Update mode overwrites the stored goldens with the fresh output and skips every comparison.
    const bool update = qEnvironmentVariableIsSet("LUMO_UPDATE_GOLDENS");
    for (const GoldenCase &c : goldenCases()) {
        const QString written = dir.filePath(QString::fromLatin1(c.name) + ".fcpxml");
        ASSERT_FALSE(FCPXMLExporter::write(c.make(), QString::fromLatin1(c.name), written));
        EXPECT_EQ(wellFormedErrors(written), QByteArray()) << c.name;
        EXPECT_EQ(fcpxmlRules::errors(readBytes(written)), QStringList()) << c.name;
        const QString golden = QDir(goldenDir()).filePath(QString::fromLatin1(c.name) + ".fcpxml");
        if (update) {
            // QFile::copy does not overwrite an existing file, so the old golden is removed first.
            QFile::remove(golden);
            QFile::copy(written, golden);
            continue;
        }
        ASSERT_TRUE(QFileInfo::exists(golden)) << qPrintable(golden);
        // The stored golden is checked against the rules too, so a golden that breaks them fails
        // even when the output matches it.
        EXPECT_EQ(fcpxmlRules::errors(readBytes(golden)), QStringList()) << c.name;
        // Canonical forms hide differences of quoting and attribute layout; on a mismatch the
        // written document is printed.
        EXPECT_EQ(canonical(written), canonical(golden)) << c.name << "\n"
                                                         << readBytes(written).constData();
    }
}

TEST(FCPXMLTest, AnAssetWhoseFileIsGoneIsReferencedByItsPlayableCopy) {
    QTemporaryDir dir;
    Project p;
    MediaAsset a = asset("gone.mov", MediaKind::video);
    a.path = dir.filePath("gone file.mov");
    a.playablePath = dir.filePath("converted copy.mov");
    p.assets.append(a);
    p.clips.append(clip(p.videoTracks[0], ClipKind::video, 0, 2, a.id));
    const QString text = *FCPXMLExporter::document(p, "x");
    // The original path does not exist, so the playable copy is referenced, with its space written
    // as %20.
    EXPECT_TRUE(text.contains("converted%20copy.mov")) << qPrintable(text);
    EXPECT_EQ(fcpxmlRules::errors(text.toUtf8()), QStringList());
    // Once a file exists at the original path, the document references it again.
    writeBytes(a.path, "x");
    EXPECT_TRUE(FCPXMLExporter::document(p, "x")->contains("gone%20file.mov"));
}

TEST(FCPXMLTest, AFailedWriteLeavesTheOldFile) {
    QTemporaryDir dir;
    // The folder does not exist, so the write fails, returns a value that tests true and creates
    // no file.
    const QString path = dir.filePath("missing-folder/out.fcpxml");
    EXPECT_TRUE(FCPXMLExporter::write(Project(), "x", path));
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(FCPXMLTest, TheRulesCheckFindsWhatAnImporterRefuses) {
    // head and tail wrap each fragment in a minimal document, so every error comes from the
    // fragment; want is compared exactly, in order.
    const QByteArray head = "<fcpxml version=\"1.10\"><resources/><library><event><project>"
                            "<sequence format=\"r1\"><spine>";
    const QByteArray tail = "</spine></sequence></project></event></library></fcpxml>";
    struct Row {
        const char *name;
        QByteArray spine;
        QStringList want;
    };
    // The unknown element gives two errors: first its parent's order check, then the failed table
    // lookup.
    const Row rows[] = {
        {"kept", "<video ref=\"r2\" duration=\"1s\"><param name=\"a\"/><timeMap/></video>", {}},
        {"format on video",
         "<video ref=\"r2\" duration=\"1s\" format=\"r1\"/>",
         {"video: undeclared attribute format"}},
        {"no ref",
         "<gap duration=\"1s\"><video duration=\"1s\"/></gap>",
         {"video: missing attribute ref"}},
        {"sound before picture",
         "<asset-clip ref=\"r2\" duration=\"1s\"><adjust-volume/><adjust-transform/>"
         "</asset-clip>",
         {"asset-clip: child adjust-transform out of place"}},
        {"two time maps",
         "<video ref=\"r2\" duration=\"1s\"><timeMap/><timeMap/></video>",
         {"video: too many timeMap"}},
        {"style definition without style",
         "<title ref=\"r3\" duration=\"1s\">"
         "<text-style-def id=\"a\"/></title>",
         {"text-style-def: missing child text-style"}},
        {"unknown element",
         "<clip-of-ours/>",
         {"spine: child clip-of-ours out of place", "clip-of-ours: element not in the table"}},
        {"text in a clip",
         "<video ref=\"r2\" duration=\"1s\">words</video>",
         {"video: text not allowed"}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(fcpxmlRules::errors(head + row.spine + tail), row.want) << row.name;
}

TEST(FCPXMLTest, EveryKindOfClipKeepsTheRules) {
    // One clip of every kind, each placed on the frame, so all element kinds the writer uses
    // appear in one document.
    Project p;
    p.addTrack(TrackKind::video);
    const MediaAsset withSound = asset("talk.mov", MediaKind::video);
    const MediaAsset still = asset("still.png", MediaKind::image);
    const MediaAsset music = asset("music.wav", MediaKind::audio);
    p.assets.append(withSound);
    p.assets.append(still);
    p.assets.append(music);
    ClipTransform moved;
    moved.scale = 0.5;
    moved.x = 0.1;
    // A picture whose sound was moved away from it, slowed down and moved on the frame.
    Clip picture = clip(p.videoTracks[0], ClipKind::video, 0, 4, withSound.id);
    picture.speed = 0.5;
    picture.transform = moved;
    p.clips.append(picture);
    // Starting at 1 s rather than 0 keeps this sound separate from its picture.
    Clip sound = clip(p.audioTracks[0], ClipKind::audio, 1, 3, withSound.id);
    sound.gainDB = -4;
    p.clips.append(sound);
    Clip frozen = clip(p.videoTracks[0], ClipKind::video, 4, 2, withSound.id);
    frozen.freeze = true;
    frozen.transform = moved;
    // A dissolve into a frozen clip, so a transition appears next to a time map.
    frozen.transitionIn = Transition{TransitionKind::dissolve, 0.5};
    p.clips.append(frozen);
    Clip image = clip(p.videoTracks[1], ClipKind::image, 1, 2, still.id);
    image.transform = moved;
    p.clips.append(image);
    Clip title = clip(p.videoTracks[2], ClipKind::text, 2, 2);
    title.text.string = QStringLiteral("Hello");
    title.transform = moved;
    p.clips.append(title);
    Clip solid = clip(p.videoTracks[1], ClipKind::solid, 4.5, 1);
    solid.transform = moved;
    p.clips.append(solid);
    p.clips.append(clip(p.audioTracks[1], ClipKind::audio, 0, 6, music.id));
    Marker m;
    m.time = 4.5;
    p.markers = SharedList<Marker>{m};
    const std::optional<QString> text = FCPXMLExporter::document(p, "every kind");
    ASSERT_TRUE(text);
    EXPECT_EQ(fcpxmlRules::errors(text->toUtf8()), QStringList()) << qPrintable(*text);
    // Each element kind must appear at least once, so none of them passes the rules check merely
    // by being absent.
    for (const char *element : {"<video ", "<audio ", "<title ", "<asset-clip ", "<timeMap",
                                "<adjust-transform", "<adjust-volume", "<transition", "<marker"})
        EXPECT_TRUE(text->contains(QLatin1String(element))) << element;
}
