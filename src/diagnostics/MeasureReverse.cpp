/*
 * For each file, times two reverse paths of one shared media store. The first is the
 * reversed-audio job, run from scratch after any existing reversed audio file is deleted. The
 * second is the reversed-frame source, asked for pictures from the end of the file backwards at
 * two sizes. The audio pass runs only for assets with sound. The frame pass runs only when the
 * runtime has a video track and yields a frame server.
 */
#include "diagnostics/MeasureReverse.h"

#include "diagnostics/MeasureWaits.h"
#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "media/MediaStore.h"
#include "media/ReverseAudio.h"
#include "media/ReverseFrames.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

// Example: a 30 fps 10 s file gives rate 30 and 30·6 = 180 frames, with the last request at 10 −
// 179/30 ≈ 4.03 s. A 12 fps 2 s file gives rate 24 and 48 frames.
ReverseRequests reverseRequests(double fps, double duration) {
    ReverseRequests r;
    r.rate = std::max(fps, 24.0);
    r.frames = int(r.rate * std::min(duration, 6.0));
    return r;
}

QCoro::Task<> reverseBench(QStringList paths) {
    MediaStore store;
    for (const QString &path : paths) {
        const QString name = QFileInfo(path).fileName();
        const std::optional<MediaAsset> asset = co_await readMediaAsset(store, path);
        if (!asset) {
            writeLineToStandardError(u"RBENCH can't open "_s + name);
            continue;
        }
        if (asset->hasAudio || asset->kind == MediaKind::audio) {
            // Deleting the existing output first makes the job do the full work, so the timing
            // reflects a fresh reversal. The converted playable path is used when the asset has
            // one.
            QFile::remove(Reverser::audioURL(asset->playablePath.value_or(asset->path)));
            QElapsedTimer reversed;
            reversed.start();
            co_await waitForMediaTask(store.reverseAudioJob(asset->id));
            // ready reflects whether the runtime holds reversed audio after the job, so a job that
            // ends without it shows ready=no.
            const MediaRuntimePtr runtime = store.runtimes.value(asset->id);
            const bool ready = runtime && runtime->reversedAudio;
            writeLineToStandardError(
                ReportText::format("RBENCH %s %.1fs long: sound reversed in %.2fs (ready=%s)",
                                   name.toUtf8().constData(), asset->duration,
                                   double(reversed.nsecsElapsed()) / 1e9, ready ? "yes" : "no"));
        }
        const MediaRuntimePtr runtime = store.runtimes.value(asset->id);
        const std::shared_ptr<ReverseFrames> frames =
            runtime && runtime->videoTrack ? runtime->reverseFrames() : nullptr;
        if (!frames)
            continue;
        const ReverseRequests requests = reverseRequests(asset->fps, asset->duration);
        for (const int size : {1920, 3840}) {
            QElapsedTimer timer;
            timer.start();
            int got = 0;
            // Requests run one after another on this thread. got counts only the answers that came
            // back non-empty, but the rate divides all requests by the elapsed time.
            for (int j = 0; j < requests.frames; ++j)
                if (frames->frame(size, requests.time(asset->duration, j)))
                    ++got;
            const double elapsed = double(timer.nsecsElapsed()) / 1e9;
            writeLineToStandardError(ReportText::format(
                "RBENCH %s backwards at %d px: %d/%d frames, %.0f fps (needs %.0f)",
                name.toUtf8().constData(), size, got, requests.frames,
                elapsed > 0 ? requests.frames / elapsed : 0.0, asset->fps));
        }
    }
}

} // namespace SelfTest
