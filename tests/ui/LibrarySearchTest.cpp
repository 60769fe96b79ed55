/*
 * Tests the library panel's view-free helpers: query parsing and filtering over names, scene tags
 * and transcripts, transcript snippets and phrase runs, texts for no results, context menu titles,
 * drag payloads, and thumbnail, scrub and asset texts. The Library fixture builds a project in
 * memory, with tag and transcript lookups keyed by asset id, and runs each search through
 * LibraryQuery::parse, libraryCandidates and filtered in that order. Phrase finding is also
 * checked against plainRun, a naive word-by-word reading, over pseudo-random phrases.
 */
#include "ui/library/LibrarySearch.h"
#include "model/Project.h"
#include "ui/library/LibraryDrag.h"
#include "ui/library/LibraryGeometry.h"
#include "ui/library/LibraryMenus.h"

#include <QMimeData>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// With no path given the asset lives under /loose/, outside the library root /lib/Shoot, so it
// counts as a loose file.
MediaAsset asset(const QString &name, const QString &path = {}) {
    MediaAsset a;
    a.name = name;
    a.path = path.isEmpty() ? u"/loose/"_s + name : path;
    a.duration = 10;
    return a;
}

// Each word lasts 0.3 s and starts 0.4 s after the one before; "a b" gives (0, 0.3, a) and (0.4,
// 0.7, b). Runs of spaces add no empty words.
Transcript transcript(const QString &text) {
    QList<Transcript::Word> words;
    double t = 0;
    for (const QString &w : text.split(u' ', Qt::SkipEmptyParts)) {
        words.append({t, t + 0.3, w});
        t += 0.4;
    }
    return Transcript(words, u"en-US"_s);
}

// Every tag gets the same fixed values, so only its name matters to these tests.
SceneTags tags(const QStringList &names) {
    QList<SceneTags::Tag> list;
    for (const QString &n : names)
        list.append({n, 0.9, {0.5}});
    return SceneTags(list);
}

// A small library: loose files and one library folder with a subfolder.
struct Library {
    // Holds the loose assets and the /lib/Shoot root in project order; the expected result lists
    // below follow this order.
    Project project;
    // Only assets added with tags have an entry here; sources() reports the others as nullptr.
    QHash<QUuid, SceneTags> tagsOf;
    // Only interview and b-roll have transcripts, so they alone can match quoted phrases.
    QHash<QUuid, Transcript> transcriptOf;

    // Four loose assets, interview under the subfolder Day 1 and b-roll directly in the root.
    Library() {
        SharedList<MediaFolder> roots;
        MediaFolder root;
        root.path = u"/lib/Shoot"_s;
        roots.append(root);
        project.folders = roots;
        add(asset(u"beach walk.mov"_s));
        add(asset(u"sunset.mov"_s), {u"beach"_s, u"sky"_s});
        add(asset(u"Cafe.mov"_s));
        add(asset(u"interview.mov"_s, u"/lib/Shoot/Day 1/interview.mov"_s), {u"people"_s},
            u"well good morning everyone and welcome to the show we have today"_s);
        add(asset(u"b-roll.mov"_s, u"/lib/Shoot/b-roll.mov"_s), {u"dancing"_s},
            u"Good morning, said the host."_s);
        add(asset(u"x.mov"_s));
    }
    void add(MediaAsset a, const QStringList &t = {}, const QString &said = {}) {
        if (!t.isEmpty())
            tagsOf.insert(a.id, tags(t));
        if (!said.isEmpty())
            transcriptOf.insert(a.id, transcript(said));
        project.assets.append(a);
    }
    // Both lambdas capture this and return pointers into the hashes, so the Library must outlive
    // the LibrarySources it hands out.
    LibrarySources sources() const {
        return {[this](const MediaAsset &a) -> const SceneTags * {
                    auto it = tagsOf.constFind(a.id);
                    return it == tagsOf.constEnd() ? nullptr : &*it;
                },
                [this](const MediaAsset &a) -> const Transcript * {
                    auto it = transcriptOf.constFind(a.id);
                    return it == transcriptOf.constEnd() ? nullptr : &*it;
                }};
    }
    // Without a search only the items directly in `folder` are candidates (at the top level that
    // means loose files), while a searching query also reaches into subfolders, as the folder test
    // below shows.
    QStringList names(const QString &search, const std::optional<QString> &folder = {}) const {
        const MediaTree tree(project);
        const LibraryQuery q = LibraryQuery::parse(search);
        const QList<MediaAsset> all(project.assets.begin(), project.assets.end());
        QStringList out;
        for (const LibraryResult &r : filtered(libraryCandidates(tree, all, folder, q.searching()),
                                               q, sources(), tree, folder))
            out.append(r.asset.name);
        return out;
    }
    // Always searches the whole library from the top and returns a default LibraryResult when the
    // named asset is filtered out.
    LibraryResult result(const QString &search, const QString &name) const {
        const MediaTree tree(project);
        const LibraryQuery q = LibraryQuery::parse(search);
        const QList<MediaAsset> all(project.assets.begin(), project.assets.end());
        for (const LibraryResult &r :
             filtered(libraryCandidates(tree, all, {}, true), q, sources(), tree, {}))
            if (r.asset.name == name)
                return r;
        return {};
    }
};

} // namespace

// Quoted spans, with straight or curly quotes in either direction, become phrases. `rest` is what
// remains, trimmed but with inner spaces kept ("beach  dog"), and `words` is `rest` lowercased and
// split.
TEST(LibrarySearch, SplitsQuotedPhrasesFromWords) {
    struct Row {
        QString search;
        QStringList phrases;
        QString rest;
        QStringList words;
    } rows[] = {
        {u"  Sunset Bea\t"_s, {}, u"Sunset Bea"_s, {u"sunset"_s, u"bea"_s}},
        {u"\"good mor"_s, {u"good mor"_s}, {}, {}},
        {u"beach \"hello there\" dog"_s,
         {u"hello there"_s},
         u"beach  dog"_s,
         {u"beach"_s, u"dog"_s}},
        {u"“a”\"b\" c"_s, {u"a"_s, u"b"_s}, u"c"_s, {u"c"_s}},
        {u"\"\""_s, {}, {}, {}},
        {u"”mixed\""_s, {u"mixed"_s}, {}, {}},
        {u"\u00a0 \n x"_s, {}, u"\n x"_s, {u"\nx"_s}},
    };
    for (const Row &r : rows) {
        const LibraryQuery q = LibraryQuery::parse(r.search);
        EXPECT_EQ(q.phrases, r.phrases) << r.search.toStdString();
        EXPECT_EQ(q.rest, r.rest) << r.search.toStdString();
        // The row with a newline leaves its words unchecked.
        if (!r.search.contains(u'\n')) {
            EXPECT_EQ(q.words, r.words) << r.search.toStdString();
        }
    }
}

// An empty or blank search lists only the loose files; a search that matches nothing lists none.
// "café" finds nothing although "cafe" finds Cafe.mov, so accents are not folded away.
TEST(LibrarySearch, MatchesNamesTagsAndSpokenWords) {
    const Library lib;
    struct Row {
        QString search;
        QStringList found;
    } rows[] = {
        {u""_s, {u"beach walk.mov"_s, u"sunset.mov"_s, u"Cafe.mov"_s, u"x.mov"_s}},
        {u"   "_s, {u"beach walk.mov"_s, u"sunset.mov"_s, u"Cafe.mov"_s, u"x.mov"_s}},
        {u"BEACH"_s, {u"beach walk.mov"_s, u"sunset.mov"_s}},
        {u"beach walk"_s, {u"beach walk.mov"_s}},
        {u"café"_s, {}},
        {u"cafe"_s, {u"Cafe.mov"_s}},
        // The word being typed matches the beginning of a tag word; an earlier one must be whole.
        {u"sunset bea"_s, {u"sunset.mov"_s}},
        {u"bea sunset"_s, {}},
        // Singulars and stems.
        {u"skies"_s, {}},
        {u"beaches"_s, {u"sunset.mov"_s}},
        {u"skys"_s, {u"sunset.mov"_s}},
        {u"dance"_s, {u"b-roll.mov"_s}},
        {u"dancers"_s, {u"b-roll.mov"_s}},
        // Synonyms of a tag.
        {u"woman"_s, {u"interview.mov"_s}},
        // Words under 2 letters match names only.
        {u"x"_s, {u"x.mov"_s}},
        {u"b"_s, {u"beach walk.mov"_s, u"b-roll.mov"_s}},
        // Quoted phrases need a transcript; an unclosed quote searches while typed.
        {u"\"good mor"_s, {u"interview.mov"_s, u"b-roll.mov"_s}},
        {u"\"good morning\" \"the show\""_s, {u"interview.mov"_s}},
        {u"\"...\""_s, {}},
        {u"\"\""_s,
         {u"beach walk.mov"_s, u"sunset.mov"_s, u"Cafe.mov"_s, u"interview.mov"_s, u"b-roll.mov"_s,
          u"x.mov"_s}},
        {u"interview \"welcome\""_s, {u"interview.mov"_s}},
    };
    // Order matters: results keep project order.
    for (const Row &r : rows)
        EXPECT_EQ(lib.names(r.search), r.found) << r.search.toStdString();
}

// An empty search in /lib/Shoot lists only b-roll, which sits directly in the root; the quoted
// empty phrase counts as searching and also reaches interview in Day 1. `place` is the path below
// the root with " / " between levels, and nullopt for a loose file.
TEST(LibrarySearch, FoldersLimitCandidatesAndNamePlaces) {
    const Library lib;
    EXPECT_EQ(lib.names({}, u"/lib/Shoot"_s), QStringList{u"b-roll.mov"_s});
    EXPECT_EQ(lib.names(u"\"\""_s, u"/lib/Shoot"_s),
              (QStringList{u"interview.mov"_s, u"b-roll.mov"_s}));
    EXPECT_EQ(lib.result(u"interview"_s, u"interview.mov"_s).place, u"Shoot / Day 1"_s);
    EXPECT_EQ(lib.result(u"roll"_s, u"b-roll.mov"_s).place, u"Shoot"_s);
    EXPECT_EQ(lib.result(u"beach"_s, u"sunset.mov"_s).place, std::nullopt);
    const MediaTree tree(lib.project);
    // b-roll viewed from the folder that holds it gets no place.
    EXPECT_EQ(libraryPlace(lib.project.assets[4], true, tree, u"/lib/Shoot"_s), std::nullopt);
    // With its flag false even an asset in a subfolder gets no place.
    EXPECT_EQ(libraryPlace(lib.project.assets[3], false, tree, {}), std::nullopt);
}

// A snippet is the words before the first phrase, the words matched as written, and the words
// after it, with … where the transcript goes on. With two phrases only the first one given is
// quoted, and a search without a phrase gives none.
TEST(LibrarySearch, SnippetsQuoteTheWordsAroundTheFirstPhrase) {
    const Library lib;
    struct Row {
        QString search;
        QString name;
        std::optional<Transcript::Snippet> snippet;
    } rows[] = {
        {u"\"good mor"_s, u"interview.mov"_s,
         Transcript::Snippet{u"well"_s, u"good morning"_s, u"everyone and welcome to…"_s}},
        {u"\"the show\""_s, u"interview.mov"_s,
         Transcript::Snippet{u"…and welcome to"_s, u"the show"_s, u"we have today"_s}},
        // The word "morning," keeps its comma as written.
        {u"\"good mor"_s, u"b-roll.mov"_s,
         Transcript::Snippet{{}, u"Good morning,"_s, u"said the host."_s}},
        {u"\"welcome\" \"good\""_s, u"interview.mov"_s,
         Transcript::Snippet{u"…morning everyone and"_s, u"welcome"_s, u"to the show we…"_s}},
        {u"interview"_s, u"interview.mov"_s, std::nullopt},
    };
    for (const Row &r : rows)
        EXPECT_EQ(lib.result(r.search, r.name).snippet, r.snippet) << r.search.toStdString();
}

// Where a phrase starts among the words of `text`, read the plain way: word by word, each
// word's first token against the phrase's tokens, the last one a beginning with `prefix`.
std::optional<qsizetype> plainRun(const QStringList &words, const QString &phrase, bool prefix) {
    // An empty phrase never matches, because the loop condition stops at once.
    const QStringList p = Transcript::tokens(phrase);
    // Each start position i needs p.size() words left; a phrase longer than the text is never
    // tried.
    for (qsizetype i = 0; !p.isEmpty() && i + p.size() <= words.size(); ++i) {
        bool ok = true;
        for (qsizetype k = 0; k < p.size() && ok; ++k) {
            const QStringList t = Transcript::tokens(words[i + k]);
            const QString first = t.isEmpty() ? QString() : t.first();
            // Only the phrase's last token may be a beginning, and only when prefix is set;
            // earlier tokens must be equal.
            ok = first == p[k] || (prefix && k + 1 == p.size() && first.startsWith(p[k]));
        }
        if (ok)
            return i;
    }
    return std::nullopt;
}

TEST(LibrarySearch, PhrasesFindTheFirstRunWhereverTheyAre) {
    const QString text = u"More of the good mornings, the GOOD morning and the good Morrow: "
                         u"good more good"_s;
    const Transcript t = transcript(text);
    // Split on single spaces exactly as transcript() does, so index i of `words` is word i of the
    // transcript.
    const QStringList words = text.split(u' ');
    const struct {
        QString phrase;
        bool prefix;
        std::optional<QString> match;
    } rows[] = {
        // A lone beginning: the earliest word, not the first in alphabetical order.
        {u"mor"_s, true, u"More"_s},
        {u"morn"_s, true, u"mornings,"_s},
        {u"mor"_s, false, std::nullopt},
        // The first "good" runs on into no "morning"; later ones do.
        {u"good morning"_s, false, u"GOOD morning"_s},
        {u"good mor"_s, true, u"good mornings,"_s},
        {u"the good morr"_s, true, u"the good Morrow:"_s},
        // At the very end, and one word past it.
        {u"more good"_s, false, u"more good"_s},
        {u"good more good morning"_s, true, std::nullopt},
        {u"good evening"_s, true, std::nullopt},
        {u"…!"_s, true, std::nullopt},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.phrase.toStdString());
        const auto s = t.snippet(r.phrase, r.prefix);
        EXPECT_EQ(s ? std::optional<QString>(s->match) : std::nullopt, r.match);
        // contains() must agree with whether snippet() finds anything.
        EXPECT_EQ(t.contains(r.phrase, r.prefix), r.match.has_value());
    }

    // Many phrases over a long text of few words agree with the plain reading.
    QStringList vocabulary{u"go"_s,   u"good"_s, u"goods"_s, u"morning"_s,
                           u"more"_s, u"mo"_s,   u"the"_s,   u"don't"_s};
    QStringList said;
    // A fixed seed makes the pseudo-random phrases the same on every run.
    quint32 seed = 7;
    // A linear congruential step; the low 8 bits are dropped before the modulo because the lowest
    // bits of such a generator repeat in short cycles.
    const auto next = [&seed](qsizetype n) {
        seed = seed * 1664525u + 1013904223u;
        return qsizetype((seed >> 8) % quint32(n));
    };
    for (int i = 0; i < 400; ++i)
        said.append(vocabulary[next(vocabulary.size())]);
    const Transcript long_ = transcript(said.join(u' '));
    for (int i = 0; i < 300; ++i) {
        QStringList phrase;
        // Each phrase has 1 to 4 words, each a vocabulary word cut to 1 to 6 characters; "goods"
        // cut to 2 becomes "go".
        for (qsizetype k = 0, n = 1 + next(4); k < n; ++k)
            phrase.append(vocabulary[next(vocabulary.size())].left(1 + next(6)));
        const bool prefix = next(2) == 1;
        const QString p = phrase.join(u' ');
        SCOPED_TRACE(p.toStdString());
        const auto at = plainRun(said, p, prefix);
        const auto s = long_.snippet(p, prefix);
        ASSERT_EQ(s.has_value(), at.has_value());
        EXPECT_EQ(long_.contains(p, prefix), at.has_value());
        if (at) {
            // The match must be the same words as written, from the position plainRun found, as
            // many as the phrase has tokens.
            EXPECT_EQ(s->match, said.mid(*at, Transcript::tokens(p).size()).join(u' '));
        }
    }
}

// A search opening with a straight quote reports "Nothing says" with the text as typed. Anything
// else is wrapped in curly quotes as is, spaces included and even when empty.
TEST(LibrarySearch, NoResultTexts) {
    EXPECT_EQ(libraryNoResultsText(u"\"hello"_s), u"Nothing says \"hello"_s);
    EXPECT_EQ(libraryNoResultsText(u"“hello”"_s), u"No media matches ““hello””"_s);
    EXPECT_EQ(libraryNoResultsText(u" dog "_s), u"No media matches “ dog ”"_s);
    EXPECT_EQ(libraryNoResultsText({}), u"No media matches “”"_s);
    // An opening curly quote at the start counts as quoting; a closing one at the end does not.
    EXPECT_TRUE(libraryQuoting(u"“a"_s));
    EXPECT_FALSE(libraryQuoting(u"a”"_s));
}

// Empty titles stand between groups of entries. Counted titles such as "Delete 3 Items" and
// "Reload 2 Items from Disk" take their numbers from the two counts among the inputs, and an
// offline asset leads with Locate… and offers no reload.
TEST(LibraryMenus, AssetMenuFollowsOfflineKindAndSelection) {
    using A = LibraryMenuItem::Action;
    struct Row {
        AssetMenuInputs in;
        QStringList titles;
        bool matchEnabled;
    } rows[] = {
        {{true, true, false, false, 1, 1},
         {u"Locate…"_s,
          {},
          u"Add to Timeline"_s,
          u"Match Sequence to Clip"_s,
          u"Show in Files"_s,
          {},
          u"Delete"_s},
         true},
        {{false, false, false, false, 0, 0},
         {u"Add to Timeline"_s, u"Show in Files"_s, u"Reload from Disk"_s, {}, u"Delete"_s},
         true},
        {{false, true, true, true, 3, 2},
         {u"Add to Timeline"_s,
          u"Match Sequence to Clip"_s,
          u"Show in Files"_s,
          u"Reload 2 Items from Disk"_s,
          {},
          u"Delete 3 Items"_s},
         false},
        {{false, false, false, true, 2, 1},
         {u"Add to Timeline"_s, u"Show in Files"_s, u"Reload from Disk"_s, {}, u"Delete 2 Items"_s},
         true},
        // Not picked while others are: the clicked asset alone.
        {{false, false, false, false, 3, 3},
         {u"Add to Timeline"_s, u"Show in Files"_s, u"Reload from Disk"_s, {}, u"Delete"_s},
         true},
    };
    for (const Row &r : rows) {
        QStringList titles;
        for (const LibraryMenuItem &item : assetMenu(r.in)) {
            titles.append(item.title);
            if (item.action == A::matchSequence) {
                EXPECT_EQ(item.enabled, r.matchEnabled);
            }
        }
        EXPECT_EQ(titles, r.titles);
    }
}

// A missing root leads with Locate…, while a missing subfolder gets only Open and Delete Folder.
TEST(LibraryMenus, FolderAndIncomingMenus) {
    struct Row {
        FolderMenuInputs in;
        QStringList titles;
    } rows[] = {
        {{false, true, false, 0}, {u"Locate…"_s, {}, u"Open"_s, {}, u"Delete Folder"_s}},
        // A missing folder below a root cannot be relinked on its own.
        {{false, false, false, 0}, {u"Open"_s, {}, u"Delete Folder"_s}},
        {{true, true, true, 3},
         {u"Open"_s, u"Reload Folder from Disk"_s, u"Show in Files"_s, {}, u"Delete 3 Items"_s}},
        {{true, false, true, 1},
         {u"Open"_s, u"Reload Folder from Disk"_s, u"Show in Files"_s, {}, u"Delete Folder"_s}},
    };
    for (const Row &r : rows) {
        QStringList titles;
        for (const LibraryMenuItem &item : folderMenu(r.in))
            titles.append(item.title);
        EXPECT_EQ(titles, r.titles);
    }
    EXPECT_EQ(incomingMenu(1).first().title, u"Cancel Import"_s);
    EXPECT_EQ(incomingMenu(3).first().title, u"Cancel 3 Imports"_s);
    // One item is singular and zero is plural ("0 items").
    EXPECT_EQ(folderTooltip(u"Day 1"_s, 1, true),
              u"Day 1 · 1 item. Double-click to open; it follows the folder on your computer."_s);
    EXPECT_EQ(itemCountText(0), u"0 items"_s);
    EXPECT_EQ(folderTooltip(u"Gone"_s, 0, false),
              u"Gone can't be found. Right-click to locate it."_s);
}

// Payloads list the dragged assets in project order, not in the order of the picked set, and leave
// out ids no asset has. Ids are written in uppercase without braces, joined by commas after the
// prefix.
TEST(LibraryDrag, PayloadsNamePickedAssetsInProjectOrder) {
    Project project;
    for (int i = 0; i < 3; ++i)
        project.assets.append(asset(u"a"_s + QString::number(i)));
    const QUuid a0 = project.assets[0].id, a1 = project.assets[1].id, a2 = project.assets[2].id;
    const QUuid stranger = QUuid::createUuid();
    const IDSet picked{a2, a0, stranger};
    const QString pre = u"framewick:"_s;
    const auto up = [](const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); };
    struct Row {
        QUuid dragged;
        bool picked;
        int count;
        QString text;
    } rows[] = {
        {a2, true, 3, pre + up(a0) + u","_s + up(a2)},
        {a2, true, 1, pre + up(a2)},
        {a1, false, 3, pre + up(a1)},
    };
    for (const Row &r : rows)
        EXPECT_EQ(libraryDragText(libraryDragIDs(r.dragged, r.picked, r.count, picked, project)),
                  r.text);
    EXPECT_EQ(libraryDragText(DragPayload::solid()), u"framewick:solid"_s);
    EXPECT_EQ(libraryDragText(DragPayload::text()), u"framewick:text"_s);
    // The same text goes both into the plain-text slot of the mime data and under the library's
    // own mime type.
    const auto data = libraryDragData(pre + up(a1));
    EXPECT_EQ(data->text(), pre + up(a1));
    EXPECT_EQ(QString::fromUtf8(data->data(u"application/x-lumo-k5-library"_s)), pre + up(a1));
}

TEST(LibraryGeometry, ThumbWidthsScrubTimesAndTexts) {
    // Thumbnail width grows with the panel width but more slowly than it: 200 gives 64 and 600
    // gives 104.
    EXPECT_EQ(LibraryGeometry::thumbWidth(200), 64);
    EXPECT_EQ(LibraryGeometry::thumbWidth(352), 85);
    EXPECT_EQ(LibraryGeometry::thumbWidth(600), 104);
    // 85 wide gives 48 tall, close to 16:9 (85 × 9 / 16 ≈ 47.8).
    EXPECT_EQ(LibraryGeometry::thumbHeight(85), 48);
    struct Row {
        double x, w, d;
        LibraryGeometry::Scrub s;
    } rows[] = {
        {-5, 100, 10, {0, 0, 0, 0}},      {150, 100, 10, {100, 1, 9.95, 9.98}},
        {50, 100, 10, {50, 0.5, 5, 5}},   {0.4, 0.5, 10, {0.4, 0.4, 4, 4}},
        {100, 100, 0.01, {100, 1, 0, 0}}, {std::nan(""), 100, 10, {0, 0, 0, 0}},
    };
    for (const Row &r : rows) {
        const auto s = LibraryGeometry::scrub(r.x, r.w, r.d);
        EXPECT_DOUBLE_EQ(s.x, r.s.x);
        EXPECT_DOUBLE_EQ(s.fraction, r.s.fraction);
        EXPECT_NEAR(s.frameTime, r.s.frameTime, 1e-9) << r.x << " " << r.w;
        EXPECT_NEAR(s.viewerTime, r.s.viewerTime, 1e-9);
    }
    MediaAsset video = asset(u"clip"_s);
    // The comma operator chains the assignments; 75.4 s is shown as 1:15, so part seconds are
    // dropped.
    video.duration = 75.4, video.width = 1920, video.height = 1080, video.fps = 29.97;
    EXPECT_EQ(assetDetail(video), u"1:15"_s);
    EXPECT_EQ(assetTooltip(video), u"clip · 1:15 · 1920×1080 · 29.97 fps"_s);
    MediaAsset photo = asset(u"pic"_s);
    photo.kind = MediaKind::image, photo.width = 4032, photo.height = 3024;
    // A photo's detail is the word Photo, and its tooltip has no duration or frame rate.
    EXPECT_EQ(assetDetail(photo), u"Photo"_s);
    EXPECT_EQ(assetTooltip(photo), u"pic · 4032×3024"_s);
    MediaAsset sound = asset(u"song"_s);
    sound.kind = MediaKind::audio, sound.duration = 5;
    // Audio has no size, and its detail separates duration and kind with double spaces, which the
    // tooltip does not use.
    EXPECT_EQ(assetDetail(sound), u"0:05  ·  Audio"_s);
    EXPECT_EQ(assetTooltip(sound), u"song · 0:05 · Audio"_s);
}
