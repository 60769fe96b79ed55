/*
 * Launch with --open and a document path: a readable file becomes the project and file URL with no
 * restore asked, while a damaged one leaves an empty project and an import error naming the file.
 * Each test writes the file first, sets the host arguments, builds the model and then runs pending
 * loop work.
 */
#include "EditorFixtures.h"

#include "model/SavedDocument.h"

#include <gtest/gtest.h>

TEST(LaunchScenarios, OpenSwitchLoadsTheDocumentWithoutARestore) {
    EditorFixture f;
    Project saved;
    saved.clips.append(Clip(saved.videoTracks[0].id, ClipKind::solid, 0, 4));
    const QString path = f.dir.filePath(QStringLiteral("Film.wick"));
    ASSERT_TRUE(SavedDocument(1, saved).write(path, SavedDocument::Layout::pretty));

    f.host.args = {QStringLiteral("lumo-k5"), QStringLiteral("--open"), path};
    auto m = f.makeModel();
    EXPECT_FALSE(m->needsRestore());
    f.loop.runPending();
    EXPECT_TRUE(m->project() == saved);
    EXPECT_EQ(m->fileURL(), std::optional<QString>(path));
    EXPECT_FALSE(m->importError());
}

TEST(LaunchScenarios, OpenSwitchWithADamagedFileReportsIt) {
    EditorFixture f;
    const QString path = f.dir.filePath(QStringLiteral("Broken.wick"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A cut-off document, which cannot be read as a whole.
    file.write("{\"version\": 1, \"proj");
    file.close();
    f.host.args = {QStringLiteral("lumo-k5"), QStringLiteral("--open"), path};
    auto m = f.makeModel();
    f.loop.runPending();
    EXPECT_EQ(m->importError(),
              std::optional<QString>(QStringLiteral("Couldn't open Broken.wick.")));
    EXPECT_TRUE(m->project().clips.isEmpty());
}
