// The end of a run asked for from outside (SIGTERM, SIGINT): every tab is written without a
// question and the program ends, with the real program as a child process.
#include "ChildInstance.h"
#include "model/SavedDocument.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString editedName = QStringLiteral("Edited");

Project editedProject() {
    Project p;
    p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, 3));
    p.exportName = editedName;
    return p;
}

} // namespace

// With autosave off a dirty tab would be asked about on quitting ("Save changes to
// “Untitled”?"); a termination request asks nothing, writes the tab and ends the run.
TEST(Termination, ASignalWritesEveryTabAndEndsWithoutAQuestion) {
    struct Case {
        const char *name;
        int signal;
        int times;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, 1},
        {"SIGINT", SIGINT, 1},
        {"SIGTERM twice", SIGTERM, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildFolders folders;
        const QString draft = folders.recoveryFile(QStringLiteral("Untitled.wick"));
        QDir().mkpath(QFileInfo(draft).absolutePath());
        SavedDocument document;
        document.project = editedProject();
        ASSERT_TRUE(document.write(draft, SavedDocument::Layout::compact));
        folders.writeSettings({{QStringLiteral("autosave"), false},
                               {QStringLiteral("lastSession"), QStringLiteral("untitled")}});

        // The menus are printed a few seconds into the run, well after the tab took its
        // draft back: from then on the work lives in the tab.
        ChildInstance child(folders, {QStringLiteral("--dump-menu")});
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.waitForErrorLine(QStringLiteral("MENU File")))
            << child.errors().toStdString();
        // The draft goes: only the termination's own write can bring it back.
        ASSERT_TRUE(QFile::remove(draft));

        for (int i = 0; i < c.times; ++i)
            child.signal(c.signal);
        ASSERT_TRUE(child.waitForExit()) << "a question held the run";
        EXPECT_TRUE(child.endedCleanly()) << child.errors().toStdString();

        const auto written = SavedDocument::read(draft);
        ASSERT_TRUE(written) << "the tab was written at the end";
        EXPECT_EQ(written->project.exportName, editedName);
        EXPECT_EQ(written->project.clips.size(), 1);
        EXPECT_EQ(folders.settings().value(QStringLiteral("lastSession")).toString(),
                  QStringLiteral("untitled"));
    }
}
