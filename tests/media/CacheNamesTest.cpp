/*
 * Tests CacheNames, which builds a cache file stem from a media path and its file stamp (size,
 * modification second and file number). The path and stamp are joined into a key with '|', the key
 * is hashed with 64-bit FNV-1a, and the hash is written in base 36 after a readable name part and
 * a dash. cacheFile then places the stem plus a suffix in a named folder. Pure tests feed fixed
 * stamps. The fixture points AppPaths at a temporary root in SetUp and clears it in TearDown, so
 * real files can be written and read back. The last test rewrites HOME, XDG_CACHE_HOME and TMPDIR
 * and puts them back afterwards.
 */
#include "media/CacheNames.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using Stamp = MediaStore::FileStamp;

// A fixed stamp for the worked example, with all three fields given by designated initializers.
Stamp beachStamp() {
    return {.size = 52428800,
            .modified = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC),
            .fileNumber = 918273};
}

// Opens for writing, truncating any existing file. An ASSERT inside a void helper only returns
// from the helper, so the calling test carries on.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void setModified(const QString &path, qint64 seconds, long nanoseconds) {
    // Access and modification times get the same second and nanosecond. With AT_FDCWD, relative
    // paths resolve against the working directory, and flag 0 follows symlinks.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// The text after the last '-' is the hash, even when the name part itself contains dashes.
QString hashPart(const QString &stem) { return stem.mid(stem.lastIndexOf(u'-') + 1); }

class CacheNamesFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Cache folders made by cacheFile then land inside the temporary directory and are removed
        // with it.
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("root")));
    }
    void TearDown() override { AppPaths::setRootForTesting({}); }
    QString media(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

// The key is the path, the size, the modification time as "yyyy-MM-dd HH:mm:ss +0000" and the file
// number, joined with '|'. The stem is the file name without its extension, a dash, and the
// base-36 hash of that key.
TEST(CacheNames, WorkedExampleGivesKnownKeyHashAndStem) {
    const QString path = QStringLiteral("/Volumes/Media/Shoot/Beach Day.mov");
    const QString key = CacheNames::cacheKey(path, beachStamp());
    EXPECT_EQ(key,
              QStringLiteral(
                  "/Volumes/Media/Shoot/Beach Day.mov|52428800|2024-03-05 14:07:09 +0000|918273"));
    EXPECT_EQ(CacheNames::fnv1a64(key.toUtf8()), 0xb32233f7f663d9a7ULL);
    EXPECT_EQ(CacheNames::base36(0xb32233f7f663d9a7ULL), QStringLiteral("2q2gpni0rmgtj"));
    EXPECT_EQ(CacheNames::cacheFileStem(path, beachStamp()),
              QStringLiteral("Beach Day-2q2gpni0rmgtj"));
}

TEST(CacheNames, HashMatchesKnownValues) {
    // FNV-1a of no bytes returns its offset basis unchanged.
    EXPECT_EQ(CacheNames::fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(CacheNames::fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
}

// ~0ULL is the largest quint64, which needs 13 base-36 digits. Zero is written as a single "0".
TEST(CacheNames, Base36IsLowerCaseWithoutLeadingZeros) {
    const struct {
        quint64 value;
        const char *text;
    } cases[] = {
        {0, "0"},
        {35, "z"},
        {36, "10"},
        {~0ULL, "3w5e11264sgsf"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CacheNames::base36(c.value), QString::fromLatin1(c.text)) << c.value;
}

// 999 ms extra still gives the same key. One millisecond before the epoch becomes 23:59:59 of the
// previous day, so the fraction is floored rather than cut toward zero.
TEST(CacheNames, FractionOfASecondIsDroppedTowardThePast) {
    Stamp late = beachStamp();
    late.modified = late.modified.addMSecs(999);
    EXPECT_EQ(CacheNames::cacheKey("/a.mov", late), CacheNames::cacheKey("/a.mov", beachStamp()));
    Stamp beforeEpoch{
        .size = 1, .modified = QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC), .fileNumber = 2};
    EXPECT_EQ(CacheNames::cacheKey("/a.mov", beforeEpoch),
              QStringLiteral("/a.mov|1|1969-12-31 23:59:59 +0000|2"));
}

TEST(CacheNames, UnreadableFileTakesPlaceholders) {
    // With no stamp, the size and file number are 0 and the time is midnight of year 1.
    EXPECT_EQ(CacheNames::cacheKey("/nowhere/x.mov", std::nullopt),
              QStringLiteral("/nowhere/x.mov|0|0001-01-01 00:00:00 +0000|0"));
}

// Only the text after the last dot is dropped, so inner dots stay. A name that starts with a dot
// is kept whole. A trailing slash is ignored before the extension is cut, so "Folder.d/" gives
// "Folder".
TEST(CacheNames, NamePartKeepsSpacesCaseInnerDotsAndLetters) {
    const struct {
        const char *path;
        const char *namePart;
    } cases[] = {
        {"/m/clip.final.mov", "clip.final"}, {"/m/No Extension", "No Extension"},
        {"/m/movie.MOV", "movie"},           {"/m/Café Ünïcode.mp4", "Café Ünïcode"},
        {"/m/.hidden", ".hidden"},           {"/m/Folder.d/", "Folder"},
    };
    for (const auto &c : cases) {
        const QString stem = CacheNames::cacheFileStem(QString::fromUtf8(c.path), beachStamp());
        EXPECT_EQ(stem.left(stem.lastIndexOf(u'-')), QString::fromUtf8(c.namePart)) << c.path;
    }
}

// The hash covers the whole path, so files sharing the name part "movie" but differing in folder
// or extension still get different stems.
TEST(CacheNames, SameNameInOtherFolderOrOtherExtensionGetsOtherHash) {
    const QString a = CacheNames::cacheFileStem("/one/movie.MOV", beachStamp());
    const QString b = CacheNames::cacheFileStem("/two/movie.MOV", beachStamp());
    const QString c = CacheNames::cacheFileStem("/one/movie.mp4", beachStamp());
    EXPECT_TRUE(a.startsWith("movie-") && b.startsWith("movie-") && c.startsWith("movie-"));
    EXPECT_NE(hashPart(a), hashPart(b));
    EXPECT_NE(hashPart(a), hashPart(c));
}

TEST(CacheNames, LongMultiByteNameIsCutOnACharacterBoundary) {
    // Three bytes each in UTF-8, so 100 of them give a 300-byte name part.
    const QString longName = QString(100, QChar(0x4E2D));
    // Four bytes each (surrogate pairs in UTF-16): a cut must not leave half a pair.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xAC").repeated(70);
    for (const QString &name : {longName, emoji, QString(300, u'a')}) {
        const QString stem = CacheNames::cacheFileStem("/m/" + name + ".mov", beachStamp());
        const QByteArray bytes = stem.toUtf8();
        // The stem fits within maxFileNameBytes minus suffixReserveBytes. The next line requires
        // it to fall short by less than 4 bytes, the longest UTF-8 character, so the cut happens
        // at the last whole character that fits.
        EXPECT_LE(bytes.size(), CacheNames::maxFileNameBytes - CacheNames::suffixReserveBytes);
        EXPECT_GT(bytes.size(), CacheNames::maxFileNameBytes - CacheNames::suffixReserveBytes - 4);
        EXPECT_EQ(QString::fromUtf8(bytes), stem);
        EXPECT_EQ(stem.indexOf(QChar::ReplacementCharacter), -1);
        EXPECT_TRUE(name.startsWith(stem.left(stem.lastIndexOf(u'-'))));
        // A high surrogate at the end would mean half of a four-byte character was kept.
        EXPECT_FALSE(stem.left(stem.lastIndexOf(u'-')).back().isHighSurrogate());
    }
    // These two names differ only past the cut, so their name parts match and the hash alone tells
    // them apart.
    EXPECT_NE(CacheNames::cacheFileStem("/m/" + longName + "1.mov", beachStamp()),
              CacheNames::cacheFileStem("/m/" + longName + "2.mov", beachStamp()));
}

TEST_F(CacheNamesFiles, LongNameCacheFileCanBeWritten) {
    const QString source = media(QString(80, QChar(0x4E2D)) + ".mov");
    writeFile(source, "x");
    // Even a 40-byte suffix is kept whole while the full file name stays within maxFileNameBytes.
    // Writing each file shows the file system accepts the name.
    for (const QString &suffix : {QStringLiteral("-v1-voice.wav"), QString(40, u'x')}) {
        const QString file = CacheNames::cacheFile("Enhanced", source, suffix);
        EXPECT_TRUE(file.endsWith(suffix));
        EXPECT_LE(file.mid(file.lastIndexOf(u'/') + 1).toUtf8().size(),
                  CacheNames::maxFileNameBytes);
        writeFile(file, "cached");
        EXPECT_TRUE(QFile::exists(file)) << qPrintable(file);
    }
}

// The stem follows what stat reports. A change within the same second keeps it, while a new whole
// second or a new size changes it. Renaming another file over the path gives a new file number,
// and that alone changes the stem.
TEST_F(CacheNamesFiles, StemFollowsSizeSecondAndFileNumber) {
    const QString path = media("Beach Day.mov");
    writeFile(path, "12345");
    setModified(path, 1700000000, 100000000);
    const QString first = CacheNames::cacheFileStem(path);
    EXPECT_TRUE(first.startsWith("Beach Day-"));
    EXPECT_EQ(CacheNames::cacheFileStem(path), first);

    setModified(path, 1700000000, 900000000);
    EXPECT_EQ(CacheNames::cacheFileStem(path), first) << "same second keeps the stem";

    setModified(path, 1700000001, 100000000);
    const QString touched = CacheNames::cacheFileStem(path);
    EXPECT_NE(touched, first);

    writeFile(path, "123456");
    setModified(path, 1700000001, 100000000);
    const QString grown = CacheNames::cacheFileStem(path);
    EXPECT_NE(grown, touched);

    const QString other = media("other");
    writeFile(other, "123456");
    setModified(other, 1700000001, 100000000);
    ASSERT_TRUE(
        ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
    EXPECT_NE(CacheNames::cacheFileStem(path), grown) << "a new file number gives a new stem";
}

TEST_F(CacheNamesFiles, MissingFileStillGetsAStem) {
    const QString path = media("gone.wav");
    // A missing file gets the same stem as an absent stamp. cacheFile still creates the folder but
    // not the file.
    EXPECT_EQ(CacheNames::cacheFileStem(path), CacheNames::cacheFileStem(path, std::nullopt));
    const QString file = CacheNames::cacheFile("Waveforms", path, ".wave");
    EXPECT_TRUE(QDir(file.left(file.lastIndexOf(u'/'))).exists());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(file.endsWith(CacheNames::cacheFileStem(path) + ".wave"));
}

// With HOME empty or relative and XDG_CACHE_HOME unset, cacheFolder must fall back to an absolute,
// existing folder under TMPDIR, using the names checked below.
TEST(CacheNamesFolder, NoHomeGivesAnAbsoluteFolderInTheTemporaryDirectory) {
    const QByteArray home = qgetenv("HOME");
    const QByteArray xdgCache = qgetenv("XDG_CACHE_HOME");
    const bool hadXdgCache = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    const QByteArray tmp = qgetenv("TMPDIR");
    const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // TMPDIR points at a scratch directory, so any folder created here is removed with it.
    qputenv("TMPDIR", QFile::encodeName(scratch.path()));
    // Clearing the test root makes the environment variables decide the folder.
    AppPaths::setRootForTesting({});
    qunsetenv("XDG_CACHE_HOME");
    for (const char *value : {"", "relative/home"}) {
        qputenv("HOME", value);
        const QString folder = CacheNames::cacheFolder("Waveforms");
        EXPECT_TRUE(QDir::isAbsolutePath(folder)) << qPrintable(folder);
        EXPECT_TRUE(folder.startsWith(scratch.path() + "/lumo-k5-")) << qPrintable(folder);
        EXPECT_TRUE(folder.endsWith("/lumo-k5/Waveforms"));
        EXPECT_TRUE(QDir(folder).exists());
    }
    // The saved environment is put back so later tests see the original values.
    qputenv("HOME", home);
    if (hadXdgCache)
        qputenv("XDG_CACHE_HOME", xdgCache);
    if (hadTmp)
        qputenv("TMPDIR", tmp);
    else
        qunsetenv("TMPDIR");
}
