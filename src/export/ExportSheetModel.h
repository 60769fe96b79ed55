// What the export sheet and the progress pill show, as pure functions of the settings, the
// project and the queue: menu labels and choices, the summary's facts and size estimate, the
// cleaned file name and destination, the starting folder, the crop frame over the preview and
// the pill's texts. Any thread; nothing here touches a widget or a file except where named.
#pragma once

#include "export/ExportQueue.h"
#include "export/ExportSettings.h"
#include "model/Project.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

namespace ExportSheetModel {

// "%.1fs" below 10 s, whole seconds and "s" below 60 s, else m:ss or h:mm:ss.
QString durationLabel(double seconds);
// "30 fps" within 0.001 of a whole rate, else "%.2f fps".
QString fpsLabel(double fps);

struct ResolutionOption {
    QString label;
    std::optional<qint64> height;
    friend bool operator==(const ResolutionOption &, const ResolutionOption &) = default;
};
// Source, 4K, 1440p, 1080p and 720p, each labelled with its output size.
QList<ResolutionOption> resolutionOptions(const ExportSettings &settings, const Project &project);
// The entry whose height is the settings' height, else Source's.
QString resolutionLabel(const ExportSettings &settings, const Project &project);

struct LoudnessChoice {
    QString label;
    std::optional<double> target;
};
const QList<LoudnessChoice> &loudnessChoices();
// "As mixed", or the target cut to a whole number with " LUFS" and a U+2212 minus.
QString loudnessLabel(std::optional<double> target);
// The Audio menu's label: "No audio" for a movie without sound, else the loudness.
QString audioLabel(const ExportSettings &settings);

QString formatLabel(ExportSettings::Format format);
QString formatSymbol(ExportSettings::Format format);
QString codecLabel(const ExportSettings &settings, const Project &project);
QString qualityLabel(ExportSettings::Quality quality);
// "In to out · <length>" or "Whole timeline"; none without an in/out range.
std::optional<QString> rangeLabel(const ExportSettings &settings, const Project &project);
QString rangeItemLabel(const Project &project);

// Bits per second the file will average; none for FCPXML.
std::optional<double> estimatedBitRate(const ExportSettings &settings, const Project &project);
// "~%.1f GB" from 1000 MB, else "~%.0f MB" of at least 1.
QString sizeEstimateLabel(double megabytes);
std::optional<QString> sizeEstimate(const ExportSettings &settings, const Project &project);

struct DetailItem {
    QString symbol; // empty: none
    QString text;
    friend bool operator==(const DetailItem &, const DetailItem &) = default;
};
// The line of facts under the preview.
QList<DetailItem> detailItems(const ExportSettings &settings, const Project &project);

// The badge shows for a movie whose output's longer side passes the project's by more than one
// pixel, when the upscaler is on.
bool showsUpscaleBadge(const ExportSettings &settings, const Project &project, bool upscalerOn);
QString upscaleBadgeText(const Project &project);

struct FcpxmlCard {
    QString duration;
    QString videoLine;
    QString audioLine;
    QString effectsLine;
    friend bool operator==(const FcpxmlCard &, const FcpxmlCard &) = default;
};
FcpxmlCard fcpxmlCard(const Project &exportProject);
extern const QString fcpxmlCardNote;
extern const QString fcpxmlFormNote;

// The name as the start action keeps it: trimmed, "/" made "-", a trailing extension of the
// format taken off so it is never written twice, and the document's name (else "Untitled")
// when no stem is left.
QString cleanName(const QString &name, const QString &documentName, ExportSettings::Format format);
QString destinationPath(const QString &folder, const QString &cleanedName,
                        ExportSettings::Format format);
// "Replace “Cut.mp4”?" and "A file with this name already exists in Movies."
QString replaceMessage(const QString &destination);
QString replaceInformative(const QString &folder);
// Why the timeline cannot go out in this format, or none.
std::optional<QString> timelineCheck(const ExportSettings &settings, const Project &project);

// Where a sheet starts: the remembered folder while it exists, the document's folder, the
// Desktop when it exists, else home. Reads the file system.
QString startingFolder(const std::optional<QString> &exportDir,
                       const std::optional<QString> &documentPath, const QString &desktop,
                       const QString &home);
// The path with the home folder written "~".
QString abbreviatedPath(const QString &path, const QString &home);

// The crop frame over a box of `box` showing a picture of aspect `aspect`.
struct CropFrame {
    QRectF video;
    QRectF crop;
};
CropFrame cropFrame(QSizeF box, double aspect, QSizeF cropSize, QPointF reframe);
// The reframe point after dragging the crop by `translation` from `start`, held so the frame
// stays inside the picture.
QPointF draggedReframe(QSizeF box, double aspect, QSizeF cropSize, QPointF start,
                       QPointF translation);

// The preview's render size: at most 960 on the longer side, never enlarged, even, at least 2.
QSize previewSize(const Project &project);
// Where the preview starts: the editor's playhead held a frame before the end, or 0 when the
// previewed project's length differs from the editor's.
double previewStart(double previewedDuration, double editorDuration, double playhead,
                    double builtDuration, double fps);

// The pill.
enum class PillOutcome { running, failed, done, cancelled };
PillOutcome pillOutcome(const QList<ExportQueue::Item> &items, bool running);
QString pillOutcomeText(PillOutcome outcome);
QString pillOutcomeSymbol(PillOutcome outcome);
// "42%", with "  ·  1:05 left" when the time left is known.
QString pillProgressText(double progress, std::optional<double> timeLeft);
// Width of the progress bar's filled part of a 72-wide bar: at least 4.
double pillBarWidth(double progress);
QString pillWaitingText(int waiting);
// The list row's second line.
QString listDetail(const ExportQueue::Item &item, double progress);
QString listSymbol(ExportQueue::Status status);

} // namespace ExportSheetModel
