/*
 * Gathers local evidence for one shot on a pool thread and posts each result back to the main
 * thread. The worker first verifies the reference file's identity. It then reads audio levels and
 * subtitle tracks in parallel while it decodes the keyframe, runs text recognition on that frame,
 * and posts the final results. Each post is dropped unless the session still exists, its
 * generation is unchanged and its token is not cancelled; cancel bumps the generation so posts
 * already queued from an older load fall away. loading() stays true until either a sound level or
 * a failure is stored.
 */
#include "K5LocalShotEvidence.h"

#include "k5/rea/K5REAHandbook.h"
#include "k5/reference/K5ReferenceIdentity.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <future>

K5LocalShotEvidence::K5LocalShotEvidence(K5ReferenceScan scan, K5REAShot row, QObject *parent)
    : QObject(parent), m_scan(std::move(scan)), m_row(std::move(row)) {}

// Cancelling here stops the worker's remaining reads. Any post still queued finds the QPointer
// null.
K5LocalShotEvidence::~K5LocalShotEvidence() { cancel(); }

void K5LocalShotEvidence::cancel() {
    if (m_cancel)
        m_cancel->cancel();
    m_cancel.reset();
    // The generation rises even when no load is running, so anything already queued fails the
    // generation test.
    ++m_generation;
}

void K5LocalShotEvidence::setRow(const K5REAShot &row) {
    const bool other = row.id != m_row.id;
    m_row = row;
    // With the same id, only the row data is replaced and the evidence already read is kept.
    if (other)
        load();
}

void K5LocalShotEvidence::load() {
    cancel();
    const quint64 generation = m_generation;
    const auto token = std::make_shared<K5ReferenceCancel>();
    m_cancel = token;
    // Clearing sound and failure makes loading() true again.
    m_sound.reset();
    m_failure.reset();
    emit changed();

    QPointer<K5LocalShotEvidence> self(this);
    // Hands `apply` to the main thread; it runs only while this load is still the current one.
    const auto post = [self, generation, token](std::function<void(K5LocalShotEvidence &)> apply) {
        // Posting to the application object runs the lambda on the main thread. The guard inside
        // is evaluated there, at run time, not when the post is made.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, token, apply = std::move(apply)] {
                if (!self || self->m_generation != generation || token->isCancelled())
                    return;
                apply(*self);
                emit self->changed();
            },
            Qt::QueuedConnection);
    };
    // The worker takes copies of the scan and the row, so a later setRow does not affect this
    // load.
    QThreadPool::globalInstance()->start([scan = m_scan, row = m_row, token, post] {
        const K5ReferenceOutcome<K5Done> verified = K5ReferenceIdentity::verify(scan.source);
        if (token->isCancelled())
            return;
        if (!verified.ok()) {
            const QString message = verified.message();
            post([message](K5LocalShotEvidence &e) { e.m_failure = message; });
            return;
        }
        const QString path = scan.source.path;
        // The sound and the subtitles are read while the keyframe is decoded and read; they
        // stop with the load, or alone when the keyframe fails.
        const auto measures = std::make_shared<K5ReferenceCancel>();
        // The subscription forwards a cancel of the load to measures. The keyframe path can still
        // cancel measures alone, without cancelling the load.
        K5ReferenceCancel::Subscription following =
            K5ReferenceCancel::onCancel(token, [measures] { measures->cancel(); });
        auto levels = std::async(std::launch::async, [path, row, measures] {
            return K5ReferenceEvidence::levels(path, {row}, measures);
        });
        auto tracks = std::async(std::launch::async, [path, measures] {
            return K5ReferenceEvidence::textTracks(path, measures);
        });
        const auto keyframe = K5ReferenceEvidence::keyframe(path, row, scan.fps, token);
        if (!keyframe.ok()) {
            // A cancellation is not reported as a failure; only a real decode error is posted.
            if (!keyframe.isCancelled() && !token->isCancelled()) {
                const QString message = keyframe.message();
                post([message](K5LocalShotEvidence &e) { e.m_failure = message; });
            }
            measures->cancel();
            // Waiting on both readers means neither outlives this worker's return.
            levels.wait();
            tracks.wait();
            return;
        }
        const QImage image = keyframe.value().image;
        const double time = keyframe.value().time;
        // The image is posted before text recognition, so it can appear while recognition runs.
        // Sound is still unset, so loading stays true.
        post([image, time](K5LocalShotEvidence &e) {
            e.m_image = image;
            e.m_time = time;
        });
        const K5OCRResult text = K5ReferenceEvidence::recognizeText(image, token);
        const auto levelList = levels.get();
        const auto trackList = tracks.get();
        if (token->isCancelled())
            return;
        // A failed or empty level list becomes a placeholder level carrying a status string. Sound
        // is always set on this path, so loading ends.
        const K5PCMLevel sound = levelList.ok() && !levelList.value().isEmpty()
                                     ? levelList.value().first()
                                     : K5PCMLevel(QStringLiteral("decode_unavailable"));
        QString cueState = QStringLiteral("unavailable");
        QList<K5TextCue> cues;
        if (trackList.ok()) {
            cueState = trackList.value().status;
            // Only cues that overlap the shot are kept. With a shot from 10 to 12, a cue from 9 to
            // 10.5 is kept, and a cue from 8 to 10 is dropped because its end equals the shot's
            // start.
            for (const K5TextCue &cue : trackList.value().cues)
                if (cue.start < row.end && cue.end > row.start)
                    cues << cue;
        }
        post([text, sound, cueState, cues](K5LocalShotEvidence &e) {
            e.m_text = text;
            e.m_sound = sound;
            e.m_cueState = cueState;
            e.m_cues = cues;
        });
    });
}

QString K5LocalShotEvidence::decodedTimeLine() const {
    return QStringLiteral("实际解码关键帧 ") + K5REABook::fixed(m_time, 3) + QStringLiteral(" 秒");
}

QString K5LocalShotEvidence::keyframeLabel() const {
    return QStringLiteral("原片关键帧，") + K5REABook::fixed(m_time, 3) + QStringLiteral(" 秒");
}

std::optional<QString> K5LocalShotEvidence::textLine() const {
    // This is nullopt until recognition has answered. A status other than measured gives the
    // unavailable line.
    if (!m_text)
        return std::nullopt;
    if (m_text->status != QStringLiteral("measured"))
        return QStringLiteral("关键帧 OCR 不可用");
    QStringList parts;
    for (const K5OCRLine &line : m_text->lines)
        parts << line.text;
    const QString joined = parts.join(QStringLiteral(" / "));
    return joined.isEmpty() ? QStringLiteral("此关键帧未识别出文字")
                            : QStringLiteral("本帧 OCR（待核）：") + joined;
}

QStringList K5LocalShotEvidence::cueLines() const {
    // An empty state means the subtitles have not been answered yet, so there are no lines. With
    // no overlapping cue, the wording depends on the state.
    if (m_cueState.isEmpty())
        return {};
    if (m_cues.isEmpty()) {
        if (m_cueState == QStringLiteral("no_text_tracks"))
            return {QStringLiteral("原片无容器字幕轨。")};
        if (m_cueState == QStringLiteral("measured"))
            return {QStringLiteral("此时段没有源字幕。")};
        return {QStringLiteral("此时段未取得支持格式的原生字幕。")};
    }
    QStringList lines;
    for (const K5TextCue &cue : m_cues)
        lines << QStringLiteral("源字幕 ") + K5REABook::fixed(cue.start, 3) + QStringLiteral("–") +
                     K5REABook::fixed(cue.end, 3) + QStringLiteral(" 秒：") + cue.text;
    return lines;
}
