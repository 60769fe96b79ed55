#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QTemporaryDir>

#include <gmock/gmock.h>

int main(int argc, char *argv[]) {
    // No real screen, a throw-away config folder, and English texts and numbers whatever the
    // machine says.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Takes play on the null sound device: tests never reach the machine's sound server.
    if (qEnvironmentVariableIsEmpty("LUMO_AUDIO"))
        qputenv("LUMO_AUDIO", "null");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    // Pixel checks must not depend on the machine's fonts.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
