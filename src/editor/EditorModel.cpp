/*
 * Builds the model of one editor tab. It creates its companions on the given host and main loop,
 * or the headless host and shared loop when none is given, and reads the stored switches. From the
 * launch arguments it decides whether a session restore is due. Engine, media and look-file
 * callbacks reach the model through a wrapper that drops them once the model is gone. The first
 * posted task does a first rebuild, then either opens the document named after "--open" and hands
 * the model to the registered launch chain, or waits for the host to finish launching before
 * restoring. Teardown marks the model dead, cancels its timers and waits for queued document
 * writes.
 */
#include "editor/EditorModel.h"

#include "export/ExportQueue.h"
#include "media/MediaStore.h"
#include "media/Transcripts.h"
#include "platform/UserDefaults.h"
#include "platform/av/PlaybackGate.h"
#include "playback/AudioScrubber.h"
#include "playback/MeterState.h"
#include "playback/PlaybackEngine.h"
#include "playback/SourcePreviewState.h"
#include "render/CompositionBuilder.h"
#include "render/LookFiles.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
// Overrides only the arguments, which are empty when no application object exists.
class HeadlessHost final : public EditorHost {
  public:
    QStringList arguments() const override {
        return QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
    }
};
} // namespace

EditorHost &EditorHost::headless() {
    // One host, made on first use, shared by every model created without one.
    static HeadlessHost host;
    return host;
}

EditorModel::EditorModel(QString slot, bool isBackground, EditorHost *host, MainLoop *loop,
                         QObject *parent)
    : QObject(parent), m_slot(std::move(slot)), m_host(host ? host : &EditorHost::headless()),
      m_mainLoop(loop ? loop : &MainLoop::shared()), m_view(std::make_unique<TimelineViewState>()),
      m_clock(std::make_unique<Clock>()), m_media(std::make_unique<MediaStore>(*m_mainLoop)),
      m_meters(std::make_unique<MeterState>(m_mainLoop)),
      m_sourcePreview(std::make_unique<SourcePreviewState>()),
      m_engine(std::make_unique<PlaybackEngine>(*m_mainLoop)),
      m_exports(std::make_unique<ExportQueue>(*m_mainLoop)),
      m_scrubber(std::make_unique<AudioScrubber>(AudioDevice::system(), *m_mainLoop)),
      m_autosaveQueue(std::make_unique<SerialQueue>("lumo.autosave")) {
    // Builds made before the filler video is loaded go without it; start loading it now.
    BaseVideo::startLoading();
    // Skimming and thumbnails are on unless a stored Boolean says otherwise.
    m_skimming = storedFlag(QStringLiteral("skimming"));
    m_thumbnails = storedFlag(QStringLiteral("thumbnails"));
    m_audioScrub = UserDefaults::boolValue(QStringLiteral("audioScrub"));
    m_sticky = UserDefaults::boolValue(QStringLiteral("stickyEdges"));
    m_loop = UserDefaults::boolValue(QStringLiteral("loopPlayback"));
    m_recentProjects = m_host->recentDocuments();
    m_isBackground = isBackground;
    const QStringList args = m_host->arguments();
    const bool selftest = args.contains(QStringLiteral("--selftest"));
    // "--open" as the last argument counts as absent.
    const qsizetype openAt = args.indexOf(QStringLiteral("--open"));
    // The format check runs beside the window on media of its own: no tab of the user's.
    m_needsRestore = !selftest && !args.contains(QStringLiteral("--format-check")) &&
                     (openAt < 0 || openAt + 1 >= args.size());

    std::weak_ptr<bool> alive = m_alive;
    // Checks both that the flag still exists and that it is true. The destructor sets it false
    // first, so callbacks arriving during teardown do nothing.
    auto whileAlive = [alive, this](void (EditorModel::*action)()) {
        return [alive, this, action] {
            if (const auto a = alive.lock(); a && *a)
                (this->*action)();
        };
    };
    m_engine->onEnded = whileAlive(&EditorModel::playbackEnded);
    // A Qt connection delivers only later changes, never the current states.
    m_transcriptWatch = connect(&Transcripts::shared(), &Transcripts::statesChanged, this,
                                &EditorModel::transcriptsChanged);
    m_media->onStillLoaded = whileAlive(&EditorModel::scheduleRebuild);
    m_media->onReverseReady = whileAlive(&EditorModel::scheduleRebuild);
    m_media->onEnhanceReady = whileAlive(&EditorModel::scheduleRebuild);
    // A look file read in the background: the picture built without it takes it in.
    connect(&LookFiles::shared(), &LookFiles::read, this,
            whileAlive(&EditorModel::scheduleRebuild));
    // Posted rather than called, so launch work starts only after construction has returned.
    m_mainLoop->post(whileAlive(&EditorModel::runLaunchScenarios));
    // Only foreground models with audio scrubbing on start the scrubber.
    if (m_audioScrub && !m_isBackground)
        m_scrubber->start();
    // Self-test models get no autosave; others tick once a second.
    if (!selftest)
        m_autosaveTimer = m_mainLoop->every(1.0, whileAlive(&EditorModel::autosaveTick));
    m_sourcePreview->engine = m_engine.get();
}

bool EditorModel::storedFlag(const QString &key) { return UserDefaults::boolOr(key, true); }

namespace {
// A single chain for the whole process, shared by all models.
EditorModel::LaunchChain &launchChainHook() {
    static EditorModel::LaunchChain chain;
    return chain;
}
} // namespace

void EditorModel::setLaunchChain(LaunchChain chain) { launchChainHook() = std::move(chain); }

void EditorModel::runLaunchScenarios() {
    scheduleRebuild();
    const QStringList args = host().arguments();
    // The self-test's scratch models neither restore nor walk the chain, "--open" or not.
    if (args.contains(QStringLiteral("--selftest")))
        return;
    const qsizetype openAt = args.indexOf(QStringLiteral("--open"));
    if (openAt >= 0 && openAt + 1 < args.size()) {
        // The path is made absolute against the current directory. The chain runs right after the
        // open call returns.
        open(QFileInfo(args[openAt + 1]).absoluteFilePath(), false);
        if (launchChainHook())
            launchChainHook()(*this);
        return;
    }
    waitForLaunch(0);
}

void EditorModel::waitForLaunch(int waited) {
    // Polls every 0.02 s while the host is launching, for at most 100 polls (about 2 s). After
    // that it goes on even if launching has not finished.
    if (host().isLaunching() && waited < 100) {
        std::weak_ptr<bool> alive = m_alive;
        mainLoop().after(0.02, [alive, this, waited] {
            if (const auto a = alive.lock(); a && *a)
                waitForLaunch(waited + 1);
        });
        return;
    }
    // Background models never restore, and the flag is cleared before the call so the restore runs
    // once.
    if (!m_isBackground && m_needsRestore) {
        m_needsRestore = false;
        restoreSession();
    }
}

EditorModel::~EditorModel() {
    *m_alive = false;
    m_mainLoop->cancel(m_liveTimer);
    m_mainLoop->cancel(m_autosaveTimer);
    m_mainLoop->cancel(m_settleWork);
    m_mainLoop->cancel(m_rebuildWork);
    QObject::disconnect(m_transcriptWatch);
    if (m_gateActive)
        PlaybackGate::end();
    // Pending document writes finish before the companions go.
    m_autosaveQueue.reset();
}
