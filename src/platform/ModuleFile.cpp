#include "platform/ModuleFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace ModuleFile {

QStringList candidates(const char *fileName) {
    // The program's folder from the kernel: tests and tools run without an application object.
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    const QDir here(QFileInfo(exe.canonicalFilePath()).absolutePath());
    const QString name = QString::fromLatin1(fileName);
    QStringList paths{
        here.filePath(name),
        QDir::cleanPath(here.filePath(QStringLiteral(LUMO_MODULES_FROM_BINDIR) + u'/' + name))};
    // An installed copy never looks in the build tree.
    const QString build = QStringLiteral(LUMO_MODULES_BUILD_DIR);
    if (here.absolutePath().startsWith(build + u'/'))
        paths << QDir(build).filePath(name);
    return paths;
}

Opened open(const QStringList &paths, const char *entry,
            const std::function<bool(const void *)> &accepts, const QString &what) {
    Opened opened;
    for (const QString &path : paths) {
        // Only a regular file is handed to the loader.
        if (!QFileInfo(path).isFile())
            continue;
        void *handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            opened.problem = QString::fromLocal8Bit(::dlerror());
            continue;
        }
        using Entry = const void *(*)();
        const auto function = reinterpret_cast<Entry>(::dlsym(handle, entry));
        const void *api = function ? function() : nullptr;
        if (api && accepts(api)) {
            opened.api = api; // kept open for the rest of the run
            opened.problem.clear();
            return opened;
        }
        opened.problem = function ? path + QStringLiteral(" is of another build")
                                  : path + QStringLiteral(" is not the ") + what;
        ::dlclose(handle);
    }
    return opened;
}

} // namespace ModuleFile
