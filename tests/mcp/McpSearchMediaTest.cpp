// search_media over constructed scene tags and transcripts, and once through the tool on a tab
// whose library nothing has looked at yet.
#include "mcp/MCPSearchMedia.h"
#include "McpSmallCutFixture.h"
#include "mcp/MCPToolError.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The asset gets only a name and a kind; SecondSearchLibrary::add keys its tag and speech tables
// by the id this asset carries.
MediaAsset secondSearchAsset(const QString &name, MediaKind kind) {
    MediaAsset a;
    a.name = name;
    a.kind = kind;
    return a;
}

// Each word lasts 0.4 s and a new word starts every 0.5 s, and the text repeats `times` times. For
// example, "hello there" said 15 times gives 30 words, so "hello" starts at 0, 1, 2 and so on.
Transcript secondSpeech(const QString &text, int times = 1) {
    QList<Transcript::Word> words;
    double t = 0;
    for (int i = 0; i < times; ++i)
        for (const QString &w : text.split(u' ')) {
            words.append({t, t + 0.4, w});
            t += 0.5;
        }
    return Transcript(words, u"en"_s);
}

// An asset with no entry in tags counts as not looked through, and one with no entry in speech
// counts as not heard.
struct SecondSearchLibrary {
    QList<MediaAsset> assets;
    QHash<QUuid, SceneTags> tags;
    QHash<QUuid, Transcript> speech;

    QUuid add(const QString &name, MediaKind kind, std::optional<SceneTags> t = {},
              std::optional<Transcript> s = {}) {
        assets.append(secondSearchAsset(name, kind));
        if (t)
            tags.insert(assets.last().id, *t);
        if (s)
            speech.insert(assets.last().id, *s);
        return assets.last().id;
    }
    // Both lambdas return nullopt for any asset missing from the tables, and they capture this, so
    // they read the library's tables as they are at the time of the call.
    QJsonObject search(const QString &shows, const QString &said) const {
        MCPTools::MediaSearchSources sources;
        sources.tags = [this](const MediaAsset &a) -> std::optional<SceneTags> {
            const auto it = tags.constFind(a.id);
            return it == tags.cend() ? std::nullopt : std::optional(*it);
        };
        sources.transcript = [this](const MediaAsset &a) -> std::optional<Transcript> {
            const auto it = speech.constFind(a.id);
            return it == speech.cend() ? std::nullopt : std::optional(*it);
        };
        return MCPTools::searchMedia(shows, said, assets, sources);
    }
};

// The names are collected in the order they appear in "found"; an answer without "found" gives an
// empty list.
QStringList secondFoundNames(const QJsonObject &answer) {
    QStringList names;
    for (const QJsonValue &v : answer.value(u"found"_s).toArray())
        names.append(v.toObject().value(u"name"_s).toString());
    return names;
}

// The times are i + 0.25, so 12 gives 0.25, 1.25, and so on up to 11.25.
QList<double> secondTimes(int n) {
    QList<double> t;
    for (int i = 0; i < n; ++i)
        t.append(i + 0.25);
    return t;
}

} // namespace

TEST(McpSecondGroupSearch, MatchesTagsNamesAndSpeech) {
    SecondSearchLibrary lib;
    lib.add(u"Dog at the beach"_s, MediaKind::video,
            SceneTags({{u"dog"_s, 0.9, secondTimes(12)}, {u"sand"_s, 0.5, {3}}}),
            secondSpeech(u"look at that dog go"_s));
    lib.add(u"Park dog"_s, MediaKind::video); // neither tagged nor heard
    lib.add(u"Sea"_s, MediaKind::video, SceneTags({{u"beach"_s, 0.8, {1, 2}}}),
            secondSpeech(u"hello there"_s, 15));
    lib.add(u"Song"_s, MediaKind::audio);
    lib.add(u"Photo"_s, MediaKind::image, SceneTags({{u"dog"_s, 0.7, {0}}}));

    // Each row gives the expected names in library order and the expected note, where an empty
    // note means the answer has no note.
    const struct {
        QString shows, said;
        QStringList found;
        QString note = {};
    } rows[] = {
        {u"the"_s, {}, {u"Dog at the beach"_s, u"Park dog"_s, u"Sea"_s, u"Song"_s, u"Photo"_s}},
        {u" DOG "_s,
         {},
         {u"Dog at the beach"_s, u"Park dog"_s, u"Photo"_s},
         u"1 item hasn't been looked through yet."_s},
        {u"dog beach"_s, {}, {u"Dog at the beach"_s}, u"1 item hasn't been looked through yet."_s},
        {u"a cat"_s, {}, {}, u"1 item hasn't been looked through yet."_s},
        {{},
         u"hello there"_s,
         {u"Sea"_s},
         u"2 haven't been heard yet (get_transcript hears one now)."_s},
        {u"dog"_s,
         u"dog"_s,
         {u"Dog at the beach"_s},
         u"1 item hasn't been looked through yet; 1 haven't been heard yet (get_transcript hears "
         "one now)."_s},
    };
    // Of the untagged assets, only Park dog is a video or image, and the notes count 1 unlooked
    // item. Of those without speech, Park dog and Song are video or audio, and the notes count 2
    // unheard.
    for (const auto &row : rows) {
        // The trace names the failing row by its shows and said text.
        SCOPED_TRACE((row.shows + u" / "_s + row.said).toStdString());
        const QJsonObject answer = lib.search(row.shows, row.said);
        EXPECT_EQ(secondFoundNames(answer), row.found);
        EXPECT_EQ(answer.value(u"note"_s).toString(), row.note);
        EXPECT_EQ(answer.value(u"times"_s).toString(),
                  u"Seconds in each file, like source_start."_s);
    }

    // "dog sand" matches only through the beach clip's tags, and each word's tag is listed in
    // query order.
    const QJsonArray found = lib.search(u"dog sand"_s, {}).value(u"found"_s).toArray();
    ASSERT_EQ(found.size(), 1);
    const QJsonArray shows = found[0].toObject().value(u"shows"_s).toArray();
    ASSERT_EQ(shows.size(), 2) << "the tags each word matched, word by word";
    EXPECT_EQ(shows[0].toObject().value(u"tag"_s).toString(), u"dog"_s);
    // Twelve dog times exist, but only the first 8 are listed.
    EXPECT_EQ(shows[0].toObject().value(u"times"_s).toArray().size(), 8) << "the first 8 times";
    EXPECT_EQ(shows[1].toObject().value(u"tag"_s).toString(), u"sand"_s);

    // The search uses only said, so the answer has said places and no shows list.
    const QJsonArray said = lib.search({}, u"hello"_s).value(u"found"_s).toArray();
    ASSERT_EQ(said.size(), 1);
    const QJsonArray places = said[0].toObject().value(u"said"_s).toArray();
    EXPECT_EQ(places.size(), 10) << "said 15 times, the first 10 listed";
    // Per secondSpeech, the second "hello" starts at 1 s because each repeat of "hello there"
    // takes two 0.5 s steps.
    EXPECT_EQ(places[1].toObject().value(u"start"_s).toDouble(), 1);
    EXPECT_FALSE(said[0].toObject().contains(u"shows"_s));

    const QJsonObject park = lib.search(u"park"_s, {}).value(u"found"_s).toArray()[0].toObject();
    EXPECT_FALSE(park.contains(u"shows"_s)) << "found by its name, no tags to list";

    // Queries that are only whitespace, in both fields, are refused with an error rather than
    // matching everything.
    EXPECT_THROW(lib.search(u" \t"_s, u"  "_s), MCPToolError);
    // With an empty library nothing is unlooked or unheard, so the answer has no note at all.
    const QJsonObject empty = SecondSearchLibrary().search(u"dog"_s, {});
    EXPECT_EQ(empty.value(u"found"_s).toArray().size(), 0);
    EXPECT_FALSE(empty.contains(u"note"_s));
}

TEST(McpSecondGroupSearch, ThroughTheToolOnALibraryNotLookedAtYet) {
    SecondGroupFixture f;
    f.model->setProject(secondGroupBase(f.ids));
    // A shows value that is a number gets the same text as giving neither field.
    EXPECT_EQ(f.say(u"search_media"_s, {{u"shows"_s, 5}}), u"Give shows and/or said."_s);
    const QJsonObject answer =
        QJsonDocument::fromJson(f.say(u"search_media"_s, {{u"shows"_s, u"beach"_s}}).toUtf8())
            .object();
    const QJsonArray found = answer.value(u"found"_s).toArray();
    ASSERT_EQ(found.size(), 1);
    // The asset id comes back as the braceless uppercase form of the fixture's QUuid.
    EXPECT_EQ(found[0].toObject().value(u"asset_id"_s).toString(),
              f.ids.asset.toString(QUuid::WithoutBraces).toUpper());
    // The fixture's library has never been looked through, so the note counts it even though it
    // was found.
    EXPECT_EQ(answer.value(u"note"_s).toString(), u"1 item hasn't been looked through yet."_s);
}
