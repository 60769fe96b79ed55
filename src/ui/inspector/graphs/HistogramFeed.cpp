/*
 * Fetches the picture for a histogram frame and hands it to the shared histogram cache. load
 * resets the try count and makes the first attempt at once; each failed attempt rearms the
 * single-shot 100 ms timer until maxTries is reached.
 */
#include "ui/inspector/graphs/HistogramFeed.h"

#include "media/MediaStore.h"
#include "model/Clip.h"

HistogramFeed::HistogramFeed(MediaStore &media, QObject *parent) : QObject(parent), m_media(media) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &HistogramFeed::attempt);
}

void HistogramFeed::load(const Clip &clip, const HistogramFrame &frame) {
    // The same key is skipped while a retry is pending or once any try has been made, so after
    // maxTries failures that key is not asked for again until another key is loaded in between.
    if (frame.key == m_key && (m_timer.isActive() || m_tries > 0))
        return;
    m_timer.stop();
    m_key = frame.key;
    m_asset = clip.assetID;
    m_image = clip.kind == ClipKind::image;
    m_sourceTime = frame.sourceTime;
    m_tries = 0;
    attempt();
}

void HistogramFeed::attempt() {
    Histograms &cache = Histograms::shared();
    // A key already stored or being counted ends the retry chain here without counting as a try.
    if (cache.find(m_key) || cache.isCounting(m_key))
        return;
    std::optional<QImage> picture;
    if (m_asset)
        picture = m_image ? m_media.still(m_asset) : m_media.thumbnail(*m_asset, m_sourceTime);
    ++m_tries;
    if (picture && !picture->isNull()) {
        cache.count(m_key, *picture);
        return;
    }
    if (m_tries < maxTries)
        m_timer.start();
}
