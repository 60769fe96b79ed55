#include "app/MainWindow.h"

#include <QTest>

#include <gtest/gtest.h>

TEST(MainWindowTest, OpensOffscreenTitledWithAppName) {
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle().toStdString(), "lumo-k5");
}
