// The decoded frames of a composition's video tracks for one player's render thread: one
// reader per track reading forward; a reader reopens for another segment, a step back, a long
// step forward or a new source stamp. The next segment of each track is opened and its first
// frame decoded on a helper thread shortly before the cut, so crossing it does not stall.
//
// Render thread only (the helper thread is private).
#pragma once

#include "platform/av/AvVideoReader.h"
#include "platform/av/Composition.h"
#include "platform/av/ReadCancel.h"

#include <QHash>
#include <QImage>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class SerialQueue;

class SourceReaders {
  public:
    using Opened = std::function<void(qint32 trackID, ReadCancelPtr cancel)>;

    // How long before a cut the next segment's reader is opened.
    static constexpr double prefetchLead = 1.0;

    // While `*givesWay` holds, readers open and decode in small steps, giving way to a playing
    // picture short of frames. Readers opened ahead of a cut give way until needed.
    explicit SourceReaders(std::shared_ptr<const std::atomic<bool>> givesWay = nullptr);
    ~SourceReaders(); // cancels and waits for a reader being opened
    SourceReaders(const SourceReaders &) = delete;
    SourceReaders &operator=(const SourceReaders &) = delete;

    // The frame of each of `trackIDs` shown at `t`; tracks with nothing there are left out.
    // `opened` is told of every reader put to use, so its reads can be cancelled.
    QHash<qint32, QImage> frames(const Composition &composition, const QList<qint32> &trackIDs,
                                 const MediaTime &t, bool hdr, quint64 sourceStamp,
                                 const Opened &opened);

    // Readers opened ahead of a cut, and how many of them were put to use (tests).
    int prefetchCount() const { return m_prefetches; }
    int prefetchesUsed() const { return m_prefetchesUsed; }

  private:
    struct Key {
        QString path;
        MediaRange source;
        bool hdr = false;
        quint64 stamp = 0;
        friend bool operator==(const Key &, const Key &) = default;
    };
    struct TrackReader {
        Key key;
        bool openFailed = false;
        double lastAsked = 0;
        std::unique_ptr<AvVideoReader> reader;
        std::optional<VideoFrame> current;
    };
    struct Prefetch;

    QImage frame(qint32 id, double s, const Key &key, const Opened &opened);
    static TrackReader openReader(std::unique_ptr<AvVideoReader> reader, const Key &key, double s);
    // The reader opened ahead for `key` at about `s`, waiting for it to finish (`opened` is
    // told first); none when there is none that fits.
    std::optional<TrackReader> takePrefetched(qint32 id, const Key &key, double s,
                                              const Opened &opened);
    void prefetchNext(const Composition &composition, const MediaTime &t, bool hdr, quint64 stamp);

    const std::shared_ptr<const std::atomic<bool>> m_givesWay;
    std::map<qint32, TrackReader> m_tracks;
    std::map<qint32, std::shared_ptr<Prefetch>> m_prefetched;
    std::unique_ptr<SerialQueue> m_queue;
    int m_prefetches = 0;
    int m_prefetchesUsed = 0;
};
