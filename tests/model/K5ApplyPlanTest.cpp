// Storing and adopting a director plan on a project value: the revision and identity checks,
// suggestions, writing rows into shots and the order of the shots afterwards.
#include "model/K5DirectorPlanProject.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Each call makes a fresh random id, so two calls with the same title still give distinct shots.
// The seconds stay unset unless given.
K5Shot planShot(const QString &title, std::optional<double> seconds = std::nullopt) {
    K5Shot shot;
    shot.id = QUuid::createUuid();
    shot.title = title;
    shot.prompt = title + u" 的创作稿"_s;
    shot.plannedSeconds = seconds;
    return shot;
}

// A row that revises `shot` at its current draft.
K5DirectorPlan::Row rowFor(const K5Shot &shot, const QString &prompt = {}) {
    K5DirectorPlan::Row row;
    row.id = shot.id;
    row.title = shot.title;
    row.prompt = prompt.isEmpty() ? shot.prompt : prompt;
    row.seconds = shot.plannedSeconds;
    // The row claims the shot's current draft revision, so adoption refuses it once the shot has
    // moved on. An empty prompt argument keeps the shot's own prompt.
    row.expectedDraft = shot.draftRevision();
    return row;
}

// The row has no expectedDraft and no suggestion. In the tests below such a row matches no
// existing shot, and adoption makes a new shot under the row's id.
K5DirectorPlan::Row newRow(const QString &title) {
    K5DirectorPlan::Row row;
    row.title = title;
    row.prompt = title + u" 的新稿"_s;
    return row;
}

// Holds a project with the given shots, and builds plans tagged with the same project id, so plans
// pass the project check unless a test changes projectID.
struct PlannedProject {
    Project project;
    QUuid id = QUuid::createUuid();

    explicit PlannedProject(const QList<K5Shot> &shots) {
        project.k5ProjectID = id;
        // With no shots the list stays unset rather than empty. The adoption and read-back tests
        // rely on telling those two states apart.
        if (shots.isEmpty())
            return;
        project.k5Shots = SharedList<K5Shot>();
        for (const K5Shot &shot : shots)
            project.k5Shots->append(shot);
    }
    // The brief is nonblank because the plan check refuses a blank brief. Only the rows vary
    // between tests.
    K5DirectorPlan plan(const QList<K5DirectorPlan::Row> &rows) const {
        K5DirectorPlan plan;
        plan.projectID = id;
        plan.brief = u"清晨的街"_s;
        plan.writer = u"本地按段落拆分"_s;
        plan.shots = rows;
        return plan;
    }
    // A plan with `rows` as the project's current one, as if stored earlier: its rows name the
    // shots a later plan may revise.
    K5DirectorPlan seeded(const QList<K5DirectorPlan::Row> &rows) {
        // The plan is assigned directly, bypassing applyK5DirectorPlan and its checks, so a test
        // can start from any current plan.
        project.k5DirectorPlan = plan(rows);
        return *project.k5DirectorPlan;
    }
    // Stores (or adopts) `rows` as the current plan and returns it.
    K5DirectorPlan stored(const QList<K5DirectorPlan::Row> &rows, bool adopt) {
        // Passes the current plan's id, or none when there is no plan, which is what
        // applyK5DirectorPlan accepts. A refusal fails the test and yields a default plan.
        const std::optional<QUuid> expected =
            project.k5DirectorPlan ? std::optional(project.k5DirectorPlan->id) : std::nullopt;
        K5Problem why;
        const auto made = applyK5DirectorPlan(project, plan(rows), expected, adopt, &why);
        EXPECT_TRUE(made) << why.errorDescription.toStdString();
        return made.value_or(K5DirectorPlan{});
    }
    QList<QUuid> shotIDs() const {
        QList<QUuid> ids;
        if (project.k5Shots)
            for (const K5Shot &shot : *project.k5Shots)
                ids.append(shot.id);
        return ids;
    }
    // Requires the shot list to be set. Returns an empty string for an id that is not found.
    QString shotTitle(const QUuid &id) const {
        for (const K5Shot &shot : *project.k5Shots)
            if (shot.id == id)
                return shot.title;
        return {};
    }
};

} // namespace

// Storing works as a compare-and-swap on the plan id: the caller must name the plan it read, or
// none when there was none.
TEST(K5ApplyPlan, EveryStoreNeedsTheIdOfThePlanItReplaces) {
    const K5Shot a = planShot(u"甲"_s);
    PlannedProject p({a});
    const K5DirectorPlan proposed = p.plan({newRow(u"开场"_s)});
    K5Problem why;
    // A made-up id is refused while the project has no plan at all, and nothing is stored.
    EXPECT_FALSE(applyK5DirectorPlan(p.project, proposed, QUuid::createUuid(), false, &why));
    EXPECT_EQ(why.errorDescription, K5PlanText::changed) << "no plan yet: only none is expected";
    EXPECT_FALSE(p.project.k5DirectorPlan);

    const auto first = applyK5DirectorPlan(p.project, proposed, std::nullopt, false, &why);
    ASSERT_TRUE(first);
    EXPECT_NE(first->id, proposed.id) << "every store renews the id";
    EXPECT_FALSE(first->applied);
    EXPECT_EQ(p.project.k5DirectorPlan, first);
    EXPECT_EQ(p.shotIDs(), QList<QUuid>{a.id}) << "storing leaves the shots alone";

    const Project before = p.project;
    // The same nullopt now fails because first is stored. Its id must be named instead, as the
    // adoption below does.
    EXPECT_FALSE(applyK5DirectorPlan(p.project, proposed, std::nullopt, false, &why))
        << "a second writer that read the same (absent) plan";
    EXPECT_EQ(why.errorDescription, K5PlanText::changed);
    EXPECT_EQ(p.project, before);

    const auto second = applyK5DirectorPlan(p.project, proposed, first->id, true, &why);
    ASSERT_TRUE(second) << why.errorDescription.toStdString();
    EXPECT_TRUE(second->applied);

    // A plan for another project gets the same message, even though the expected id is right.
    K5DirectorPlan foreign = proposed;
    foreign.projectID = QUuid::createUuid();
    EXPECT_FALSE(applyK5DirectorPlan(p.project, foreign, second->id, false, &why));
    EXPECT_EQ(why.errorDescription, K5PlanText::changed);
}

TEST(K5ApplyPlan, AdoptedShotsTakeTheRowsOrderAmongTheOthers) {
    const K5Shot a = planShot(u"甲"_s), x = planShot(u"外"_s), b = planShot(u"乙"_s);
    {
        PlannedProject p({a, x, b});
        p.seeded({rowFor(a), rowFor(b)});
        const K5DirectorPlan adopted = p.stored({rowFor(b), rowFor(a)}, true);
        // The project order is a, x, b and the plan rows are b, a. The two plan slots, positions 0
        // and 2, are refilled in row order, while x stays at 1 because the current plan does not
        // hold it.
        EXPECT_EQ(p.shotIDs(), (QList<QUuid>{b.id, x.id, a.id})) << "X keeps its place";
        EXPECT_EQ(adopted.shots.size(), 2);
    }
    {
        PlannedProject p({a, b});
        p.seeded({rowFor(a), rowFor(b)});
        const K5DirectorPlan::Row fresh = newRow(u"新"_s);
        const K5DirectorPlan adopted = p.stored({fresh, rowFor(a), rowFor(b)}, true);
        // The new row comes first in the rows, so its shot is placed before a.
        EXPECT_EQ(p.shotIDs(), (QList<QUuid>{fresh.id, a.id, b.id}));
        const K5Shot made = (*p.project.k5Shots)[0];
        EXPECT_EQ(made.title, fresh.title);
        EXPECT_FALSE(made.draftArchive) << "a new shot starts without history";
        // The adopted row for the new shot already records that shot's revision, so a later
        // adoption can revise it.
        EXPECT_EQ(adopted.shots[0].expectedDraft, made.draftRevision());
    }
    {
        // A row dropped from the plan leaves its shot as it was.
        PlannedProject p({a, b});
        p.seeded({rowFor(a), rowFor(b)});
        p.stored({rowFor(b, u"乙 改写"_s)}, true);
        EXPECT_EQ(p.shotIDs(), (QList<QUuid>{a.id, b.id}));
        EXPECT_EQ((*p.project.k5Shots)[0], a);
        EXPECT_EQ((*p.project.k5Shots)[1].prompt, u"乙 改写"_s);
        EXPECT_EQ((*p.project.k5Shots)[1].draftArchive->size(), 2) << "one new draft version";
    }
    {
        // No shots at all yet: adopting makes the list.
        PlannedProject p({});
        p.stored({newRow(u"一"_s), newRow(u"二"_s)}, true);
        EXPECT_EQ(p.project.k5Shots->size(), 2);
    }
}

TEST(K5ApplyPlan, AdoptionRecordsEachShotsNewRevision) {
    const K5Shot a = planShot(u"甲"_s, 4.0);
    PlannedProject p({a});
    p.seeded({rowFor(a)});
    K5DirectorPlan::Row changed = rowFor(a, u"甲 的第二稿"_s);
    changed.seconds = 5.0;
    // Both the prompt and the seconds (4.0 to 5.0) change, so adoption writes both into shot a and
    // gives it a new draft revision.
    const K5DirectorPlan adopted = p.stored({changed}, true);
    const K5Shot now = (*p.project.k5Shots)[0];
    EXPECT_EQ(now.prompt, u"甲 的第二稿"_s);
    EXPECT_EQ(now.plannedSeconds, 5.0);
    EXPECT_EQ(adopted.shots[0].expectedDraft, now.draftRevision());
    EXPECT_EQ(refreshedK5DirectorPlan(adopted, p.project), adopted)
        << "a freshly adopted plan is already up to date";

    // The next adoption from that plan revises again; an older revision is refused whole.
    K5DirectorPlan::Row stale = changed;
    // a.draftRevision() is a's revision from before the adoption above, so this row expects a
    // draft the shot no longer has.
    stale.expectedDraft = a.draftRevision();
    const Project before = p.project;
    K5Problem why;
    // The stale row comes after a new row. Nothing may be written until every row of the plan has
    // passed its checks.
    EXPECT_FALSE(
        applyK5DirectorPlan(p.project, p.plan({newRow(u"先"_s), stale}), adopted.id, true, &why));
    EXPECT_EQ(why.errorDescription, K5DraftText::staleRevision);
    EXPECT_EQ(p.project, before) << "not even the new row before it was written";
}

TEST(K5ApplyPlan, RefusalsLeaveTheProjectAsItWas) {
    const K5Shot a = planShot(u"甲"_s), b = planShot(u"乙"_s), outside = planShot(u"外"_s);
    struct Case {
        const char *name;
        std::function<QList<K5DirectorPlan::Row>()> rows;
        bool adopt;
        QString message;
    };
    const QList<Case> cases{
        {"a shot outside the plan, also when only storing",
         [&] {
             // Naming outside by id is refused even with adopt false, so plain storing checks
             // identities too.
             return QList{rowFor(a), rowFor(outside)};
         },
         false, K5PlanText::identityConflict},
        {"a plan shot without its revision",
         [&] {
             K5DirectorPlan::Row row = rowFor(a);
             // Without expectedDraft, adopting row a has no revision to compare against.
             row.expectedDraft.reset();
             return QList{row};
         },
         true, K5PlanText::outsideDraft},
        {"a written shot that is gone",
         [&] {
             K5DirectorPlan::Row row = newRow(u"曾有"_s);
             // The row carries a revision, as if it had been written, but its id names no shot in
             // the project.
             row.expectedDraft = a.draftRevision();
             return QList{row};
         },
         true, K5PlanText::shotRemoved},
        {"a suggestion outside the plan",
         [&] {
             K5DirectorPlan::Row row = newRow(u"建议"_s);
             // The suggestion points at outside, which the current plan does not hold. It is
             // refused even when only storing.
             row.suggestedShot =
                 K5DirectorPlan::SuggestedShot{outside.id, outside.title, outside.draftRevision()};
             return QList{row};
         },
         false, K5PlanText::suggestionOutOfScope},
        {"a take-over that repeats a row's id",
         [&] {
             K5DirectorPlan::Row row = newRow(u"建议"_s);
             row.suggestedShot = K5DirectorPlan::SuggestedShot{a.id, a.title, a.draftRevision()};
             // Taking over a would give the new row a's id, which row a already has. The refusal
             // uses the plan check's identity message.
             row.reuseSuggestedShot = true;
             return QList{rowFor(a), row};
         },
         true, u"请核对简报和镜头身份。"_s},
        {"a row without a title",
         [&] {
             K5DirectorPlan::Row row = rowFor(a);
             // A title made only of spaces counts as blank. The rows message comes back even with
             // adopt false.
             row.title = u"  "_s;
             return QList{row};
         },
         false, u"每镜需要名称、创作稿以及有效的剪入时长。"_s},
    };
    for (const Case &c : cases) {
        PlannedProject p({a, b, outside});
        // Each case starts from shots a, b and outside, with a seeded plan of rows a and b, so
        // outside is a project shot the current plan does not hold.
        const K5DirectorPlan current = p.seeded({rowFor(a), rowFor(b)});
        const Project before = p.project;
        K5Problem why;
        EXPECT_FALSE(applyK5DirectorPlan(p.project, p.plan(c.rows()), current.id, c.adopt, &why))
            << c.name;
        EXPECT_EQ(why.errorDescription, c.message) << c.name;
        EXPECT_EQ(p.project, before) << c.name;
    }

    // Two shots of one id make every row's target ambiguous.
    PlannedProject twice({a, a});
    K5Problem why;
    // There is no plan and the new row is valid, so the duplicate shot ids alone cause the
    // refusal.
    EXPECT_FALSE(applyK5DirectorPlan(twice.project, twice.plan({newRow(u"新"_s)}), std::nullopt,
                                     false, &why));
    EXPECT_EQ(why.errorDescription, K5PlanText::identityConflict);
}

TEST(K5ApplyPlan, ASuggestedShotIsTakenOverOnlyWhenAsked) {
    const K5Shot a = planShot(u"甲"_s, 6.0), b = planShot(u"乙"_s);
    for (const bool reuse : {true, false}) {
        PlannedProject p({a, b});
        p.seeded({rowFor(a), rowFor(b)});
        // Adopting rows a and b gives the current plan, whose row a carries a's revision. The
        // suggestion below quotes that revision.
        p.stored({rowFor(a), rowFor(b)}, true);
        const K5DirectorPlan adopted = *p.project.k5DirectorPlan;
        const K5Shot aNow = (*p.project.k5Shots)[0];
        K5DirectorPlan::Row row = newRow(u"甲 重写"_s);
        row.suggestedShot = K5DirectorPlan::SuggestedShot{aNow.id, aNow.title,
                                                          adopted.shots[0].expectedDraft.value()};
        row.reuseSuggestedShot = reuse;

        // Storing keeps the suggestion as it is.
        const K5DirectorPlan saved = p.stored({row, adopted.shots[1]}, false);
        EXPECT_EQ(saved.shots[0].suggestedShot, row.suggestedShot);

        const K5DirectorPlan taken = p.stored({row, adopted.shots[1]}, true);
        // Adoption consumes the suggestion and the reuse flag, whichever way the choice went.
        EXPECT_FALSE(taken.shots[0].suggestedShot);
        EXPECT_FALSE(taken.shots[0].reuseSuggestedShot);
        if (reuse) {
            // Taking over gives the row a's id, so a is revised in place and the order stays a, b.
            EXPECT_EQ(taken.shots[0].id, a.id);
            EXPECT_EQ(taken.shots[0].seconds, 6.0) << "the shot's seconds when the row has none";
            EXPECT_EQ(p.shotIDs(), (QList<QUuid>{a.id, b.id}));
            const K5Shot revised = (*p.project.k5Shots)[0];
            EXPECT_EQ(revised.title, row.title);
            EXPECT_EQ(revised.prompt, row.prompt);
            EXPECT_EQ(revised.plannedSeconds, 6.0);
            EXPECT_EQ(taken.shots[0].expectedDraft, revised.draftRevision());
        } else {
            EXPECT_EQ(taken.shots[0].id, row.id) << "a new shot";
            // a is no longer in the plan, so it keeps position 0. The new shot goes just ahead of
            // b, the row that follows it.
            EXPECT_EQ(p.shotIDs(), (QList<QUuid>{a.id, row.id, b.id}));
            EXPECT_EQ(p.shotTitle(a.id), aNow.title) << "the suggested shot is left alone";
        }
    }
}

TEST(K5ApplyPlan, ReadBackAndRefresh) {
    const K5Shot a = planShot(u"甲"_s);
    PlannedProject p({a});
    p.seeded({rowFor(a)});
    const K5DirectorPlan adopted = p.stored({rowFor(a)}, true);
    // Compares the project's plan and shot list with those given. A set list does not match
    // nullopt.
    EXPECT_TRUE(holdsK5DirectorPlan(p.project, adopted, p.project.k5Shots));
    EXPECT_FALSE(holdsK5DirectorPlan(p.project, adopted, std::nullopt));
    Project bare;
    bare.k5DirectorPlan = adopted;
    EXPECT_TRUE(holdsK5DirectorPlan(bare, adopted, std::nullopt)) << "both unset";
    // An empty list is not the same as an unset one.
    EXPECT_FALSE(holdsK5DirectorPlan(bare, adopted, SharedList<K5Shot>()));

    // The refresh reads the project's shots: a deleted shot drops its row.
    p.project.k5Shots->removeAt(0);
    EXPECT_TRUE(refreshedK5DirectorPlan(adopted, p.project).shots.isEmpty());
    K5DirectorPlan saved = adopted;
    saved.applied = false;
    // A plan that was only stored is not rebuilt from the shots, so the deleted shot leaves it
    // alone.
    EXPECT_EQ(refreshedK5DirectorPlan(saved, p.project), saved);

    // Descent of the file's shots: one the open project lacks is named.
    Project file = p.project;
    file.k5Shots->append(planShot(u"别处"_s));
    // file has every shot of the open project plus one more. The extra shot's id is returned, and
    // the reverse direction finds none.
    EXPECT_EQ(k5ShotNotDescended(p.project, file), file.k5Shots->back().id);
    EXPECT_FALSE(k5ShotNotDescended(file, p.project));
}
