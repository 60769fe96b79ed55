/*
 * Checks the analysis records and their on-disk cache. ClipAnalysis and MusicAnalysis must survive
 * a JSON round trip, refuse JSON with missing or mistyped fields, and report themselves unusable
 * when numbers fall out of range. MediaAnalyzer's cache is tested by name: a key is built from the
 * path, size and modification time, then turned into one file name per kind. It is also tested by
 * behaviour: records are stored under a test root set through AppPaths and read back equal. They
 * are missed once the media file is touched, and treated as absent when the file holds anything
 * that does not decode to a usable record.
 */
#include "media/AnalysisRecords.h"
#include "media/MediaAnalyzer.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Shared clip record. Its second sample leaves its last two optional members empty, so the JSON
// for that sample must omit the aesthetic and utility keys; the 250 ms in the creation time checks
// that fractions of a second are kept.
ClipAnalysis recordsClip() {
    ClipAnalysis a;
    a.duration = 10;
    a.created = QDateTime(QDate(2024, 5, 1), QTime(9, 30, 0, 250), Qt::UTC);
    a.samples = {{0.125, 0.5, 812.25, 0, 0.31, 1, 0.4, false},
                 {0.375, 0.52, 790, 0.013, 0.3, 1, std::nullopt, std::nullopt}};
    return a;
}

// Duration 30, bpm 120 (so a beat lasts 60 / 120 = 0.5 s), four ascending beats, bar phase 1 and
// exactly one energy value per beat; the usability tests expect this record unchanged to be
// usable.
MusicAnalysis recordsMusic() { return {30, 120, {0.5, 1.0, 1.5, 2.0}, 1, {0.2f, 1.0f, 0.5f, 0}}; }

// An ASSERT failure here returns from this helper only, not from the calling test.
void recordsWrite(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class AnalysisCache : public ::testing::Test {
  protected:
    // Points the app's storage root into the temporary folder so cache files land there, and makes
    // folders a and b to hold two media files with the same name.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        AppPaths::setRootForTesting(dir.filePath(u"root"_s));
        QDir().mkpath(dir.filePath(u"a"_s));
        QDir().mkpath(dir.filePath(u"b"_s));
    }
    // Undoes the SetUp override by passing an empty path.
    void TearDown() override { AppPaths::setRootForTesting({}); }
    // Writes a small real file because the cache name depends on the file's size and modification
    // time.
    QString media(const QString &name) {
        const QString path = dir.filePath(name);
        recordsWrite(path, "media bytes");
        return path;
    }
    QTemporaryDir dir;
};

} // namespace

TEST(AnalysisRecords, RoundTripThroughJsonKeepsEveryField) {
    const ClipAnalysis clip = recordsClip();
    EXPECT_EQ(ClipAnalysis::fromJson(clip.toJson()), clip);
    ClipAnalysis undated = clip;
    // Without a creation date the key is left out entirely rather than written as null.
    undated.created.reset();
    EXPECT_FALSE(undated.toJson().contains("created"_L1));
    EXPECT_EQ(ClipAnalysis::fromJson(undated.toJson()), undated);
    const QJsonObject second = clip.toJson()["samples"_L1].toArray()[1].toObject();
    EXPECT_FALSE(second.contains("aesthetic"_L1));
    EXPECT_FALSE(second.contains("utility"_L1));
    EXPECT_EQ(MusicAnalysis::fromJson(recordsMusic().toJson()), recordsMusic());
    // 2001-01-01 is the zero of stored dates.
    EXPECT_DOUBLE_EQ(clip.toJson()["created"_L1].toDouble(), 736248600.25);
}

// Each row is a JSON text and whether it must decode. Missing or null optional fields and unknown
// keys are accepted; a missing required field, a string where a number belongs, a non-number in
// the beats array, or a fractional faces or barPhase is rejected.
TEST(AnalysisRecords, DecodingTable) {
    struct Row {
        const char *json;
        bool clip; // else music
        bool decodes;
        const char *why;
    };
    const Row rows[] = {
        {R"({"duration":5,"samples":[{"time":0,"luma":0.5,"sharpness":1,"motion":0,"color":0,"faces":0}]})",
         true, true, "optional fields missing"},
        {R"({"duration":5,"created":null,"samples":[{"time":0,"luma":0.5,"sharpness":1,"motion":0,"color":0,"faces":0,"aesthetic":null,"utility":null}]})",
         true, true, "optional fields null"},
        {R"({"duration":5,"extra":1,"samples":[{"time":0,"luma":0.5,"sharpness":1,"motion":0,"color":0,"faces":2,"more":"x"}]})",
         true, true, "unknown keys"},
        {R"({"duration":5,"samples":[{"time":0,"luma":0.5,"sharpness":1,"motion":0,"color":0}]})",
         true, false, "faces missing"},
        {R"({"duration":5,"samples":[{"time":0,"luma":0.5,"sharpness":1,"motion":0,"color":0,"faces":1.5}]})",
         true, false, "faces not an integer"},
        {R"({"duration":"5","samples":[]})", true, false, "duration a string"},
        {R"({"samples":[]})", true, false, "duration missing"},
        {R"({"duration":5,"samples":[{"time":0,"luma":0.5,"sharpness":1,"motion":0,"color":0,"faces":0,"utility":1}]})",
         true, false, "utility not a boolean"},
        {R"({"duration":5,"created":"yesterday","samples":[]})", true, false, "created a string"},
        {R"({"duration":30,"bpm":120,"beats":[0.5],"barPhase":0,"energy":[1]})", false, true,
         "complete"},
        {R"({"duration":30,"bpm":120,"beats":[0.5],"barPhase":0})", false, false, "energy missing"},
        {R"({"duration":30,"bpm":120,"beats":[0.5,"x"],"barPhase":0,"energy":[1,1]})", false, false,
         "a beat not a number"},
        {R"({"duration":30,"bpm":120,"beats":[0.5],"barPhase":0.5,"energy":[1]})", false, false,
         "barPhase not an integer"},
    };
    for (const Row &row : rows) {
        // Text whose top level is not an object yields an empty object here; the why string names
        // the failing row in the output.
        const QJsonObject json = QJsonDocument::fromJson(row.json).object();
        const bool decodes = row.clip ? ClipAnalysis::fromJson(json).has_value()
                                      : MusicAnalysis::fromJson(json).has_value();
        EXPECT_EQ(decodes, row.decodes) << row.why;
    }
}

TEST(AnalysisRecords, UsableOnlyWithSaneNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct MusicRow {
        std::function<void(MusicAnalysis &)> change;
        bool usable;
        const char *why;
    };
    // Each row edits a fresh copy of recordsMusic. bpm must be positive and finite, with 1000
    // still usable and 1e9 not. Duration must be positive and finite, beats ascending and finite
    // with one finite energy per beat, and bar phase within 0 to 3. Empty beats with empty energy
    // still count as usable.
    const MusicRow musicRows[] = {
        {[](MusicAnalysis &) {}, true, "as computed"},
        {[](MusicAnalysis &m) { m.bpm = 0; }, false, "bpm 0 gives an infinite beat"},
        {[](MusicAnalysis &m) { m.bpm = -120; }, false, "negative bpm"},
        {[](MusicAnalysis &m) { m.bpm = 1000; }, true, "bpm at the ceiling"},
        {[](MusicAnalysis &m) { m.bpm = 1e9; }, false, "huge bpm makes a sweep endless"},
        {[nan](MusicAnalysis &m) { m.bpm = nan; }, false, "bpm NaN"},
        {[](MusicAnalysis &m) { m.duration = 0; }, false, "no duration"},
        {[inf](MusicAnalysis &m) { m.duration = inf; }, false, "infinite duration"},
        {[](MusicAnalysis &m) {
             // Swapping the middle two beats puts 1.5 before 1.0, breaking order while keeping
             // both counts equal.
             m.beats = {0.5, 1.5, 1.0, 2.0};
         },
         false, "beats out of order"},
        {[nan](MusicAnalysis &m) { m.beats[2] = nan; }, false, "a NaN beat"},
        {[](MusicAnalysis &m) { m.energy.removeLast(); }, false, "an energy short"},
        {[](MusicAnalysis &m) { m.energy[0] = NAN; }, false, "a NaN energy"},
        {[](MusicAnalysis &m) { m.barPhase = 4; }, false, "bar phase 4"},
        {[](MusicAnalysis &m) { m.barPhase = -1; }, false, "bar phase -1"},
        {[](MusicAnalysis &m) { m.barPhase = 3; }, true, "bar phase 3"},
        {[](MusicAnalysis &m) { m.beats.clear(), m.energy.clear(); }, true, "no beats"},
    };
    for (const MusicRow &row : musicRows) {
        MusicAnalysis m = recordsMusic();
        row.change(m);
        EXPECT_EQ(m.isUsable(), row.usable) << row.why;
    }
    struct ClipRow {
        std::function<void(ClipAnalysis &)> change;
        bool usable;
        const char *why;
    };
    // A clip is rejected with no samples, a negative duration, a NaN or infinite measure, a
    // negative face count, or sample times that fall; setting the first time to 5 puts it after
    // the second sample at 0.375.
    const ClipRow clipRows[] = {
        {[](ClipAnalysis &) {}, true, "as computed"},
        {[](ClipAnalysis &c) { c.samples.clear(); }, false, "no samples"},
        {[](ClipAnalysis &c) { c.duration = -1; }, false, "negative duration"},
        {[nan](ClipAnalysis &c) { c.samples[1].luma = nan; }, false, "NaN luma"},
        {[inf](ClipAnalysis &c) { c.samples[0].sharpness = inf; }, false, "infinite sharpness"},
        {[nan](ClipAnalysis &c) { c.samples[0].aesthetic = nan; }, false, "NaN aesthetic"},
        {[](ClipAnalysis &c) { c.samples[0].faces = -1; }, false, "negative faces"},
        {[](ClipAnalysis &c) { c.samples[0].time = 5; }, false, "samples out of order"},
    };
    for (const ClipRow &row : clipRows) {
        ClipAnalysis c = recordsClip();
        row.change(c);
        EXPECT_EQ(c.isUsable(), row.usable) << row.why;
    }
}

TEST(AnalysisRecords, BarStartsAndBeatLength) {
    MusicAnalysis m = recordsMusic(); // barPhase 1
    const struct {
        int index;
        bool barStart;
    } rows[] = {{1, true},  {5, true},  {9, true},  {0, false},  {2, false},
                {3, false}, {4, false}, {-3, true}, {-4, false}, {-7, true}};
    // With bar phase 1, index i starts a bar when i − 1 is a multiple of 4, counted the same way
    // below zero: −3 − 1 = −4 and −7 − 1 = −8 do, −4 − 1 = −5 does not.
    for (const auto &row : rows)
        EXPECT_EQ(m.isBarStart(row.index), row.barStart) << row.index;
    m.barPhase = 0;
    // With bar phase 0 the multiples of 4 start bars, so −4 does and −1 does not.
    EXPECT_TRUE(m.isBarStart(-4));
    EXPECT_FALSE(m.isBarStart(-1));
    // 60 seconds over 120 bpm.
    EXPECT_DOUBLE_EQ(m.beatLength(), 0.5);
}

// The key joins path, size and modification time with bars, the time in whole seconds UTC so the
// 800 ms drop out; with no stamp the size is 0 and the time reads 0001-01-01. The name keeps the
// base name without extension, then a token, the kind and v2.
TEST(AnalysisCacheNames, KeyAndNameTable) {
    const MediaStore::FileStamp beach{
        .size = 52428800, .modified = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 800), Qt::UTC)};
    struct Row {
        QString path;
        std::optional<MediaStore::FileStamp> stamp;
        QLatin1StringView kind;
        QString key;
        QString name;
    };
    const Row rows[] = {
        {u"/Volumes/Media/Shoot/Beach Day.mov"_s, beach, MediaAnalyzer::clipKind,
         u"/Volumes/Media/Shoot/Beach Day.mov|52428800|2024-03-05 14:07:09 +0000"_s,
         u"Beach Day-35m2f52tvdv4j-clip-v2.json"_s},
        {u"/Volumes/Media/Shoot/Beach Day.mov"_s, beach, MediaAnalyzer::beatKind,
         u"/Volumes/Media/Shoot/Beach Day.mov|52428800|2024-03-05 14:07:09 +0000"_s,
         u"Beach Day-35m2f52tvdv4j-beat-v2.json"_s},
        {u"/tmp/x/Holiday.mov"_s, std::nullopt, MediaAnalyzer::clipKind,
         u"/tmp/x/Holiday.mov|0|0001-01-01 00:00:00 +0000"_s,
         u"Holiday-mo3lsxjvj30r-clip-v2.json"_s},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(MediaAnalyzer::cacheKey(row.path, row.stamp), row.key);
        EXPECT_EQ(MediaAnalyzer::cacheFileName(row.path, row.stamp, row.kind), row.name);
    }
    // A name too long for one path component is cut, never mid-character.
    const QString longName = u"/m/"_s + QString(200, QChar(0x00e9)) + u".mov"_s;
    const QString name = MediaAnalyzer::cacheFileName(longName, beach, MediaAnalyzer::clipKind);
    EXPECT_LE(name.toUtf8().size(), 255);
    EXPECT_TRUE(name.endsWith(u"-clip-v2.json"_s));
    EXPECT_TRUE(name.startsWith(QString(100, QChar(0x00e9))));
}

TEST_F(AnalysisCache, FilesDifferByPathAndModificationAndSurviveRoundTrip) {
    const QString a = media(u"a/Holiday.mov"_s);
    const QString b = media(u"b/Holiday.mov"_s);
    // Same file name in folders a and b: the path inside the key keeps their cache files apart.
    EXPECT_NE(MediaAnalyzer::cacheFile(a, MediaAnalyzer::clipKind),
              MediaAnalyzer::cacheFile(b, MediaAnalyzer::clipKind));
    EXPECT_EQ(QFileInfo(MediaAnalyzer::cacheFile(a, MediaAnalyzer::clipKind)).dir().path(),
              QDir(MediaAnalyzer::cacheFolder()).path());
    EXPECT_TRUE(MediaAnalyzer::cacheFolder().endsWith(u"/Analysis"_s));

    ASSERT_TRUE(MediaAnalyzer::storeClip(a, recordsClip()));
    ASSERT_TRUE(MediaAnalyzer::storeMusic(a, recordsMusic()));
    EXPECT_EQ(MediaAnalyzer::cachedClip(a), recordsClip());
    EXPECT_EQ(MediaAnalyzer::cachedMusic(a), recordsMusic());
    EXPECT_FALSE(MediaAnalyzer::cachedClip(b).has_value());
    // umask can only be read by setting it, so it is set to 0 and restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(MediaAnalyzer::cacheFile(a, MediaAnalyzer::clipKind)), &st),
              0);
    // The cache file must get the ordinary creation mode, 0666 without the umask bits, e.g. 0644
    // under a 022 umask.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    // A touched file gets a new name and so a fresh analysis.
    QFile f(a);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Moving the modification time an hour back changes the stamp, so the lookup goes to a new
    // file name that holds nothing yet.
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                              QFileDevice::FileModificationTime));
    f.close();
    EXPECT_FALSE(MediaAnalyzer::cachedClip(a).has_value());
}

TEST_F(AnalysisCache, UntrustedFilesCountAsMissingAndUnusableRecordsAreNotWritten) {
    const QString a = media(u"a/Song.wav"_s);
    const QString beat = MediaAnalyzer::cacheFile(a, MediaAnalyzer::beatKind);
    const QString clip = MediaAnalyzer::cacheFile(a, MediaAnalyzer::clipKind);
    // Each body is written where the beat cache for this file is looked up. Non-JSON text, a JSON
    // array, and music records that decode but are unusable (bpm 0, bpm 1e12, falling beats, bar
    // phase 7) must all read as no cached value.
    const QByteArray rows[] = {
        "not json",
        "[]",
        R"({"duration":30,"bpm":0,"beats":[0.5],"barPhase":0,"energy":[1]})",
        R"({"duration":30,"bpm":1e12,"beats":[0.5],"barPhase":0,"energy":[1]})",
        R"({"duration":30,"bpm":120,"beats":[2,1],"barPhase":0,"energy":[1,1]})",
        R"({"duration":30,"bpm":120,"beats":[0.5],"barPhase":7,"energy":[1]})",
    };
    for (const QByteArray &bytes : rows) {
        recordsWrite(beat, bytes);
        EXPECT_FALSE(MediaAnalyzer::cachedMusic(a).has_value()) << bytes.constData();
    }
    // This decodes, but a clip with no samples is unusable, so it too reads as missing.
    recordsWrite(clip, R"({"duration":5,"samples":[]})");
    EXPECT_FALSE(MediaAnalyzer::cachedClip(a).has_value());

    // Removing the leftover body first means the exists check below can only see a file that
    // storeMusic wrote.
    QFile::remove(beat);
    MusicAnalysis broken = recordsMusic();
    broken.energy[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(MediaAnalyzer::storeMusic(a, broken));
    EXPECT_FALSE(QFile::exists(beat));
}
