/*
 * Checks MagicHistory::add, which takes the typed text, a tab name, the current list and a time.
 * It returns the new list newest first, or nullopt when the text is blank. The text is trimmed,
 * and an earlier entry equal to it is dropped: letter case must match, but canonically equivalent
 * spellings count as equal. The list keeps at most 20 entries.
 */
#include "model/LibraryRecords.h"

#include <QDateTime>
#include <QStringList>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A fixed instant, so the new entry's time can be compared exactly.
const QDateTime historyTestNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Every seeded entry gets the tab local, so the front-entry checks can only pass with the tab
// passed to add.
SharedList<MagicHistory::Entry> historyOf(const QStringList &texts) {
    SharedList<MagicHistory::Entry> list;
    for (const QString &t : texts)
        list.append({t, u"local"_s, 100});
    return list;
}

// A nullopt list gives no texts, so it never equals an expected list.
QStringList historyTexts(const std::optional<SharedList<MagicHistory::Entry>> &list) {
    QStringList texts;
    if (list)
        for (const MagicHistory::Entry &e : *list)
            texts.append(e.text);
    return texts;
}

} // namespace

TEST(MagicHistoryAdd, NewestFirstWithoutTwins) {
    QStringList twenty;
    for (int i = 0; i < 20; ++i)
        twenty.append(u"request %1"_s.arg(i));
    QStringList twentyAfterNew = twenty;
    twentyAfterNew.prepend(u"new"_s);
    twentyAfterNew.removeLast();
    QStringList fifthFirst = twenty.mid(0, 6);
    // Expected result of re-adding request 4: index 4 of the first six moves to the front, and the
    // rest keep their order.
    fifthFirst.move(4, 0);

    const struct {
        const char *name;
        QStringList before;
        QString text;
        std::optional<QStringList> want;
    } cases[] = {
        {"blank text adds nothing", {u"a"_s}, u" \n\t\u2003 "_s, std::nullopt},
        {"surrounding blanks are trimmed", {}, u"  add music\n"_s, QStringList{u"add music"_s}},
        {"a trimmed twin is replaced",
         {u"x"_s, u"add music"_s},
         u" add music "_s,
         QStringList{u"add music"_s, u"x"_s}},
        {"the fifth moves to the front", twenty.mid(0, 6), u"request 4"_s, fifthFirst},
        {"letter case counts",
         {u"Add music"_s},
         u"add music"_s,
         QStringList{u"add music"_s, u"Add music"_s}},
        {"the 21st drops the last", twenty, u"new"_s, twentyAfterNew},
        // U+00E9 and e + U+0301 are canonically the same text.
        {"NFC twins merge",
         {u"caf\u00E9 scene"_s, u"b"_s},
         u"cafe\u0301 scene"_s,
         QStringList{u"cafe\u0301 scene"_s, u"b"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto got =
            MagicHistory::add(c.text, u"claude"_s, historyOf(c.before), historyTestNow);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got)
            continue;
        EXPECT_EQ(historyTexts(got), *c.want);
        EXPECT_EQ(got->front().tab, u"claude"_s);
        EXPECT_EQ(got->front().dateTime(), historyTestNow);
    }
}
