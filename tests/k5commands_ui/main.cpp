#include <QApplication>
#include <QStandardPaths>

#include <gmock/gmock.h>

int main(int argc, char *argv[]) {
    // Settings, ledgers and secrets go to a throw-away test location.
    QStandardPaths::setTestModeEnabled(true);
    // The comparison pane is a widget; no real screen is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
