// What the program binds before main: nothing of the member web login's browser (Qt WebEngine,
// and the Quick and Qml libraries behind it), which lives in a module opened with the first
// login sheet, and nothing of FFmpeg or libheif, opened when media is first read. The loader's own
// list (ldd) is read, so a library that pulls them in from further down counts too.
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// The file names of every library the loader binds for `binary`.
QStringList boundLibraries(const QString &binary, QString &failure) {
    QProcess ldd;
    ldd.setProcessChannelMode(QProcess::MergedChannels);
    ldd.start(u"ldd"_s, {binary});
    if (!ldd.waitForFinished(60000) || ldd.exitCode() != 0) {
        failure = QString::fromLocal8Bit(ldd.readAll());
        return {};
    }
    QStringList names;
    for (const QByteArray &line : ldd.readAll().split('\n')) {
        const QByteArray name = line.trimmed().split(' ').value(0);
        if (!name.isEmpty())
            names << QString::fromLocal8Bit(name.mid(name.lastIndexOf('/') + 1));
    }
    return names;
}

bool isWebStack(const QString &library) {
    for (const QString &prefix : {u"libQt6WebEngine"_s, u"libQt6Quick"_s, u"libQt6Qml"_s})
        if (library.startsWith(prefix))
            return true;
    return false;
}

bool isMediaLibrary(const QString &library) {
    for (const QString &prefix : {u"libavcodec."_s, u"libavformat."_s, u"libavutil."_s,
                                  u"libswscale."_s, u"libswresample."_s, u"libheif."_s})
        if (library.startsWith(prefix))
            return true;
    return false;
}

} // namespace

TEST(ProgramLibraries, StartBindsNoWebStackNorMediaLibraries) {
    QString failure;
    const QStringList bound = boundLibraries(QStringLiteral(LUMO_PROGRAM), failure);
    ASSERT_TRUE(bound.contains(u"libQt6Widgets.so.6"_s)) << "ldd: " << failure.toStdString();
    for (const QString &library : bound)
        EXPECT_FALSE(isWebStack(library) || isMediaLibrary(library))
            << library.toStdString() << " is bound at start";
}

// The same reading sees WebEngine where it is: in the module.
TEST(ProgramLibraries, TheWebLoginModuleBindsWebEngine) {
#ifndef LUMO_WEBLOGIN_MODULE
    GTEST_SKIP() << "built without Qt WebEngine: there is no web login module";
#else
    QString failure;
    const QStringList bound = boundLibraries(QStringLiteral(LUMO_WEBLOGIN_MODULE), failure);
    EXPECT_TRUE(bound.contains(u"libQt6WebEngineWidgets.so.6"_s)) << failure.toStdString();
    EXPECT_TRUE(std::any_of(bound.begin(), bound.end(), isWebStack));
#endif
}
