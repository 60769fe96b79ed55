// Where playing frames reach the screen. A display clock (a precise timer at the screen's
// refresh rate, running while the surface is shown) pulls the newest frame from the tab's
// engine and then runs the editor's per-frame tick. New frames are tone-mapped (HLG) and scaled
// to the surface's device pixels on a worker, one at a time with only the newest waiting; the
// main thread paints a ready image. A frame whose aspect is off by 2 % or more shows black.
// Main thread only.
#pragma once

#include "platform/av/VideoComposition.h"

#include <QImage>
#include <QSize>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class EditorModel;
class QTimer;
class SerialQueue;

class PreviewSurface : public QWidget {
    Q_OBJECT
  public:
    explicit PreviewSurface(EditorModel &model, QWidget *parent = nullptr);
    ~PreviewSurface() override;

    // One display refresh (the clock's action; tests call it too).
    void step();
    // Takes a frame from the engine (`time` is the engine's time of it) and puts it on the
    // picture once converted, or shows black when its aspect does not fit.
    void showFrame(const PixelBuffer &frame, double time);
    bool isTicking() const;
    int refreshInterval() const; // milliseconds

    // The picture painted now (device pixels); null while the surface is black.
    const QImage &shownImage() const { return m_shown; }
    // The frame the surface holds, as the engine gave it.
    const std::optional<PixelBuffer> &currentFrame() const { return m_current; }
    // The held frame is HLG (shown tone-mapped to SDR).
    bool isHLG() const { return m_hlg; }
    // The device pixel ratio pictures are made for (2 without a screen).
    double pixelRatio() const;

    // The worker's conversion of one frame for a target of `size` device pixels.
    static QImage prepare(const PixelBuffer &frame, QSize size);
    static bool isHLG(const PixelBuffer &frame);

    // What refreshes cost on the main thread, for the benchmark.
    struct Stats {
        // Step plus the paints that followed it: the main thread's CPU time and wall time.
        std::vector<double> refreshCpuNs;
        std::vector<double> refreshWallNs;
        int framesPulled = 0;  // new frames the engine handed out
        int framesShown = 0;   // converted frames that reached the picture
        int framesSkipped = 0; // frames replaced by a newer one before converting
    };
    void setRecording(bool on);
    Stats takeStats();

  signals:
    // A newly converted frame is on the picture; `time` is the engine's time of that frame.
    void frameShown(double time);
    void hlgChanged();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    struct Job {
        PixelBuffer frame;
        QSize size;
        double time = 0;
        quint64 generation = 0;
    };
    void blank();
    void submit(Job job);
    void converted(const Job &job, const QImage &image);
    QSize targetSize() const;

    EditorModel &m_model;
    QTimer *m_clock;
    std::unique_ptr<SerialQueue> m_worker;
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    std::optional<PixelBuffer> m_current;
    double m_currentTime = 0;
    QImage m_shown;
    bool m_hlg = false;
    quint64 m_generation = 0;
    bool m_busy = false;
    std::optional<Job> m_waiting;

    bool m_recording = false;
    Stats m_stats;
    qint64 m_lastStepNs = -1;
    qint64 m_paintNs = 0;
    qint64 m_lastStepCpuNs = -1;
    qint64 m_paintCpuNs = 0;
};
