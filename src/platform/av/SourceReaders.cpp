#include "platform/av/SourceReaders.h"

#include "platform/SerialQueue.h"
#include "platform/av/PlaybackPacing.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace {

// Matches the reader's own slack for a frame that starts at the asked time.
constexpr double slack = 1e-6;
// Decoding forward further than this costs more than reopening at a key frame.
constexpr double longestStep = 1.0;

bool readsOn(const AvVideoReader &reader) {
    return reader.status() != AvVideoReader::Status::failed &&
           reader.status() != AvVideoReader::Status::cancelled;
}

} // namespace

struct SourceReaders::Prefetch {
    Key key;
    double start = 0;
    std::unique_ptr<AvVideoReader> reader; // handed to the helper thread
    ReadCancelPtr cancel;                  // the reader's
    // Until the picture waits for it, the opening gives way to a picture short of frames.
    std::shared_ptr<std::atomic<bool>> early = std::make_shared<std::atomic<bool>>(true);
    int patienceMs = 0; // how long it may hold back before it starts
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::optional<TrackReader> result;
};

SourceReaders::SourceReaders(std::shared_ptr<const std::atomic<bool>> givesWay)
    : m_givesWay(std::move(givesWay)) {}

SourceReaders::~SourceReaders() {
    for (const auto &[id, prefetch] : m_prefetched)
        prefetch->cancel->cancel();
    m_queue.reset();
}

QHash<qint32, QImage> SourceReaders::frames(const Composition &composition,
                                            const QList<qint32> &trackIDs, const MediaTime &t,
                                            bool hdr, quint64 sourceStamp, const Opened &opened) {
    QHash<qint32, QImage> found;
    for (qint32 id : trackIDs) {
        const CompositionTrack *track = composition.track(id);
        const TrackSegment *segment = track ? track->segment(t) : nullptr;
        if (!segment || segment->isEmpty())
            continue;
        const Key key{segment->sourcePath, segment->source, hdr, sourceStamp};
        QImage image = frame(id, segment->sourceTime(t).seconds(), key, opened);
        if (!image.isNull())
            found.insert(id, std::move(image));
    }
    prefetchNext(composition, t, hdr, sourceStamp);
    return found;
}

QImage SourceReaders::frame(qint32 id, double s, const Key &key, const Opened &opened) {
    TrackReader &r = m_tracks[id];
    const bool sameSource = r.key == key;
    if (sameSource && r.openFailed)
        return {};
    const bool usable = sameSource && r.reader && s >= r.lastAsked - slack &&
                        s <= r.lastAsked + longestStep && readsOn(*r.reader);
    if (!usable) {
        // Told before the first frame is decoded, which from a distant key frame takes long.
        if (std::optional<TrackReader> ready = takePrefetched(id, key, s, opened)) {
            ++m_prefetchesUsed;
            r = std::move(*ready);
        } else {
            auto reader = std::make_unique<AvVideoReader>();
            reader->setGivesWay(m_givesWay);
            opened(id, reader->canceller());
            r = openReader(std::move(reader), key, s);
        }
        if (r.openFailed || !r.reader)
            return {};
    }
    r.lastAsked = s;
    // Frames skipped on the way (the picture dropping frames to keep time) are not converted.
    if (r.current) {
        if (std::optional<VideoFrame> shown = r.reader->advanceTo(s + slack))
            r.current = std::move(shown);
    }
    return r.current ? r.current->image : QImage();
}

SourceReaders::TrackReader SourceReaders::openReader(std::unique_ptr<AvVideoReader> reader,
                                                     const Key &key, double s) {
    TrackReader r;
    r.key = key;
    r.lastAsked = s;
    AvVideoReader::Settings settings;
    settings.output = key.hdr ? AvVideoReader::Output::hlg2020 : AvVideoReader::Output::rgba8;
    if (!reader->open(key.path, settings)) {
        r.openFailed = true;
        return r;
    }
    reader->setTimeRange(s);
    r.reader = std::move(reader);
    r.current = r.reader->next();
    return r;
}

std::optional<SourceReaders::TrackReader>
SourceReaders::takePrefetched(qint32 id, const Key &key, double s, const Opened &opened) {
    const auto it = m_prefetched.find(id);
    if (it == m_prefetched.end())
        return std::nullopt;
    const std::shared_ptr<Prefetch> prefetch = it->second;
    if (!(prefetch->key == key) || s < prefetch->start - slack || s > prefetch->start + longestStep)
        return std::nullopt;
    m_prefetched.erase(it);
    opened(id, prefetch->cancel);
    prefetch->early->store(false);
    std::unique_lock lock(prefetch->lock);
    prefetch->done.wait(lock, [&] { return prefetch->finished; });
    if (!prefetch->result || !prefetch->result->reader || !readsOn(*prefetch->result->reader))
        return std::nullopt;
    prefetch->result->reader->setGivesWay(m_givesWay);
    return std::move(prefetch->result);
}

void SourceReaders::prefetchNext(const Composition &composition, const MediaTime &t, bool hdr,
                                 quint64 stamp) {
    for (const CompositionTrack *track : composition.tracks(MediaType::video)) {
        // The first segment with a source starting after `t` and within the lead.
        const TrackSegment *next = nullptr;
        auto it = std::upper_bound(track->segments.cbegin(), track->segments.cend(), t,
                                   [](const MediaTime &time, const TrackSegment &segment) {
                                       return time < segment.target.start;
                                   });
        for (; it != track->segments.cend(); ++it) {
            if ((it->target.start - t).seconds() > prefetchLead)
                break;
            if (!it->isEmpty()) {
                next = &*it;
                break;
            }
        }
        if (!next)
            continue;
        const Key key{next->sourcePath, next->source, hdr, stamp};
        const double start = next->sourceTime(next->target.start).seconds();
        if (const auto reading = m_tracks.find(track->trackID);
            reading != m_tracks.end() && reading->second.key == key)
            continue; // the reader in use goes on into it
        if (const auto it = m_prefetched.find(track->trackID); it != m_prefetched.end()) {
            if (it->second->key == key && std::abs(it->second->start - start) < slack)
                continue;
            it->second->cancel->cancel();
            m_prefetched.erase(it);
        }
        auto prefetch = std::make_shared<Prefetch>();
        prefetch->key = key;
        prefetch->start = start;
        prefetch->reader = std::make_unique<AvVideoReader>();
        prefetch->reader->setGivesWay(prefetch->early);
        prefetch->cancel = prefetch->reader->canceller();
        // Opening is a burst of work on several threads; at the start of playing it would
        // come just as the first frames are drawn. It waits its turn while the cut is far.
        prefetch->patienceMs =
            std::max(0, int(((next->target.start - t).seconds() - prefetchLead / 2) * 1000));
        m_prefetched[track->trackID] = prefetch;
        ++m_prefetches;
        if (!m_queue)
            m_queue = std::make_unique<SerialQueue>("lumo.prefetch");
        m_queue->async([prefetch] {
            std::optional<TrackReader> result;
            PlaybackPacing::giveWay(prefetch->patienceMs, prefetch->early.get());
            if (!prefetch->cancel->isCancelled())
                result = openReader(std::move(prefetch->reader), prefetch->key, prefetch->start);
            std::lock_guard lock(prefetch->lock);
            prefetch->result = std::move(result);
            prefetch->finished = true;
            prefetch->done.notify_all();
        });
    }
}
