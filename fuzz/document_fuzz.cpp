// A project document from disk: refused with a reason, or read into a project that writes
// back and reads again equal, in both layouts.
#include "FuzzTarget.h"

#include "model/SavedDocument.h"

LUMO_FUZZ_TARGET(document) {
    QString error;
    const auto document = SavedDocument::decode(Fuzz::bytes(data, size), &error);
    if (!document) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    for (const auto layout : {SavedDocument::Layout::compact, SavedDocument::Layout::pretty}) {
        QString writeError;
        const auto written = document->encode(layout, &writeError);
        // A number the writer can't put back is refused with a reason, never written.
        if (!written) {
            FUZZ_CHECK(!writeError.isEmpty());
            return 0;
        }
        QString again;
        const auto reread = SavedDocument::decode(*written, &again);
        FUZZ_CHECK(reread.has_value());
        FUZZ_CHECK(reread->version == document->version);
        FUZZ_CHECK(reread->project == document->project);
    }
    return 0;
}
