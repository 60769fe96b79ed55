// Background threads take a lower share of the cores in short turns, so a window thread that
// wakes gets a core at once; threads they start take the same; leaving gives the share back.
#include "platform/BackgroundShare.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QVersionNumber>

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <thread>

namespace {

struct Share {
    int nice = 0;
    long long turnNs = -1; // -1 where the kernel does not say
};

Share current() {
    Share s;
    s.nice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    QFile sched(QStringLiteral("/proc/thread-self/sched"));
    if (sched.open(QIODevice::ReadOnly))
        for (const QByteArray &line : sched.readAll().split('\n'))
            if (line.startsWith("se.slice"))
                s.turnNs = line.split(':').value(1).trimmed().toLongLong();
    return s;
}

// Turns of a thread's own length came with Linux 6.12.
bool kernelTakesTurnLengths() {
    utsname name{};
    ::uname(&name);
    return QVersionNumber::fromString(QString::fromLatin1(name.release)) >= QVersionNumber(6, 12);
}

} // namespace

TEST(BackgroundShare, ALowerShareInShortTurnsForTheThreadAndThoseItStarts) {
    Share before, inside, started, after;
    std::thread([&] {
        before = current();
        BackgroundShare::enter();
        inside = current();
        std::thread([&] { started = current(); }).join();
        BackgroundShare::leave();
        after = current();
    }).join();
    EXPECT_EQ(inside.nice, BackgroundShare::nice);
    EXPECT_EQ(started.nice, BackgroundShare::nice);
    if (::geteuid() == 0)
        EXPECT_EQ(after.nice, before.nice);
    if (before.turnNs < 0 || !kernelTakesTurnLengths())
        GTEST_SKIP() << "this kernel keeps one turn length for every thread";
    EXPECT_EQ(inside.turnNs, 100'000);
    EXPECT_EQ(started.turnNs, 100'000);
    EXPECT_EQ(after.turnNs, before.turnNs);
}
