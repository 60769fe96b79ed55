// What every target needs before its first input: a GUI application on the offscreen platform
// (the readers use Qt's text codecs and file engine, some its image plugins), without a display.
#include "FuzzTarget.h"

#include <QGuiApplication>
#include <QMap>

namespace Fuzz {

QMap<QString, Target> &targets();

void setUp(int *argc, char ***argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Warnings from refused input would flood the fuzzer's output and slow it to a crawl.
    qputenv("QT_LOGGING_RULES", "*=false");
    static QGuiApplication application(*argc, *argv);
}

} // namespace Fuzz

#ifdef LUMO_FUZZ_TARGET_NAME
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz::setUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const Fuzz::Target target = Fuzz::targets().value(QStringLiteral(LUMO_FUZZ_TARGET_NAME));
    if (!target)
        Fuzz::fail("the program holds no target of its name", __FILE__, __LINE__);
    return target(data, size);
}
#endif
