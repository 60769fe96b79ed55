// Text dropped on the timeline from the library or from any other application: only the
// library's own words and upper-case ids of the project's assets become clips to place.
#include "FuzzTarget.h"

#include "ui/timeline/TimelineCanvas.h"

namespace {

const Project &projectWithAssets() {
    static const Project project = [] {
        Project p;
        for (const char *id :
             {"2F1B7E0C-2B6A-4C33-9C41-5E1A0D7E9A01", "9A3C1D22-0B6E-4F7A-8D15-7C2E4B6A1F02"}) {
            MediaAsset asset;
            asset.id = QUuid(QString::fromLatin1(id));
            asset.name = QStringLiteral("clip");
            asset.duration = 4;
            p.assets.append(asset);
        }
        return p;
    }();
    return project;
}

} // namespace

LUMO_FUZZ_TARGET(drag_text) {
    const Project &project = projectWithAssets();
    const QString text = QString::fromUtf8(Fuzz::bytes(data, size));
    const QList<DragPayload> payloads = TimelineCanvas::parsePayloadText(text, project);
    for (const DragPayload &payload : payloads) {
        if (payload.kind == DragPayload::Kind::asset)
            FUZZ_CHECK(project.findAsset(payload.assetID) != nullptr);
        else
            FUZZ_CHECK(payloads.size() == 1);
    }
    return 0;
}
