// An installed copy stands on its own: the install rules put the program, its resources, the
// desktop entry and its icon under a prefix, and the installed program reads its icons from
// there (not from the source tree it was built from) and shows its menus.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/inotify.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString sourceResources = QStringLiteral(LUMO_APP_TESTS_DIR "/../../resources");

QStringList svgNames(const QString &folder) {
    return QDir(folder).entryList({u"*.svg"_s}, QDir::Files, QDir::Name);
}

QStringList goldenMenu() {
    QFile golden(QStringLiteral(LUMO_APP_TESTS_DIR "/menu-dump.txt"));
    if (!golden.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(golden.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Names of the files opened in one folder while it is watched.
class OpenedFiles {
  public:
    explicit OpenedFiles(const QString &folder) {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN);
    }
    ~OpenedFiles() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isValid() const { return m_fd >= 0; }
    QSet<QString> take() {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0)
                    m_names.insert(QFile::decodeName(event->name));
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_names;
    }

  private:
    int m_fd = -1;
    QSet<QString> m_names;
};

} // namespace

TEST(Install, InstalledCopyRunsOnItsOwnResources) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(LUMO_CMAKE),
                  {u"--install"_s, QStringLiteral(LUMO_BUILD_DIR), u"--prefix"_s, prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const QDir root(prefix.path());
    const QString program = root.filePath(u"bin/lumo-k5"_s);
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    for (const char *file :
         {"share/lumo-k5/Base.mp4", "share/lumo-k5/lumo-k5.svg",
          "share/icons/hicolor/scalable/apps/lumo-k5.svg", "share/applications/lumo-k5.desktop",
          "share/mime/packages/lumo-k5.xml"})
        EXPECT_TRUE(QFileInfo(root.filePath(QString::fromLatin1(file))).isFile()) << file;
#ifdef LUMO_WEBLOGIN_INSTALLED
    // The web login's browser, a module the program opens from ../lib/lumo-k5.
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral(LUMO_WEBLOGIN_INSTALLED))).isFile());
#endif
    const QString icons = root.filePath(u"share/lumo-k5/icons"_s);
    EXPECT_EQ(svgNames(icons), svgNames(sourceResources + u"/icons"_s));
    // The entry names the icon the hicolor theme now holds.
    QFile entry(root.filePath(u"share/applications/lumo-k5.desktop"_s));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("\nIcon=lumo-k5\n"));

    OpenedFiles opened(icons);
    OpenedFiles openedShared(root.filePath(u"share/lumo-k5"_s));
    ASSERT_TRUE(opened.isValid() && openedShared.isValid());
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"HOME"_s, home.path());
    for (const char *folder :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        env.insert(QString::fromLatin1(folder),
                   home.filePath(QString::fromLatin1(folder).toLower()));
    QProcess run;
    run.setProcessEnvironment(env);
    // Started from elsewhere: nothing is found relative to the working folder.
    run.setWorkingDirectory(home.path());
    run.start(program, {u"--dump-menu"_s});
    ASSERT_TRUE(run.waitForStarted(10000));

    const QStringList expected = goldenMenu();
    ASSERT_FALSE(expected.isEmpty());
    QStringList menu;
    QByteArray pending;
    QElapsedTimer clock;
    clock.start();
    while (menu.size() < expected.size() && run.state() == QProcess::Running &&
           clock.elapsed() < 60000) {
        run.waitForReadyRead(1000);
        pending += run.readAllStandardError();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            if (line.startsWith(u"MENU "_s))
                menu.append(line);
        }
    }
    // The filler video is read by the player as the first tab opens; the icons as the window is
    // first drawn, which under load can come later.
    while ((!openedShared.take().contains(u"Base.mp4"_s) || opened.take().isEmpty()) &&
           run.state() == QProcess::Running && clock.elapsed() < 60000)
        run.waitForReadyRead(200);
    const bool stillRunning = run.state() == QProcess::Running;
    if (stillRunning) {
        ::kill(pid_t(run.processId()), SIGTERM);
        run.waitForFinished(30000);
    }
    EXPECT_TRUE(stillRunning) << "the installed program ended early: "
                              << run.readAllStandardError().toStdString();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(menu.size(), expected.size());
    for (qsizetype i = 0; i < menu.size(); ++i)
        EXPECT_EQ(menu[i].toStdString(), expected[i].toStdString()) << "line " << i + 1;

    // The window it drew took its icons and its filler video from the installed copy.
    EXPECT_TRUE(openedShared.take().contains(u"Base.mp4"_s));
    const QSet<QString> read = opened.take();
    EXPECT_FALSE(read.isEmpty()) << "no installed icon was read";
    for (const QString &name : read)
        EXPECT_TRUE(name.endsWith(u".svg"_s)) << name.toStdString();
}
