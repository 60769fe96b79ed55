/*
 * Opens the recognition module once per process and hands out its table of entry points, or null.
 */
#include "platform/recognition/RecognitionModule.h"

#include "platform/ModuleFile.h"

#include <cstdio>

namespace {

// The table is accepted only if its version matches currentVersion; on failure the problem text is
// printed when there is one.
const RecognitionApi *open() {
    const ModuleFile::Opened opened = ModuleFile::open(
        ModuleFile::candidates(RecognitionModule::fileName), "lumo_recognition_api",
        [](const void *api) {
            return static_cast<const RecognitionApi *>(api)->version ==
                   RecognitionApi::currentVersion;
        },
        QStringLiteral("recognition module"));
    if (!opened.api)
        std::fprintf(stderr, "lumo-k5: the recognition module (%s) could not be opened%s%s\n",
                     RecognitionModule::fileName, opened.problem.isEmpty() ? "" : ": ",
                     qPrintable(opened.problem));
    return static_cast<const RecognitionApi *>(opened.api);
}

} // namespace

const RecognitionApi *RecognitionModule::api() {
    // A function-local static is initialised once even under concurrent first calls, so the module
    // is opened, and any failure printed, only once.
    static const RecognitionApi *const opened = open();
    return opened;
}
