// The menus as the tables give them: "--dump-menu" against a golden file, and the enabling
// rules that depend on the active project.
#include "app/MenuTable.h"
#include "app/MenuBar.h"
#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "editor/Workspace.h"
#include "platform/AppPaths.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "ui/kit/ShortcutStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct MenuFixture {
    QTemporaryDir dir;
    ManualMainLoop loop;
    MagicState magic;
    std::unique_ptr<Workspace> ws;
    QList<MenuSpec> menus = MenuTable::mainMenus({});

    MenuFixture() {
        UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
        AppPaths::setRootForTesting(dir.filePath(u"app"_s));
        ws = std::make_unique<Workspace>(QStringList{u"lumo-k5"_s}, nullptr, &loop, &magic);
        loop.runPending();
    }
    ~MenuFixture() {
        ws.reset();
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }

    // Searches menus by menu title, then entries by entry title, and returns the first match.
    const MenuEntry &entry(const QString &menu, const QString &title) const {
        for (const MenuSpec &spec : menus)
            if (spec.title == menu)
                for (const MenuEntry &e : spec.entries)
                    if (e.title == title)
                        return e;
        // On a miss it records a non-fatal failure and returns a static default entry, so the
        // caller gets a reference that stays valid and the test can continue.
        ADD_FAILURE() << "no item " << title.toStdString();
        static MenuEntry none;
        return none;
    }
};

} // namespace

// When LUMO_WRITE_GOLDEN is set, the golden file is first rewritten from the current dump, so that
// run compares the dump with itself and only refreshes the file.
TEST(MenuTable, DumpMatchesTheGoldenFile) {
    MenuFixture f;
    ShortcutStore store;
    const QStringList lines = MenuBar::dump(f.menus, *f.ws, store);
    QFile golden(QStringLiteral(LUMO_APP_TESTS_DIR "/menu-dump.txt"));
    if (qEnvironmentVariableIsSet("LUMO_WRITE_GOLDEN")) {
        ASSERT_TRUE(golden.open(QIODevice::WriteOnly | QIODevice::Truncate));
        golden.write((lines.join(u'\n') + u'\n').toUtf8());
        golden.close();
    }
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    // SkipEmptyParts drops the empty piece after the final newline, and any blank line in the
    // file.
    const QStringList expected =
        QString::fromUtf8(golden.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Sizes are compared on their own and the loop stops at the shorter list, so a length mismatch
    // still reports each differing line without indexing past either list; line numbers are
    // 1-based.
    EXPECT_EQ(lines.size(), expected.size());
    for (qsizetype i = 0; i < std::min(lines.size(), expected.size()); ++i)
        EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
}

// A fresh project enables none of the four entries. Adding a clip enables the comparison export,
// an in point alone enables clearing in and out, an empty marker list keeps marker clearing off,
// and handoff waits for a file URL.
TEST(MenuTable, EnabledRulesFollowTheProject) {
    MenuFixture f;
    EditorModel *m = f.ws->active();
    const MenuEntry &handoff = f.entry(u"File"_s, u"移交工程…"_s);
    const MenuEntry &comparison = f.entry(u"File"_s, u"导出左右对比片…"_s);
    const MenuEntry &clearMarkers = f.entry(u"Mark"_s, u"Clear All Markers"_s);
    const MenuEntry &clearRange = f.entry(u"Mark"_s, u"Clear In and Out"_s);
    EXPECT_FALSE(handoff.isEnabled(*f.ws));
    EXPECT_FALSE(comparison.isEnabled(*f.ws));
    EXPECT_FALSE(clearMarkers.isEnabled(*f.ws));
    EXPECT_FALSE(clearRange.isEnabled(*f.ws));

    // The project is copied, edited and set back as a whole.
    Project p = m->project();
    p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, 2));
    p.markers = SharedList<Marker>();
    p.inPoint = 1.0;
    m->setProject(p);
    EXPECT_TRUE(comparison.isEnabled(*f.ws));
    EXPECT_FALSE(clearMarkers.isEnabled(*f.ws)); // an empty list counts as none
    EXPECT_TRUE(clearRange.isEnabled(*f.ws));    // one set point is enough
    m->setFileURL(f.dir.filePath(u"A.wick"_s));
    EXPECT_TRUE(handoff.isEnabled(*f.ws));
}

// The toggle acts on the active tab only, and the tab made by newTab becomes active, so Add Marker
// lands on the second tab and the first keeps no markers.
TEST(MenuTable, TogglesAndActionsReachTheActiveTab) {
    MenuFixture f;
    const MenuEntry &snapping = f.entry(u"View"_s, u"Snapping"_s);
    EditorModel *first = f.ws->active();
    snapping.run(*f.ws);
    EXPECT_FALSE(first->snapping());
    EditorModel *second = f.ws->newTab();
    // A new tab starts with snapping on, whatever another tab shows.
    EXPECT_TRUE(snapping.isOn(*second));
    f.entry(u"Mark"_s, u"Add Marker"_s).run(*f.ws);
    EXPECT_TRUE(second->project().markers && second->project().markers->size() == 1);
    // A null marker list and an empty one both pass.
    EXPECT_FALSE(first->project().markers && !first->project().markers->isEmpty());
}

// Only the last extension is removed: "My.Film.wick" gives "My.Film".
TEST(MenuTable, RecentTitlesDropTheExtension) {
    EXPECT_EQ(MenuTable::recentTitle(u"/a/b/Trip.wick"_s), u"Trip"_s);
    EXPECT_EQ(MenuTable::recentTitle(u"/a/My.Film.wick"_s), u"My.Film"_s);
}
