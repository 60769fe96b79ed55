/*
 * Opens the web login module once per run and keeps the outcome in a function-local static, so
 * later calls return the same api or the same problem without searching again. Tests can replace
 * the search paths, which also clears the stored outcome.
 */
#include "ui/k5/weblogin/WebLoginModule.h"

#include "platform/ModuleFile.h"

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

// Test paths, when set, replace the usual search places entirely.
QStringList webLoginCandidates() {
    if (!webLoginOpening().testPaths.isEmpty())
        return webLoginOpening().testPaths;
    return ModuleFile::candidates(WebLoginModule::fileName);
}

const WebLoginApi *openWebLogin(QString &problem) {
    const ModuleFile::Opened opened = ModuleFile::open(
        webLoginCandidates(), "lumo_weblogin_api",
        [](const void *api) {
            const auto *web = static_cast<const WebLoginApi *>(api);
            // A module is accepted only if its version matches and it supplies makeView.
            return web->version == WebLoginApi::currentVersion && web->makeView;
        },
        QStringLiteral("web login module"));
    problem = opened.problem;
    if (opened.api)
        return static_cast<const WebLoginApi *>(opened.api);
    // When the opener gives no reason, the missing file name is reported instead.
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
        // tried is set before opening, so a failed open is not retried later in the run.
        state.tried = true;
        state.api = openWebLogin(state.problem);
    }
    if (problem)
        *problem = state.problem;
    return state.api;
}

// Also clears the stored outcome, so the next api() call searches again.
void WebLoginModule::setCandidatesForTesting(const QStringList &paths) {
    WebLoginOpening &state = webLoginOpening();
    state.testPaths = paths;
    state.tried = false;
    state.api = nullptr;
    state.problem.clear();
}
