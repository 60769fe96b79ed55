/*
 * Drives the set_transform tool through its zoom argument on a fresh editor model holding one 6 s
 * solid clip, reading the clip's transform back after each call. The calls run in order on the
 * same model, and each later step relies on the earlier ones. The zoom out and the zoom off act on
 * the clip the zoom in changed, and get_project is read while the zoom is set. A refused call
 * leaves its flag false; only the last call, with an unknown word, is expected to be refused.
 */
#include "diagnostics/selftest/ZoomToolCheck.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/ProbeTools.h"
#include "editor/EditorModel.h"
#include "mcp/MCPTools.h"

#include <QJsonObject>

#include <cmath>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

const ClipTransform *zoomToolTransform(const EditorModel &model, const QUuid &id) {
    // The transform is looked up afresh after each tool call rather than kept across calls. It is
    // null when the clip or its transform is missing.
    const Clip *clip = model.project().findClip(id);
    return clip && clip->transform ? &*clip->transform : nullptr;
}

} // namespace

namespace SelfTest {

QString ZoomToolVerdict::text() const {
    return u"ZOOM TOOL "_s + (passed() ? u"OK"_s : u"FAIL"_s) + u" in="_s + ReportText::flag(in) +
           u" shown="_s + ReportText::flag(shown) + u" out="_s + ReportText::flag(out) +
           u" off="_s + ReportText::flag(off) + u" refusesBad="_s + ReportText::flag(refusesBad) +
           u' ' + refusal;
}

QCoro::Task<ZoomToolVerdict> probeZoomTool() {
    Project project;
    Clip solid(project.videoTracks.front().id, ClipKind::solid, 0, 6);
    project.clips.append(solid);
    const auto model = std::make_unique<EditorModel>(QString());
    model->load(project, std::nullopt, false);
    const QString id = toolID(solid.id);
    ZoomToolVerdict v;

    auto zoomIn = setTransform(QJsonObject{{u"clip_id"_s, id},
                                           {u"zoom"_s, u"in"_s},
                                           {u"zoom_start"_s, 1.0},
                                           {u"zoom_seconds"_s, 1.5},
                                           {u"focus_x"_s, 0.75}},
                               model.get());
    const std::optional<QString> zoomInRefused = co_await zoomIn;
    if (!zoomInRefused) {
        const ClipTransform *t = zoomToolTransform(*model, solid.id);
        // Zoom start 1 plus 1.5 s gives p2 2.5. Focus 0.75 is expected to land as x −0.5 at scale
        // 2, with no resolved zoom at 0 s and scale 2 by 3 s.
        v.in = t && t->scale == 2 && t->zoom && t->zoom->mode == MoveMode::zoomIn &&
               t->zoom->p1 == 1 && t->zoom->p2 == 2.5 && std::abs(t->x - -0.5) <= 1e-9 &&
               !t->resolved(0) && t->resolved(3) && t->resolved(3)->scale == 2;
    }

    auto description = callToolAnswer(u"get_project"_s, QJsonObject(), model.get());
    const MCPTools::ToolAnswer described = co_await description;
    const std::optional<QString> text = firstToolText(described);
    v.shown = text && text->contains(u"\"zoom\""_s);

    auto zoomOut = setTransform(QJsonObject{{u"clip_id"_s, id},
                                            {u"zoom"_s, u"out"_s},
                                            {u"zoom_seconds"_s, 2.0},
                                            {u"zoom_smooth"_s, false}},
                                model.get());
    const std::optional<QString> zoomOutRefused = co_await zoomOut;
    if (!zoomOutRefused) {
        const ClipTransform *t = zoomToolTransform(*model, solid.id);
        // Ending at the 6 s clip end, a 2 s zoom out is expected to run from p3 4 to p4 6.
        v.out = t && t->zoom && t->zoom->mode == MoveMode::zoomOut && t->zoom->p3 == 4 &&
                t->zoom->p4 == 6 && !t->zoom->smooth;
    }

    auto zoomOff =
        setTransform(QJsonObject{{u"clip_id"_s, id}, {u"zoom"_s, u"off"_s}}, model.get());
    const std::optional<QString> zoomOffRefused = co_await zoomOff;
    if (!zoomOffRefused) {
        const ClipTransform *t = zoomToolTransform(*model, solid.id);
        // Turning the zoom off removes the move but keeps the scale of 2 that the zoom in set.
        v.off = t && !t->zoom && t->scale == 2;
    }

    auto sideways =
        setTransform(QJsonObject{{u"clip_id"_s, id}, {u"zoom"_s, u"sideways"_s}}, model.get());
    const std::optional<QString> refused = co_await sideways;
    v.refusesBad = refused.has_value();
    // This stays empty when the unknown word was accepted.
    v.refusal = refused.value_or(QString());
    co_return v;
}

QCoro::Task<> checkZoomTool(bool &ok) {
    auto probe = probeZoomTool();
    const ZoomToolVerdict verdict = co_await probe;
    writeLineToStandardError(verdict.text());
    ok = ok && verdict.passed();
}

} // namespace SelfTest
