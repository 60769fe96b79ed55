#include "ScrubStrips.h"

#include <cmath>

void ScrubStrips::request(const QUuid &id, const MediaRuntimePtr &runtime, bool urgent,
                          double duration) {
    if (m_strips.contains(id) || !runtime || !runtime->videoTrack || !(duration > 0))
        return;
    const qsizetype at = m_queue.indexOf(id);
    if (urgent) {
        if (at >= 0)
            m_queue.removeAt(at);
        m_queue.prepend(id);
    } else if (at < 0) {
        m_queue.append(id);
    }
}

std::optional<QImage> ScrubStrips::frame(const QUuid &id, double fraction) const {
    const auto it = m_strips.constFind(id);
    if (it == m_strips.constEnd() || it->isEmpty() || !std::isfinite(fraction))
        return std::nullopt;
    const double last = double(it->size() - 1);
    const qsizetype i = qsizetype(std::clamp(std::round(fraction * last), 0.0, last));
    return it->at(i);
}

void ScrubStrips::forget(const QUuid &id) {
    m_strips.remove(id);
    m_queue.removeAll(id);
}
