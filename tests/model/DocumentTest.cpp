/*
 * Tests saving and opening a whole project. A project is encoded to bytes in a pretty or compact
 * layout and decoded strictly, so one bad field refuses the whole document. Files are written so
 * that a failed save keeps the old file, and reading refuses special or oversized files with a
 * short message plus a detail. The sliced writer and reader are compared against the plain
 * QJsonObject tree, byte for byte and error for error. Helpers build a new project's JSON, wrap it
 * in the version envelope, and build a full project and a long one, so every record type and many
 * list slices take part.
 */
#include "ModelFixtures.h"
#include "model/JsonText.h"
#include "model/SavedDocument.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString trackID = u"5B3C2E6A-1F4D-4C8B-9A7E-2D1C0B9A8F76"_s;

// A clip object holding twelve keys. Callers replace trackID with the first video track's id of
// the project under test before decoding.
QJsonObject minimalClip() {
    return parse(R"({"id": "11111111-2222-3333-4444-555555555555",
        "trackID": "5B3C2E6A-1F4D-4C8B-9A7E-2D1C0B9A8F76", "kind": "video",
        "start": 1, "duration": 2, "sourceStart": 0, "speed": 1, "fadeIn": 0, "fadeOut": 0,
        "gainDB": 0, "color": {"r": 0.16, "g": 0.16, "b": 0.2, "a": 1},
        "text": {"string": "Text", "fontName": "Helvetica", "bold": true, "size": 110,
                 "color": {"r": 1, "g": 1, "b": 1, "a": 1}, "x": 0.5, "y": 0.5}})");
}

// Wraps a project object in the envelope that decode expects: a numeric version of 1 beside the
// project.
QJsonObject envelopeWith(const QJsonObject &project) {
    QJsonObject envelope;
    envelope["version"_L1] = 1;
    envelope["project"_L1] = project;
    return envelope;
}

// Dereferenced without a check, since NewProjectWritesOnlyRequiredKeys shows a new project
// encodes.
QJsonObject newProjectJson() { return *encodeRecord(Project()); }

// Serialises the envelope to text, so each test goes through the byte-level decoder rather than a
// tree decoder.
std::optional<SavedDocument> decodeObject(const QJsonObject &envelope, QString *error = nullptr) {
    return SavedDocument::decode(QJsonDocument(envelope).toJson(), error);
}

// A project with one of everything, so a round trip exercises every record's coding.
Project fullProject() {
    Project p;
    p.k5ProjectID = QUuid::createUuid();
    SharedList<K5Shot> shots;
    // The shot is read from JSON so that referenceReview keeps a mixed array holding numbers, a
    // string and a null. The round trip must then reproduce it exactly.
    K5Shot shot = K5Shot::fromJson(json::Reader(parse(
        R"({"id": "AAAAAAAA-2222-3333-4444-555555555555", "title": "镜头一", "prompt": "",
            "referenceReview": {"start": 1, "end": 2.5, "n": [1, 2.5, "x", null]},
            "plannedSeconds": 4, "draftArchive": [{"id": "AAAAAAAA-2222-3333-4444-555555555555",
            "number": 1, "title": "镜头一", "prompt": "", "plannedSeconds": 4}]})")));
    shots.append(shot);
    p.k5Shots = shots;
    K5DirectorPlan plan;
    plan.projectID = *p.k5ProjectID;
    plan.brief = u"一句话创意"_s;
    plan.writer = u"本地按段落拆分"_s;
    plan.critique = K5DirectorPlan::Critique{u"Codex ACP"_s, u"节奏偏快"_s, u"abc"_s};
    K5DirectorPlan::Row row;
    row.title = u"开场"_s;
    row.prompt = u"清晨的街道"_s;
    row.seconds = 4.5;
    row.suggestedShot = K5DirectorPlan::SuggestedShot{QUuid::createUuid(), u"旧"_s, u"r"_s};
    plan.shots.append(row);
    p.k5DirectorPlan = plan;
    p.hdr = false;
    p.settingsLocked = true;
    p.fps = 29.97;

    MediaAsset a;
    a.path = u"/media/a.mov"_s;
    a.relativePath = u"../media/a.mov"_s;
    a.playablePath = u"/cache/a.mp4"_s;
    a.name = u"a"_s;
    a.duration = 12.5;
    a.width = 3840;
    a.height = 2160;
    a.fps = 23.976;
    a.hasAudio = true;
    // The bookmark holds a zero byte and a high byte, so its encoding is exercised on bytes that
    // are not text.
    a.bookmark = QByteArray("\x00\x01\xfe", 3);
    p.assets.append(a);

    Clip c(p.videoTracks[0].id, ClipKind::video, 1, 4);
    c.assetID = a.id;
    c.sourceStart = 2;
    c.speed = 1.5;
    c.fadeIn = 0.5;
    c.fadeOut = 0.25;
    c.fadeInCurve = FadeCurve::easeIn;
    c.fadeOutCurve = FadeCurve::smooth;
    c.gainDB = -3;
    c.linkID = QUuid::createUuid();
    c.text.outline = TextOutline();
    c.text.shadow = TextShadow();
    c.grade = ColorGrade();
    c.grade->look = u"/looks/warm.cube"_s;
    c.grade->midtones = {0.1, -0.2};
    c.transform = ClipTransform{2,
                                0.1,
                                -0.1,
                                ZoomMove::make(MoveMode::inOut, 4),
                                AxisMove::make(MoveMode::zoomOut, 0.2, 4),
                                std::nullopt};
    c.transitionIn = Transition{TransitionKind::wipe, 0.75};
    c.freeze = false;
    c.reversedFrom = ReverseSource{QUuid::createUuid(), 3};
    c.reversed = true;
    c.ramp = SpeedRamp{2, 3, 5, 6, 0.5, 2};
    c.captioned = true;
    c.mask = ClipMask();
    c.mask->shadow = 40;
    c.greenScreen = ChromaKey();
    c.dropShadow = TextShadow();
    c.hueSaturation = HueSaturation();
    c.hueSaturation->shifts.insert(HueSaturation::Range::reds, {12, -20, 0});
    c.levels = LevelsAdjust{true, 10, 240, 1.4};
    c.voiceIsolation = VoiceIsolation{true, 60};
    p.clips.append(c);

    p.exportName = u"Film.mov"_s;
    p.exportDir = u"/exports"_s;
    p.markers = SharedList<Marker>{Marker{QUuid::createUuid(), 3.5, u"beat"_s, Marker::Tint::red}};
    p.inPoint = 1;
    p.outPoint = 4;
    p.magicHistory = SharedList<MagicHistory::Entry>{{u"tighten"_s, u"ab12cd34"_s, 7.5e8}};
    p.captions = CaptionTrack{true, CaptionStyle()};
    // The asset's fixes cover both shapes: one with text and no flag, and one with an empty string
    // and the flag set.
    p.captionFixes = CaptionFixes{
        {a.id, {CaptionFix{1.25, u"hello"_s, std::nullopt}, CaptionFix{1.5, QString(), true}}}};
    p.folders = SharedList<MediaFolder>{
        MediaFolder{QUuid::createUuid(), u"/media"_s, u"../media"_s, QByteArray("bm")}};
    p.hiddenMedia = QStringList{u"/media/old.mov"_s};
    return p;
}

} // namespace

TEST(Document, FullProjectRoundTripsInBothLayouts) {
    // For each layout, the bytes must decode to an equal project. On failure, error carries
    // decode's message into the test output.
    SavedDocument doc{1, fullProject()};
    for (auto layout : {SavedDocument::Layout::pretty, SavedDocument::Layout::compact}) {
        const auto bytes = doc.encode(layout);
        ASSERT_TRUE(bytes);
        QString error;
        const auto back = SavedDocument::decode(*bytes, &error);
        ASSERT_TRUE(back) << error.toStdString();
        EXPECT_TRUE(back->project == doc.project);
        // Writing what was read gives the same bytes: nothing is lost or reordered.
        EXPECT_EQ(*back->encode(layout), *bytes);
    }
}

TEST(Document, NewProjectWritesOnlyRequiredKeys) {
    // A new project writes only these eight keys, listed in sorted order; every optional member
    // left unset is omitted. The envelope holds just project and version, with version 1.
    const QJsonObject object = newProjectJson();
    EXPECT_EQ(object.keys(),
              (QStringList{u"assets"_s, u"audioTracks"_s, u"clips"_s, u"fps"_s, u"height"_s,
                           u"settingsLocked"_s, u"videoTracks"_s, u"width"_s}));
    const auto bytes = SavedDocument(1, Project()).encode(SavedDocument::Layout::pretty);
    const QJsonObject envelope = QJsonDocument::fromJson(*bytes).object();
    EXPECT_EQ(envelope.keys(), (QStringList{u"project"_s, u"version"_s}));
    EXPECT_EQ(envelope["version"_L1].toInt(), 1);
}

TEST(Document, NewProjectHasFourDistinctTracks) {
    // The constructor makes two video and two audio tracks, all four with different ids. The
    // second audio track has audio kind and duckDB -12. Two separately built new projects are
    // expected to compare unequal.
    const Project p;
    ASSERT_EQ(p.videoTracks.size(), 2);
    ASSERT_EQ(p.audioTracks.size(), 2);
    QSet<QUuid> ids{p.videoTracks[0].id, p.videoTracks[1].id, p.audioTracks[0].id,
                    p.audioTracks[1].id};
    EXPECT_EQ(ids.size(), 4);
    EXPECT_EQ(p.audioTracks[1].kind, TrackKind::audio);
    EXPECT_EQ(p.audioTracks[1].duckDB, -12);
    EXPECT_FALSE(Project() == Project());
}

TEST(Document, PrettyLayoutSortsKeys) {
    // Pretty layout writes keys alphabetically and indents with four spaces after each newline.
    const auto bytes = SavedDocument(1, Project()).encode(SavedDocument::Layout::pretty);
    const QByteArray text = *bytes;
    EXPECT_LT(text.indexOf("\"assets\""), text.indexOf("\"audioTracks\""));
    EXPECT_LT(text.indexOf("\"audioTracks\""), text.indexOf("\"width\""));
    EXPECT_TRUE(text.contains("\n    "));
}

// One row of the strict-reading table: a name for failure output, an edit to the project object,
// and whether the edited document must still open.
struct Mutation {
    const char *name;
    std::function<void(QJsonObject &project)> change;
    bool opens;
};

// Each row changes a valid new-project document; the document must open or fail as a whole.
TEST(Document, StrictReadingTable) {
    // Makes an edit that puts a single minimal clip into clips, pointed at the first video track
    // and then changed by f.
    auto clipWith = [](std::function<void(QJsonObject &)> f) {
        return [f](QJsonObject &p) {
            QJsonObject c = minimalClip();
            c["trackID"_L1] = p["videoTracks"_L1].toArray()[0].toObject()["id"_L1];
            f(c);
            p["clips"_L1] = QJsonArray{c};
        };
    };
    auto trackWith = [](std::function<void(QJsonObject &)> f) {
        // QJsonArray and QJsonObject hold values, so the first audio track is copied out, edited,
        // and written back level by level.
        return [f](QJsonObject &p) {
            QJsonArray tracks = p["audioTracks"_L1].toArray();
            QJsonObject t = tracks[0].toObject();
            f(t);
            tracks[0] = t;
            p["audioTracks"_L1] = tracks;
        };
    };
    const QJsonValue marker = parse(
        R"({"id": "11111111-2222-3333-4444-555555555555", "time": 1, "name": "", "tint": "red"})");
    // Makes an edit that sets markers to one marker with the given tint. Tint names match exactly,
    // so red opens while Red and orange do not.
    auto markerTint = [marker](const char *tint) {
        return [marker, tint](QJsonObject &p) {
            QJsonObject m = marker.toObject();
            m["tint"_L1] = QString::fromUtf8(tint);
            p["markers"_L1] = QJsonArray{m};
        };
    };
    // Missing required keys, wrong JSON types, fractional sizes and unknown enum names refuse the
    // document. Unknown keys, null optional values and colour components outside 0 to 1 still
    // open. A side of 1 or 16384 opens, but 16385 and 2^40 do not. fps must be positive. Ids must
    // be plain 36-character UUIDs in either case, without braces. captionFixes may be an object or
    // an array that alternates ids and lists; an odd-length array is refused.
    const std::vector<Mutation> rows = {
        {"unchanged", [](QJsonObject &) {}, true},
        {"no settingsLocked", [](QJsonObject &p) { p.remove("settingsLocked"_L1); }, false},
        {"no clips", [](QJsonObject &p) { p.remove("clips"_L1); }, false},
        {"no width", [](QJsonObject &p) { p.remove("width"_L1); }, false},
        {"fractional width", [](QJsonObject &p) { p["width"_L1] = 1920.5; }, false},
        {"width as string", [](QJsonObject &p) { p["width"_L1] = u"1920"_s; }, false},
        // Frame sizes the setters refuse are refused on reading too.
        {"width 0", [](QJsonObject &p) { p["width"_L1] = 0; }, false},
        {"height negative", [](QJsonObject &p) { p["height"_L1] = -1080; }, false},
        {"width 1", [](QJsonObject &p) { p["width"_L1] = 1; }, true},
        {"width 16384", [](QJsonObject &p) { p["width"_L1] = 16384; }, true},
        {"height 16385", [](QJsonObject &p) { p["height"_L1] = 16385; }, false},
        {"width 2^40", [](QJsonObject &p) { p["width"_L1] = double(qint64(1) << 40); }, false},
        {"fps zero", [](QJsonObject &p) { p["fps"_L1] = 0; }, false},
        {"fps negative", [](QJsonObject &p) { p["fps"_L1] = -24; }, false},
        {"fps null", [](QJsonObject &p) { p["fps"_L1] = QJsonValue(); }, false},
        {"markers null", [](QJsonObject &p) { p["markers"_L1] = QJsonValue(); }, true},
        {"unknown key", [](QJsonObject &p) { p["fromTheFuture"_L1] = 3; }, true},
        {"hdr false", [](QJsonObject &p) { p["hdr"_L1] = false; }, true},
        {"hdr string", [](QJsonObject &p) { p["hdr"_L1] = u"yes"_s; }, false},
        {"marker red", markerTint("red"), true},
        {"marker orange", markerTint("orange"), false},
        {"marker Red", markerTint("Red"), false},
        {"lower-case uuid",
         clipWith([](QJsonObject &c) { c["id"_L1] = u"abcdefab-2222-3333-4444-555555555555"_s; }),
         true},
        {"braced uuid",
         clipWith([](QJsonObject &c) { c["id"_L1] = u"{ABCDEFAB-2222-3333-4444-555555555555}"_s; }),
         false},
        {"short uuid", clipWith([](QJsonObject &c) { c["id"_L1] = u"ABCDEFAB-2222"_s; }), false},
        {"clip without speed", clipWith([](QJsonObject &c) { c.remove("speed"_L1); }), false},
        {"clip freeze null", clipWith([](QJsonObject &c) { c["freeze"_L1] = QJsonValue(); }), true},
        {"clip kind image", clipWith([](QJsonObject &c) { c["kind"_L1] = u"image"_s; }), true},
        {"clip kind movie", clipWith([](QJsonObject &c) { c["kind"_L1] = u"movie"_s; }), false},
        {"clip curve easeIn", clipWith([](QJsonObject &c) { c["fadeInCurve"_L1] = u"easeIn"_s; }),
         true},
        {"clip curve bounce", clipWith([](QJsonObject &c) { c["fadeInCurve"_L1] = u"bounce"_s; }),
         false},
        {"text without bold", clipWith([](QJsonObject &c) {
             QJsonObject t = c["text"_L1].toObject();
             t.remove("bold"_L1);
             c["text"_L1] = t;
         }),
         false},
        {"colour without alpha",
         clipWith([](QJsonObject &c) { c["color"_L1] = parse(R"({"r": 2, "g": -1, "b": 0})"); }),
         false},
        {"colour out of range kept", clipWith([](QJsonObject &c) {
             c["color"_L1] = parse(R"({"r": 2, "g": -1, "b": 0, "a": 1})");
         }),
         true},
        {"track minimal", trackWith([](QJsonObject &t) {
             for (auto key : {"solo", "locked", "duckDB", "duckUnder"})
                 t.remove(QLatin1StringView(key));
         }),
         true},
        {"track without kind", trackWith([](QJsonObject &t) { t.remove("kind"_L1); }), false},
        {"track without id", trackWith([](QJsonObject &t) { t.remove("id"_L1); }), false},
        {"track kind title", trackWith([](QJsonObject &t) { t["kind"_L1] = u"title"_s; }), false},
        {"track duckDB null", trackWith([](QJsonObject &t) { t["duckDB"_L1] = QJsonValue(); }),
         true},
        {"track muted string", trackWith([](QJsonObject &t) { t["muted"_L1] = u"no"_s; }), false},
        {"fixes object",
         [](QJsonObject &p) {
             p["captionFixes"_L1] =
                 parse(R"({"11111111-2222-3333-4444-555555555555": [{"start": 1, "text": "a"}]})");
         },
         true},
        {"fixes alternating",
         [](QJsonObject &p) {
             p["captionFixes"_L1] =
                 QJsonDocument::fromJson(
                     R"(["11111111-2222-3333-4444-555555555555", [{"start": 1, "text": "a"}]])")
                     .array();
         },
         true},
        {"fixes odd array",
         [](QJsonObject &p) {
             p["captionFixes"_L1] = QJsonArray{u"11111111-2222-3333-4444-555555555555"_s};
         },
         false},
        {"fix without text",
         [](QJsonObject &p) {
             p["captionFixes"_L1] =
                 parse(R"({"11111111-2222-3333-4444-555555555555": [{"start": 1}]})");
         },
         false},
        {"captions without hidden",
         [](QJsonObject &p) { p["captions"_L1] = parse(R"({"style": {}})"); }, false},
        {"shot without id",
         [](QJsonObject &p) { p["k5Shots"_L1] = QJsonArray{parse(R"({"title": "a"})")}; }, false},
    };
    // Each row starts from a fresh new-project object, so no edit carries over into the next row.
    for (const Mutation &row : rows) {
        QJsonObject project = newProjectJson();
        row.change(project);
        QString error;
        const auto doc = decodeObject(envelopeWith(project), &error);
        EXPECT_EQ(doc.has_value(), row.opens) << row.name << ": " << error.toStdString();
    }
}

TEST(Document, EnvelopeVersionIsRequiredButNotActedOn) {
    // The version must be a JSON number, but any number opens, 7 included. A string version, a
    // missing version, text that is not JSON, and a top-level array are all refused.
    const QJsonObject project = newProjectJson();
    QJsonObject envelope = envelopeWith(project);
    envelope["version"_L1] = 7;
    EXPECT_TRUE(decodeObject(envelope));
    envelope["version"_L1] = u"1"_s;
    EXPECT_FALSE(decodeObject(envelope));
    envelope.remove("version"_L1);
    EXPECT_FALSE(decodeObject(envelope));
    EXPECT_FALSE(SavedDocument::decode("not json"));
    EXPECT_FALSE(SavedDocument::decode("[1, 2]"));
}

TEST(Document, OptionalsKeepTheirShapeThroughARoundTrip) {
    // hdr written as false must stay false, not become unset. The first audio track loses solo,
    // locked and duckDB, which then read as false and -12.
    QJsonObject project = newProjectJson();
    project["hdr"_L1] = false;
    QJsonObject track = project["audioTracks"_L1].toArray()[0].toObject();
    for (auto key : {"solo", "locked", "duckDB"})
        track.remove(QLatin1StringView(key));
    QJsonArray audio = project["audioTracks"_L1].toArray();
    audio[0] = track;
    project["audioTracks"_L1] = audio;
    QJsonObject clip = minimalClip();
    clip["trackID"_L1] = project["videoTracks"_L1].toArray()[0].toObject()["id"_L1];
    project["clips"_L1] = QJsonArray{clip};

    const auto doc = decodeObject(envelopeWith(project));
    ASSERT_TRUE(doc);
    // isHDR is false, and hdr holds an explicit false rather than nothing.
    EXPECT_FALSE(doc->project.isHDR());
    EXPECT_EQ(doc->project.hdr, std::optional<bool>(false));
    const Track &t = doc->project.audioTracks[0];
    EXPECT_FALSE(t.solo);
    EXPECT_FALSE(t.duckUnder);
    EXPECT_EQ(t.duckDB, -12);

    // After reading, solo and duckDB are written with their values, while markers and duckUnder,
    // absent in the input, stay absent.
    const QJsonObject written = *encodeRecord(doc->project);
    EXPECT_EQ(written["hdr"_L1], QJsonValue(false));
    EXPECT_FALSE(written.contains("markers"_L1));
    const QJsonObject writtenTrack = written["audioTracks"_L1].toArray()[0].toObject();
    EXPECT_EQ(writtenTrack["solo"_L1], QJsonValue(false));
    EXPECT_EQ(writtenTrack["duckDB"_L1].toDouble(), -12);
    EXPECT_FALSE(writtenTrack.contains("duckUnder"_L1));
    // The twelve required keys only.
    EXPECT_EQ(written["clips"_L1].toArray()[0].toObject().size(), 12);
}

TEST(Document, UuidsAreWrittenUpperCase) {
    // A lower-case clip id is accepted on reading and written back upper-case.
    QJsonObject project = newProjectJson();
    QJsonObject clip = minimalClip();
    clip["id"_L1] = u"abcdefab-2222-3333-4444-555555555555"_s;
    clip["trackID"_L1] = project["videoTracks"_L1].toArray()[0].toObject()["id"_L1];
    project["clips"_L1] = QJsonArray{clip};
    const auto doc = decodeObject(envelopeWith(project));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->project.clips[0].toJson()["id"_L1].toString(),
              u"ABCDEFAB-2222-3333-4444-555555555555"_s);
}

TEST(Document, ProjectEqualityIsFieldByField) {
    // Changing a marker's name or resetting hdr makes the copies differ, while a gainDB of 0
    // against -0 does not. The first inequality also shows that editing b's list leaves a's list
    // as it was.
    Project a = fullProject();
    Project b = a;
    EXPECT_TRUE(a == b);
    b.markers->edit(0).name = u"other"_s;
    EXPECT_FALSE(a == b);
    b = a;
    b.hdr.reset();
    EXPECT_FALSE(a == b); // nil against false
    b = a;
    b.clips.edit(0).gainDB = -0.0;
    a.clips.edit(0).gainDB = 0.0;
    EXPECT_TRUE(a == b); // 0 equals -0
}

TEST(Document, NonFiniteNumbersRefuseToEncode) {
    // NaN and infinity refuse encoding in either layout. This holds for a top-level fps and for a
    // colour alpha nested in a clip's text, and the fps case must set a message.
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};
    for (double v : bad) {
        Project p;
        p.fps = v;
        QString error;
        EXPECT_FALSE(SavedDocument(1, p).encode(SavedDocument::Layout::compact, &error));
        EXPECT_FALSE(error.isEmpty());
        Project q;
        q.clips.append(Clip(q.videoTracks[0].id, ClipKind::solid, 0, 1));
        q.clips.edit(0).text.color.a = v;
        EXPECT_FALSE(SavedDocument(1, q).encode(SavedDocument::Layout::pretty));
    }
}

TEST(Document, FailedSaveLeavesTheFileUntouched) {
    // The old file is written first and its bytes kept, so the failed save can be compared with
    // them byte for byte. The message names only the file, not its folder.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Film.wick"_s);
    ASSERT_TRUE(SavedDocument(1, Project()).write(path, SavedDocument::Layout::pretty));
    QFile original(path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();

    Project broken;
    broken.fps = std::nan("");
    QString error;
    EXPECT_FALSE(SavedDocument(1, broken).write(path, SavedDocument::Layout::pretty, &error));
    EXPECT_EQ(error, u"Couldn't save to Film.wick."_s);
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1); // no stray temporary file
}

TEST(Document, SaveIntoMissingFolderFailsWithMessage) {
    // A missing parent folder fails with the same message, naming just the file.
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(
        SavedDocument(1, Project())
            .write(dir.filePath(u"nowhere/Film.wick"_s), SavedDocument::Layout::pretty, &error));
    EXPECT_EQ(error, u"Couldn't save to Film.wick."_s);
}

TEST(Document, ReadReportsTheFileName) {
    // A file that is not a document gives a short message naming the file, with the reason in a
    // detail that must not be empty. A full project written compact must then read back equal.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"notes.txt"_s);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("hello");
    f.close();
    QString error, detail;
    EXPECT_FALSE(SavedDocument::read(path, &error, &detail));
    EXPECT_EQ(error, u"Couldn't open notes.txt."_s);
    EXPECT_FALSE(detail.isEmpty());

    const QString good = dir.filePath(u"Film.wick"_s);
    const Project p = fullProject();
    ASSERT_TRUE(SavedDocument(1, p).write(good, SavedDocument::Layout::compact));
    const auto doc = SavedDocument::read(good);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->project == p);
}

// Only a regular file opens; a FIFO without a writer would otherwise hold the caller forever.
TEST(Document, SpecialFilesAreRefusedWithoutWaiting) {
    // The pipe has mode 0600, so it could be opened. It must be refused by its type, and both read
    // and readBytes must refuse the pipe and the folder.
    QTemporaryDir dir;
    const QString fifo = dir.filePath(u"Pipe.wick"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(u"Folder.wick"_s);
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const QString &path : {fifo, folder}) {
        const QString name = QFileInfo(path).fileName();
        QString error, detail;
        EXPECT_FALSE(SavedDocument::read(path, &error, &detail)) << name.toStdString();
        EXPECT_EQ(error, u"Couldn't open %1."_s.arg(name));
        EXPECT_EQ(detail, u"It is not a regular file."_s);
        EXPECT_FALSE(SavedDocument::readBytes(path)) << name.toStdString();
    }
}

// A file larger than any document is refused before it is read, with the usual message.
TEST(Document, OversizedFileIsRefusedUnread) {
    // The file is first written and read back normally, so the later refusal comes from its size
    // alone.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Huge.wick"_s);
    ASSERT_TRUE(SavedDocument(1, Project()).write(path, SavedDocument::Layout::compact));
    ASSERT_TRUE(SavedDocument::read(path));
    {
        // The QFile is scoped so it is closed before read examines the file.
        QFile f(path);
        // Sparse: the file claims its size without filling the disk.
        ASSERT_TRUE(f.resize(SavedDocument::maxBytes + 1));
    }
    QString error, detail;
    EXPECT_FALSE(SavedDocument::read(path, &error, &detail));
    EXPECT_EQ(error, u"Couldn't open Huge.wick."_s);
    EXPECT_EQ(detail, u"The file is larger than any project document."_s);
    EXPECT_FALSE(SavedDocument::readBytes(path));
}

TEST(Document, ExtensionDecidesWhatOpensAsAProject) {
    // The extension decides, in any letter case, and two extensions count. A bare name equal to an
    // extension, with no dot, does not.
    struct Row {
        const char *path;
        bool isDocument;
    } rows[] = {{"/a/Film.wick", true},   {"/a/Film.WICK", true}, {"/a/Old.SPOOLET", true},
                {"/a/old.spoolet", true}, {"/a/clip.mov", false}, {"/a/wick", false}};
    for (const Row &row : rows)
        EXPECT_EQ(SavedDocument::isProjectDocument(QString::fromUtf8(row.path)), row.isDocument)
            << row.path;
}

TEST(Document, NonFiniteNumberInsideAShotRefusesToEncode) {
    // A NaN nested in a shot's planned seconds also refuses encoding, with a message.
    Project p;
    K5Shot shot;
    shot.id = QUuid::createUuid();
    shot.plannedSeconds = std::numeric_limits<double>::quiet_NaN();
    p.k5Shots = SharedList<K5Shot>{shot};
    QString error;
    EXPECT_FALSE(SavedDocument(1, p).encode(SavedDocument::Layout::pretty, &error));
    EXPECT_FALSE(error.isEmpty());
}

namespace {

// The full project with its lists long enough to be written and read in many slices.
Project longProject() {
    Project p = fullProject();
    const Clip model = p.clips[0];
    // 700 extra clips get titles with an escaped quote, non-ASCII text and a trailing newline, so
    // escaping runs across many slices. 300 assets and 300 markers lengthen the other lists.
    for (int i = 0; i < 700; ++i) {
        Clip c = model;
        c.id = QUuid::createUuid();
        c.start = 10 + i * 0.1;
        c.text.string = u"title \"%1\" — 镜头\n"_s.arg(i);
        p.clips.append(c);
    }
    for (int i = 0; i < 300; ++i) {
        MediaAsset a = p.assets[0];
        a.id = QUuid::createUuid();
        a.path = u"/media/shot %1.mov"_s.arg(i);
        p.assets.append(a);
    }
    for (int i = 0; i < 300; ++i)
        p.markers->append(Marker{QUuid::createUuid(), i * 0.5, u"m%1"_s.arg(i), Marker::Tint::red});
    return p;
}

// The document as the plain QJsonObject tree writes it.
QByteArray treeText(const Project &p, JsonText::Layout layout) {
    // Builds the same envelope as a QJsonObject and writes it with JsonText. This is the text the
    // sliced writer must match byte for byte.
    QJsonObject envelope;
    envelope.insert("version"_L1, 1);
    envelope.insert("project"_L1, p.toJson());
    return JsonText::write(envelope, layout);
}

// The document as the plain tree reads it; none with the same words as SavedDocument.
std::optional<Project> treeRead(const QByteArray &bytes, QString *error) {
    // Parses the whole text with QJsonDocument and decodes only the project key, ignoring version.
    // A parse error is worded with Qt's error string and byte offset, the wording SavedDocument
    // must match.
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = u"The file is not valid JSON (%1 at byte %2)."_s.arg(
            parseError.errorString(), QString::number(parseError.offset));
        return std::nullopt;
    }
    return decodeRecord<Project>(doc.object()["project"_L1].toObject(), error);
}

} // namespace

TEST(Document, SlicedWritingGivesTheTreesBytesAndReadsBack) {
    // emptyLists sets markers and folders to empty lists rather than leaving them unset, so that
    // distinction is compared after the round trip too.
    Project emptyLists;
    emptyLists.markers = SharedList<Marker>();
    emptyLists.folders = SharedList<MediaFolder>();
    const std::pair<const char *, Project> projects[] = {{"new", Project()},
                                                         {"full", fullProject()},
                                                         {"long", longProject()},
                                                         {"empty optional lists", emptyLists}};
    // Each project in each layout must encode to the tree's bytes, write those same bytes to a
    // file, and decode back to an equal project.
    for (const auto &[name, project] : projects) {
        for (auto layout : {SavedDocument::Layout::pretty, SavedDocument::Layout::compact}) {
            const auto textLayout = layout == SavedDocument::Layout::pretty
                                        ? JsonText::Layout::pretty
                                        : JsonText::Layout::compact;
            const auto bytes = SavedDocument(1, project).encode(layout);
            ASSERT_TRUE(bytes) << name;
            EXPECT_EQ(*bytes, treeText(project, textLayout)) << name;
            // Writing streams the same text into the file.
            QTemporaryDir dir;
            const QString path = dir.filePath(u"Film.wick"_s);
            ASSERT_TRUE(SavedDocument(1, project).write(path, layout)) << name;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
            EXPECT_EQ(file.readAll(), *bytes) << name;
            QString error;
            const auto back = SavedDocument::decode(*bytes, &error);
            ASSERT_TRUE(back) << name << ": " << error.toStdString();
            EXPECT_TRUE(back->project == project) << name;
        }
    }
}

// A save that fails in a long list, at its first slice or after most of the text went to
// the file, leaves the document as it was and no temporary file beside it.
TEST(Document, StreamedSaveThatFailsLateLeavesTheFileUntouched) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Film.wick"_s);
    ASSERT_TRUE(SavedDocument(1, fullProject()).write(path, SavedDocument::Layout::pretty));
    QFile original(path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();

    const Project base = longProject();
    // Breaking the first, the middle or the last clip makes the failure come at the start of the
    // list, halfway, or after most of the text was streamed.
    const qsizetype brokenClips[] = {0, base.clips.size() / 2, base.clips.size() - 1};
    for (const qsizetype at : brokenClips) {
        Project broken = base;
        broken.clips.edit(at).gainDB = std::numeric_limits<double>::infinity();
        QString error;
        EXPECT_FALSE(SavedDocument(1, broken).write(path, SavedDocument::Layout::pretty, &error))
            << at;
        EXPECT_EQ(error, u"Couldn't save to Film.wick."_s) << at;
        QFile after(path);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), before) << at;
        // Hidden is included so that a dot-named temporary file would be counted as well.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << at;
    }
}

// Texts the sliced reader does not take whole still read as the tree reads them, and what
// is wrong in a long list is worded as the tree words it.
TEST(Document, SlicedReadingAgreesWithTheTreeOnEveryShape) {
    // The cases below are edits of this pretty text of the long project.
    const QByteArray text = *SavedDocument(1, longProject()).encode(SavedDocument::Layout::pretty);
    const qsizetype clips = text.indexOf("\"clips\": [");
    // lateClip is the kind key of the first clip written after title 600's text, deep in the clips
    // list. Its 15 characters are exactly "kind": "video" with its quotes.
    const qsizetype lateClip = text.indexOf("\"kind\": \"video\"", text.indexOf("title \\\"600"));
    // A title in the list, and the end of its text just before the closing quote.
    const qsizetype title = text.indexOf("title \\\"601");
    // Each title ends with an escaped newline, so the backslash, n and quote mark its end; adding
    // 2 points at the closing quote.
    const qsizetype titleEnd = text.indexOf("\\n\"", title) + 2;
    ASSERT_GT(clips, 0);
    ASSERT_GT(lateClip, clips);
    ASSERT_GT(title, clips);
    auto replaced = [&](qsizetype at, qsizetype length, const QByteArray &with) {
        return QByteArray(text).replace(at, length, with);
    };
    // Each case is either valid in a shape other than the writer's, or broken far into the list.
    // Inserting five backslashes and a quote adds two escaped backslashes and an escaped quote,
    // which is valid. Two backslashes before the closing quote add one escaped backslash, also
    // valid. A single backslash escapes the closing quote, so the string runs on and the text
    // fails.
    const std::pair<const char *, QByteArray> cases[] = {
        {"as written", text},
        {"compact", *SavedDocument(1, longProject()).encode(SavedDocument::Layout::compact)},
        {"escaped list name", replaced(clips, 7, "\"cl\\u0069ps\"")},
        {"unknown kind late in the list", replaced(lateClip, 15, "\"kind\": \"bogus\"")},
        {"missing kind late in the list", replaced(lateClip, 15, "\"kinds\": \"video\"")},
        {"comma doubled between elements", replaced(text.lastIndexOf("},", lateClip) + 1, 0, ",")},
        {"truncated inside the list", text.left(lateClip)},
        {"trailing text", text + "x"},
        {"backslashes before an escaped quote", replaced(title, 0, "\\\\\\\\\\\"")},
        {"backslash before the closing quote", replaced(titleEnd, 0, "\\\\")},
        {"lone backslash before the closing quote", replaced(titleEnd, 0, "\\")},
        {"list is not an array", replaced(clips, 10, "\"clips\": {\"a\": [")},
    };
    // Both readers must agree on success. When they succeed the projects must be equal; when they
    // fail, the messages must match word for word.
    for (const auto &[name, bytes] : cases) {
        QString treeError, error;
        const auto tree = treeRead(bytes, &treeError);
        const auto doc = SavedDocument::decode(bytes, &error);
        ASSERT_EQ(bool(doc), bool(tree)) << name << ": " << error.toStdString();
        if (tree)
            EXPECT_TRUE(doc->project == *tree) << name;
        else
            EXPECT_EQ(error, treeError) << name;
    }
}
