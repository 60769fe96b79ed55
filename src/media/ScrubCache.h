// Scrub proxy pictures of a media store, shown while skimming and scrubbing. Main thread.
#pragma once

#include <QList>
#include <QUrl>
#include <QUuid>

class ScrubCache {
  public:
    // True when the cache can serve every visible layer at that time.
    bool covers(double time) const {
        (void)time;
        return false;
    }
    // Queues the making of the asset's proxy from the file.
    void request(const QUuid &id, const QUrl &file, double duration) {
        (void)duration;
        if (!m_requested.contains(id))
            m_requested.append(id);
        (void)file;
    }
    void forget(const QUuid &id) { m_requested.removeAll(id); }
    const QList<QUuid> &requested() const { return m_requested; }

  private:
    QList<QUuid> m_requested;
};
