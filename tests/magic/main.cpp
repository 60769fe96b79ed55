#include <QGuiApplication>

#include <gmock/gmock.h>

int main(int argc, char *argv[]) {
    // Fonts need an application object; tests never need a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
