/*
 * Tests CaptionLayout, which turns a clip's transcript words, timed in source seconds, into
 * caption blocks timed in timeline seconds. blocks() picks the words a clip shows and maps them
 * through sourceStart and speed. It applies CaptionFix entries matched to words by start time and
 * cuts phrases into blocks. captionBlocks() does this for each captioned clip of a project through
 * a lookup that returns an asset's transcript, then orders the blocks and cuts overlaps.
 * storeLookup() builds that lookup from a MediaStore and the shared Transcripts store.
 */
#include "render/CaptionLayout.h"

#include "media/MediaStore.h"
#include "media/Transcripts.h"
#include "platform/AppPaths.h"
#include "platform/MainLoop.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Where the clip sits on the timeline, how long it lasts, where it starts in the source and its
// speed, all in seconds.
struct LayoutClip {
    double start = 0, duration = 10, sourceStart = 0, speed = 1;
};
struct LayoutBlock {
    double start, end;
    const char *text;
};

// Each call makes a new track id and a captioned audio clip. Tests that need an asset set assetID
// afterwards.
Clip layoutClipOf(const LayoutClip &c) {
    Clip clip(QUuid::createUuid(), ClipKind::audio, c.start, c.duration);
    clip.sourceStart = c.sourceStart;
    clip.speed = c.speed;
    clip.captioned = true;
    return clip;
}

// Joins the word texts with single spaces, so a whole block compares as one string.
QString layoutTextOf(const CaptionBlock &b) {
    QStringList parts;
    for (const CaptionBlock::Word &w : b.words)
        parts.append(w.text);
    return parts.join(u' ');
}

} // namespace

TEST(CaptionLayout, BlocksOfOneClip) {
    using W = Transcript::Word;
    // The first row traced: the clip shows source 2 to 6 at timeline 10. 'before' has midpoint
    // 1.95 and is left out. 'half' (midpoint 2.05) is kept, cut to start at source 2, which is
    // timeline 10, and ends at 10.6 + 0.25 = 10.85. 'cut' (5.9) is cut at source 6, timeline 14,
    // where its extra 0.25 also stops. 'after' (6.1) is dropped.
    const struct {
        const char *name;
        LayoutClip clip;
        QList<W> words;
        // Each CaptionFix names a word by its start in source seconds, then gives replacement text
        // and whether the word merges into the one before. 1.0002 in the hidden-word row still
        // names the word at 1.
        QList<CaptionFix> fixes;
        // Blocks last 0.25 s past their last word unless the next block or the clip's end comes
        // first. For example, 'abc' ends at 1.85, where 'def' starts.
        QList<LayoutBlock> blocks;
    } rows[] = {
        {"midpoints choose the words; halves are cut at the clip's ends",
         {10, 4, 2, 1},
         {{1.0, 2.9, u"before"_s},
          {1.5, 2.6, u"half"_s},
          {5.5, 6.3, u"cut"_s},
          {5.8, 6.4, u"after"_s}},
         {},
         {{10, 10.85, "half"}, {13.5, 14, "cut"}}},
        {"speed 2 halves a word", {0, 5, 0, 2}, {{2, 3, u"fast"_s}}, {}, {{1, 1.75, "fast"}}},
        {"a pause of 0.5 s parts phrases",
         {},
         {{0, 0.5, u"a"_s}, {1.0, 1.5, u"b"_s}},
         {},
         {{0, 0.75, "a"}, {1.0, 1.75, "b"}}},
        {"a pause of 0.49 s does not",
         {},
         {{0, 0.5, u"a"_s}, {0.99, 1.5, u"b"_s}},
         {},
         {{0, 1.75, "a b"}}},
        {"a question ends its phrase",
         {},
         {{0, 0.4, u"why?"_s}, {0.4, 0.8, u"because"_s}},
         {},
         {{0, 0.4, "why?"}, {0.4, 1.05, "because"}}},
        {"30 characters in 1.2 s make two blocks",
         {},
         {{0, 0.24, u"alpha"_s},
          {0.24, 0.48, u"bravo"_s},
          {0.48, 0.72, u"charlie"_s},
          {0.72, 0.96, u"delta"_s},
          {0.96, 1.2, u"echo"_s}},
         {},
         {{0, 0.48, "alpha bravo"}, {0.48, 1.45, "charlie delta echo"}}},
        {"a comma wins over a nearer cut",
         {},
         {{0, 0.3, u"aaaaaaaaa,"_s},
          {0.3, 0.6, u"bbbbbbbbbbbb"_s},
          {0.6, 0.9, u"cccccccccccccc"_s}},
         {},
         {{0, 0.3, "aaaaaaaaa,"}, {0.3, 1.15, "bbbbbbbbbbbb cccccccccccccc"}}},
        {"12 characters in 5.5 s and three words make three blocks",
         {},
         {{0, 1.8, u"abc"_s}, {1.85, 3.6, u"def"_s}, {3.65, 5.5, u"ghij"_s}},
         {},
         {{0, 1.85, "abc"}, {1.85, 3.65, "def"}, {3.65, 5.75, "ghij"}}},
        {"with two words, one block each",
         {},
         {{0, 2.7, u"abcde"_s}, {2.75, 5.5, u"fghijk"_s}},
         {},
         {{0, 2.75, "abcde"}, {2.75, 5.75, "fghijk"}}},
        {"exactly 26 characters stay one block",
         {},
         {{0, 0.5, u"abcdefghijkl"_s}, {0.5, 1.0, u"mnopqrstuvwxy"_s}},
         {},
         {{0, 1.25, "abcdefghijkl mnopqrstuvwxy"}}},
        {"27 characters make two",
         {},
         {{0, 0.5, u"abcdefghijkl"_s}, {0.5, 1.0, u"mnopqrstuvwxyz"_s}},
         {},
         {{0, 0.5, "abcdefghijkl"}, {0.5, 1.25, "mnopqrstuvwxyz"}}},
        {"one long word is one block",
         {},
         {{0, 1, u"supercalifragilisticexpialidocious"_s}},
         {},
         {{0, 1.25, "supercalifragilisticexpialidocious"}}},
        {"a word corrected into two is never parted",
         {},
         {{0, 1, u"aaaaaaaaaaaaaaaaaaaa"_s}, {1, 2, u"newyork"_s}},
         {{1, u"New York"_s, std::nullopt}},
         {{0, 1, "aaaaaaaaaaaaaaaaaaaa"}, {1, 2.25, "New York"}}},
        {"a merged fix folds a word into the one before",
         {},
         {{0, 1, u"big"_s}, {1, 2, u"apple"_s}},
         {{0, u"Big Apple"_s, std::nullopt}, {1, QString(), true}},
         {{0, 2.25, "Big Apple"}}},
        {"a merged fix on the first word drops it",
         {},
         {{0, 1, u"one"_s}, {1.2, 2, u"two"_s}},
         {{0, QString(), true}},
         {{1.2, 2.25, "two"}}},
        {"a merged fix after a hidden word drops it too",
         {},
         {{0, 1, u"a"_s}, {1, 2, u"b"_s}, {2.1, 3, u"c"_s}},
         {{0, u" \t"_s, std::nullopt}, {1.0002, QString(), true}},
         {{2.1, 3.25, "c"}}},
        {"a lone word near the clip's end ends with the clip",
         {0, 5, 0, 1},
         {{4.8, 4.9, u"end"_s}},
         {},
         {{4.8, 5, "end"}}},
    };
    for (const auto &r : rows) {
        // Each block must carry this clip's id and the asset id passed in.
        const Clip clip = layoutClipOf(r.clip);
        const QUuid asset = QUuid::createUuid();
        const QList<CaptionBlock> blocks = CaptionLayout::blocks(clip, asset, r.words, r.fixes);
        ASSERT_EQ(blocks.size(), r.blocks.size()) << r.name;
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            EXPECT_NEAR(blocks[i].start, r.blocks[i].start, 1e-9) << r.name << " #" << i;
            EXPECT_NEAR(blocks[i].end, r.blocks[i].end, 1e-9) << r.name << " #" << i;
            EXPECT_EQ(layoutTextOf(blocks[i]), QString::fromUtf8(r.blocks[i].text)) << r.name;
            EXPECT_EQ(blocks[i].clipID, clip.id);
            EXPECT_EQ(blocks[i].assetID, asset);
        }
    }
}

TEST(CaptionLayout, SplitPiecesShareTheWordsTimeByLength) {
    Clip clip = layoutClipOf({});
    const auto blocks = CaptionLayout::blocks(clip, QUuid::createUuid(), {{4, 5, u"newyork"_s}},
                                              {{4, u"New York"_s, std::nullopt}});
    ASSERT_EQ(blocks.size(), 1);
    // The one-second word at source 4 is shared out: 4/9 goes to 'New' and 5/9 to 'York'. Both
    // pieces record in covers that they come from the word at 4.
    const QList<CaptionBlock::Word> expected{{4, 4 + 4.0 / 9, u"New"_s, 4, {4}},
                                             {4 + 4.0 / 9, 5, u"York"_s, 4, {4}}};
    ASSERT_EQ(blocks[0].words.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(blocks[0].words[i].start, expected[i].start, 1e-9);
        EXPECT_NEAR(blocks[0].words[i].end, expected[i].end, 1e-9);
        EXPECT_EQ(blocks[0].words[i].text, expected[i].text);
        EXPECT_EQ(blocks[0].words[i].covers, expected[i].covers);
    }
    // Accented letters and emoji count as one character each.
    EXPECT_EQ(CaptionLayout::characterCount(u"café"_s), 4);
    // 'e' with a combining accent counts as one character and the emoji as another. That makes 2,
    // though the string is 4 UTF-16 units long.
    EXPECT_EQ(CaptionLayout::characterCount(u"e\u0301🙂"_s), 2);
}

TEST(CaptionLayout, ProjectBlocksAreSortedAndOverlapsCut) {
    Project p;
    p.captions = CaptionTrack{};
    MediaAsset spoken, later, unheard;
    for (MediaAsset *a : {&spoken, &later, &unheard}) {
        a->kind = MediaKind::audio;
        p.assets.append(*a);
    }
    const auto add = [&](const MediaAsset &a, double start) {
        Clip c = layoutClipOf({start, 10, 0, 1});
        c.assetID = a.id;
        p.clips.append(c);
    };
    // later starts at 0.02; spoken and unheard start at 0. An uncaptioned clip of spoken's asset,
    // also at 0, must add nothing.
    add(later, 0.02);
    add(spoken, 0);
    add(unheard, 0);
    Clip plain = layoutClipOf({0, 10, 0, 1});
    plain.assetID = spoken.id;
    plain.captioned = false;
    p.clips.append(plain);
    // Per asset: no transcript for unheard, two words for later, and one word for any other asset,
    // spoken included.
    const auto lookup = [&](const MediaAsset &a) -> std::optional<Transcript> {
        if (a.id == unheard.id)
            return std::nullopt;
        if (a.id == later.id)
            return Transcript({{0, 1, u"second"_s}, {3, 4, u"third"_s}}, u"en_US"_s);
        return Transcript({{0, 1, u"first"_s}}, u"en_US"_s);
    };
    const QList<CaptionBlock> blocks = CaptionLayout::captionBlocks(p, lookup);
    // Three blocks: 'first' from spoken, and 'second' and 'third' from later. unheard has no
    // transcript and plain is not captioned.
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_EQ(layoutTextOf(blocks[0]), u"first"_s);
    EXPECT_NEAR(blocks[0].end, 0.05, 1e-9); // cut to the next start, but shown 0.05 s
    EXPECT_EQ(layoutTextOf(blocks[1]), u"second"_s);
    EXPECT_NEAR(blocks[1].start, 0.02, 1e-9);
    // 0.02 + 1 + 0.25 = 1.27. 'third', at 3.02, is far enough away not to cut it.
    EXPECT_NEAR(blocks[1].end, 1.27, 1e-9);
    EXPECT_EQ(layoutTextOf(blocks[2]), u"third"_s);
    // An empty lookup function gives no blocks rather than failing.
    EXPECT_TRUE(CaptionLayout::captionBlocks(p, {}).isEmpty());
    // Without a caption track there are no blocks, even with transcripts.
    p.captions.reset();
    EXPECT_TRUE(CaptionLayout::captionBlocks(p, lookup).isEmpty());
}

// The editor's and the compositor's default lookup: the transcript store's words for the sound of
// an opened asset, a handoff package's words before them.
TEST(CaptionLayout, StoreLookupReadsTheTranscriptStore) {
    QTemporaryDir root;
    // Stored data lives under a temporary root, which is cleared again at the end of the test.
    AppPaths::setRootForTesting(root.path());
    ManualMainLoop loop;
    MediaStore store{loop};
    MediaAsset talk;
    // A unique path each run, since Transcripts::shared() is keyed by file URL and shared across
    // tests.
    talk.path = u"/media/talk-%1.wav"_s.arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    talk.kind = MediaKind::audio;
    talk.duration = 5;
    talk.hasAudio = true;
    const auto lookup = CaptionLayout::storeLookup(store);
    EXPECT_FALSE(lookup(talk)); // not opened: no sound file known
    // Once the store marks the asset opened, the lookup reads the transcript kept for its file's
    // URL.
    store.markOpened(talk);
    const QUrl file = QUrl::fromLocalFile(talk.path);
    Transcripts::shared().setTranscript(
        file, Transcript({{1, 1.5, u"hello"_s}, {1.5, 2, u"there."_s}}, u"en_US"_s).toJson());
    const auto t = lookup(talk);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->text(), u"hello there."_s);
    // Forgetting the URL takes the words away again.
    Transcripts::shared().forget(file);
    EXPECT_FALSE(lookup(talk));
    AppPaths::setRootForTesting({});
}
