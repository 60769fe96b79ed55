#include "media/MediaUnderstanding.h"

#include <gtest/gtest.h>

namespace {

QUrl fileNumber(int i) { return QUrl::fromLocalFile(QStringLiteral("/media/clip-%1.mov").arg(i)); }

} // namespace

// Nothing drains these stand-ins yet, so a long session must not grow them.
TEST(MediaUnderstanding, StandInsKeepABoundedQueueWithoutRepeats) {
    SceneTagStore &tags = SceneTagStore::shared();
    AnalysisWarmer &warmer = AnalysisWarmer::shared();
    tags.reset();
    warmer.reset();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 2000; ++i) {
            tags.enqueue(fileNumber(i), true, 10);
            warmer.enqueue(fileNumber(i), MediaKind::video, false);
            tags.forget(fileNumber(i + 5000));
            warmer.forget(fileNumber(i + 5000));
        }
    }
    EXPECT_EQ(tags.requests().size(), SceneTagStore::maxKept);
    EXPECT_EQ(warmer.requests().size(), AnalysisWarmer::maxKept);
    EXPECT_EQ(tags.forgotten().size(), SceneTagStore::maxKept);
    EXPECT_EQ(warmer.forgotten().size(), AnalysisWarmer::maxKept);
    // The newest stay.
    EXPECT_EQ(tags.requests().last().file, fileNumber(1999));
    EXPECT_EQ(warmer.forgotten().last(), fileNumber(6999));

    // A repeated request is queued once; forgetting a file takes its requests out.
    tags.reset();
    warmer.reset();
    tags.enqueue(fileNumber(1), true, 10);
    tags.enqueue(fileNumber(1), true, 10);
    tags.enqueue(fileNumber(2), false, 0);
    warmer.enqueue(fileNumber(1), MediaKind::audio, true);
    warmer.enqueue(fileNumber(1), MediaKind::audio, false);
    EXPECT_EQ(tags.requests().size(), 2);
    EXPECT_EQ(warmer.requests().size(), 2);
    tags.forget(fileNumber(1));
    warmer.forget(fileNumber(1));
    const QList<SceneTagStore::Request> left{{fileNumber(2), false, 0}};
    EXPECT_EQ(tags.requests(), left);
    EXPECT_TRUE(warmer.requests().isEmpty());
    EXPECT_EQ(tags.forgotten(), QList<QUrl>{fileNumber(1)});
    tags.reset();
    warmer.reset();
}
