/*
 * Builds replay orders for a draft's plan and replays each one over a copy of the base project.
 * The outcome is compared with the expected project after both are sorted by clip ID.
 * failingOrders builds the orders once through replayOrders and hands each index to orderDiffers.
 * orderDiffers replays and compares, and writes orderDifferenceLine's report for early orders or
 * when verbose. The random orders come from a fixed seed, so the same plan always gives the same
 * orders.
 */
#include "diagnostics/selftest/DraftReplay.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "magic/SeededRandom.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Clip order inside a project does not count as a difference.
Project replayClipsByID(Project project) {
    // Clips are sorted by their upper-case UUID text without braces, so two projects holding the
    // same clips in any order compare equal. stable_sort keeps clips with equal IDs in their first
    // order.
    QList<Clip> clips(project.clips.begin(), project.clips.end());
    std::stable_sort(clips.begin(), clips.end(), [](const Clip &a, const Clip &b) {
        return a.id.toString(QUuid::WithoutBraces).toUpper() <
               b.id.toString(QUuid::WithoutBraces).toUpper();
    });
    project.clips.clear();
    for (Clip &clip : clips)
        project.clips.append(std::move(clip));
    return project;
}

QString replaySpan(const Clip &clip) {
    return ReportText::number(clip.start) + u'-' + ReportText::number(clip.end());
}

QString replayQuoted(const QStringList &texts) {
    QStringList quoted;
    for (const QString &text : texts)
        quoted.append(u'"' + text + u'"');
    return ReportText::list(quoted);
}

} // namespace

namespace SelfTest {

QList<QList<int>> replayOrders(const MagicPlan &plan) {
    const int n = int(plan.tasks.size());
    QList<QList<int>> orders;
    QList<int> plain;
    for (int i = 0; i < n; ++i)
        plain.append(i);
    orders.append(plain);
    // With the seed fixed, orders 1 to 20 are the same in every run for the same plan.
    SeededRandom random(7);
    while (orders.size() < replayOrderCount) {
        QList<int> order;
        QList<bool> placed(n, false);
        // Each pass places one task. A task is ready when every one of its `after` indices is in
        // range and already placed, and ready tasks are gathered in ascending index.
        while (order.size() < n) {
            QList<int> ready;
            for (int i = 0; i < n; ++i)
                if (!placed[i] &&
                    std::all_of(plan.tasks[i].after.begin(), plan.tasks[i].after.end(),
                                [&](int a) { return a >= 0 && a < n && placed[a]; }))
                    ready.append(i);
            // An `after` naming no earlier task would leave nothing ready: take the rest as
            // they come rather than loop for ever.
            if (ready.isEmpty())
                for (int i = 0; i < n; ++i)
                    if (!placed[i])
                        ready.append(i);
            const double u = random.next();
            const qsizetype k = ready.size();
            // Example: u = 0.62 with ready = [2, 4, 5] gives floor(1.86) = 1, so task 4 is placed.
            // The modulo keeps the index below k even when u × k reaches k.
            const int pick = ready[qsizetype(std::floor(u * double(k))) % k];
            order.append(pick);
            placed[pick] = true;
        }
        orders.append(order);
    }
    return orders;
}

QString orderDifferenceLine(int i, const QList<QList<int>> &orders, const MagicPlan &plan,
                            const Project &replayed, const Project &expected) {
    QStringList differences;
    // Only the replay's clips are walked, so a clip found only in `expected` adds no text. The
    // counts at the end of the line show such a clip.
    for (const Clip &clip : replayed.clips) {
        const Clip *other = expected.findClip(clip.id);
        if (other && *other == clip)
            continue;
        // Each differing clip is shown by its kind and span. "gone" means the expected project has
        // no clip with that ID.
        differences.append(rawValue(clip.kind) + u'@' + replaySpan(clip) + u" vs "_s +
                           (other ? replaySpan(*other) : u"gone"_s));
    }
    QStringList after, labels;
    for (const MagicTask &task : plan.tasks) {
        after.append(ReportText::list(task.after));
        labels.append(task.edit.label(1));
    }
    return u"  order "_s + QString::number(i) + u' ' + ReportText::list(orders.value(i)) +
           u" differs: "_s + replayQuoted(differences) + u" counts "_s +
           QString::number(replayed.clips.size()) + u'/' + QString::number(expected.clips.size()) +
           u" after="_s + ReportText::list(after) + u" labels="_s + replayQuoted(labels);
}

bool orderDiffers(int i, const Project &base, const QList<QList<int>> &orders,
                  const MagicPlan &plan, const Project &expected, bool verbose) {
    Project replayed = base;
    // orders.value gives an empty order for a bad i, which replays nothing. Task indices out of
    // range are skipped.
    for (int m : orders.value(i))
        if (m >= 0 && m < plan.tasks.size())
            plan.tasks[m].edit.apply(replayed, 1.0);
    replayed = replayClipsByID(std::move(replayed));
    const Project sortedExpected = replayClipsByID(expected);
    const bool differs = !(replayed == sortedExpected);
    if (differs && (i < 3 || verbose))
        writeLineToStandardError(orderDifferenceLine(i, orders, plan, replayed, sortedExpected));
    return differs;
}

QList<int> failingOrders(const Project &base, const MagicPlan &plan, const Project &expected,
                         bool verbose) {
    const QList<QList<int>> orders = replayOrders(plan);
    QList<int> failing;
    for (int i = 0; i < orders.size(); ++i)
        if (orderDiffers(i, base, orders, plan, expected, verbose))
            failing.append(i);
    return failing;
}

} // namespace SelfTest
