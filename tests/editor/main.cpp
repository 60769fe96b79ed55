#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QStandardPaths>

int main(int argc, char **argv) {
    // Settings, recovery drafts and caches go to a throw-away test location.
    QStandardPaths::setTestModeEnabled(true);
    // The engine builds titles, whose text needs the font database of a GUI application.
    // No real screen is needed; test discovery runs without the offscreen setting of CTest.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
