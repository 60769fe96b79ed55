// The desktop entry opens documents by their paths and shows the program's icon, and the mime
// type names both extensions.
#include <QFile>
#include <QProcess>
#include <QSvgRenderer>

#include <gtest/gtest.h>

namespace {
// Joins a resource name onto the resources folder, found two levels above the folder named by
// LUMO_APP_TESTS_DIR.
QString resource(const char *name) {
    return QStringLiteral(LUMO_APP_TESTS_DIR "/../../resources/") + QString::fromUtf8(name);
}
} // namespace

// The leading and trailing newlines make these checks match whole lines. %F makes the launcher
// pass documents as local file paths, and MimeType ties the entry to the project type.
TEST(DesktopFiles, EntryOpensFilesAndNamesTheProjectType) {
    QFile entry(resource("lumo-k5.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=lumo-k5 %F\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("MimeType=application/x-lumo-k5-project;")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nIcon=lumo-k5\n")));
}

TEST(DesktopFiles, AppIconIsAScalableSquareSvg) {
    const QString path = resource("lumo-k5.svg");
    QProcess lint;
    // xmllint --noout exits 0 only for well-formed XML; its error output is printed on failure. If
    // xmllint cannot start, the wait returns false and the test stops.
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
    ASSERT_TRUE(lint.waitForFinished(10000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
    QSvgRenderer svg(path);
    ASSERT_TRUE(svg.isValid());
    // An equal width and height in the view box means the icon is square.
    EXPECT_EQ(svg.viewBoxF().width(), svg.viewBoxF().height());
}

TEST(DesktopFiles, MimeInfoIsValidXmlWithBothExtensions) {
    const QString path = resource("lumo-k5-mime.xml");
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
    ASSERT_TRUE(lint.waitForFinished(10000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    EXPECT_TRUE(xml.contains("<glob pattern=\"*.wick\"/>"));
    EXPECT_TRUE(xml.contains("<glob pattern=\"*.spoolet\"/>"));
}
