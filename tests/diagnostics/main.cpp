#include <QGuiApplication>

#include <gmock/gmock.h>

int main(int argc, char *argv[]) {
    // Exports draw titles, which needs fonts and so an application object; never a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
