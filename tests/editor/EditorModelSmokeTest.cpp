/*
 * Checks that a published EditorModel setter emits its change signal once, and that ManualMainLoop
 * runs due work in time order, repeats every() timers and stops a cancelled one.
 */
#include "editor/EditorModel.h"

#include <gtest/gtest.h>

TEST(EditorModelState, PublishedSetterAnnouncesTheChange) {
    ManualMainLoop loop;
    EditorModel model(QString(), false, nullptr, &loop);
    int changes = 0;
    QObject::connect(&model, &EditorModel::importCountChanged, [&] { ++changes; });
    model.setImportCount(3);
    EXPECT_EQ(model.importCount(), 3);
    EXPECT_EQ(changes, 1);
}

TEST(ManualMainLoop, RunsDueWorkInTimeOrder) {
    ManualMainLoop loop;
    QStringList order;
    loop.after(0.5, [&] { order << "b"; });
    loop.after(0.1, [&] { order << "a"; });
    TimerHandle repeating = loop.every(0.3, [&] { order << "r"; });
    // At 0.4 s only "a" (due at 0.1) and "r" (due at 0.3) have run. By 0.7 s "b" (0.5) and "r"
    // again (0.6) follow.
    loop.advance(0.4);
    EXPECT_EQ(order, (QStringList{"a", "r"}));
    loop.advance(0.3);
    EXPECT_EQ(order, (QStringList{"a", "r", "b", "r"}));
    loop.cancel(repeating);
    EXPECT_EQ(repeating, 0u);
    loop.advance(10);
    EXPECT_EQ(order.size(), 4);
}
