/*
 * Checks SceneTags through its static word helpers and through instances built from Tag triples of
 * name, score and times. The static helpers cover the synonym table's shape and the singular and
 * stem forms of words. Instances cover matching a search word exactly or as a prefix, and how
 * times, topNames and merge read and grow the tag list. Every result is checked only through the
 * public calls, so the tables below show the rules by example.
 */
#include "media/SceneTags.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Gives each name a score of 0.8 and no times, so rows in the matching table differ only by their
// names.
SceneTags sceneTagsOf(std::initializer_list<const char *> names) {
    QList<SceneTags::Tag> tags;
    for (const char *n : names)
        tags.append({QString::fromUtf8(n), 0.8, {}});
    return SceneTags(tags);
}

} // namespace

// A QSet catches a label seen twice. Each label needs at least one word, and every word must
// already be lower case with single spaces, since simplified() trims the ends and collapses runs
// of whitespace.
TEST(SceneTags, SynonymTableHas125LabelsEachOnce) {
    const auto &rows = SceneTags::synonymRows();
    EXPECT_EQ(rows.size(), 125);
    QSet<QString> labels;
    for (const auto &[label, words] : rows) {
        EXPECT_FALSE(labels.contains(label)) << label.toStdString() << " is listed twice";
        labels.insert(label);
        EXPECT_FALSE(words.isEmpty()) << label.toStdString();
        for (const QString &w : words)
            EXPECT_EQ(w, w.toLower().simplified()) << label.toStdString();
    }
    // The map view holds the same 125 labels, and a two-word label keeps its three synonyms in the
    // order the comparison requires.
    EXPECT_EQ(SceneTags::synonyms().size(), 125);
    EXPECT_EQ(SceneTags::synonyms().value(u"sunset sunrise"_s),
              (QStringList{u"sunset"_s, u"sunrise"_s, u"golden hour"_s}));
}

TEST(SceneTags, SingularAndStem) {
    const struct {
        const char *word, *singular, *stem;
    } rows[] = {
        {"rides", "ride", "ride"},
        {"bus", "bus", "bus"},
        {"glass", "glass", "glas"},
        {"laughing", "laughing", "laugh"},
        {"laughter", "laughter", "laugh"},
        {"dancing", "dancing", "danc"},
        {"dance", "dance", "danc"},
        {"roller", "roller", "roll"},
        {"coaster", "coaster", "coas"},
        {"cake", "cake", "cake"},
        {"waves", "wave", "wave"},
        {"cats", "cat", "cats"}, // the stem cuts "s" only from 5 letters on
        {"boats", "boat", "boat"},
    };
    // singular drops only a plural s, so "laughing" and "glass" stay whole. stem cuts further:
    // "laughing" and "laughter" both reach "laugh", "dance" and "dancing" both reach "danc", and
    // "coaster" reaches "coas".
    for (const auto &r : rows) {
        EXPECT_EQ(SceneTags::singular(QString::fromUtf8(r.word)), QString::fromUtf8(r.singular))
            << r.word;
        EXPECT_EQ(SceneTags::stem(QString::fromUtf8(r.word)), QString::fromUtf8(r.stem)) << r.word;
    }
    // sameStem compares the stems, so the two laugh forms agree.
    EXPECT_TRUE(SceneTags::sameStem(u"laughing"_s, u"laughter"_s));
    EXPECT_FALSE(SceneTags::sameStem(u"cake"_s, u"cakes"_s)); // under 5 letters
}

TEST(SceneTags, MatchingTable) {
    const struct {
        std::initializer_list<const char *> tags;
        const char *word;
        bool prefix;
        bool matches;
    } rows[] = {
        {{"rollercoaster"}, "ride", false, true},
        {{"rollercoaster"}, "laughing", false, false},
        {{"amusement park"}, "rides", false, true},
        {{"carousel"}, "ride", false, true},
        {{"celebration"}, "party", false, true},
        {{"cityscape"}, "city", false, true},
        {{"surfing"}, "waves", false, true},
        {{"dog"}, "puppy", false, true},
        {{"dog"}, "ride", false, false},
        {{"car"}, "vehicle", false, true},
        {{"airplane"}, "vehicle", false, true},
        {{"aircraft"}, "vehicle", false, true},
        {{"bus"}, "vehicle", false, true},
        {{"boat"}, "vehicles", false, true},
        {{"swimming pool", "chair"}, "pool", false, true},
        {{"swimming pool", "chair"}, "chairs", false, true},
        {{"swimming pool", "chair"}, "po", true, true},
        {{"swimming pool", "chair"}, "po", false, false},
        {{"swimming pool", "chair"}, "beach", false, false},
        {{"portal"}, "door", false, true},
        {{"adult"}, "wom", true, true},
        {{"laughing"}, "laughter", false, true},
        {{"dancing"}, "dance", false, true},
        {{"beach"}, "BEACH", false, true},
        {{"beach"}, "b", true, false},
        {{"beach"}, "", true, false},
        {{"sunset sunrise"}, "golden hour", false, true},
    };
    // With prefix set, a partial word may match: "po" finds the pool tag and "wom" finds "adult".
    // Without it "po" finds nothing, and one letter or an empty word never matches. Case is
    // ignored, as "BEACH" shows.
    for (const auto &r : rows) {
        // Each row gets its own instance, so no row sees another's tags.
        const SceneTags tags = sceneTagsOf(r.tags);
        EXPECT_EQ(tags.matches(QString::fromUtf8(r.word), r.prefix), r.matches)
            << *r.tags.begin() << " / " << r.word << " prefix " << r.prefix;
    }
}

TEST(SceneTags, TimesTopNamesAndMerge) {
    // times returns the whole matching Tag with its times, here the pool tag at 1.0 for the word
    // "pool".
    const SceneTags pool({{u"swimming pool"_s, 0.8, {1.0}}, {u"chair"_s, 0.6, {2.0}}});
    EXPECT_EQ(pool.times(u"pool"_s), (QList<SceneTags::Tag>{{u"swimming pool"_s, 0.8, {1.0}}}));
    EXPECT_TRUE(pool.times(u"po"_s).isEmpty()); // never prefix
    EXPECT_TRUE(pool.times(u"s"_s).isEmpty());
    // With a count of 0 the list is empty. With room for 20, the names come by score, and the two
    // tied at 0.4 keep their list order.
    EXPECT_TRUE(pool.topNames(0).isEmpty());
    const SceneTags three({{u"a"_s, 0.4, {}}, {u"b"_s, 0.9, {}}, {u"c"_s, 0.4, {}}});
    EXPECT_EQ(three.topNames(20), (QStringList{u"b"_s, u"a"_s, u"c"_s}));

    SceneTags people({{u"people"_s, 0.9, {}}});
    const QList<SceneTags::Sighting> sightings{{1.5, {u"car"_s, u"laughing"_s, u"car"_s}},
                                               {3.0, {u"car"_s}}};
    // Each sighting name not yet tagged is added with score 0.6 and its sighting times, each time
    // once. "car", seen twice at 1.5 and once at 3.0, gets {1.5, 3.0}, and the existing "people"
    // stays first and unchanged.
    people.merge(sightings);
    const QList<SceneTags::Tag> expected{
        {u"people"_s, 0.9, {}}, {u"car"_s, 0.6, {1.5, 3.0}}, {u"laughing"_s, 0.6, {1.5}}};
    // The distinct names of one sighting come in no fixed order.
    ASSERT_EQ(people.tags().size(), 3);
    EXPECT_EQ(people.tags()[0], expected[0]);
    EXPECT_TRUE(people.tags().contains(expected[1]));
    EXPECT_TRUE(people.tags().contains(expected[2]));
    // Merged names take part in matching through synonyms and stems like any other tag.
    EXPECT_TRUE(people.matches(u"vehicle"_s));
    EXPECT_TRUE(people.matches(u"laughter"_s));
    // Merging the same sightings again must leave the tags equal to this copy, so a time already
    // held is not added a second time.
    const SceneTags once = people;
    people.merge(sightings);
    EXPECT_EQ(people, once);
}
