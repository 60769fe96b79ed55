/*
 * Tests the request reader that turns free words into a LocalRecipe. The phrase checks call single
 * rules: shot counts, every, speed, titles, cue words and sound effect files. The media checks
 * cover how named and described files are found and how a media action changes the recipe. The
 * reading checks run LocalBrain::read, either with the built-in rules or with BrainTestReader. The
 * fixed answer from BrainTestReader is then grounded, so only the choices the words support
 * survive.
 */
#include "magic/LocalBrain.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {

// Builds a bare asset of the given kind whose path is the name under /m/; no duration is set here,
// so tests that need one set it themselves.
MediaAsset brainTestAsset(const QString &name, MediaKind kind = MediaKind::video) {
    MediaAsset a;
    a.name = name;
    a.path = u"/m/"_s + name;
    a.kind = kind;
    return a;
}

// A reader that answers with a fixed record, standing in for a model.
class BrainTestReader : public LocalBrain::RecipeReader {
  public:
    // When reason is set, it comes back from unavailableReason; the reading tests expect read to
    // turn it into the failure message and make no recipe.
    explicit BrainTestReader(LocalBrain::RecipeOut out, std::optional<QString> reason = {})
        : m_out(std::move(out)), m_reason(std::move(reason)) {}
    std::optional<QString> unavailableReason() const override { return m_reason; }
    // Keeps the instructions it was given for inspection. It answers with an error when the
    // record's cannotDo is the "<fail>" marker, and otherwise with the record itself.
    Answer read(const QString &instructions, const QString &) const override {
        lastInstructions = instructions;
        if (m_out.cannotDo == u"<fail>"_s)
            return {std::nullopt, u"it broke"_s};
        return {m_out, {}};
    }
    // Mutable so that the const read can record the last instructions it saw.
    mutable QString lastInstructions;

  private:
    LocalBrain::RecipeOut m_out;
    std::optional<QString> m_reason;
};

} // namespace

// A shot count comes from a number or number word before a clip noun. A length such as "7 seconds"
// is not a count, and a single clip gives none. 300, a number too long for any int, and a request
// holding two counts all give none, even though 5 alone would be valid.
TEST(LocalBrainPhrases, Shots) {
    const struct {
        const char *text;
        std::optional<int> want;
    } cases[] = {
        {"create 7 second montage with at least 10 clips", 10},
        {"twelve quick cuts", 12},
        {"make it 7 seconds", std::nullopt},
        {"2+ shots", 2},
        {"1 clip", std::nullopt},
        {"one clip", std::nullopt},
        {"300 clips", std::nullopt},
        {"300 clips and 5 clips", std::nullopt},
        {"99999999999999999999999 clips", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LocalBrain::requestedShots(QString::fromUtf8(c.text)), c.want) << c.text;
}

// Speed needs a speed cue. Slow motion and 50% give 0.5, and factors clamp into 0.05 to 100 (500x
// gives 100, 0.01x gives 0.05). "double speed" gives 2, while "play it at 2x" and a bare "faster"
// give none.
TEST(LocalBrainPhrases, EveryAndSpeed) {
    EXPECT_TRUE(LocalBrain::asksEvery(u"fit all the videos within 10s"_s));
    EXPECT_TRUE(LocalBrain::asksEvery(u"use every clip"_s));
    EXPECT_TRUE(LocalBrain::asksEvery(u"all of my clips"_s));
    EXPECT_FALSE(LocalBrain::asksEvery(u"make it 10 seconds"_s));
    const struct {
        const char *text;
        std::optional<double> want;
    } cases[] = {
        {"make it slow motion", 0.5}, {"50% speed", 0.5},          {"2x faster", 2},
        {"make it 500x faster", 100}, {"speed it up 0.01x", 0.05}, {"play it at 2x", std::nullopt},
        {"double speed please", 2},   {"faster", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LocalBrain::requestedSpeed(QString::fromUtf8(c.text)), c.want) << c.text;
}

// A title word gives at least an empty title, meaning a title with no text, and the quoted text
// after it fills that title in. "no title" cancels it, and quotes with no title word give none.
// The apostrophes in don't and it's are not quotes. Curly quotes are passed over for straight
// ones, and single quotes also work.
TEST(LocalBrainPhrases, Titles) {
    const struct {
        QString text;
        std::optional<QString> want;
    } cases[] = {
        {u"add a title \"Summer Trip\""_s, u"Summer Trip"_s},
        {u"add a title"_s, u""_s},
        {u"no title please \"Summer\""_s, std::nullopt},
        {u"caption it \"Hello\""_s, u"Hello"_s},
        {u"use \"Hello\""_s, std::nullopt},
        {u"add a title, don't rush it's fine"_s, u""_s},
        {u"title \u201cCurly\u201d then \"Straight\""_s, u"Straight"_s},
        {u"title 'Single one'"_s, u"Single one"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LocalBrain::requestedTitle(c.text), c.want) << c.text.toStdString();
}

// Each cue rule is checked on a phrase that should trip it and, where shown, one that should not.
// The last part expects the 2-second sound, not the 10-second one, to count as a sound effect
// file.
TEST(LocalBrainPhrases, WordRules) {
    EXPECT_TRUE(LocalBrain::asksLevelling(u"make the audio the same level"_s));
    EXPECT_FALSE(LocalBrain::asksLevelling(u"balance the colours"_s));
    EXPECT_TRUE(LocalBrain::asksJudgement(u"add music if it fits"_s));
    EXPECT_TRUE(LocalBrain::asksJudgement(u"music?"_s));
    EXPECT_FALSE(LocalBrain::asksJudgement(u"add music"_s));
    EXPECT_TRUE(LocalBrain::asksSoundEffects(u"add a Whoosh"_s));
    EXPECT_TRUE(LocalBrain::wantsImprovement(u"Tighten it up"_s));
    EXPECT_TRUE(LocalBrain::wantsWholeLibrary(u"make a montage"_s));
    Project p;
    MediaAsset shortSound = brainTestAsset(u"pop.wav"_s, MediaKind::audio);
    shortSound.duration = 2;
    MediaAsset longSound = brainTestAsset(u"song.wav"_s, MediaKind::audio);
    longSound.duration = 10;
    p.assets.append(shortSound);
    p.assets.append(longSound);
    ASSERT_EQ(LocalBrain::soundEffectFiles(p).size(), 1);
    EXPECT_EQ(LocalBrain::soundEffectFiles(p)[0].id, shortSound.id);
}

TEST(LocalBrainMedia, NamedItemsAndActions) {
    const MediaAsset a = brainTestAsset(u"IMG_1607.mov"_s);
    const MediaAsset b = brainTestAsset(u"IMG_1818.mov"_s);
    const QList<MediaAsset> media{a, b};
    const QString onlyFirst = u"i only want img_1607 video. nothing else on timeline"_s;
    // Names match without regard to case, and the digits alone are enough to pick out IMG_1818.
    ASSERT_EQ(LocalBrain::namedMedia(onlyFirst, media).size(), 1);
    EXPECT_EQ(LocalBrain::namedMedia(onlyFirst, media)[0].id, a.id);
    ASSERT_EQ(LocalBrain::namedMedia(u"take out 1818"_s, media).size(), 1);
    EXPECT_EQ(LocalBrain::namedMedia(u"take out 1818"_s, media)[0].id, b.id);
    // ab and 12 are two characters each, too short to count as names.
    EXPECT_TRUE(LocalBrain::namedMedia(u"use ab and 12"_s,
                                       {brainTestAsset(u"ab.mov"_s), brainTestAsset(u"12.mov"_s)})
                    .isEmpty());
    // With "only" and "nothing else" in the words, every action and both edit states end the same
    // way: the named file is kept alone, the rest is cleared and its name is recorded.
    for (const bool hasEdit : {false, true})
        for (const QString &action : {u"unchanged"_s, u"remove"_s}) {
            LocalRecipe r;
            LocalBrain::applyMediaAction(r, {a}, action, onlyFirst, {}, hasEdit, false);
            EXPECT_EQ(r.keepOnly, QSet<QUuid>{a.id});
            EXPECT_TRUE(r.clearRest);
            EXPECT_EQ(r.mediaNames, QStringList{a.name});
        }
    // Both mentioned, an edit on the timeline, no cue words: nothing changes.
    LocalRecipe untouched;
    LocalBrain::applyMediaAction(untouched, media, u"only"_s, u"use them"_s, {a.id, b.id}, true,
                                 false);
    EXPECT_EQ(untouched, LocalRecipe());
    // A plain name in a sentence is an ordinary word.
    const MediaAsset beach = brainTestAsset(u"Beach.mov"_s);
    const QString shorter = u"make the beach part shorter"_s;
    ASSERT_EQ(LocalBrain::namedMedia(shorter, {beach}).size(), 1);
    LocalRecipe plain;
    // The file is named, but without a cue word the "only" action leaves the recipe equal to a
    // default one.
    LocalBrain::applyMediaAction(plain, {beach}, u"only"_s, shorter, {}, false, false);
    EXPECT_EQ(plain, LocalRecipe());
    // A removal needs a removal word.
    const MediaAsset img = brainTestAsset(u"IMG_1234"_s);
    // A remove action with no removal word is expected to keep the file instead, take nothing out,
    // and empty the cannotDo note that mentioned it.
    LocalRecipe removal;
    removal.cannotDo = u"use IMG_1234 somehow"_s;
    LocalBrain::applyMediaAction(removal, {img}, u"remove"_s, u"IMG_1234 is nice"_s, {}, false,
                                 false);
    EXPECT_EQ(removal.keepOnly, QSet<QUuid>{img.id});
    EXPECT_TRUE(removal.takeOut.isEmpty());
    EXPECT_EQ(removal.cannotDo, u""_s);
}

// A name is found as a whole word by a plain scan; it must agree with the pattern it replaced,
// a name with no letter or digit of any script (a pair of UTF-16 units included) on either side.
TEST(LocalBrainMedia, WholeWordNamesAgreeWithThePattern) {
    struct Row {
        QString stem;
        QString request;
        bool named;
    };
    const QList<Row> rows = {
        {u"beach"_s, u"use the beach clip"_s, true},
        {u"beach"_s, u"beach"_s, true},
        {u"beach"_s, u"use beaches"_s, false},
        {u"beach"_s, u"sunnybeach and beach2"_s, false},
        {u"beach"_s, u"beachbeach, then beach."_s, true},
        {u"beach"_s, u"beach_day and beach-day"_s, true},
        {u"Beach"_s, u"the beach"_s, true},
        {u"a.b.c"_s, u"open a.b.c now"_s, true},
        {u"a.b.c"_s, u"open axbxc now"_s, false},
        {u"x+y (1)"_s, u"use x+y (1) please"_s, true},
        {u"x+y (1)"_s, u"use xy 1"_s, false},
        {u"my clip"_s, u"put my clip first"_s, true},
        {u"caf\u00e9"_s, u"the caf\u00e9."_s, true},
        {u"caf\u00e9"_s, u"the caf\u00e9s"_s, false},
        {u"abc"_s, u"abc\u0663"_s, false},              // an Arabic-Indic digit
        {u"abc"_s, u"x\U0001D49Cabc"_s, false},         // a letter outside the BMP
        {u"abc"_s, u"\U0001F600abc\U0001F600"_s, true}, // an emoji is no letter
        {u"\U0001D49Cbc"_s, u"see \U0001D49Cbc"_s, true},
        {u"aaa"_s, u"aaaa aaa"_s, true},
        {u"ab"_s, u"ab"_s, false}, // too short to be a name
        {u"420"_s, u"use 420 now"_s, true},
        {u"420"_s, u"use 4200"_s, false},
    };
    // Each row is checked three ways: by the reference pattern, by isNamed on the lowercased
    // request, and by namedMedia on the raw request, which must find the asset exactly when the
    // row says so.
    for (const Row &row : rows) {
        // The stem is the asset name without its .mov ending.
        const MediaAsset asset = brainTestAsset(row.stem + u".mov"_s);
        const QString lower = row.request.toLower();
        const QString stem = row.stem.toLower();
        // The look-behind and look-ahead refuse a letter or number of any script beside the stem.
        // Underscores, hyphens, dots, spaces and emoji all count as edges.
        const QRegularExpression re(u"(?<![\\p{L}\\p{N}])"_s + QRegularExpression::escape(stem) +
                                        u"(?![\\p{L}\\p{N}])"_s,
                                    QRegularExpression::UseUnicodePropertiesOption);
        // Stems shorter than three characters never count, as the ab row shows.
        const bool byPattern = stem.size() >= 3 && re.match(lower).hasMatch();
        EXPECT_EQ(byPattern, row.named)
            << qPrintable(row.stem) << " in " << qPrintable(row.request);
        EXPECT_EQ(LocalBrain::isNamed(asset, lower, {}), row.named)
            << qPrintable(row.stem) << " in " << qPrintable(row.request);
        EXPECT_EQ(LocalBrain::namedMedia(row.request, {asset}).size(), row.named ? 1 : 0)
            << qPrintable(row.stem) << " in " << qPrintable(row.request);
    }
}

TEST(LocalBrainMedia, DescribedMedia) {
    const MediaAsset girl = brainTestAsset(u"a.mov"_s);
    const MediaAsset both = brainTestAsset(u"b.mov"_s);
    const MediaAsset bare = brainTestAsset(u"c.mov"_s);
    // Each tag holds a word, a value and a list of times; girl.mov and both.mov share these tags,
    // and bare.mov has none.
    const SceneTags girlTags({{u"girl"_s, 0.9, {4, 1}}, {u"eating"_s, 0.8, {2}}});
    const LocalBrain::TagsFor tags = [&](const MediaAsset &m) -> std::optional<SceneTags> {
        if (m.id == girl.id || m.id == both.id)
            return girlTags;
        return std::nullopt;
    };
    const QString request = u"show little girl eating"_s;
    // contentWords keeps girl and eating but drops show and little.
    const QStringList words = LocalBrain::contentWords(request);
    EXPECT_EQ(words, (QStringList{u"girl"_s, u"eating"_s}));
    // Only the two items whose tags hold the words match; bare has no tags.
    const auto matches = LocalBrain::contentMatches(words, {girl, both, bare}, tags);
    ASSERT_EQ(matches.size(), 2);
    // askedPhrase gives back the stretch of the request from little to eating, not just the
    // content words.
    EXPECT_EQ(LocalBrain::askedPhrase(request, words), u"little girl eating"_s);
    // moments merges the times of the matching tags into one sorted list: {4, 1} and {2} give 1,
    // 2, 4. An item with no tags gets no entry.
    const auto moments = LocalBrain::moments(words, {girl, bare}, tags);
    EXPECT_EQ(moments.value(girl.id), (QList<double>{1, 2, 4}));
    EXPECT_FALSE(moments.contains(bare.id));

    // A reading asks the tags of each item once, however often it looks at them.
    QHash<QUuid, int> asked;
    // Wraps the tags lookup to count calls per item; the expected count of one per item shows read
    // asks each item only once.
    const LocalBrain::TagsFor counted = [&](const MediaAsset &m) {
        ++asked[m.id];
        return tags(m);
    };
    const BrainTestReader reader({});
    // Of the two items given, only girl is shown, and the asked phrase and the moments carry into
    // the recipe.
    const auto reading = LocalBrain::read(request, {girl, bare}, {}, counted, true, false, reader);
    ASSERT_TRUE(reading.recipe);
    EXPECT_EQ(reading.recipe->shown, QList<QUuid>{girl.id});
    EXPECT_EQ(reading.recipe->asked, u"little girl eating"_s);
    EXPECT_EQ(reading.recipe->moments, moments);
    EXPECT_EQ(asked, (QHash<QUuid, int>{{girl.id, 1}, {bare.id, 1}}));
}

// With no reader given, read uses the built-in rules. The summary lists length, pace, look, music
// and frame in that order, whatever order the request used. Minutes and m:ss read as seconds, the
// upload request reads as horizontal, and a vague request gives an empty summary.
TEST(LocalBrainReading, RuleReaderSummaries) {
    const struct {
        const char *request;
        const char *want;
    } cases[] = {
        {"make it 30 seconds and fast, vertical, no music", "30s, fast, no music, vertical"},
        {"a calm 2 minute cut with Golden hour and add music",
         "120s, calm, Golden hour, music added"},
        {"square, 1:30 long, no look", "90s, no look, square"},
        {"put it on youtube", "horizontal"},
        {"make it nice", ""},
    };
    for (const auto &c : cases) {
        const auto reading =
            LocalBrain::read(QString::fromUtf8(c.request), {}, {}, {}, false, false);
        ASSERT_TRUE(reading.recipe) << c.request;
        EXPECT_EQ(reading.recipe->summary(), QString::fromUtf8(c.want)) << c.request;
    }
    // The built-in rules must report themselves available.
    EXPECT_TRUE(LocalBrain::builtInReader().isAvailable());
}

TEST(LocalBrainReading, GroundingKeepsOnlyWhatTheWordsSupport) {
    LocalBrain::RecipeOut out;
    out.seconds = 45;
    out.pace = u"fast"_s;
    out.look = u"Mono"_s;
    out.music = u"off"_s;
    out.frame = u"square"_s;
    // The cannotDo text has padding and items that no word asks for; grounding trims it and keeps
    // only the items the request names.
    out.cannotDo = u"  add a title and sound effects, a dragon, fast music  "_s;
    const BrainTestReader reader(out);
    // None of the choices is supported by these words.
    const auto none =
        LocalBrain::read(u"add a title with sound effects"_s, {}, {}, {}, false, false, reader);
    ASSERT_TRUE(none.recipe);
    EXPECT_EQ(none.recipe->summary(), u""_s);
    EXPECT_EQ(none.recipe->cannotDo, u"add a title, sound effects"_s);
    // Supported choices stay; an item their words already cover is dropped.
    const auto kept = LocalBrain::read(u"a fast 45 s cut, mono, square, no music, a title"_s, {},
                                       {}, {}, false, false, reader);
    ASSERT_TRUE(kept.recipe);
    EXPECT_EQ(kept.recipe->summary(), u"45s, fast, Mono, no music, square"_s);
    EXPECT_EQ(kept.recipe->cannotDo, u"add a title"_s);
    // A reader's model value of 0 leaves seconds absent; the instructions list the media.
    const auto empty = LocalBrain::read(u"go"_s, {}, {}, {}, false, false, BrainTestReader({}));
    EXPECT_FALSE(empty.recipe->seconds);
    // With no media, the list in the instructions is empty, so the colon sits right before the
    // full stop.
    EXPECT_TRUE(
        LocalBrain::instructions({}).contains(u"Their media files are: . If they name files"_s));
    // A reader that gives a reason reports it as the failure message and makes no recipe.
    const BrainTestReader off({}, u"Not ready."_s);
    const auto failed = LocalBrain::read(u"go"_s, {}, {}, {}, false, false, off);
    EXPECT_FALSE(failed.recipe);
    ASSERT_TRUE(failed.failure);
    EXPECT_EQ(failed.failure->message, u"Not ready."_s);
    LocalBrain::RecipeOut broken;
    broken.cannotDo = u"<fail>"_s;
    // A read error keeps the reader's text after a fixed prefix.
    const auto error = LocalBrain::read(u"go"_s, {}, {}, {}, false, false, BrainTestReader(broken));
    ASSERT_TRUE(error.failure);
    EXPECT_EQ(error.failure->message, u"Couldn't read that: it broke"_s);
}

// Ratios are frames and never lengths; times still read as lengths; words match as words, not
// inside other words.
TEST(LocalBrainReading, RatiosTimesAndLookAlikeWords) {
    const struct {
        const char *request;
        const char *want;
    } cases[] = {
        {"make it 9:16", "vertical"},
        {"make it 16:9", "horizontal"},
        {"4:5 for the feed", "vertical"},
        {"a 1:1 version", "square"},
        {"old tv 4:3 please", "horizontal"},
        {"cinema wide 21:9", "horizontal"},
        {"crop to 3:5", "vertical"},
        {"a 5:3 aspect", "horizontal"},
        {"make it 20 seconds, fast, 9:16", "20s, fast, vertical"},
        {"a 9:16 cut, 0:45 long", "45s, vertical"},
        {"16:9 and 1:30 long", "90s, horizontal"},
        {"make it 2:15", "135s"},
        {"the clip at 19:16 stays", "900s"},
        {"keep the breakfast scenes", ""},
        {"make it faster", "fast"},
        {"slower please", "calm"},
        {"more energetic", "fast"},
        {"use the piano music", ""},
        {"cut the office chat and add music", "music added"},
        {"added some music", "music added"},
        {"tighten the monologue", ""},
        {"a warm film look", "Warm film"},
        {"the storyboard shots first", ""},
        {"a story for my phone", "vertical"},
        {"square it", "square"},
    };
    for (const auto &c : cases) {
        const auto reading =
            LocalBrain::read(QString::fromUtf8(c.request), {}, {}, {}, false, false);
        ASSERT_TRUE(reading.recipe) << c.request;
        EXPECT_EQ(reading.recipe->summary(), QString::fromUtf8(c.want)) << c.request;
    }
}

// Grounding keeps a frame a ratio supports and drops a length that only a ratio could support.
TEST(LocalBrainReading, GroundingReadsRatiosAsFrames) {
    const struct {
        const char *request;
        double seconds;
        LocalRecipe::Frame frame;
        bool keepsSeconds;
        bool keepsFrame;
    } cases[] = {
        {"make it 9:16", 556, LocalRecipe::Frame::vertical, false, true},
        {"make it 4:5 long", 245, LocalRecipe::Frame::vertical, false, true},
        {"make it 1:30", 90, LocalRecipe::Frame::vertical, true, false},
        {"a vertical 0:40 cut", 40, LocalRecipe::Frame::vertical, true, true},
        {"keep breakfast", 10, LocalRecipe::Frame::unchanged, false, true},
    };
    for (const auto &c : cases) {
        LocalRecipe recipe;
        recipe.seconds = c.seconds;
        recipe.frame = c.frame;
        recipe.pace = LocalRecipe::Pace::fast;
        const LocalRecipe grounded = LocalBrain::ground(recipe, QString::fromUtf8(c.request));
        EXPECT_EQ(grounded.seconds.has_value(), c.keepsSeconds) << c.request;
        EXPECT_EQ(grounded.frame == c.frame, c.keepsFrame) << c.request;
        EXPECT_EQ(grounded.pace, LocalRecipe::Pace::unchanged) << c.request;
    }
}

// The table fixes where a word counts. fast is not found inside breakfast, and off and add are not
// found at the start of office and address. faster, fastest, punchy, energetic and adding do
// count. "s " finds the lone unit in "20 s long" but not the end of "effects". 9:16 must stand
// apart from other digits: it is found in brackets but not in 19:16 or 9:160.
TEST(LocalBrainReading, WordsStandAlone) {
    const struct {
        const char *text;
        const char *word;
        bool has;
    } cases[] = {
        {"breakfast", "fast", false},  {"faster cuts", "fast", true}, {"fastest", "fast", true},
        {"the office", "off", false},  {"music off", "off", true},    {"piano music", "no ", false},
        {"no music", "no ", true},     {"punchy", "punch", true},     {"energetic", "energ", true},
        {"the address", "add", false}, {"adding", "add", true},       {"19:16", "9:16", false},
        {"9:160", "9:16", false},      {"(9:16)", "9:16", true},      {"20 s long", "s ", true},
        {"effects and", "s ", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LocalBrain::hasWord(QString::fromUtf8(c.text), QString::fromUtf8(c.word)), c.has)
            << c.text << " / " << c.word;
}
