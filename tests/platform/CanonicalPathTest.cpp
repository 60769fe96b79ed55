// The standard form of a location: links resolved, dots and doubled slashes gone, and a form for
// a path whose tail does not exist yet (a take still to be written), never an empty one.
#include "platform/CanonicalPath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(CanonicalPath, NamesOfOneFileGiveOneForm) {
    QTemporaryDir dir;
    const QString real = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(QDir(real).mkpath(u"a/b"_s));
    QFile file(real + u"/a/b/x.wick"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QFile::link(real + u"/a"_s, real + u"/link"_s));

    const QString expected = real + u"/a/b/x.wick"_s;
    struct Case {
        QString path;
        QString form;
    };
    const Case cases[] = {
        {expected, expected},
        {real + u"/link/b/x.wick"_s, expected},
        {real + u"//a/./b/../b/x.wick"_s, expected},
        // Missing tails keep their spelling behind the deepest existing folder, resolved.
        {real + u"/link/b/new/take.mp4"_s, real + u"/a/b/new/take.mp4"_s},
        {real + u"/link/missing/../b/y.wick"_s, real + u"/a/b/y.wick"_s},
        {u"/no-such-root-folder/x"_s, u"/no-such-root-folder/x"_s},
        {u"/"_s, u"/"_s},
        {QString(), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CanonicalPath::of(c.path), c.form) << c.path.toStdString();
}

TEST(CanonicalPath, RelativePathsCountFromTheWorkingFolder) {
    QTemporaryDir dir;
    const QString real = QFileInfo(dir.path()).canonicalFilePath();
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(real));
    const QString form = CanonicalPath::of(u"sub/../t.mp4"_s);
    QDir::setCurrent(before);
    EXPECT_EQ(form, real + u"/t.mp4"_s);
}
