// The local rules never run outside their sandbox: without bubblewrap the run says so and how
// to install it, and leaves no work folder behind.
#include "K5ReferenceFixtures.h"

#include "k5/rea/K5REARun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

// Runs the local rules over the four-shot fixture twice, once with an empty sandbox path and once
// with a path that names no file, and expects the same refusal from both.
TEST(K5REASandbox, MissingBubblewrapSaysHowToInstallIt) {
    const auto scanned = K5ReferenceScan::scan(QUrl::fromLocalFile(k5FourShots()));
    ASSERT_TRUE(scanned.ok()) << scanned.message().toStdString();
    const K5ReferenceScan &scan = scanned.value();
    // Each shot runs from its scanned start to the next start, and the last one ends at the scan's
    // duration. For example, starts 0, 2 and 5 with a duration of 8 give the spans 0–2, 2–5 and
    // 5–8.
    QList<K5REAShot> shots;
    for (qsizetype i = 0; i < scan.starts.size(); ++i)
        shots.append({QUuid::createUuid(),
                      scan.starts[i],
                      i + 1 < scan.starts.size() ? scan.starts[i + 1] : scan.duration,
                      u"镜头"_s,
                      {},
                      {},
                      u"稿"_s,
                      u"本地模板"_s,
                      std::nullopt});

    // A core that would leave a mark if it ever ran.
    QTemporaryDir core, temporary, marks;
    // The script's only effect is to create the file "ran" in marks, so that file exists
    // afterwards only if the core was actually executed.
    QFile script(core.filePath(u"analyze_reviewed.py"_s));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("open(" + QByteArray("'") + marks.filePath(u"ran"_s).toUtf8() + "', 'w')\n");
    script.close();

    // An empty sandbox path and a missing binary must both give exactly sandboxMissing, whose text
    // includes the install command.
    for (const QString &sandbox : {QString(), u"/nonexistent/bwrap"_s}) {
        K5REABook::RunSetup setup;
        setup.core = core.path();
        setup.temporary = temporary.path();
        setup.sandbox = sandbox;
        const auto outcome =
            K5REABook::runLocalRules(scan, shots, u"/usr/bin/python3"_s, {}, setup);
        ASSERT_FALSE(outcome.ok()) << sandbox.toStdString();
        EXPECT_EQ(outcome.message(), K5REABook::sandboxMissing) << sandbox.toStdString();
        EXPECT_TRUE(outcome.message().contains(u"apt install bubblewrap"_s));
        // Hidden entries are listed too, so a dot-named work folder left in temporary would also
        // fail the check.
        EXPECT_TRUE(QDir(temporary.path())
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                        .isEmpty());
    }
    // This is checked once after both runs, so it covers both sandbox values.
    EXPECT_FALSE(QFile::exists(marks.filePath(u"ran"_s)));
}
