/*
 * Tests the copy-on-write list that holds project contents. Copies share their elements until
 * edit() on one copy detaches just the element it touches, and equality compares values rather
 * than sharing. A Project copy is changed by removal, append, editClip and a track edit, and the
 * original must still equal a snapshot taken beforehand.
 */
#include "model/Project.h"

#include <gtest/gtest.h>

TEST(SharedList, CopiesShareElementsUntilOneIsEdited) {
    SharedList<Clip> a;
    for (int i = 0; i < 5; ++i)
        a.append(Clip(QUuid::createUuid(), ClipKind::video, i, 1));
    SharedList<Clip> b = a;
    b.edit(2).start = 42;
    EXPECT_EQ(a[2].start, 2);
    EXPECT_EQ(b[2].start, 42);
    for (qsizetype i = 0; i < 5; ++i)
        EXPECT_EQ(a.sharesElement(b, i), i != 2) << i;
    EXPECT_FALSE(a == b);
    b.edit(2).start = 2;
    EXPECT_TRUE(a == b); // equal by value even where not shared
}

TEST(SharedList, ProjectCopyKeepsTheOriginalIntactThroughEveryKindOfChange) {
    Project p;
    p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, 1));
    p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 1, 1));
    const Project before = p;
    Project q = p;
    q.clips.removeAt(0);
    q.clips.append(Clip(q.videoTracks[1].id, ClipKind::text, 3, 1));
    // The id is read from p, and q still holds that clip because the copy shares it.
    q.editClip(p.clips[1].id)->duration = 5;
    q.videoTracks.edit(0).locked = true;
    EXPECT_TRUE(p == before);
    EXPECT_EQ(p.clips.size(), 2);
    EXPECT_EQ(p.clips[1].duration, 1);
    EXPECT_FALSE(p.videoTracks[0].locked);
}

TEST(SharedList, RemoveIfKeepsOrder) {
    SharedList<Marker> list;
    for (int i = 0; i < 6; ++i)
        list.append(Marker{QUuid::createUuid(), double(i), {}, Marker::Tint::white});
    // Times 0, 2 and 4 are even and get removed; the return value is the number removed, and the
    // kept elements stay in order.
    EXPECT_EQ(list.removeIf([](const Marker &m) { return int(m.time) % 2 == 0; }), 3);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].time, 1);
    EXPECT_EQ(list[2].time, 5);
}
