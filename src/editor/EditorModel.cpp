#include "editor/EditorModel.h"

#include "export/ExportQueue.h"
#include "media/MediaStore.h"
#include "playback/AudioScrubber.h"
#include "playback/MeterState.h"
#include "playback/PlaybackEngine.h"
#include "playback/SourcePreviewState.h"

#include <QCoreApplication>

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

QString CaptionBlock::id() const {
    const qint64 ms = words.isEmpty() ? 0 : qint64(words.first().source * 1000.0);
    return json::uuidString(clipID) + u'@' + QString::number(ms);
}

EditorModel::EditorModel(QString slot, bool isBackground, EditorHost *host, MainLoop *loop,
                         QObject *parent)
    : QObject(parent), m_slot(std::move(slot)), m_host(host ? host : &EditorHost::headless()),
      m_mainLoop(loop ? loop : &MainLoop::shared()), m_view(std::make_unique<TimelineViewState>()),
      m_clock(std::make_unique<Clock>()), m_media(std::make_unique<MediaStore>()),
      m_meters(std::make_unique<MeterState>()),
      m_sourcePreview(std::make_unique<SourcePreviewState>()),
      m_engine(std::make_unique<PlaybackEngine>()), m_exports(std::make_unique<ExportQueue>()),
      m_scrubber(std::make_unique<AudioScrubber>()),
      m_autosaveQueue(std::make_unique<SerialQueue>("framewick.autosave")) {
    m_isBackground = isBackground;
    // The distant past: the first autosave check never waits on it.
    m_lastEdit = QDateTime::fromSecsSinceEpoch(-62135596800LL, Qt::UTC);
    m_sourcePreview->engine = m_engine.get();
}

EditorModel::~EditorModel() {
    *m_alive = false;
    m_mainLoop->cancel(m_liveTimer);
    m_mainLoop->cancel(m_autosaveTimer);
    m_mainLoop->cancel(m_settleWork);
    // Pending document writes finish before the companions go.
    m_autosaveQueue.reset();
}
