/*
 * Tests Project::overwrite, which cuts the clips that overlap a set of overwriting clips on the
 * same track. A clip can be removed when covered, trimmed at its head or tail, or split into a
 * left and a right part. The helpers collect the remaining spans on a track and compare them
 * within kTol. Fixed cases pin the 1e-6 edge tolerance, how fades and source offsets follow a
 * trim, where split parts land in the list, when right parts are relinked, and which clips stay
 * shared with the copy taken before. A final test runs the plain reference cut overwriteRefCut
 * beside the model's cut, with the same deterministic piece-id maker, and requires identical clip
 * lists.
 */
#include "ModelFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using Span = std::pair<double, double>;

using fixtures::clipOf;
using fixtures::placeClip;

// Spans of the clips on `track` other than `except`, in list order.
std::vector<Span> spansOn(const Project &p, const QUuid &track, const IDSet &except) {
    std::vector<Span> spans;
    for (const Clip &c : p.clips)
        if (c.trackID == track && !except.contains(c.id))
            spans.push_back({c.start, c.end()});
    return spans;
}

void expectSpans(const std::vector<Span> &actual, const std::vector<Span> &expected,
                 const std::string &label) {
    // ASSERT returns from this void helper on a size mismatch, so the loop below never indexes
    // past either vector.
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].first, expected[i].first, kTol) << label << " part " << i;
        EXPECT_NEAR(actual[i].second, expected[i].second, kTol) << label << " part " << i;
    }
}

// Edges closer than 1e-6 count as touching, so a clip ending 9e-7 past 4 is left whole. A clip
// overhanging both sides by only 1e-7 is removed as covered.
TEST(ProjectOverwrite, CutsOverlappedClipsByTheFourCases) {
    struct Case {
        const char *name;
        double start;
        double end;
        std::vector<Span> expected;
    };
    // The overwriting clip lies at 4...6.
    const Case cases[] = {
        {"ends at its start", 2, 4, {{2, 4}}},
        {"ends within 1e-6 after its start", 2, 4 + 9e-7, {{2, 4 + 9e-7}}},
        {"starts within 1e-6 before its end", 6 - 9e-7, 8, {{6 - 9e-7, 8}}},
        {"covered", 4, 6, {}},
        {"covered but 1e-7 each side", 4 - 1e-7, 6 + 1e-7, {}},
        {"tail cut", 3, 5, {{3, 4}}},
        {"head cut", 5, 8, {{6, 8}}},
        {"split around", 2, 8, {{2, 4}, {6, 8}}},
    };
    for (const Case &k : cases) {
        Project p;
        const QUuid track = p.videoTracks[0].id;
        // The clip to be cut is placed first, so in list order it comes before the overwriting
        // clip.
        placeClip(p, track, k.start, k.end - k.start);
        const QUuid over = placeClip(p, track, 4, 2);
        p.overwrite({over});
        expectSpans(spansOn(p, track, {over}), k.expected, k.name);
        // The overwriting clip itself is never moved.
        EXPECT_NEAR(clipOf(p, over).start, 4, kTol) << k.name;
    }
}

// The tail clip 0...5 becomes 0...4, and its fade-out shrinks from 2 to 1 so that fade-in 3 plus
// fade-out still fits the 4 seconds. The head clip 5...8 becomes 6...8, and its sourceStart moves
// by the same second, from 10 to 11.
TEST(ProjectOverwrite, TrimsKeepFadesAndSourceInStep) {
    Project p;
    const QUuid track = p.videoTracks[0].id;
    const QUuid tail = placeClip(p, track, 0, 5);
    p.editClip(tail)->fadeIn = 3;
    p.editClip(tail)->fadeOut = 2;
    const QUuid head = placeClip(p, track, 5, 3);
    p.editClip(head)->sourceStart = 10;
    const QUuid over = placeClip(p, track, 4, 2);
    p.overwrite({over});

    const Clip cutTail = clipOf(p, tail);
    EXPECT_NEAR(cutTail.duration, 4, kTol);
    EXPECT_NEAR(cutTail.fadeIn, 3, kTol);
    EXPECT_NEAR(cutTail.fadeOut, 1, kTol); // what the fade-in leaves
    const Clip cutHead = clipOf(p, head);
    EXPECT_NEAR(cutHead.start, 6, kTol);
    EXPECT_NEAR(cutHead.sourceStart, 11, kTol);
}

// Splitting 0...10 around 4...6 keeps the original id on the left part at index 0. The new right
// part is inserted at index 1, which pushes the other-track clip to 2 and the overwriting clip to
// 3. The inner fades are zeroed, and the right part's source offset advances by the 6 seconds it
// no longer covers.
TEST(ProjectOverwrite, SplitAroundKeepsListOrderAndDropsInnerFades) {
    Project p;
    const QUuid track = p.videoTracks[0].id;
    const QUuid cut = placeClip(p, track, 0, 10);
    p.editClip(cut)->fadeIn = 1;
    p.editClip(cut)->fadeOut = 1;
    const QUuid other = placeClip(p, p.videoTracks[1].id, 0, 10);
    const QUuid over = placeClip(p, track, 4, 2);
    p.overwrite({over});

    ASSERT_EQ(p.clips.size(), 4);
    EXPECT_EQ(p.clips[0].id, cut);
    EXPECT_EQ(p.clips[2].id, other);
    EXPECT_EQ(p.clips[3].id, over);
    const Clip &left = p.clips[0];
    const Clip &right = p.clips[1];
    EXPECT_NE(right.id, cut);
    EXPECT_EQ(left.fadeIn, 1);
    EXPECT_EQ(left.fadeOut, 0);
    EXPECT_EQ(right.fadeIn, 0);
    EXPECT_EQ(right.fadeOut, 1);
    EXPECT_NEAR(right.start, 6, kTol);
    EXPECT_NEAR(right.sourceStart, 6, kTol);
}

// Right parts get one shared new link only when both halves of the old pair were split by spans
// equal to the millisecond. 4.0004 rounds to 4000 ms, the same as 4, while 4.001 gives 4001 ms and
// the pair stays unlinked.
TEST(ProjectOverwrite, RelinksRightPartsOfAPairOverwrittenByTheSameSpan) {
    struct Case {
        double soundStart;
        double soundEnd;
        bool relinked;
    };
    // A linked picture and sound 0...10 each, overwritten by a picture at 4...6 and a
    // linked sound at the given span.
    const Case cases[] = {
        {4, 6, true},
        {4.0004, 6, true}, // the same millisecond
        {4.001, 6, false},
        {4, 6.001, false},
    };
    for (const Case &k : cases) {
        Project p;
        const QUuid oldLink = QUuid::createUuid();
        const QUuid newLink = QUuid::createUuid();
        const QUuid picture = placeClip(p, p.videoTracks[0].id, 0, 10);
        const QUuid sound = placeClip(p, p.audioTracks[0].id, 0, 10, ClipKind::audio);
        const QUuid overPicture = placeClip(p, p.videoTracks[0].id, 4, 2);
        const QUuid overSound = placeClip(p, p.audioTracks[0].id, k.soundStart,
                                          k.soundEnd - k.soundStart, ClipKind::audio);
        for (const QUuid &id : {picture, sound})
            p.editClip(id)->linkID = oldLink;
        for (const QUuid &id : {overPicture, overSound})
            p.editClip(id)->linkID = newLink;
        // The copy lets the test check that the overwriting clips come out unchanged.
        const Project before = p;
        p.overwrite({overPicture, overSound});

        ASSERT_EQ(p.clips.size(), 6);
        EXPECT_EQ(clipOf(p, picture).linkID, oldLink);
        EXPECT_EQ(clipOf(p, sound).linkID, oldLink);
        EXPECT_TRUE(clipOf(p, overPicture) == *before.findClip(overPicture));
        EXPECT_TRUE(clipOf(p, overSound) == *before.findClip(overSound));
        // Right parts sit just after their left parts.
        const Clip &pictureRight = p.clips[1];
        const Clip &soundRight = p.clips[3];
        EXPECT_EQ(pictureRight.kind, ClipKind::video);
        EXPECT_EQ(soundRight.kind, ClipKind::audio);
        if (k.relinked) {
            ASSERT_TRUE(pictureRight.linkID.has_value()) << k.soundStart << "..." << k.soundEnd;
            EXPECT_NE(pictureRight.linkID, oldLink);
            EXPECT_NE(pictureRight.linkID, newLink);
            EXPECT_EQ(pictureRight.linkID, soundRight.linkID);
        } else {
            EXPECT_FALSE(pictureRight.linkID.has_value()) << k.soundStart << "..." << k.soundEnd;
            EXPECT_FALSE(soundRight.linkID.has_value()) << k.soundStart << "..." << k.soundEnd;
        }
    }
}

// Both right parts are audio, and a group needs one audio part and one other part to be relinked,
// so both stay unlinked.
TEST(ProjectOverwrite, RightPartsAreRelinkedOnlyAsPictureAndSound) {
    Project p;
    const QUuid oldLink = QUuid::createUuid();
    const QUuid first = placeClip(p, p.audioTracks[0].id, 0, 10, ClipKind::audio);
    const QUuid second = placeClip(p, p.audioTracks[1].id, 0, 10, ClipKind::audio);
    p.editClip(first)->linkID = oldLink;
    p.editClip(second)->linkID = oldLink;
    const QUuid overFirst = placeClip(p, p.audioTracks[0].id, 4, 2, ClipKind::audio);
    const QUuid overSecond = placeClip(p, p.audioTracks[1].id, 4, 2, ClipKind::audio);
    p.overwrite({overFirst, overSecond});
    ASSERT_EQ(p.clips.size(), 6);
    EXPECT_FALSE(p.clips[1].linkID.has_value());
    EXPECT_FALSE(p.clips[3].linkID.has_value());
}

// Only the picture is cut, so its left part keeps the link with the untouched sound, and the right
// part loses the link.
TEST(ProjectOverwrite, PictureAloneLeavesItsSoundAndUnlinksTheRightPart) {
    Project p;
    const QUuid link = QUuid::createUuid();
    const QUuid picture = placeClip(p, p.videoTracks[0].id, 0, 10);
    const QUuid sound = placeClip(p, p.audioTracks[0].id, 0, 10, ClipKind::audio);
    p.editClip(picture)->linkID = link;
    p.editClip(sound)->linkID = link;
    const QUuid over = placeClip(p, p.videoTracks[0].id, 4, 2);
    const Project before = p;
    p.overwrite({over});

    ASSERT_EQ(p.clips.size(), 4);
    EXPECT_EQ(p.clips[0].linkID, link);
    EXPECT_FALSE(p.clips[1].linkID.has_value());
    EXPECT_TRUE(clipOf(p, sound) == *before.findClip(sound));
}

// 0...10 is split by 2...4 into 0...2 and 4...10. Then 6...7 splits 4...10 into 4...6 and 7...10.
// Finally 6.5...8.5 trims 7...10 to 8.5...10. The overlapping overwriting clips 6...7 and
// 6.5...8.5 stay as placed.
TEST(ProjectOverwrite, LaterOverwritingClipCutsEarlierRightPart) {
    Project p;
    const QUuid track = p.videoTracks[0].id;
    placeClip(p, track, 0, 10);
    const QUuid first = placeClip(p, track, 2, 2);
    const QUuid second = placeClip(p, track, 6, 1);
    const QUuid overlapping = placeClip(p, track, 6.5, 2); // overwriting clips never cut each other
    p.overwrite({first, second, overlapping});
    expectSpans(spansOn(p, track, {first, second, overlapping}), {{0, 2}, {4, 6}, {8.5, 10}},
                "remaining parts");
    EXPECT_NEAR(clipOf(p, second).end(), 7, kTol);
    EXPECT_NEAR(clipOf(p, overlapping).start, 6.5, kTol);
}

// A locked track is still cut. Clips that are not cut (the one at 0...1, the one on the other
// track and the overwriting clip) keep sharing their element with the earlier copy, while the
// trimmed 3...5 is detached.
TEST(ProjectOverwrite, LockedTrackIsCutAndUntouchedClipsStayShared) {
    Project p;
    const QUuid track = p.videoTracks[0].id;
    p.videoTracks.edit(0).locked = true;
    placeClip(p, track, 0, 1);
    placeClip(p, track, 3, 2);
    placeClip(p, p.videoTracks[1].id, 3, 2);
    const QUuid over = placeClip(p, track, 4, 2);
    const Project before = p;
    p.overwrite({over});

    expectSpans(spansOn(p, track, {over}), {{0, 1}, {3, 4}}, "locked track");
    EXPECT_TRUE(p.clips.sharesElement(before.clips, 0));
    EXPECT_FALSE(p.clips.sharesElement(before.clips, 1));
    EXPECT_TRUE(p.clips.sharesElement(before.clips, 2));
    EXPECT_TRUE(p.clips.sharesElement(before.clips, 3));
}

// The plain form of the cut: every overwriting span scans the whole list in order. The indexed
// cut in the model must give the same list, to the bit.
void overwriteRefCut(Project &p, const IDSet &with, const Project::SplitIDMaker &makeID) {
    // The same edge tolerance that the fixed cases above pin for the model.
    constexpr double tol = 1e-6;
    // Overwriting spans are recorded before any cut, so later edits cannot move them.
    struct RefSpan {
        QUuid trackID;
        double start, end;
    };
    // A right part split from a linked clip, together with its old link and the span that split
    // it.
    struct RefPart {
        QUuid id, oldLink;
        double from, to;
    };
    // Right parts grouped by old link and by span ends rounded to milliseconds.
    struct RefGroup {
        QUuid oldLink;
        double fromMS, toMS;
        QList<QUuid> parts;
    };
    QList<RefSpan> spans;
    for (const Clip &c : p.clips)
        if (with.contains(c.id))
            spans.append({c.trackID, c.start, c.end()});
    QList<RefPart> parts;
    for (const RefSpan &h : spans) {
        // i is advanced by hand: a removal leaves i in place, a trim steps once, and a split steps
        // twice so the same span never revisits its own right part. Later spans still scan it.
        for (qsizetype i = 0; i < p.clips.size();) {
            const Clip &c = p.clips[i];
            // Overwriting clips, other tracks and overlaps within tol of zero are skipped.
            if (with.contains(c.id) || c.trackID != h.trackID || c.end() <= h.start + tol ||
                c.start >= h.end - tol) {
                ++i;
                continue;
            }
            // The two flags pick one of four cases: remove, trim head, trim tail or split.
            const bool keepsHead = c.start < h.start - tol;
            const bool keepsTail = c.end() > h.end + tol;
            if (!keepsHead && !keepsTail) {
                p.clips.removeAt(i);
            } else if (!keepsHead) {
                p.clips.edit(i).trimStart(h.end);
                ++i;
            } else if (!keepsTail) {
                p.clips.edit(i).trimEnd(h.start);
                ++i;
            } else {
                // The right part is built from c before the left is edited, because c refers into
                // the list. makeID on the source id and cut time gives the same id that the
                // model's cut produces.
                Clip right = c;
                right.id = makeID(c.id, h.end);
                right.linkID.reset();
                right.fadeIn = 0;
                right.trimStart(h.end);
                if (c.linkID)
                    parts.append({right.id, *c.linkID, h.start, h.end});
                Clip &left = p.clips.edit(i);
                left.fadeOut = 0;
                left.trimEnd(h.start);
                // Inserting at i + 1 keeps each right part directly after its left part.
                p.clips.insert(i + 1, std::move(right));
                i += 2;
            }
        }
    }
    QList<RefGroup> groups;
    for (const RefPart &r : parts) {
        // Rounding to whole milliseconds makes spans like 4 and 4.0004 fall into one group.
        const double fromMS = std::round(r.from * 1000);
        const double toMS = std::round(r.to * 1000);
        auto g = std::find_if(groups.begin(), groups.end(), [&](const RefGroup &x) {
            return x.oldLink == r.oldLink && x.fromMS == fromMS && x.toMS == toMS;
        });
        if (g == groups.end()) {
            groups.append({r.oldLink, fromMS, toMS, {}});
            g = groups.end() - 1;
        }
        g->parts.append(r.id);
    }
    for (const RefGroup &g : groups) {
        // A lone right part has nothing to be relinked with.
        if (g.parts.size() < 2)
            continue;
        QList<qsizetype> found;
        bool hasAudio = false, hasOther = false;
        // A later span may have removed a recorded part, so only parts still found are counted and
        // relinked.
        for (const QUuid &id : g.parts)
            if (const auto index = p.clipIndex(id)) {
                found.append(*index);
                (p.clips[*index].kind == ClipKind::audio ? hasAudio : hasOther) = true;
            }
        if (!hasAudio || !hasOther)
            continue;
        // The new link depends only on the old link and the span start, so both cuts derive the
        // same id.
        const QUuid linkID = makeID(g.oldLink, g.fromMS / 1000);
        for (qsizetype index : found)
            p.clips.edit(index).linkID = linkID;
    }
}

// NaN is unequal to itself, so a clip that kept one compares through a stand-in.
Clip overwriteRefComparable(Clip c) {
    // Replacing NaN with the same finite value on both sides lets == treat two NaN fields as
    // equal, while every other field still compares exactly.
    if (std::isnan(c.duration))
        c.duration = -1234.5;
    if (std::isnan(c.sourceStart))
        c.sourceStart = -1234.5;
    return c;
}

QUuid overwriteRefPieceID(const QUuid &from, double at) {
    // Printing the cut time with 17 significant digits distinguishes any two doubles, so each
    // source id and cut time gives its own stable version-5 UUID.
    return QUuid::createUuidV5(from, QByteArray::number(at, 'g', 17));
}

// Random tracks of overlapping clips, linked pairs, fades, times on a coarse grid (so edges
// meet within the tolerance) and a few times that are not finite; any subset overwrites.
TEST(ProjectOverwrite, MatchesThePlainScanOnRandomProjects) {
    // A fixed seed makes every run generate the same 300 projects.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> grid(0, 40);
    for (int round = 0; round < 300; ++round) {
        Project p;
        const QUuid tracks[] = {p.videoTracks[0].id, p.videoTracks[1].id, p.audioTracks[0].id};
        const int count = 1 + int(random() % 30);
        for (int i = 0; i < count; ++i) {
            // Starts lie on a half-second grid from 0 to 20. About one in four is shifted by 1e-7,
            // so edges fall inside the tolerance.
            const double start = grid(random) * 0.5 + (random() % 4 == 0 ? 1e-7 : 0);
            // Durations run from 0.25 to 10.25 in quarter steps. Roughly one clip in 60 instead
            // gets an infinite or NaN duration.
            double duration = 0.25 + grid(random) * 0.25;
            if (random() % 60 == 0)
                duration = random() % 2 ? inf : std::nan("");
            Clip v(tracks[random() % 2], ClipKind::video, start, duration);
            v.fadeIn = 0.2;
            v.fadeOut = 0.3;
            // About one clip in three gets a linked audio copy with its own id on the audio track.
            if (random() % 3 == 0) {
                Clip s = v;
                s.id = QUuid::createUuid();
                s.kind = ClipKind::audio;
                s.trackID = tracks[2];
                v.linkID = s.linkID = QUuid::createUuid();
                p.clips.append(v);
                p.clips.append(s);
            } else {
                p.clips.append(v);
            }
        }
        IDSet with;
        // Each clip, including the audio copies, joins the overwriting set with a chance of about
        // one in three.
        for (const Clip &c : p.clips)
            if (random() % 3 == 0)
                with.insert(c.id);
        Project expected = p;
        overwriteRefCut(expected, with, overwriteRefPieceID);
        p.overwrite(with, overwriteRefPieceID);
        // ASSERT ends the test on a size mismatch, so the loop below stays in range for both
        // lists.
        ASSERT_EQ(p.clips.size(), expected.clips.size()) << "round " << round;
        for (qsizetype i = 0; i < p.clips.size(); ++i) {
            const Clip &a = p.clips[i];
            const Clip &b = expected.clips[i];
            EXPECT_TRUE(overwriteRefComparable(a) == overwriteRefComparable(b))
                << "round " << round << ", clip " << i << ": " << a.start << "+" << a.duration
                << " vs " << b.start << "+" << b.duration;
        }
    }
}

} // namespace
