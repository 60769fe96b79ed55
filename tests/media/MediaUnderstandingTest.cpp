#include "media/MediaUnderstanding.h"

#include <gtest/gtest.h>

namespace {

QUrl fileNumber(int i) { return QUrl::fromLocalFile(QStringLiteral("/media/clip-%1.mov").arg(i)); }

} // namespace

// Nothing drains the analysis stand-in yet, so a long session must not grow it; the scene tag
// store's record of forgotten files is bounded the same way.
TEST(MediaUnderstanding, StandInsKeepABoundedQueueWithoutRepeats) {
    SceneTagStore &tags = SceneTagStore::shared();
    AnalysisWarmer &warmer = AnalysisWarmer::shared();
    tags.reset();
    warmer.reset();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 2000; ++i) {
            warmer.enqueue(fileNumber(i), MediaKind::video, false);
            tags.forget(fileNumber(i + 5000));
            warmer.forget(fileNumber(i + 5000));
        }
    }
    EXPECT_EQ(warmer.requests().size(), AnalysisWarmer::maxKept);
    EXPECT_EQ(tags.forgotten().size(), SceneTagStore::maxKept);
    EXPECT_EQ(warmer.forgotten().size(), AnalysisWarmer::maxKept);
    // The newest stay.
    EXPECT_EQ(warmer.requests().last().file, fileNumber(1999));
    EXPECT_EQ(warmer.forgotten().last(), fileNumber(6999));
    EXPECT_EQ(tags.forgotten().last(), fileNumber(6999));

    // A repeated request is queued once; forgetting a file takes its requests out.
    tags.reset();
    warmer.reset();
    warmer.enqueue(fileNumber(1), MediaKind::audio, true);
    warmer.enqueue(fileNumber(1), MediaKind::audio, false);
    EXPECT_EQ(warmer.requests().size(), 2);
    warmer.forget(fileNumber(1));
    EXPECT_TRUE(warmer.requests().isEmpty());
    tags.forget(fileNumber(1));
    EXPECT_EQ(tags.forgotten(), QList<QUrl>{fileNumber(1)});
    tags.reset();
    warmer.reset();
}
