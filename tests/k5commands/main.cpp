#include <QGuiApplication>
#include <QStandardPaths>

#include <gmock/gmock.h>

int main(int argc, char *argv[]) {
    // Settings, ledgers and secrets go to a throw-away test location.
    QStandardPaths::setTestModeEnabled(true);
    // The editor model builds titles, whose text needs a GUI application's font database; no
    // real screen is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
