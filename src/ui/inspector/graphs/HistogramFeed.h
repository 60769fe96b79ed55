// Brings the picture behind a levels strip into the shared histogram cache: the asset's still
// for an image clip, else the media store's thumbnail at the frame's source time, asked for
// again every 0.1 s until it arrives (40 tries at most). A new frame cancels the wait for the
// old one. Counting runs on the thread pool (Histograms::count). Main thread only.
#pragma once

#include "editor/inspector/graphs/Histograms.h"

#include <QObject>
#include <QTimer>
#include <QUuid>

#include <optional>

class MediaStore;

class HistogramFeed : public QObject {
    Q_OBJECT

  public:
    static constexpr int maxTries = 40;

    HistogramFeed(MediaStore &media, QObject *parent = nullptr);

    // The frame of `clip` the strip shows; nothing to do when it is stored or counting.
    void load(const Clip &clip, const HistogramFrame &frame);
    // Tries made for the current frame; for tests.
    int tries() const { return m_tries; }
    bool isWaiting() const { return m_timer.isActive(); }

  private:
    void attempt();

    MediaStore &m_media;
    QTimer m_timer;
    QString m_key;
    std::optional<QUuid> m_asset;
    bool m_image = false;
    double m_sourceTime = 0;
    int m_tries = 0;
};
