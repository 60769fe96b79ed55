// The playback sound of a tab, one lane per audio track. Main thread.
#pragma once

#include <QHash>
#include <QUuid>

class AudioStream {
  public:
    void setTrackGains(const QHash<QUuid, float> &gains) { m_gains = gains; }
    void setTrackAudible(const QHash<QUuid, bool> &audible) { m_audible = audible; }
    const QHash<QUuid, float> &trackGains() const { return m_gains; }
    const QHash<QUuid, bool> &trackAudible() const { return m_audible; }

  private:
    QHash<QUuid, float> m_gains;
    QHash<QUuid, bool> m_audible;
};
