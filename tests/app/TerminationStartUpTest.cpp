// A termination request at any point of start-up, with the program starved of processor time:
// the real program as a child process restores a tab of many media files, pinned to one core
// beside busy processes, and SIGTERM comes right after exec, once the program catches it,
// while the tab's draft and media are being opened, and after the window has been up a while.
// Every time the run ends by itself, cleanly, and every tab's draft is whole.
#include "../platform/MediaFixtures.h"
#include "ChildInstance.h"
#include "model/SavedDocument.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Long enough for a starved program to write its tabs and end; a run that takes longer is
// stuck (a quiet machine ends such a run in well under a second).
constexpr int exitBoundMs = 10000;

// The last processor this test may run on: the program and the busy processes share it.
int sharedCore() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    int last = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            last = cpu;
    return last;
}

// Between fork and exec, or in a forked child: only system calls.
void pinTo(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    ::sched_setaffinity(0, sizeof set, &set);
    // Ends with this test, however the test ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Processes that spin on one core for as long as they live.
class BusyCore {
  public:
    BusyCore(int core, int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                pinTo(core);
                for (;;)
                    asm volatile("");
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyCore() {
        for (const pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    qsizetype count() const { return qsizetype(m_pids.size()); }

  private:
    std::vector<pid_t> m_pids;
};

// Whether the process has a handler for `signal` (its caught-signals mask).
bool catches(qint64 pid, int signal) {
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith("SigCgt:"))
            continue;
        bool ok = false;
        const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok && (mask >> (signal - 1)) & 1;
    }
    return false;
}

// Whether the process has a file open below one of `folders`.
bool holdsFileBelow(qint64 pid, const QList<QByteArray> &folders) {
    const QByteArray fdFolder = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR *dir = ::opendir(fdFolder.constData());
    if (!dir)
        return false;
    bool found = false;
    while (dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[4096];
        const QByteArray link = fdFolder + '/' + entry->d_name;
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const QByteArray path(target, n);
        for (const QByteArray &folder : folders)
            found = found || path.startsWith(folder);
        if (found)
            break;
    }
    ::closedir(dir);
    return found;
}

// Keeps the test's own events going (the child's standard error is read through them) while
// waiting for `done`, checking often: the moments looked for can be short.
bool pollFor(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        ::usleep(1000);
    }
    return true;
}

QString mediaClip(const QString &name, const QStringList &input) {
    return makeMedia(name, input + QStringList{u"-pix_fmt"_s, u"yuv420p"_s});
}

struct Library {
    QList<MediaAsset> assets;
    QString folder;
};

// `copies` copies of each of three small files (picture and sound, picture, sound), each copy
// an asset of its own, so the program opens and analyses every one.
Library makeLibrary(const QString &folder, int copies) {
    const QString both = mediaClip(
        u"start-both.mp4"_s,
        {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x90:rate=25:duration=1"_s, u"-f"_s,
         u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=1"_s, u"-shortest"_s});
    const QString picture =
        mediaClip(u"start-picture.mp4"_s,
                  {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x90:rate=25:duration=1"_s,
                   u"-vf"_s, u"hue=h=120"_s});
    const QString sound = makeMedia(
        u"start-sound.wav"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=220:duration=1"_s});
    Library library;
    library.folder = folder;
    if (both.isEmpty() || picture.isEmpty() || sound.isEmpty())
        return library;
    QDir().mkpath(folder);
    struct Source {
        QString path;
        MediaKind kind;
        bool hasAudio;
    };
    const Source sources[] = {{both, MediaKind::video, true},
                              {picture, MediaKind::video, false},
                              {sound, MediaKind::audio, true}};
    for (int i = 0; i < copies; ++i) {
        for (const Source &source : sources) {
            const QFileInfo from(source.path);
            const QString copy =
                folder + u"/%1-%2."_s.arg(from.completeBaseName()).arg(i) + from.suffix();
            if (!QFile::copy(source.path, copy))
                return {};
            MediaAsset asset;
            asset.path = copy;
            asset.name = QFileInfo(copy).fileName();
            asset.kind = source.kind;
            asset.duration = 1;
            asset.hasAudio = source.hasAudio;
            if (source.kind == MediaKind::video) {
                asset.width = 160;
                asset.height = 90;
                asset.fps = 25;
            }
            library.assets.append(asset);
        }
    }
    return library;
}

// Every asset in the library, each placed `uses` times: pictures on the first video track,
// sounds on the first audio track, one after another.
Project projectOver(const Library &library, int uses, const QString &name) {
    Project p;
    double video = 0, audio = 0;
    for (const MediaAsset &asset : library.assets) {
        p.assets.append(asset);
        for (int i = 0; i < uses; ++i) {
            const bool sound = asset.kind == MediaKind::audio;
            double &at = sound ? audio : video;
            Clip clip(sound ? p.audioTracks[0].id : p.videoTracks[0].id,
                      sound ? ClipKind::audio : ClipKind::video, at, 0.5);
            clip.assetID = asset.id;
            clip.sourceStart = i % 2 ? 0.5 : 0;
            p.clips.append(clip);
            at += 0.5;
        }
    }
    p.exportName = name;
    return p;
}

enum class Point { exec, catches, opening, shown };

struct StartCase {
    const char *name;
    Point point;
};

} // namespace

TEST(Termination, EveryPointOfAStarvedStartEndsWithEveryTabWritten) {
    const int core = sharedCore();
    const StartCase cases[] = {
        {"right after exec", Point::exec},
        {"once the program catches the signal", Point::catches},
        {"while the tab's draft or media are open", Point::opening},
        {"after the window has been up a while", Point::shown},
    };
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.name);
        ChildFolders folders;
        const Library library = makeLibrary(folders.path(u"media"_s), 40);
        ASSERT_EQ(library.assets.size(), 120) << "ffmpeg made no media";
        // The front tab: 480 clips over 120 files; a second tab waits in the background.
        const Project front = projectOver(library, 4, u"Front"_s);
        const Project back = projectOver(library, 1, u"Back"_s);
        const QString frontDraft = folders.recoveryFile(u"Untitled.wick"_s);
        const QString backDraft = folders.recoveryFile(u"Untitled B.wick"_s);
        QDir().mkpath(QFileInfo(frontDraft).absolutePath());
        for (const auto &[project, path] : {std::pair{&front, frontDraft}, {&back, backDraft}}) {
            SavedDocument document;
            document.project = *project;
            ASSERT_TRUE(document.write(path, SavedDocument::Layout::compact));
        }
        folders.writeSettings({{u"autosave"_s, false},
                               {u"tabSlots"_s, QJsonArray{u""_s, u"B"_s}},
                               {u"activeTab"_s, u""_s},
                               {u"lastSession"_s, u"untitled"_s},
                               {u"lastSession.B"_s, u"untitled"_s}});

        BusyCore busy(core, 2);
        ASSERT_EQ(busy.count(), 2);
        ChildInstance child(folders, {u"--dump-menu"_s}, [core] { pinTo(core); });
        ASSERT_TRUE(child.started());
        const qint64 pid = child.pid();
        bool reached = true;
        switch (c.point) {
        case Point::exec:
            break;
        case Point::catches:
            reached = pollFor([&] { return catches(pid, SIGTERM) || !child.running(); }, 60000);
            break;
        case Point::opening:
            reached = pollFor(
                [&] {
                    return holdsFileBelow(pid, {library.folder.toUtf8() + '/',
                                                QFileInfo(frontDraft).absolutePath().toUtf8()}) ||
                           !child.running();
                },
                60000);
            break;
        case Point::shown:
            // The menus are printed a few seconds after the window shows, well after the tab
            // took its draft back: from then on the work lives in the tab, and only the
            // termination's own write can bring the draft back.
            reached = child.waitForErrorLine(u"MENU File"_s, 90000);
            if (reached) {
                ASSERT_TRUE(QFile::remove(frontDraft));
            }
            break;
        }
        ASSERT_TRUE(reached) << "the start never got there";
        ASSERT_TRUE(child.running()) << child.errors().toStdString();

        child.signal(SIGTERM);
        ASSERT_TRUE(child.waitForExit(exitBoundMs))
            << "still running " << exitBoundMs << " ms after SIGTERM\n"
            << child.errors().toStdString();
        if (c.point == Point::exec) {
            // Before the program catches it, the signal ends it as it ends any program.
            EXPECT_TRUE(child.endedCleanly() || child.crashed());
        } else {
            EXPECT_TRUE(child.endedCleanly()) << child.errors().toStdString();
        }

        for (const auto &[project, path] : {std::pair{&front, frontDraft}, {&back, backDraft}}) {
            SCOPED_TRACE(path.toStdString());
            const auto written = SavedDocument::read(path);
            ASSERT_TRUE(written) << "the tab's draft is gone or broken";
            EXPECT_EQ(written->project.exportName, project->exportName);
            EXPECT_EQ(written->project.clips.size(), project->clips.size());
            EXPECT_EQ(written->project.assets.size(), project->assets.size());
        }
        const QJsonObject settings = folders.settings();
        EXPECT_EQ(settings.value(u"lastSession"_s).toString(), u"untitled"_s);
        EXPECT_EQ(settings.value(u"lastSession.B"_s).toString(), u"untitled"_s);
    }
}
