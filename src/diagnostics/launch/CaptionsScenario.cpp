/*
 * Runs the captions check. It places the first asset on the first video and audio tracks, asks the
 * model to caption the clips and waits for caption blocks. It may save a picture of one caption,
 * then edits the blocks through the set_captions tool so the report also shows a tool edit.
 * Everything is gathered into one "CAPTIONS" report on standard error. captionsToolCall turns the
 * tool's callback into an awaitable result through a shared promise.
 */
#include "diagnostics/launch/CaptionsScenario.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/launch/LaunchSteps.h"
#include "editor/EditorModel.h"
#include "mcp/MCPTools.h"
#include "render/CaptionRenderer.h"

#include <QColor>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QPainter>
#include <QPromise>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Launch {

namespace {

constexpr int captionsWidth = 1920;
constexpr int captionsHeight = 1080;
constexpr double captionsWaitLimit = 120; // seconds

// True when the tool answered, false when it refused.
QCoro::Task<bool> captionsToolCall(QPointer<EditorModel> model, QJsonObject arguments) {
    // The promise is shared with the callback so it stays alive until the tool answers, however
    // long after this coroutine has suspended on its future.
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    MCPTools::ToolCall call;
    call.name = u"set_captions"_s;
    call.arguments = arguments;
    call.model = model;
    MCPTools::call(call, [promise](MCPTools::ToolAnswer answer) {
        promise->addResult(!answer.error.has_value());
        promise->finish();
    });
    co_return co_await future;
}

} // namespace

QString captionBlockLines(const QList<CaptionBlock> &blocks) {
    QString lines;
    for (const CaptionBlock &block : blocks) {
        char times[64];
        // Times print with two decimals, e.g. a block from 1.2 to 2.45 gives "  1.20-2.45  "
        // before its text.
        std::snprintf(times, sizeof times, "  %.2f-%.2f  ", block.start, block.end);
        lines += QString::fromLatin1(times) + block.text() + u'\n';
    }
    return lines;
}

QJsonObject captionsEditArguments(const QList<CaptionBlock> &blocks) {
    // Fewer than three blocks give an empty object; runCaptionsScenario calls this only when three
    // or more exist.
    if (blocks.size() < 3)
        return {};
    return QJsonObject{
        {u"edit"_s,
         QJsonArray{QJsonObject{{u"at"_s, (blocks[1].start + blocks[1].end) * 0.5},
                                {u"text"_s, u"We made lumo-k5"_s}},
                    QJsonObject{{u"at"_s, blocks[2].start + 0.01}, {u"text"_s, QString()}}}}};
}

QImage captionsPicture(const QList<CaptionBlock> &blocks, const CaptionStyle &style) {
    if (blocks.isEmpty())
        return {};
    const CaptionBlock &block = blocks.size() >= 2 ? blocks[1] : blocks[0];
    // Worked example: if the second word runs from 2.0 to 2.6, the picture is taken at 2.3; a
    // block with fewer than two words uses its own midpoint.
    const double time = block.words.size() >= 2 ? (block.words[1].start + block.words[1].end) * 0.5
                                                : (block.start + block.end) * 0.5;
    QImage picture(captionsWidth, captionsHeight, QImage::Format_RGBA8888_Premultiplied);
    picture.fill(QColor::fromRgbF(0.45f, 0.5f, 0.55f));
    for (const CaptionLayer &layer : CaptionRenderer::layers({block}, style)) {
        // Layers cover a half-open span, so one starting exactly at `time` is drawn and one ending
        // there is not.
        if (!(layer.start <= time && layer.end > time))
            continue;
        const Image caption = CaptionRenderer::image(layer, captionsWidth, captionsHeight);
        if (!caption.isNull()) {
            QPainter painter(&picture);
            painter.drawImage(0, 0,
                              caption.toQImage(QRect(0, 0, captionsWidth, captionsHeight),
                                               QImage::Format_RGBA8888_Premultiplied));
        }
        // Only the first layer covering the time is used; the loop stops there even when that
        // layer gives a null image, which leaves the plain background.
        break;
    }
    return picture;
}

QCoro::Task<> runCaptionsScenario(QPointer<EditorModel> model, QList<MediaAsset> assets,
                                  QStringList arguments, qsizetype switchIndex) {
    if (!model || assets.isEmpty())
        co_return;
    const MediaAsset asset = assets.first();
    qsizetype captionedClips = 0;
    {
        const Project &project = model->project();
        if (project.videoTracks.isEmpty() || project.audioTracks.isEmpty())
            co_return;
        model->addClips(model->clips(DragPayload::asset(asset.id), project.videoTracks[0].id,
                                     project.audioTracks[0].id, 0));
        const qsizetype speech =
            model->project().unlockedClipIDs(model->project().speechClipIDs()).size();
        // The speech-clip count is reported only when captionClips accepted the request; otherwise
        // the report says clips=0.
        if (model->captionClips(IDSet{}))
            captionedClips = speech;
    }

    QElapsedTimer clock;
    clock.start();
    const auto elapsed = [&clock] { return double(clock.nsecsElapsed()) / 1e9; };
    // Polls every 250 ms for up to 120 seconds; the model is checked after each pause because it
    // can be destroyed meanwhile.
    while (model->captionBlocks().isEmpty() && elapsed() < captionsWaitLimit) {
        auto pause = QCoro::sleepFor(250ms);
        co_await pause;
        if (!model)
            co_return;
    }
    const QList<CaptionBlock> blocks = model->captionBlocks();
    QString report = u"CAPTIONS clips=%1 blocks=%2 after %3s\n"_s.arg(captionedClips)
                         .arg(blocks.size())
                         .arg(qint64(elapsed()));
    report += captionBlockLines(blocks);

    // The picture path is the second argument after the switch; QStringList::value gives an empty
    // string when it is missing, and then no picture is saved.
    const QString picturePath = arguments.value(switchIndex + 2);
    if (const auto &track = model->project().captions; track && !picturePath.isEmpty()) {
        const QImage picture = captionsPicture(blocks, track->style);
        if (!picture.isNull())
            picture.save(picturePath, "PNG");
    }

    if (blocks.size() >= 3) {
        auto editing = captionsToolCall(model, captionsEditArguments(blocks));
        const bool edited = co_await editing;
        if (!model)
            co_return;
        report += u"CAPTIONS edit via set_captions: "_s + (edited ? u"ok"_s : u"failed"_s) + u'\n';
        // After the edit, at most the first four blocks are listed, enough to show the changed
        // second block and what now follows it.
        report += captionBlockLines(model->captionBlocks().mid(0, 4));
    }
    // Every part added to the report ends in a line feed, so dropping the last one leaves no
    // trailing empty line.
    report.chop(1);
    writeLineToStandardError(report);
}

} // namespace Launch
