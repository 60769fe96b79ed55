// Runs one target over every file of a corpus folder, as the fuzzer would, without it:
//     lumo_fuzz_replay <target> <folder>
// Exits non-zero when the target is unknown or the folder holds no input; a reader that
// crashes or breaks a promise on an input ends the run with that input's name printed first.
#include "FuzzTarget.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <cstdio>

namespace Fuzz {

void setUp(int *argc, char ***argv);
QMap<QString, Target> &targets();

} // namespace Fuzz

int main(int argc, char **argv) {
    Fuzz::setUp(&argc, &argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: lumo_fuzz_replay <target> <corpus folder>\n");
        return 2;
    }
    const QString name = QString::fromLocal8Bit(argv[1]);
    const Fuzz::Target target = Fuzz::targets().value(name);
    if (!target) {
        std::fprintf(stderr, "no fuzz target named %s; there are: %s\n", argv[1],
                     qPrintable(QStringList(Fuzz::targets().keys()).join(u", ")));
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    const QStringList files = folder.entryList(QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        std::fprintf(stderr, "no inputs in %s\n", argv[2]);
        return 2;
    }
    for (const QString &file : files) {
        QFile input(folder.filePath(file));
        if (!input.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(input.fileName()));
            return 2;
        }
        const QByteArray bytes = input.readAll();
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(file));
        target(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
    }
    std::printf("%s: %lld inputs passed\n", argv[1], static_cast<long long>(files.size()));
    return 0;
}
