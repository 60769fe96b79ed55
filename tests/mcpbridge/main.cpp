#include "app/AppStart.h"

#include <QApplication>
#include <QStandardPaths>

#include <gmock/gmock.h>

int main(int argc, char *argv[]) {
    // Settings go to a throw-away test location; no real screen is needed.
    QStandardPaths::setTestModeEnabled(true);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As every start of the program: the generation tools join the server's list, so the
    // bridge's list and this process's agree.
    AppStart::prepare();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
