/*
 * Tests for CubeLUT, which parses cube text into a size-n 3D colour table, samples it, reads it
 * from files and keeps a cache keyed by path. The helpers build table text from a colour function,
 * so each test can compare sampled colours with that function. The cache is shared state, so the
 * cache tests call clearCache before and after they run. fileReadsForTesting counts real file
 * reads, and in these tests known() never adds to that count, which lets them tell a read from an
 * answer given out of the cache.
 */
#include "render/CubeLUT.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Rows of a size-n table of f, red index fastest, ended by `newline`.
template <class F> QString rows(int n, F f, const QString &newline = u"\n"_s) {
    // The loops run b outermost and r innermost, so the red index changes fastest. Each coordinate
    // is index/(n-1), so n=2 gives 0 and 1 and n=3 gives 0, 0.5 and 1.
    QString text;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const auto c = f(r / double(n - 1), g / double(n - 1), b / double(n - 1));
                text += u"%1 %2 %3"_s.arg(c[0]).arg(c[1]).arg(c[2]) + newline;
            }
    return text;
}

std::array<double, 3> identity(double r, double g, double b) { return {r, g, b}; }

// A size-2 identity table has eight rows, starting "0 0 0", "1 0 0", "0 1 0".
QString identityRows(const QString &newline = u"\n"_s) { return rows(2, identity, newline); }

// Truncate keeps a shorter rewrite from leaving old bytes at the tail, and the result is true only
// when every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

::testing::AssertionResult near(const std::array<double, 3> &got, const std::array<double, 3> &want,
                                double tolerance) {
    for (int i = 0; i < 3; ++i) {
        // Written as a negated <=, so a NaN difference counts as a failure instead of passing.
        if (!(std::fabs(got[i] - want[i]) <= tolerance))
            return ::testing::AssertionFailure()
                   << "got (" << got[0] << ", " << got[1] << ", " << got[2] << "), want ("
                   << want[0] << ", " << want[1] << ", " << want[2] << ")";
    }
    return ::testing::AssertionSuccess();
}

} // namespace

// Every layout must give size 2 and 24 floats (2^3 entries times 3 channels). Because the table is
// the identity, sampling (0.25, 0.5, 0.75) must return the same point.
TEST(CubeLUT, AcceptsTablesInEveryLayoutOfLines) {
    struct Case {
        const char *what;
        QString text;
    };
    const QString body = identityRows();
    // These cases pin the parse rules: the size line may come after the data, and the last valued
    // LUT_3D_SIZE wins (3, then 2). A bare LUT_3D_SIZE is skipped, tokens after the size are
    // ignored, and CR, CRLF, VT, FF, NEL and the Unicode separators each end a line.
    const Case cases[] = {
        {"plain", u"LUT_3D_SIZE 2\n"_s + body},
        {"tab before the size", u"LUT_3D_SIZE\t2\n"_s + body},
        {"comments and blank lines", u"# made by hand\n#\n\nLUT_3D_SIZE 2   # two points\n\n"_s +
                                         rows(2, identity, u"  # a row\n\n"_s)},
        {"keyword lines", u"TITLE \"Warm a b\"\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n"
                          u"LUT_3D_SIZE 2\n"_s +
                              body},
        {"size after the data", body + u"LUT_3D_SIZE 2"_s},
        {"last size counts", u"LUT_3D_SIZE 3\n"_s + body + u"LUT_3D_SIZE 2\n"_s},
        {"size without value skipped", u"LUT_3D_SIZE 2\nLUT_3D_SIZE\n"_s + body},
        {"extra tokens on the size line", u"LUT_3D_SIZE 2 3\n"_s + body},
        {"carriage return and line feed", u"LUT_3D_SIZE 2\r\n"_s + identityRows(u"\r\n"_s)},
        {"carriage return", u"LUT_3D_SIZE 2\r"_s + identityRows(u"\r"_s)},
        {"vertical tab and form feed", u"LUT_3D_SIZE 2\v"_s + identityRows(u"\f"_s)},
        {"next line", u"LUT_3D_SIZE 2\u0085"_s + identityRows(u"\u0085"_s)},
        {"line and paragraph separators", u"LUT_3D_SIZE 2\u2028"_s + identityRows(u"\u2029"_s)},
        {"signs and exponents", u"LUT_3D_SIZE +2\n"_s + QString(body).replace(u"1 "_s, u"+1e0 "_s)},
    };
    for (const Case &c : cases) {
        const auto lut = CubeLUT::fromText(c.text);
        ASSERT_TRUE(lut) << c.what;
        EXPECT_EQ(lut->size(), 2) << c.what;
        EXPECT_EQ(lut->values().size(), 24u) << c.what;
        EXPECT_TRUE(near(lut->sample(0.25, 0.5, 0.75), {0.25, 0.5, 0.75}, 1e-6)) << c.what;
    }
}

TEST(CubeLUT, RefusesTablesThatDoNotAddUp) {
    struct Case {
        const char *what;
        QString text;
    };
    const QString body = identityRows();
    // body.sliced(6) drops the first row "0 0 0\n", so each replaced first row keeps the count at
    // eight with exactly one bad row. Sizes 1 and 257 bracket the accepted range, and 99999999999
    // does not fit in an int.
    const Case cases[] = {
        {"empty", QString()},
        {"only comments", u"# nothing\n\n"_s},
        {"one row", u"LUT_3D_SIZE 2\n0 0 0\n"_s},
        {"one row too many", u"LUT_3D_SIZE 2\n"_s + body + u"0 0 0\n"_s},
        {"size 1", u"LUT_3D_SIZE 1\n0 0 0\n"_s},
        {"size 257", u"LUT_3D_SIZE 257\n"_s + body},
        {"huge size", u"LUT_3D_SIZE 99999999999\n"_s + body},
        {"negative size", u"LUT_3D_SIZE -2\n"_s + body},
        {"size a word", u"LUT_3D_SIZE two\n"_s + body},
        {"size a decimal", u"LUT_3D_SIZE 2.0\n"_s + body},
        {"no size line", body},
        {"a 1D table", u"LUT_1D_SIZE 2\n0 0 0\n1 1 1\n"_s},
        {"a row with a word", u"LUT_3D_SIZE 2\n0 0 zero\n"_s + body.sliced(6)},
        {"a row of four", u"LUT_3D_SIZE 2\n0 0 0 0\n"_s + body.sliced(6)},
        {"a later size spoils it", u"LUT_3D_SIZE 2\n"_s + body + u"LUT_3D_SIZE x\n"_s},
        // A colour that is not a number would paint every pixel that meets it.
        {"a row with nan", u"LUT_3D_SIZE 2\nnan 0 0\n"_s + body.sliced(6)},
        {"a row with inf", u"LUT_3D_SIZE 2\n0 -inf 0\n"_s + body.sliced(6)},
        {"a row beyond a float", u"LUT_3D_SIZE 2\n0 0 1e39\n"_s + body.sliced(6)},
    };
    // A failed parse yields a result that tests false.
    for (const Case &c : cases)
        EXPECT_FALSE(CubeLUT::fromText(c.text)) << c.what;
}

// Uses size 3 so a middle index exists and the position of an entry in values() can be checked.
TEST(CubeLUT, EntriesRunRedFastest) {
    // Linear in each channel, so trilinear sampling reproduces it exactly.
    const auto rotate = [](double r, double g, double b) {
        return std::array<double, 3>{g, b, 1 - r};
    };
    const auto lut = CubeLUT::fromText(u"LUT_3D_SIZE 3\n"_s + rows(3, rotate));
    ASSERT_TRUE(lut);
    EXPECT_EQ(lut->values().size(), 81u);
    // Entry (ir 1, ig 0, ib 2) starts at 3 x (1 + 3 x (0 + 3 x 2)).
    EXPECT_EQ(lut->values()[57], 0.0f);
    EXPECT_EQ(lut->values()[58], 1.0f);
    EXPECT_EQ(lut->values()[59], 0.5f);
    // The three inputs cover an interior point, the far corner and a face centre.
    for (const auto &input : {std::array<double, 3>{0.1, 0.7, 0.3}, {1, 1, 1}, {0, 0.5, 1}})
        EXPECT_TRUE(near(lut->sample(input[0], input[1], input[2]),
                         rotate(input[0], input[1], input[2]), 1e-6));
}

// Out-of-range inputs must land on the nearest edge of the cube.
TEST(CubeLUT, SamplingClampsInputs) {
    const auto rotate = [](double r, double g, double b) {
        return std::array<double, 3>{g, b, 1 - r};
    };
    const auto lut = CubeLUT::fromText(u"LUT_3D_SIZE 3\n"_s + rows(3, rotate));
    ASSERT_TRUE(lut);
    // -0.5 clamps to 0, 2 to 1 and NaN to 0. The results are compared exactly, so the clamped
    // sample must equal the edge sample bit for bit.
    EXPECT_EQ(lut->sample(-0.5, 2, NAN), lut->sample(0, 1, 0));
    // Infinities and 1e300 clamp to 0 and 1 like any other value out of range.
    EXPECT_EQ(lut->sample(-INFINITY, INFINITY, 1e300), lut->sample(0, 1, 1));
}

TEST(CubeLUT, ReadsUtf8ElseLatin1) {
    QTemporaryDir dir;
    const QByteArray body = identityRows().toUtf8();
    const QString latin = dir.filePath(u"latin.cube"_s);
    // The comment line holds a byte that is not valid UTF-8, so this file must still load by
    // falling back to a single-byte reading.
    ASSERT_TRUE(writeFile(latin, "# \xa9 2024 studio\nLUT_3D_SIZE 2\n" + body));
    const QString utf8 = dir.filePath(u"utf8.cube"_s);
    ASSERT_TRUE(writeFile(utf8, "\xef\xbb\xbf# \xc2\xa9 2024\nLUT_3D_SIZE 2\n" + body));
    // A no-break space (0xA0 in Latin-1) separates tokens like a space.
    const QString spaced = dir.filePath(u"spaced.cube"_s);
    ASSERT_TRUE(writeFile(spaced, "LUT_3D_SIZE\xa0"
                                  "2\n" +
                                      body));
    // Each of the three files must load as a size-2 table, whatever its encoding.
    for (const QString &path : {latin, utf8, spaced}) {
        const auto lut = CubeLUT::fromFile(path);
        ASSERT_TRUE(lut) << path.toStdString();
        EXPECT_EQ(lut->size(), 2);
    }
}

// None of these paths is a regular file within the cap: a FIFO, a directory, a file one byte over
// maxFileBytes, a missing file, a device and an empty path. Both fromFile and cached must refuse
// every one.
TEST(CubeLUT, ReadsRegularFilesOnly) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(u"pipe.cube"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A sparse file just above the cap costs no disk space.
    const QString huge = dir.filePath(u"huge.cube"_s);
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing without writing leaves a hole, so the file reports maxFileBytes + 1 bytes.
        ASSERT_TRUE(file.resize(CubeLUT::maxFileBytes + 1));
    }
    const QString paths[] = {fifo,           dir.path(), huge, dir.filePath(u"missing.cube"_s),
                             u"/dev/zero"_s, QString()};
    for (const QString &path : paths) {
        EXPECT_FALSE(CubeLUT::fromFile(path)) << path.toStdString();
        EXPECT_FALSE(CubeLUT::cached(path)) << path.toStdString();
    }
}

// A failure is not cached and is retried. The first success is kept even when the file is later
// rewritten or removed, while fromFile always reads from disk.
TEST(CubeLUT, CacheRetriesFailuresAndKeepsFirstSuccess) {
    CubeLUT::clearCache();
    QTemporaryDir dir;
    const QString path = dir.filePath(u"look.cube"_s);
    // One row where size 2 needs eight, so this read fails and must not be remembered.
    ASSERT_TRUE(writeFile(path, "LUT_3D_SIZE 2\n0 0 0\n"));
    EXPECT_FALSE(CubeLUT::cached(path));

    ASSERT_TRUE(writeFile(path, "LUT_3D_SIZE 2\n" + identityRows().toUtf8()));
    const auto first = CubeLUT::cached(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 2);

    const auto half = [](double, double, double) { return std::array<double, 3>{0.5, 0.5, 0.5}; };
    ASSERT_TRUE(writeFile(path, "LUT_3D_SIZE 3\n" + rows(3, half).toUtf8()));
    // The size-3 rewrite is ignored, and the same shared table comes back, compared by pointer.
    EXPECT_EQ(CubeLUT::cached(path), first);
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(CubeLUT::cached(path), first);
    // The uncached entry reads afresh.
    EXPECT_FALSE(CubeLUT::fromFile(path));
    CubeLUT::clearCache();
}

TEST(CubeLUT, LargeOrBadLooksAreReadOnceForBuildsUntilTheFileChanges) {
    CubeLUT::clearCache();
    QTemporaryDir dir;
    // A gigabyte without disk space: refused from its size, unread.
    const QString huge = dir.filePath(u"huge look.cube"_s);
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(1024LL * 1024 * 1024));
    }
    // The read counter is global, so the test compares against its starting value and not against
    // zero.
    const int readsBefore = CubeLUT::fileReadsForTesting();
    // Refused from its size alone, so the read count stays the same.
    EXPECT_FALSE(CubeLUT::cached(huge));
    EXPECT_EQ(CubeLUT::fileReadsForTesting(), readsBefore);

    // Text that is no table: a build asking for it again and again is answered from the one
    // failed read, while an explicit request reads the file again.
    const QString bad = dir.filePath(u"bad look.cube"_s);
    ASSERT_TRUE(writeFile(bad, QByteArray(512 * 1024, 'x')));
    // Counts as read one; the 20 known() calls that follow add none.
    EXPECT_FALSE(CubeLUT::cached(bad));
    for (int step = 0; step < 20; ++step) {
        // known gives an outer value that is set when the path has a noted outcome, and an inner
        // value that is null for a noted failure.
        const auto known = CubeLUT::known(bad);
        ASSERT_TRUE(known);
        EXPECT_FALSE(*known);
    }
    EXPECT_EQ(CubeLUT::fileReadsForTesting(), readsBefore + 1);
    // cached does not trust the noted failure and reads again, which is read two.
    EXPECT_FALSE(CubeLUT::cached(bad));
    EXPECT_EQ(CubeLUT::fileReadsForTesting(), readsBefore + 2);

    // Once the file changes it is read again.
    ASSERT_TRUE(writeFile(bad, "LUT_3D_SIZE 2\n" + identityRows().toUtf8()));
    // After the rewrite the outer value is empty, so a build does not reuse the old failure.
    EXPECT_FALSE(CubeLUT::known(bad));
    const auto fixed = CubeLUT::cached(bad);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->size(), 2);
    // Only the cached call after the rewrite read the file, which is read three.
    EXPECT_EQ(CubeLUT::fileReadsForTesting(), readsBefore + 3);
    CubeLUT::clearCache();
}

// A look that failed is taken once it is fixed, without a restart, also when the fix leaves
// its size, modification time and inode as they were: permissions given back, or the same
// number of bytes put right in place with the old time restored.
TEST(CubeLUT, AFailedLookIsTakenOnceFixed) {
    const QByteArray good = "LUT_3D_SIZE 2\n" + identityRows().toUtf8();
    QByteArray broken = good;
    // Replacing a byte keeps the file length the same, so its size cannot reveal the fix.
    broken[broken.indexOf("0 0 0")] = 'x'; // one row short, the same size
    // Only the status-change time can differ after either fix, so the loop further down polls it.
    const auto changeTime = [](const QString &path) {
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        return std::pair(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
    };
    const struct {
        const char *name;
        bool permissions; // else contents
    } cases[] = {{"made readable", true}, {"put right in place", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.permissions && ::geteuid() == 0) {
            // Root reads whatever the mode says.
            continue;
        }
        CubeLUT::clearCache();
        QTemporaryDir dir;
        const QString path = dir.filePath(u"look.cube"_s);
        const QByteArray name = QFile::encodeName(path);
        // The permission case writes good bytes and then sets mode 0, so the failure comes from
        // opening and not from parsing.
        ASSERT_TRUE(writeFile(path, c.permissions ? good : broken));
        if (c.permissions)
            ASSERT_EQ(::chmod(name.constData(), 0), 0);
        struct stat before {};
        ASSERT_EQ(::stat(name.constData(), &before), 0);
        EXPECT_FALSE(CubeLUT::cached(path));
        const auto noted = CubeLUT::known(path);
        ASSERT_TRUE(noted);
        EXPECT_FALSE(*noted);

        if (c.permissions) {
            ASSERT_EQ(::chmod(name.constData(), 0644), 0);
        } else {
            QFile file(path);
            // ReadWrite without Truncate overwrites in place, keeping the inode and length.
            // utimensat then puts back the old access and modification times.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_EQ(file.write(good), good.size());
            file.close();
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
        }
        struct stat after {};
        ASSERT_EQ(::stat(name.constData(), &after), 0);
        // These checks confirm that size, inode and modification time all still match, so the fix
        // can only be seen through the change time.
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        // A coarse clock may give the fix the change time of the failure; a mode set again
        // moves it on, as the next real change would.
        for (int i = 0; i < 100000 && changeTime(path) ==
                                          std::pair(before.st_ctim.tv_sec, before.st_ctim.tv_nsec);
             ++i)
            ::chmod(name.constData(), 0644);

        // The change must clear the noted failure before anything is read again.
        EXPECT_FALSE(CubeLUT::known(path)) << "a build would keep the old failure";
        const auto table = CubeLUT::cached(path);
        ASSERT_TRUE(table);
        EXPECT_EQ(table->size(), 2);
        // After a success, known returns the same table that cached returned.
        EXPECT_EQ(CubeLUT::known(path), table);
    }
    // Leaves the shared cache empty for the tests that follow.
    CubeLUT::clearCache();
}
