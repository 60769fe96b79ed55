#include "ui/k5/weblogin/WebLoginModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <cstdio>

namespace {

struct WebLoginOpening {
    bool tried = false;
    const WebLoginApi *api = nullptr;
    QString problem;
    QStringList testPaths;
};

WebLoginOpening &webLoginOpening() {
    static WebLoginOpening state;
    return state;
}

// The folder of the running program, from the kernel: tests run it from the build tree.
QString webLoginProgramFolder() {
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return QFileInfo(exe.canonicalFilePath()).absolutePath();
}

QStringList webLoginCandidates() {
    if (!webLoginOpening().testPaths.isEmpty())
        return webLoginOpening().testPaths;
    const QString name = QString::fromLatin1(WebLoginModule::fileName);
    const QDir here(webLoginProgramFolder());
    QStringList paths{
        here.filePath(name),
        QDir::cleanPath(here.filePath(QStringLiteral(LUMO_WEBLOGIN_FROM_BINDIR) + u'/' + name))};
#ifdef LUMO_WEBLOGIN_BUILD_DIR
    // Tests and benchmarks run from folders of the build tree; an installed copy never looks
    // there.
    const QString build = QStringLiteral(LUMO_WEBLOGIN_BUILD_DIR);
    if (here.absolutePath().startsWith(build + u'/'))
        paths << QDir(build).filePath(name);
#endif
    return paths;
}

const WebLoginApi *openWebLogin(QString &problem) {
    problem.clear();
    for (const QString &path : webLoginCandidates()) {
        // Only a regular file is handed to the loader.
        if (!QFileInfo(path).isFile())
            continue;
        void *handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            problem = QString::fromLocal8Bit(::dlerror());
            continue;
        }
        using Entry = const WebLoginApi *(*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "lumo_weblogin_api"));
        const WebLoginApi *api = entry ? entry() : nullptr;
        if (api && api->version == WebLoginApi::currentVersion && api->makeView)
            return api; // kept open for the rest of the run
        problem = entry ? path + QStringLiteral(" is of another build")
                        : path + QStringLiteral(" is not the web login module");
        ::dlclose(handle);
    }
    if (problem.isEmpty())
        problem =
            QStringLiteral("%1 was not found").arg(QString::fromLatin1(WebLoginModule::fileName));
    std::fprintf(stderr, "lumo-k5: the web login module could not be opened: %s\n",
                 qPrintable(problem));
    return nullptr;
}

} // namespace

const WebLoginApi *WebLoginModule::api(QString *problem) {
    WebLoginOpening &state = webLoginOpening();
    if (!state.tried) {
        state.tried = true;
        state.api = openWebLogin(state.problem);
    }
    if (problem)
        *problem = state.problem;
    return state.api;
}

void WebLoginModule::setCandidatesForTesting(const QStringList &paths) {
    WebLoginOpening &state = webLoginOpening();
    state.testPaths = paths;
    state.tried = false;
    state.api = nullptr;
    state.problem.clear();
}
