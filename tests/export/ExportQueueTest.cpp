#include "ExportTestSupport.h"
#include "FCPXMLRules.h"

#include <gtest/gtest.h>

namespace {

using Status = ExportQueue::Status;

class ExportQueueTest : public ExportTest {
  protected:
    Project titled() {
        Project p;
        p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, 2));
        return p;
    }
    QList<Status> statuses(const ExportQueue &queue) {
        QList<Status> s;
        for (const auto &item : queue.items())
            s.append(item.status);
        return s;
    }
};

} // namespace

TEST_F(ExportQueueTest, RunsItemsInOrderAndClearsThemTwelveSecondsAfterIdle) {
    ExportQueue queue(loop);
    for (int i = 0; i < 3; ++i)
        queue.enqueue(titled(), store, fcpxml(), outPath(QStringLiteral("%1.fcpxml").arg(i)));
    // The first finishes within its call; the queue learns it on the next turn.
    EXPECT_EQ(statuses(queue), (QList<Status>{Status::running, Status::waiting, Status::waiting}));
    loop.runPending();
    loop.runPending();
    loop.runPending();
    EXPECT_EQ(statuses(queue), (QList<Status>{Status::done, Status::done, Status::done}));
    EXPECT_EQ(queue.progress(), 1);
    for (int i = 0; i < 3; ++i) {
        const QString path = outPath(QStringLiteral("%1.fcpxml").arg(i));
        EXPECT_TRUE(QFileInfo::exists(path));
        EXPECT_EQ(fcpxmlRules::errors(readBytes(path)), QStringList());
    }
    EXPECT_TRUE(queue.isClearScheduled());
    loop.advance(11.9);
    EXPECT_EQ(queue.items().size(), 3);
    loop.advance(0.2);
    EXPECT_TRUE(queue.items().isEmpty());
}

TEST_F(ExportQueueTest, CancellingAWaitingItemSkipsItAndArmsTheClearing) {
    ExportQueue queue(loop);
    QUuid second;
    {
        MediaStore media(loop);
        queue.enqueue(titled(), media, fcpxml(), outPath("a.fcpxml"));
        second = queue.enqueue(titled(), media, fcpxml(), outPath("b.fcpxml"));
    }
    // The store went away with the tab's media: the second item stays waiting.
    loop.runPending();
    ASSERT_EQ(statuses(queue), (QList<Status>{Status::done, Status::waiting}));
    EXPECT_FALSE(queue.isClearScheduled());
    queue.cancel(second);
    EXPECT_EQ(statuses(queue), (QList<Status>{Status::done, Status::cancelled}));
    EXPECT_FALSE(QFileInfo::exists(outPath("b.fcpxml")));
    EXPECT_TRUE(queue.isClearScheduled()) << "the queue went idle and must clear";
    loop.advance(12.1);
    EXPECT_TRUE(queue.items().isEmpty());
}

TEST_F(ExportQueueTest, AllCancelledClearsAfterFourSecondsAndHoldOpenKeepsItems) {
    ExportQueue queue(loop);
    QUuid only;
    {
        MediaStore media(loop);
        queue.enqueue(titled(), media, fcpxml(), outPath("a.fcpxml"));
        only = queue.enqueue(titled(), media, fcpxml(), outPath("b.fcpxml"));
    }
    loop.runPending();
    queue.clearFinished();
    ASSERT_EQ(statuses(queue), QList<Status>{Status::waiting});
    queue.cancel(only);
    loop.advance(4.1);
    EXPECT_TRUE(queue.items().isEmpty()) << "every item cancelled: 4 s";

    queue.enqueue(titled(), store, fcpxml(), outPath("c.fcpxml"));
    loop.runPending();
    queue.setHoldOpen(true);
    loop.advance(13);
    EXPECT_EQ(queue.items().size(), 1) << "held open";
    queue.setHoldOpen(false);
    loop.advance(11.9);
    EXPECT_EQ(queue.items().size(), 1);
    loop.advance(0.2);
    EXPECT_TRUE(queue.items().isEmpty());
}

TEST_F(ExportQueueTest, NewExportStopsAPendingClear) {
    ExportQueue queue(loop);
    queue.enqueue(titled(), store, fcpxml(), outPath("a.fcpxml"));
    loop.runPending();
    ASSERT_TRUE(queue.isClearScheduled());
    loop.advance(6);
    queue.enqueue(titled(), store, fcpxml(), outPath("b.fcpxml"));
    EXPECT_FALSE(queue.isClearScheduled());
    loop.runPending();
    loop.advance(7);
    EXPECT_EQ(queue.items().size(), 2) << "the new idle starts a new 12 s";
    loop.advance(5.1);
    EXPECT_TRUE(queue.items().isEmpty());
}

TEST_F(ExportQueueTest, FailedItemKeepsTheMessageAndTheNextOneRuns) {
    ExportQueue queue(loop);
    QDir(out.path()).mkpath("taken.fcpxml");
    queue.enqueue(titled(), store, fcpxml(), outPath("taken.fcpxml"));
    queue.enqueue(titled(), store, fcpxml(), outPath("free.fcpxml"));
    loop.runPending();
    loop.runPending();
    ASSERT_EQ(statuses(queue), (QList<Status>{Status::failed, Status::done}));
    EXPECT_TRUE(queue.items()[0].failure.contains("folder named"))
        << qPrintable(queue.items()[0].failure);
    EXPECT_TRUE(QFileInfo(outPath("taken.fcpxml")).isDir());
}

TEST_F(ExportQueueTest, TimeLeftAndLoudnessText) {
    ExportQueue::Item item;
    item.settings.loudness = -14;
    EXPECT_FALSE(item.loudnessText());
    item.reached = LoudnessMeter::Result{-14.04, -3, -2};
    EXPECT_EQ(item.loudnessText(), QStringLiteral("\u221214.0 LUFS"));
    item.reached->lufs = -11.6;
    EXPECT_EQ(item.loudnessText(), QStringLiteral("\u221211.6 LUFS (target \u221214)"));
    item.reached->lufs = -15;
    EXPECT_EQ(item.loudnessText(), QStringLiteral("\u221215.0 LUFS")) << "exactly 1 LU away";
    item.settings.loudness.reset();
    EXPECT_FALSE(item.loudnessText());
    item.path = "/tmp/x/film.mp4";
    EXPECT_EQ(item.name(), "film.mp4");

    ExportQueue queue(loop);
    EXPECT_FALSE(queue.timeLeft());
}
