/*
 * Drives K5RenoisePane against a fake tool script. The fixture gives the tool its own config
 * folder, where a mode file sets whether it is signed in or hangs in analysis. It also redirects
 * the client's temporary folder, so tests can see when a run's files are gone. Each test builds a
 * pane over part of the four-shot clip and calls prepare() to make the selection and start the
 * account check, then waits on busy() before reading status(). The tests cover refusals before any
 * tool runs, consent that covers one run, key handling, and how a project switch or a stop ends a
 * run.
 */
#include "K5ReferenceFixtures.h"

#include "k5/renoise/K5RenoisePane.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The fake tool with a config folder of its own, a saved project file and the pane over the
// four-shot reference from 1.5 s to 4 s.
struct RenoisePaneFixture {
    QTemporaryDir config;
    QTemporaryDir temporary;
    QTemporaryDir projects;
    QString project;
    QString otherProject;
    QUuid projectID = QUuid::createUuid();

    // Points the client at the temp folder and a bare environment whose XDG_CONFIG_HOME is this
    // fixture's folder, so the fake tool's config, mode file included, lives there. The two empty
    // files act as saved projects for the pane to name.
    RenoisePaneFixture() {
        QDir(config.path()).mkpath(u"fake-renoise"_s);
        K5RenoiseClient::setTemporaryForTesting(temporary.path());
        K5RenoiseClient::setEnvironmentForTesting(
            {u"PATH=/usr/bin:/bin"_s, u"XDG_CONFIG_HOME="_s + config.path()});
        project = projects.filePath(u"甲.lumo"_s);
        otherProject = projects.filePath(u"乙.lumo"_s);
        for (const QString &path : {project, otherProject}) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
        }
    }
    // Clears both overrides so later tests get the client's defaults.
    ~RenoisePaneFixture() {
        K5RenoiseClient::setTemporaryForTesting({});
        K5RenoiseClient::setEnvironmentForTesting({});
    }
    // Writes the key=value lines for the fake tool's mode file. With no file, the tests see the
    // tool as not signed in.
    void mode(const QByteArray &lines) {
        QFile f(config.filePath(u"fake-renoise/mode"_s));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(lines);
    }
    // A nullopt file means the fixture's saved project, and an empty string means an unsaved one.
    // The locator hook makes the pane run the fake script instead of looking for the tool.
    std::unique_ptr<K5RenoisePane> pane(double start = 1.5, double end = 4,
                                        std::optional<QString> file = std::nullopt) {
        auto made = std::make_unique<K5RenoisePane>(QUrl::fromLocalFile(k5FourShots()), start, end,
                                                    u"慢推，保留构图"_s, std::nullopt);
        made->setLocatorForTesting([] {
            return std::optional<QString>(QStringLiteral(LUMO_K5_TESTS_DIR "/fake_renoise.py"));
        });
        made->setProject({file.value_or(project), projectID});
        return made;
    }
};

// Waits up to three minutes for the pane to stop being busy; false means it never settled.
bool renoisePaneSettles(const K5RenoisePane &pane) {
    return QTest::qWaitFor([&] { return !pane.busy(); }, 180000);
}

} // namespace

// Three ways prepare() stops early. An unsaved project gives no selection. An empty segment from 2
// to 2 is refused and no client is made. A missing tool keeps the selection but has no client.
TEST(K5RenoisePane, AnUnsavedProjectARefusedSegmentAndAMissingTool) {
    RenoisePaneFixture fixture;
    auto unsaved = fixture.pane(1.5, 4, QString());
    unsaved->prepare();
    EXPECT_EQ(unsaved->status(), K5RenoisePane::unsaved);
    EXPECT_FALSE(unsaved->selection());
    // With no selection any later change of the project says it was switched.
    unsaved->setProjectChanged({fixture.project, fixture.projectID});
    EXPECT_EQ(unsaved->status(), K5RenoisePane::switched);

    auto refused = fixture.pane(2, 2);
    refused->prepare();
    EXPECT_EQ(refused->status(), K5RenoiseSelection::invalidRange);
    EXPECT_FALSE(refused->selection());
    EXPECT_FALSE(refused->hasClient());

    auto missing = fixture.pane();
    missing->setLocatorForTesting([] { return std::optional<QString>(); });
    missing->prepare();
    EXPECT_TRUE(missing->selection());
    EXPECT_FALSE(missing->hasClient());
    EXPECT_EQ(missing->status(), K5RenoisePane::noTool);
}

// With the fake tool signed in, the check runs in the background and lands on connected.
// analyzeSelection does nothing without consent, and starting a run clears the consent again.
TEST(K5RenoisePane, AToolAlreadyLoggedInAndConsentForEveryRun) {
    RenoisePaneFixture fixture;
    fixture.mode("account=signed-in\n");
    auto pane = fixture.pane();
    pane->prepare();
    EXPECT_TRUE(pane->busy());
    EXPECT_EQ(pane->status(), K5RenoisePane::checking);
    ASSERT_TRUE(renoisePaneSettles(*pane));
    EXPECT_EQ(pane->status(), K5RenoisePane::connected);
    EXPECT_TRUE(pane->checked());

    pane->analyzeSelection(); // no consent: nothing
    EXPECT_FALSE(pane->busy());
    pane->setConsent(true);
    pane->analyzeSelection();
    EXPECT_TRUE(pane->busy());
    EXPECT_FALSE(pane->consent());
    EXPECT_EQ(pane->status(), K5RenoisePane::running);
    ASSERT_TRUE(renoisePaneSettles(*pane));
    ASSERT_TRUE(pane->output()) << pane->status().toStdString();
    EXPECT_EQ(pane->status(), K5RenoisePane::returned);
    EXPECT_EQ(pane->output()->timeline.first(), u"1.500–3.000 s  彩条"_s);
    pane->analyzeSelection(); // the consent covered one run
    EXPECT_FALSE(pane->busy());

    // Saving overwrites an existing file with exactly the report document. A failed save into a
    // missing folder changes the status but keeps the output.
    QTemporaryDir out;
    const QString saved = out.filePath(u"Renoise-片段分析.json"_s);
    QFile old(saved);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    EXPECT_TRUE(pane->saveReport(saved));
    QFile written(saved);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), pane->output()->document);
    EXPECT_FALSE(pane->saveReport(out.filePath(u"missing/r.json"_s)));
    EXPECT_NE(pane->status(), K5RenoisePane::returned);
    EXPECT_TRUE(pane->output());
}

// With no mode file the tool is not signed in. A key made of blanks counts as no key, while a key
// padded with blanks still authorizes. close() empties the key.
TEST(K5RenoisePane, AKeyOfBlanksIsNoKeyAndATypedKeyAuthorizes) {
    RenoisePaneFixture fixture;
    auto pane = fixture.pane();
    pane->prepare();
    ASSERT_TRUE(renoisePaneSettles(*pane));
    EXPECT_EQ(pane->status(), K5RenoisePane::notAuthorized);
    pane->setKey(u"  \n\t "_s);
    pane->checkAuthorization();
    ASSERT_TRUE(renoisePaneSettles(*pane));
    EXPECT_EQ(pane->status(), K5RenoisePane::notAuthorized);
    pane->setKey(u" key-123\n"_s);
    pane->checkAuthorization();
    ASSERT_TRUE(renoisePaneSettles(*pane));
    EXPECT_EQ(pane->status(), K5RenoisePane::connected);
    pane->close();
    EXPECT_EQ(pane->key(), u""_s);
}

// The fake tool hangs in analysis, and its pid file shows the run has begun before the project is
// switched. The switch must drop the key, the check and the busy state at once, and nothing of the
// run may arrive later.
TEST(K5RenoisePane, ASwitchedProjectDropsTheLateAnswerAndTheKey) {
    RenoisePaneFixture fixture;
    fixture.mode("analyze=hang\n");
    auto pane = fixture.pane();
    pane->setKey(u"key-123"_s);
    pane->prepare();
    ASSERT_TRUE(renoisePaneSettles(*pane));
    ASSERT_TRUE(pane->checked());
    pane->setConsent(true);
    pane->analyzeSelection();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFile::exists(fixture.config.filePath(u"fake-renoise/pid-analyze"_s)); },
        120000));
    pane->setProjectChanged({fixture.otherProject, fixture.projectID});
    EXPECT_EQ(pane->status(), K5RenoisePane::switched);
    EXPECT_EQ(pane->key(), u""_s);
    EXPECT_FALSE(pane->checked());
    EXPECT_FALSE(pane->busy());
    // The cancelled run ends; nothing of it lands.
    QTest::qWait(300);
    // The client's temporary folder emptying is the sign that the cancelled run has cleaned up.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(fixture.temporary.path()).isEmpty(); }, 30000));
    EXPECT_EQ(pane->status(), K5RenoisePane::switched);
    EXPECT_FALSE(pane->output());
    pane->checkAuthorization(); // the project does not match: nothing
    EXPECT_FALSE(pane->busy());
    EXPECT_EQ(pane->status(), K5RenoisePane::switched);
    // Back in the project, a new check is needed before a run.
    pane->setProjectChanged({fixture.project, fixture.projectID});
    EXPECT_TRUE(pane->selectionMatchesProject());
    EXPECT_FALSE(pane->checked());
    // Another id, or none where the selection has one, does not match.
    pane->setProject({fixture.project, std::nullopt});
    EXPECT_FALSE(pane->selectionMatchesProject());
}

// The project has no id, and the selection made by prepare() has none either, which still counts
// as a match. Stopping must end the wait at once with its own status and, unlike a switch, keep
// the check.
TEST(K5RenoisePane, StoppingTheWaitSaysWhatItMeansForCredits) {
    RenoisePaneFixture fixture;
    fixture.mode("account=signed-in\nanalyze=hang\n");
    auto pane = fixture.pane();
    pane->setProject({fixture.project, std::nullopt});
    pane->prepare();
    ASSERT_TRUE(renoisePaneSettles(*pane));
    ASSERT_TRUE(pane->checked()) << "no id on both sides counts as the same project";
    pane->setConsent(true);
    pane->analyzeSelection();
    pane->stopButton();
    EXPECT_FALSE(pane->busy());
    EXPECT_EQ(pane->status(), K5RenoisePane::stopped);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(fixture.temporary.path()).isEmpty(); }, 60000));
    EXPECT_EQ(pane->status(), K5RenoisePane::stopped);
    EXPECT_TRUE(pane->checked());
}
