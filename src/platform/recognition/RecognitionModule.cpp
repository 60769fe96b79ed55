#include "platform/recognition/RecognitionModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

#include <cstdio>

namespace {

// The folder of the running program, from the kernel: tests and tools run without an
// application object.
QString programFolder() {
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return QFileInfo(exe.canonicalFilePath()).absolutePath();
}

QStringList candidates() {
    const QString name = QString::fromLatin1(RecognitionModule::fileName);
    const QDir here(programFolder());
    QStringList paths{
        here.filePath(name),
        QDir::cleanPath(here.filePath(QStringLiteral(LUMO_RECOGNITION_FROM_BINDIR) + u'/' + name))};
#ifdef LUMO_RECOGNITION_BUILD_DIR
    // Tests and benchmarks run from folders of the build tree; an installed copy never looks
    // there.
    const QString build = QStringLiteral(LUMO_RECOGNITION_BUILD_DIR);
    if (here.absolutePath().startsWith(build + u'/'))
        paths << QDir(build).filePath(name);
#endif
    return paths;
}

const RecognitionApi *open() {
    QString tried;
    for (const QString &path : candidates()) {
        if (!QFileInfo(path).isFile())
            continue;
        void *handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            tried = QString::fromLocal8Bit(::dlerror());
            continue;
        }
        using Entry = const RecognitionApi *(*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "lumo_recognition_api"));
        const RecognitionApi *api = entry ? entry() : nullptr;
        if (api && api->version == RecognitionApi::currentVersion)
            return api; // kept open for the rest of the run
        tried = path + QStringLiteral(" is of another build");
        ::dlclose(handle);
    }
    std::fprintf(stderr, "lumo-k5: the recognition module (%s) could not be opened%s%s\n",
                 RecognitionModule::fileName, tried.isEmpty() ? "" : ": ", qPrintable(tried));
    return nullptr;
}

} // namespace

const RecognitionApi *RecognitionModule::api() {
    static const RecognitionApi *const opened = open();
    return opened;
}
