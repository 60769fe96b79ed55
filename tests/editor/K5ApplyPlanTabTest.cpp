// Storing a director plan from an open tab: the checks against the tab, the document on disk
// (also when another process rewrites it on the way) and the project, the write, and the one
// undo step.
#include "EditorFixtures.h"
#include "PlayingShowLease.h"

#include "editor/EditLease.h"
#include "model/K5DirectorPlanProject.h"

#include <QProcess>

using namespace Qt::Literals::StringLiterals;

namespace {

// Another program changing the document the way it likes, as a real child process.
const char *const rewriteScript = R"(
import json, os, sys, uuid
path, mode = sys.argv[1], sys.argv[2]
with open(path, encoding='utf-8') as f:
    doc = json.load(f)
project = doc['project']
if mode == 'shot':
    project.setdefault('k5Shots', []).append(
        {'id': str(uuid.uuid4()).upper(), 'title': 'elsewhere', 'prompt': 'written elsewhere'})
elif mode == 'plan':
    project['k5DirectorPlan'] = {
        'id': str(uuid.uuid4()).upper(), 'projectID': project['k5ProjectID'], 'brief': 'other',
        'feedback': '', 'writer': 'other', 'applied': False,
        'shots': [{'id': str(uuid.uuid4()).upper(), 'title': 'o', 'prompt': 'o'}]}
elif mode == 'project':
    project['k5ProjectID'] = str(uuid.uuid4()).upper()
elif mode == 'garbage':
    doc = None
temporary = path + '.other'
with open(temporary, 'w', encoding='utf-8') as f:
    if doc is None:
        f.write('not a document')
    else:
        json.dump(doc, f, ensure_ascii=False, indent=2)
os.replace(temporary, path)
)";

// Runs the rewrite script with python3 -c, passing the path and a mode. "shot" adds a shot, "plan"
// stores a foreign unapplied plan, "project" changes the project id, "garbage" writes text that is
// not a document, and any other mode writes the same content back. The script writes a temporary
// file and replaces the document with it. The result is true only when the child finishes within
// 60 s with a normal exit and code 0.
bool rewriteByAnotherProcess(const QString &path, const QString &mode) {
    QProcess child;
    child.start(u"python3"_s, {u"-c"_s, QString::fromUtf8(rewriteScript), path, mode});
    return child.waitForFinished(60000) && child.exitStatus() == QProcess::NormalExit &&
           child.exitCode() == 0;
}

// A show whose settling hands the document to another program first: the rewrite lands
// between the checks of the file and the write.
class RewritingShow : public EditLease {
  public:
    // Registers itself as the model's edit lease at once, so the next apply asks it to settle.
    RewritingShow(EditorModel &model, QString path, QString mode)
        : m_model(model), m_path(std::move(path)), m_mode(std::move(mode)) {
        m_model.setEditLease(this);
    }
    // Runs the rewrite and then clears the lease, so the other program writes exactly once, at the
    // moment the model settles the show before writing.
    void settle() override {
        rewritten = rewriteByAnotherProcess(m_path, m_mode);
        m_model.setEditLease(nullptr);
    }
    // Tests check this so that a child that failed to run cannot pass as a refusal.
    bool rewritten = false;

  private:
    EditorModel &m_model;
    QString m_path, m_mode;
};

// Each shot gets a fresh id, so shots built from the same title still differ.
K5Shot tabShot(const QString &title) {
    K5Shot shot;
    shot.id = QUuid::createUuid();
    shot.title = title;
    shot.prompt = title + u" 的创作稿"_s;
    return shot;
}

// seconds is carried into the adopted shot's plannedSeconds, which is 3.0 in the adoption test.
K5DirectorPlan::Row newPlanRow(const QString &title) {
    K5DirectorPlan::Row row;
    row.title = title;
    row.prompt = title + u" 的新稿"_s;
    row.seconds = 3.0;
    return row;
}

// A saved tab with two shots and its document.
struct PlanTab {
    EditorFixture f;
    std::unique_ptr<EditorModel> model;
    QString path;
    QUuid project;

    // Restore is turned off and pending loop work runs before the project is set, so the project
    // saved next is the one the tab holds. The project id is read from the model after the save.
    PlanTab() {
        model = f.makeModel();
        model->setNeedsRestore(false);
        f.loop.runPending();
        Project p = withClips(2);
        p.k5Shots = SharedList<K5Shot>();
        p.k5Shots->append(tabShot(u"甲"_s));
        p.k5Shots->append(tabShot(u"乙"_s));
        path = f.dir.filePath(u"Film.wick"_s);
        model->setProject(p);
        EXPECT_TRUE(model->save(path));
        project = model->project().k5ProjectID.value_or(QUuid());
    }
    // A plan for the tab's own project with the given rows; nothing here marks it applied.
    K5DirectorPlan plan(const QList<K5DirectorPlan::Row> &rows) const {
        K5DirectorPlan plan;
        plan.projectID = project;
        plan.brief = u"清晨\n\n夜晚"_s;
        plan.writer = u"本地按段落拆分"_s;
        plan.shots = rows;
        return plan;
    }
    // The id of the plan the open project holds now, or nullopt when it holds none.
    std::optional<QUuid> currentPlanID() const {
        const auto &current = model->project().k5DirectorPlan;
        return current ? std::optional(current->id) : std::nullopt;
    }
    // An empty outer optional means "the caller read what the tab holds now", so the check against
    // the tab passes. Passing an inner value instead tests a stale read.
    std::optional<K5DirectorPlan> apply(const K5DirectorPlan &plan, bool adopt, K5Problem *why,
                                        std::optional<std::optional<QUuid>> expected = {}) {
        return model->applyDirectorPlan(plan, expected.value_or(currentPlanID()), path, adopt, why);
    }
};

} // namespace

TEST(K5ApplyPlanTab, AdoptedRowsAreInTheReopenedDocumentAndUndoInOneStep) {
    PlanTab tab;
    K5Problem why;
    const K5DirectorPlan proposed = tab.plan({newPlanRow(u"清晨"_s), newPlanRow(u"夜晚"_s)});
    // Not adopting stores the plan as a draft; the tab keeps its two shots.
    const auto saved = tab.apply(proposed, false, &why);
    ASSERT_TRUE(saved) << why.errorDescription.toStdString();
    EXPECT_EQ(readDocument(tab.path)->k5DirectorPlan, saved) << "a stored draft is written at once";
    EXPECT_EQ(readDocument(tab.path)->k5Shots->size(), 2);

    // Adopting the stored draft appends its rows after the two existing shots (2 + 2 = 4),
    // carrying the row ids and lengths.
    const auto adopted = tab.apply(*saved, true, &why);
    ASSERT_TRUE(adopted) << why.errorDescription.toStdString();
    EXPECT_TRUE(adopted->applied);
    const Project open = tab.model->project();
    EXPECT_EQ(open.k5DirectorPlan, adopted);
    ASSERT_EQ(open.k5Shots->size(), 4);
    EXPECT_EQ(open.k5Shots->at(2).id, proposed.shots[0].id);
    EXPECT_EQ(open.k5Shots->at(3).plannedSeconds, 3.0);

    // The document read again holds the same shots and plan.
    const auto read = readDocument(tab.path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->k5Shots, open.k5Shots);
    EXPECT_EQ(read->k5DirectorPlan, adopted);
    // The write leaves the tab clean, because the document now matches it.
    EXPECT_FALSE(tab.model->isDirty());

    // Storing and adopting were both one undo step each, so a single undo returns to the stored
    // draft and two shots.
    tab.model->undo();
    EXPECT_EQ(tab.model->project().k5DirectorPlan, saved) << "one undo step";
    EXPECT_EQ(tab.model->project().k5Shots->size(), 2);
}

TEST(K5ApplyPlanTab, RefusalsWriteNothing) {
    struct Case {
        const char *name;
        // Prepares the tab or the file and returns the plan and the document location to use.
        std::function<std::pair<K5DirectorPlan, QString>(PlanTab &)> prepare;
        QString message; // empty: the file's own read error
    };
    // Any mismatch between the tab, the named document and the plan's project gives this same
    // message.
    const QString wrongProject = message(K5EditError::wrongProject);
    const QList<Case> cases{
        {"another document",
         [](PlanTab &t) {
             const QString other = t.f.dir.filePath(u"Other.wick"_s);
             // A copy with the same content still counts as another document, because the path is
             // not the tab's own file.
             QFile::copy(t.path, other);
             return std::pair{t.plan({newPlanRow(u"一"_s)}), other};
         },
         wrongProject},
        {"a plan of another project",
         [](PlanTab &t) {
             K5DirectorPlan plan = t.plan({newPlanRow(u"一"_s)});
             plan.projectID = QUuid::createUuid();
             return std::pair{plan, t.path};
         },
         wrongProject},
        {"a restore pending",
         [](PlanTab &t) {
             t.model->setNeedsRestore(true);
             return std::pair{t.plan({newPlanRow(u"一"_s)}), t.path};
         },
         wrongProject},
        {"the file now another project's",
         [](PlanTab &t) {
             EXPECT_TRUE(rewriteByAnotherProcess(t.path, u"project"_s));
             return std::pair{t.plan({newPlanRow(u"一"_s)}), t.path};
         },
         wrongProject},
        {"the file no longer a document",
         [](PlanTab &t) {
             EXPECT_TRUE(rewriteByAnotherProcess(t.path, u"garbage"_s));
             return std::pair{t.plan({newPlanRow(u"一"_s)}), t.path};
         },
         {}},
        {"a plan stored in the file by another program",
         [](PlanTab &t) {
             EXPECT_TRUE(rewriteByAnotherProcess(t.path, u"plan"_s));
             return std::pair{t.plan({newPlanRow(u"一"_s)}), t.path};
         },
         K5PlanText::diskPlanChanged},
        {"a shot added to the file by another program",
         [](PlanTab &t) {
             EXPECT_TRUE(rewriteByAnotherProcess(t.path, u"shot"_s));
             return std::pair{t.plan({newPlanRow(u"一"_s)}), t.path};
         },
         K5PlanText::diskShotsChanged},
        {"a plan only the open project holds",
         [](PlanTab &t) {
             K5DirectorPlan unsaved = t.plan({newPlanRow(u"未存"_s)});
             // The open project now holds a plan that was never saved, while the caller claims to
             // have read none.
             t.model->commitEdit([&](Project &p) { p.k5DirectorPlan = unsaved; });
             return std::pair{t.plan({newPlanRow(u"一"_s)}), t.path};
         },
         K5PlanText::changed},
    };
    for (const Case &c : cases) {
        PlanTab tab;
        // Each case runs in a fresh tab and saved document. The bytes and the project are taken
        // after prepare, so any refusal must leave both exactly as they were.
        auto [plan, document] = c.prepare(tab);
        const QByteArray bytes = readBytes(tab.path);
        const Project before = tab.model->project();
        K5Problem why;
        // Every case presents the id the caller read before the change: none.
        EXPECT_FALSE(tab.model->applyDirectorPlan(plan, std::nullopt, document, true, &why))
            << c.name;
        if (c.message.isEmpty())
            EXPECT_FALSE(why.errorDescription.isEmpty()) << c.name;
        else
            EXPECT_EQ(why.errorDescription, c.message) << c.name;
        EXPECT_EQ(readBytes(tab.path), bytes) << c.name;
        EXPECT_EQ(tab.model->project(), before) << c.name;
    }
}

TEST(K5ApplyPlanTab, TwoWindowsOnOneDocumentStoreOnceEach) {
    PlanTab tab;
    // A second window showing the same document stores a plan first.
    auto second = tab.f.makeModel(u"second"_s);
    second->setNeedsRestore(false);
    // The second model opens the same file and notes its stamp, so its own checks against the
    // document pass.
    second->setProject(*readDocument(tab.path));
    second->setFileURL(tab.path);
    second->noteDocumentStamp(tab.path);
    K5Problem why;
    const auto theirs = second->applyDirectorPlan(tab.plan({newPlanRow(u"他们"_s)}), std::nullopt,
                                                  tab.path, false, &why);
    ASSERT_TRUE(theirs) << why.errorDescription.toStdString();

    const QByteArray bytes = readBytes(tab.path);
    // The first tab still expects no plan, but the file now holds theirs, so it is refused and the
    // file stays as they wrote it.
    EXPECT_FALSE(tab.apply(tab.plan({newPlanRow(u"我们"_s)}), false, &why));
    EXPECT_EQ(why.errorDescription, K5PlanText::diskPlanChanged);
    EXPECT_EQ(readBytes(tab.path), bytes);
}

TEST(K5ApplyPlanTab, TheDocumentMayBeNamedThroughALink) {
    PlanTab tab;
    const QString link = tab.f.dir.filePath(u"Link.wick"_s);
    // The tab's file is named through a symbolic link.
    ASSERT_TRUE(QFile::link(tab.path, link));
    K5Problem why;
    const auto stored = tab.model->applyDirectorPlan(tab.plan({newPlanRow(u"一"_s)}), std::nullopt,
                                                     link, false, &why);
    ASSERT_TRUE(stored) << why.errorDescription.toStdString();
    EXPECT_EQ(readDocument(tab.path)->k5DirectorPlan, stored);
    // The write resolved the link and replaced the tab's file, not the link itself.
    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the tab's own file was written, not the link";
}

TEST(K5ApplyPlanTab, AShowStillPlayingLandsInTheWrittenProject) {
    PlanTab tab;
    // The test expects the show to be settled exactly once during the apply, and its "Show" export
    // name to appear in both the file and the open project.
    PlayingShow show(*tab.model);
    K5Problem why;
    const auto stored = tab.apply(tab.plan({newPlanRow(u"一"_s)}), true, &why);
    ASSERT_TRUE(stored) << why.errorDescription.toStdString();
    EXPECT_EQ(show.settled, 1);
    const auto written = readDocument(tab.path);
    EXPECT_EQ(written->exportName, u"Show"_s) << "the show's whole result is in the file";
    EXPECT_EQ(written->k5DirectorPlan, stored);
    EXPECT_EQ(tab.model->project().exportName, u"Show"_s);
    EXPECT_EQ(tab.model->project().k5Shots, written->k5Shots);
}

// The rewrite happens inside the settle, after the first checks of the file and before the write,
// so only a second check can see it.
TEST(K5ApplyPlanTab, AnotherProcessRewritingBeforeTheWriteIsCheckedAgain) {
    struct Case {
        const char *mode;
        QString message; // empty: stored
    };
    const Case cases[] = {
        {"shot", K5PlanText::diskShotsChanged},
        {"plan", K5PlanText::diskPlanChanged},
        {"same", {}},
    };
    for (const Case &c : cases) {
        PlanTab tab;
        RewritingShow other(*tab.model, tab.path, QString::fromLatin1(c.mode));
        K5Problem why;
        const auto stored = tab.apply(tab.plan({newPlanRow(u"一"_s)}), true, &why);
        EXPECT_TRUE(other.rewritten) << c.mode;
        if (c.message.isEmpty()) {
            ASSERT_TRUE(stored) << why.errorDescription.toStdString();
            EXPECT_EQ(readDocument(tab.path)->k5DirectorPlan, stored) << c.mode;
            continue;
        }
        EXPECT_FALSE(stored) << c.mode;
        EXPECT_EQ(why.errorDescription, c.message) << c.mode;
        const auto onDisk = readDocument(tab.path);
        ASSERT_TRUE(onDisk) << c.mode;
        // The refused apply neither wrote its own plan over the other program's document nor
        // changed the tab.
        EXPECT_FALSE(onDisk->k5DirectorPlan && onDisk->k5DirectorPlan->applied)
            << c.mode << ": the other program's document is kept";
        EXPECT_FALSE(tab.model->project().k5DirectorPlan) << c.mode;
    }
}
