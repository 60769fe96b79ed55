/*
 * Checks that the tab holds a saved, foreground native document whose recorded project ID passes
 * EditorModel::verifyDocumentProjectID, waits for its reversed audio and then its enhancements,
 * and gathers the package source from the tab. awaitSounds runs the two waits in order and resumes
 * through a HandoffWake signal when a callback finishes later; a callback that fires at once only
 * sets done, so the coroutine goes on without waiting. receivedTakeCount adds this document's
 * ready jobs to the takes already archived.
 */
#include "ui/k5/K5HandoffPreparation.h"

#include "editor/EditorModel.h"
#include "media/AudioEnhancer.h"
#include "media/MediaStore.h"
#include "media/ReverseAudio.h"
#include "media/Transcripts.h"
#include "platform/CanonicalPath.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

using namespace Qt::Literals::StringLiterals;

namespace K5HandoffPreparation {

namespace {

// Wakes a coroutine from a callback.
class HandoffWake : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    void wake() { emit woken(); }
  signals:
    void woken();
};

// Step 0 waits for reversed audio and step 1 for enhancements; the loop ends early if the model is
// destroyed between steps.
QCoro::Task<> awaitSounds(EditorModel &model, const Project &project) {
    QPointer<EditorModel> alive(&model);
    for (int step = 0; step < 2 && alive; ++step) {
        auto waiter = std::make_unique<HandoffWake>();
        // The callback reaches the waiter only through this QPointer, so a call after the waiter
        // is gone emits nothing.
        QPointer<HandoffWake> handle(waiter.get());
        bool done = false;
        const auto finished = [handle, &done] {
            done = true;
            if (handle)
                handle->wake();
        };
        if (step == 0)
            model.media().awaitReversedAudio(project, finished);
        else
            model.media().awaitEnhancements(project, finished);
        // A callback that already ran inside the await call emitted woken before anyone listened,
        // so waiting on it then would never resume.
        if (!done)
            co_await qCoro(waiter.get(), &HandoffWake::woken);
    }
}

} // namespace

QCoro::Task<K5Result<K5Handoff::Source>> prepare(EditorModel &model, QList<K5Job> jobs,
                                                 bool includeAll, bool includeFonts) {
    K5Handoff::PrepareInput input;
    input.documentPath = model.fileURL();
    input.needsRestore = model.needsRestore();
    input.isBackground = model.isBackground();
    input.project = model.project();
    // Unsaved, restoring or background tabs are refused before any sound work starts.
    if (!input.documentPath || input.needsRestore || input.isBackground)
        co_return K5Problem{u"请先打开并保存要移交的原生工程。"_s};
    if (input.project.k5ProjectID) {
        K5Problem problem;
        if (!EditorModel::verifyDocumentProjectID(*input.documentPath, *input.project.k5ProjectID,
                                                  &problem))
            co_return problem;
    }

    QPointer<EditorModel> alive(&model);
    co_await awaitSounds(model, input.project);
    // The tab may close during the sound wait; the handoff then stops with a message instead of
    // reading a destroyed model.
    if (!alive)
        co_return K5Problem{u"准备声音期间工程发生变化，请核对后重新移交。"_s};

    // Each asset maps to three paths derived from its playback file: the reversed audio and the
    // voice and rest stems.
    for (const MediaAsset &asset : input.project.assets) {
        const QString file = asset.playbackURL().toLocalFile();
        const AudioEnhancer::Stems stems = AudioEnhancer::stems(file);
        input.sounds.insert(asset.id, {Reverser::audioURL(file), stems.voice, stems.rest});
    }
    MediaStore *store = &model.media();
    // A transcript is looked up first in the tab's media store, then in the shared transcripts by
    // playback URL.
    input.transcriptOf = [store](const MediaAsset &asset) -> std::optional<QJsonObject> {
        if (auto known = store->transcript(asset.id))
            return known;
        return Transcripts::shared().transcript(asset.playbackURL());
    };
    // gather gets both the snapshot taken before the wait and the project and file URL as they are
    // after it.
    co_return K5Handoff::gather(input, model.project(), model.fileURL(), jobs, includeAll,
                                includeFonts);
}

qsizetype receivedTakeCount(const EditorModel &model, const QList<K5Job> &jobs) {
    const Project &project = model.project();
    // Example: an archive holding 2 takes plus 3 ready jobs for this document counts 5; a tab with
    // no file URL counts just the 2 archived takes.
    qsizetype count = project.k5Archive ? project.k5Archive->takes.size() : 0;
    if (!model.fileURL())
        return count;
    for (const K5Job &job :
         K5Handoff::projectJobs(project, CanonicalPath::of(*model.fileURL()), jobs))
        if (job.phase == u"ready"_s)
            ++count;
    return count;
}

} // namespace K5HandoffPreparation

#include "K5HandoffPreparation.moc"
