// The filmstrips of a media store: a row of small frames per video asset, shown while
// skimming in the library. Main thread.
#pragma once

#include "media/MediaRuntime.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QUuid>

#include <optional>

class ScrubStrips {
  public:
    // Asks for the asset's filmstrip; urgent requests go to the front of the queue.
    void request(const QUuid &id, const MediaRuntimePtr &runtime, bool urgent, double duration);
    // The frame nearest to a position from 0 to 1 of a finished strip.
    std::optional<QImage> frame(const QUuid &id, double fraction) const;
    void forget(const QUuid &id);

    const QList<QUuid> &queue() const { return m_queue; }
    // Test seam and the maker's landing point.
    void setStrip(const QUuid &id, QList<QImage> frames) { m_strips.insert(id, std::move(frames)); }

  private:
    QHash<QUuid, QList<QImage>> m_strips;
    QList<QUuid> m_queue;
};
