/*
 * Tests MediaNotes, which keeps a text note, its date and an optional author for each media file,
 * stored as JSON at noteFile(path). The fixture points AppPaths at a temporary root so note files
 * land inside the test's directory, and creates two sibling folders for files that share a name.
 * Tests write notes with save, which returns nullopt on success or a message on failure, and read
 * them back with note. Some tests also inspect or overwrite the raw JSON file to check its fields
 * and how bad contents are handled.
 */
#include "media/MediaNotes.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

class MediaNotesTest : public ::testing::Test {
  protected:
    // The root is reset in TearDown so later tests stop writing into this temporary directory.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        AppPaths::setRootForTesting(dir.filePath(u"root"_s));
        QDir().mkpath(dir.filePath(u"a"_s));
        QDir().mkpath(dir.filePath(u"b"_s));
    }
    void TearDown() override { AppPaths::setRootForTesting({}); }
    // Writes a few bytes so the media file exists with content, and returns its full path.
    QString media(const QString &name) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("media");
        return path;
    }
    // Reads the raw JSON of a note file, bypassing note's own checks.
    QJsonObject stored(const QString &path) {
        QFile f(MediaNotes::noteFile(path));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(f.readAll()).object();
    }
    QTemporaryDir dir;
};

} // namespace

// Leading and trailing white space is trimmed, and the text is cut to 800 user-visible characters,
// not UTF-16 units. 1000 emoji keep 800 (1600 units), and an accented letter built from two code
// points counts once. A family sequence joined by zero-width joiners also counts as one, so 799
// y's follow it.
TEST_F(MediaNotesTest, SavingTrimsKeepsEightHundredCharactersAndReplacesTheNote) {
    const QString clip = media(u"a/Clip.mov"_s);
    EXPECT_FALSE(MediaNotes::note(clip));

    const QString emoji = u"\U0001F600"_s; // one character, two UTF-16 units
    const QString accented = u"e\u0301"_s; // e and a combining accent: one character
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
    const struct {
        QString text;
        QString kept;
    } rows[] = {
        {u"  \n a wide shot of the bay \t\n"_s, u"a wide shot of the bay"_s},
        {QString(1000, u'x'), QString(800, u'x')},
        {emoji.repeated(1000), emoji.repeated(800)},
        {accented.repeated(900), accented.repeated(800)},
        {family + QString(900, u'y'), family + QString(799, u'y')},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(MediaNotes::save(row.text, clip), std::nullopt);
        const auto note = MediaNotes::note(clip);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->text, row.kept);
        EXPECT_FALSE(note->by);
        // Without an author, no by key is written at all.
        EXPECT_FALSE(stored(clip).contains("by"_L1));
    }

    // Only white space keeps the note there is.
    EXPECT_EQ(MediaNotes::save(u"  \n\t "_s, clip, u"agent"_s), std::nullopt);
    EXPECT_EQ(MediaNotes::note(clip)->text.size(), rows[4].kept.size());

    // Taken one millisecond early, so a save within the same millisecond still passes the GE
    // check.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    EXPECT_EQ(MediaNotes::save(u"second"_s, clip, QString(300, u'n')), std::nullopt);
    const auto second = MediaNotes::note(clip);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text, u"second"_s);
    // The author is cut to authorLimit characters.
    EXPECT_EQ(second->by, QString(MediaNotes::authorLimit, u'n'));
    EXPECT_GE(second->date, before);
    EXPECT_LE(second->date, QDateTime::currentDateTimeUtc());

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(MediaNotes::noteFile(clip)).constData(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 and restored at once. The note file
    // must get 0666 masked by the process umask, for example 0644 under a umask of 022.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// A note belongs to one path, so same-named files in different folders keep separate notes. It
// also belongs to the file's state: setting the file's modification time two hours back makes its
// note unavailable.
TEST_F(MediaNotesTest, NotesBelongToOneFileInOneState) {
    const QString a = media(u"a/Take.mov"_s);
    const QString b = media(u"b/Take.mov"_s);
    ASSERT_EQ(MediaNotes::save(u"first"_s, a, u"agent"_s), std::nullopt);
    EXPECT_FALSE(MediaNotes::note(b));
    ASSERT_EQ(MediaNotes::save(u"other"_s, b), std::nullopt);
    EXPECT_EQ(MediaNotes::note(a)->text, u"first"_s);
    EXPECT_EQ(MediaNotes::note(a)->by, u"agent"_s);

    QFile f(a);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-7200),
                              QFileDevice::FileModificationTime));
    f.close();
    EXPECT_FALSE(MediaNotes::note(a));
}

// Each raw row lacks a required field or has one of the wrong type, so note gives nothing. text
// must be a string, date a number, and by a string or null.
TEST_F(MediaNotesTest, UnreadableFilesGiveNothingAndAFailedSaveSaysSo) {
    const QString clip = media(u"a/Broken.mov"_s);
    const QByteArray rows[] = {"not json",
                               "[]",
                               R"({"text":"x"})",
                               R"({"date":5})",
                               R"({"text":3,"date":5})",
                               R"({"text":"x","date":5,"by":7})"};
    for (const QByteArray &bytes : rows) {
        QFile f(MediaNotes::noteFile(clip));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        EXPECT_FALSE(MediaNotes::note(clip)) << bytes.constData();
    }
    QFile f(MediaNotes::noteFile(clip));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Unknown keys are ignored, by may be null, and date 0 maps to the instant checked below.
    f.write(R"({"text":"kept","date":0,"by":null,"extra":1})");
    f.close();
    const auto note = MediaNotes::note(clip);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->date, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_FALSE(note->by);

    // A note file that cannot be replaced (a folder holds its name): the save says so.
    const QString blocked = media(u"b/Blocked.mov"_s);
    // A directory at the note file's path keeps save from writing it.
    ASSERT_TRUE(QDir().mkpath(MediaNotes::noteFile(blocked)));
    const auto failure = MediaNotes::save(u"lost"_s, blocked);
    ASSERT_TRUE(failure);
    // The failure message names the media file. The blocked note stays unreadable, and the earlier
    // note on another file is unaffected.
    EXPECT_EQ(*failure, u"Couldn't save the note on “Blocked.mov”."_s);
    EXPECT_FALSE(MediaNotes::note(blocked));
    EXPECT_EQ(MediaNotes::note(clip)->text, u"kept"_s);
}
