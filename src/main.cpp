#include "app/MainWindow.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[]) {
    // Answered before QApplication exists, so it works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("lumo-k5 " LUMO_VERSION);
            return 0;
        }
    }

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("lumo-k5"));
    QApplication::setApplicationName(QStringLiteral("lumo-k5"));
    QApplication::setApplicationVersion(QStringLiteral(LUMO_VERSION));

    MainWindow window;
    window.show();
    return app.exec();
}
