// The toolbar's export pill and its list over a real export queue on a manual main loop:
// running with waiting items, failed over done, all cancelled, the list held open and the
// clearing that follows.
#include "ScreensFolder.h"

#include "export/ExportQueue.h"
#include "media/MediaStore.h"
#include "platform/AppPaths.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "render/CompositionBuilder.h"
#include "ui/export/ExportProgressPill.h"
#include "ui/kit/Theme.h"

#include "../platform/MediaFixtures.h"

#include <QAbstractButton>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The fixture runs a real ExportQueue on a ManualMainLoop, so time advances only when a test pumps
// or advances the loop.
class ExportPillTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Settings and app paths point into the temporary dir, so the tests neither read nor write
        // the user's own files.
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
        // The manual loop is installed as the shared MainLoop, and TearDown takes it out again
        // before the fixture's members are destroyed.
        MainLoop::setShared(&loop);
        Theme::setCurrent(AppTheme::dark);
        BaseVideo::loaded();
    }
    void TearDown() override {
        MainLoop::setShared(nullptr);
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }

    // A 320 × 180 project with one solid clip from 0 to seconds on the first video track.
    static Project pillSolidProject(double seconds = 2) {
        Project p;
        p.width = 320;
        p.height = 180;
        p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, seconds));
        return p;
    }
    static ExportSettings pillSettings(ExportSettings::Format format) {
        ExportSettings s;
        s.format = format;
        return s;
    }

    QTemporaryDir dir;
    ManualMainLoop loop;
    // store is built from loop, so loop must be declared above it and be constructed first.
    MediaStore store{loop};
};

} // namespace

TEST_F(ExportPillTest, FailedWinsOverDoneAndTheListShowsTheNewestFirst) {
    ExportQueue queue(loop);
    ExportProgressPill pill;
    pill.setQueue(&queue);
    EXPECT_FALSE(pill.isVisibleTo(nullptr)) << "no items, no pill";
    const auto fcpxml = pillSettings(ExportSettings::Format::fcpxml);
    // The folder "missing" is never made, so this export fails. The next one, written into the
    // temporary dir, finishes.
    queue.enqueue(pillSolidProject(), store, fcpxml, dir.filePath("missing/a.fcpxml"));
    // Each export is pumped to its end before the next is queued, so the items hold a known pair
    // of results: failed first, done second.
    pumpUntil(
        loop, [&] { return !queue.hasUnfinished(); }, 20);
    queue.enqueue(pillSolidProject(), store, fcpxml, dir.filePath("b.fcpxml"));
    pumpUntil(
        loop, [&] { return !queue.hasUnfinished(); }, 20);
    ASSERT_EQ(queue.items().size(), 2);
    ASSERT_EQ(queue.items()[0].status, ExportQueue::Status::failed);
    ASSERT_EQ(queue.items()[1].status, ExportQueue::Status::done);
    EXPECT_TRUE(pill.isVisibleTo(nullptr));
    // The pill reads "Export failed" even though the newest item is done.
    EXPECT_EQ(pill.statusText(), "Export failed");

    const QStringList rows = pill.list()->rowTexts();
    ASSERT_EQ(rows.size(), 2);
    // The rows run newest first, so the done b.fcpxml is row 0 and the failed item shows its
    // failure text.
    EXPECT_EQ(rows[0], QString::fromUtf8("b.fcpxml | FCPXML · done"));
    EXPECT_EQ(rows[1], "a.fcpxml | " + queue.items()[0].failure);
    EXPECT_TRUE(pill.list()->rowButton(0)) << "done: Show in Files";
    EXPECT_EQ(pill.list()->rowButton(0)->toolTip(), "Show in Files");
    EXPECT_FALSE(pill.list()->rowButton(1)) << "failed: no button";
    EXPECT_TRUE(pill.list()->clearButton()->isVisibleTo(pill.list()));

    // Clear removes the finished items, and with nothing left the pill hides.
    pill.list()->clearButton()->click();
    EXPECT_TRUE(queue.items().isEmpty());
    EXPECT_FALSE(pill.isVisibleTo(nullptr));
}

TEST_F(ExportPillTest, RunningWithWaitingThenAllCancelledClearsAfterTheListCloses) {
    ExportQueue queue(loop);
    ExportProgressPill pill;
    pill.setQueue(&queue);
    const auto movie = pillSettings(ExportSettings::Format::mp4);
    // Three movies are queued in the order m0, m1, m2. The first runs and the other two wait.
    for (int i = 0; i < 3; ++i)
        queue.enqueue(pillSolidProject(30), store, movie, dir.filePath(QString("m%1.mp4").arg(i)));
    ASSERT_TRUE(queue.running());
    EXPECT_EQ(pill.statusText(), "0%");
    const QStringList rows = pill.list()->rowTexts();
    ASSERT_EQ(rows.size(), 3);
    // With newest first, m2 (waiting) is row 0 and the running m0 at 0% is row 2.
    EXPECT_EQ(rows[0], QString::fromUtf8("m2.mp4 | H.264 · 180p · waiting"));
    EXPECT_EQ(rows[2], QString::fromUtf8("m0.mp4 | H.264 · 180p · 0%"));
    EXPECT_FALSE(pill.list()->clearButton()->isVisibleTo(pill.list())) << "nothing finished yet";
    EXPECT_EQ(pill.list()->rowButton(0)->toolTip(), "Cancel");

    // A picture of the pill over its list, as it opens under the toolbar.
    pill.resize(pill.sizeHint());
    // The pill is grabbed while closed. The composite puts its list 10 px below it, with a 12 px
    // margin, to picture the open state.
    const QPixmap pillPicture = pill.grab();
    pill.setOpen(true);
    QCoreApplication::processEvents();
    QImage picture(std::max(pill.width(), pill.list()->width()) + 24,
                   pill.height() + pill.list()->height() + 30, QImage::Format_ARGB32);
    picture.fill(Theme::bg());
    {
        QPainter painter(&picture);
        painter.drawPixmap(QPoint(12, 8), pillPicture);
        painter.drawPixmap(QPoint(12, pill.height() + 18), pill.list()->grab());
    }
    picture.save(screensFolder() + QStringLiteral("/export-pill-list.png"));
    pill.setOpen(false);

    // Every item is cancelled: the running one and both waiting ones.
    for (const auto &item : queue.items())
        queue.cancel(item.id);
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return !queue.hasUnfinished(); }, 60));
    EXPECT_EQ(pill.statusText(), "Cancelled");
    EXPECT_EQ(pill.list()->rowTexts()[0], QString::fromUtf8("m2.mp4 | H.264 · 180p · cancelled"));
    EXPECT_TRUE(pill.list()->clearButton()->isVisibleTo(pill.list()));

    // Open, the list holds the finished items; closed, they go 4 s later.
    pill.click();
    EXPECT_TRUE(pill.isOpen());
    EXPECT_TRUE(queue.holdOpen());
    // While the list is open, the queue holds its finished items, even 13 s later.
    loop.advance(13);
    EXPECT_EQ(queue.items().size(), 3);
    pill.click();
    EXPECT_FALSE(pill.isOpen());
    EXPECT_FALSE(queue.holdOpen());
    // Once closed, the items last 4 s: still there after 3.9 s, gone after 4.1 s.
    loop.advance(3.9);
    EXPECT_EQ(queue.items().size(), 3);
    loop.advance(0.2);
    EXPECT_TRUE(queue.items().isEmpty());
    EXPECT_FALSE(pill.isVisibleTo(nullptr));
}
