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
class HeadlessHost final : public EditorHost {
  public:
    QStringList arguments() const override {
        return QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
    }
};
} // namespace

EditorHost &EditorHost::headless() {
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
      m_autosaveQueue(std::make_unique<SerialQueue>("framewick.autosave")) {
    // Builds made before the filler video is loaded go without it; start loading it now.
    BaseVideo::startLoading();
    m_skimming = storedFlag(QStringLiteral("skimming"));
    m_thumbnails = storedFlag(QStringLiteral("thumbnails"));
    m_audioScrub = UserDefaults::boolValue(QStringLiteral("audioScrub"));
    m_sticky = UserDefaults::boolValue(QStringLiteral("stickyEdges"));
    m_loop = UserDefaults::boolValue(QStringLiteral("loopPlayback"));
    m_recentProjects = m_host->recentDocuments();
    m_isBackground = isBackground;
    const QStringList args = m_host->arguments();
    const bool selftest = args.contains(QStringLiteral("--selftest"));
    m_needsRestore = !selftest && !args.contains(QStringLiteral("--open"));

    std::weak_ptr<bool> alive = m_alive;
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
    m_mainLoop->post(whileAlive(&EditorModel::runLaunchScenarios));
    if (m_audioScrub && !m_isBackground)
        m_scrubber->start();
    if (!selftest)
        m_autosaveTimer = m_mainLoop->every(1.0, whileAlive(&EditorModel::autosaveTick));
    m_sourcePreview->engine = m_engine.get();
}

bool EditorModel::storedFlag(const QString &key) { return UserDefaults::boolOr(key, true); }

void EditorModel::runLaunchScenarios() {
    scheduleRebuild();
    const QStringList args = host().arguments();
    const auto valueAfter = [&args](const QString &option) -> std::optional<QString> {
        const qsizetype i = args.indexOf(option);
        if (i < 0 || i + 1 >= args.size())
            return std::nullopt;
        return QFileInfo(args[i + 1]).absoluteFilePath();
    };
    if (const auto path = valueAfter(QStringLiteral("--open")))
        open(*path, false);
    if (const auto path = valueAfter(QStringLiteral("--import-test"))) {
        const double startedAt = mainLoop().mediaTime();
        std::weak_ptr<bool> alive = m_alive;
        importFiles({*path}, args.contains(QStringLiteral("--import-offer")),
                    [this, alive, startedAt, args](const QList<MediaAsset> &assets) {
                        if (const auto a = alive.lock(); a && *a)
                            importTimingCompletion(assets, startedAt, args);
                    });
    }
    if (args.contains(QStringLiteral("--selftest")))
        return;
    waitForLaunch(0);
}

void EditorModel::waitForLaunch(int waited) {
    if (host().isLaunching() && waited < 100) {
        std::weak_ptr<bool> alive = m_alive;
        mainLoop().after(0.02, [alive, this, waited] {
            if (const auto a = alive.lock(); a && *a)
                waitForLaunch(waited + 1);
        });
        return;
    }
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
