// Names handed over by a second start that the editor can't open (a pipe, a path with nothing
// there, a name that is not valid UTF-8) each get the alert a launch with that name gives,
// instead of vanishing on the way.
#include "../ui/AlertWatch.h"
#include "ChildInstance.h"
#include "RealWindow.h"
#include "WindowFixture.h"

#include "app/AppDelegate.h"
#include "app/InstanceChannel.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct SeenAlert {
    QString title, message, informative;
};

// Answers the next alert with its first button, whenever it comes in the next minute; its
// picture goes to `picture` when one is named.
void answerNextAlert(std::optional<SeenAlert> &seen, const QString &picture = {}) {
    lookUntil(10, 6000, [&seen, picture] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return false;
        seen = SeenAlert{box->windowTitle(), box->text(), box->informativeText()};
        if (!picture.isEmpty())
            box->grab().save(RealWindow::screensFolder() + u'/' + picture);
        box->findChild<QPushButton *>(QStringLiteral("alertButton0"))->click();
        return true;
    });
}

// Starts the real program with `name` as its one argument, byte for byte, in `folder`.
pid_t startWithRawName(const ChildFolders &folders, const QByteArray &folder,
                       const QByteArray &name) {
    QList<QByteArray> env;
    for (const QString &entry : folders.environment().toStringList())
        env.append(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    QByteArray program(LUMO_PROGRAM);
    QByteArray argument = name;
    char *argv[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

} // namespace

TEST(HandOverAlert, NamesThatCantBeOpenedAreSaidNotDropped) {
    ChildFolders folders;
    WindowFixture f;
    f.showActive();
    AppDelegate delegate(f.ws());
    delegate.setModel(f.ws().active());
    InstanceChannel channel;
    ASSERT_TRUE(channel.listen());
    QObject::connect(&channel, &InstanceChannel::filesReceived, &delegate, &AppDelegate::enqueue);

    const QByteArray folder = QFile::encodeName(f.dir.path());
    ASSERT_EQ(::mkfifo((folder + "/pipe.mov").constData(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder + "/pipe.wick").constData(), 0600), 0);
    // A real file whose name is not UTF-8: it arrives with its bad byte replaced.
    const int fd = ::open((folder + "/bad\xff.wick").constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // A project file that lost its end: the alert says so under its sentence.
    QFile truncated(QString::fromUtf8(folder + "/truncated.wick"));
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    truncated.write(R"({"version": 1, "project": {"fps": 30, "width": 19)");
    truncated.close();

    struct Row {
        QByteArray name;
        const char *title;
        QString informative;
    };
    const Row rows[] = {
        {"pipe.mov", "Import", QStringLiteral("Couldn't import pipe.mov.")},
        {"pipe.wick", "Open", QStringLiteral("Couldn't open pipe.wick.")},
        {"gone.wick", "Open",
         QString::fromUtf8("“gone.wick” can't be found. It may have been moved or deleted.")},
        {"bad\xff.wick", "Open",
         QString::fromUtf8("“bad\uFFFD.wick” can't be found. It may have been moved or deleted.")},
        {"truncated.wick", "Open",
         QStringLiteral("Couldn't open truncated.wick.\nIt is cut short: the file ends in the "
                        "middle of the project.")},
    };
    for (const Row &r : rows) {
        std::optional<SeenAlert> seen;
        answerNextAlert(seen, r.name == "truncated.wick" ? QStringLiteral("open-refusal.png")
                                                         : QString());
        const pid_t second = startWithRawName(folders, folder, r.name);
        ASSERT_GT(second, 0) << r.name.constData();
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.has_value(); }, 60000))
            << r.name.constData() << ": no alert";
        int status = 0;
        ASSERT_EQ(::waitpid(second, &status, 0), second);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << r.name.constData() << ": the second start handed its name over and ended";
        EXPECT_EQ(seen->title, QString::fromLatin1(r.title)) << r.name.constData();
        EXPECT_TRUE(seen->informative.startsWith(r.informative))
            << r.name.constData() << ": " << seen->informative.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.ws().active()->importError(); }, 10000));
    }
}
