// The filmstrips of a media store: a row of small JPEG frames spread over each video asset,
// shown while skimming in the library without touching the video decoder. Built one at a
// time on a worker thread that yields to playback, and kept on disk, one ".strip" file per
// media file version in the cache folder "Scrub". Main thread only, except build().
#pragma once

#include "media/MediaRuntime.h"
#include "platform/MainLoop.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

class ScrubStrips {
  public:
    struct Strip {
        QList<QByteArray> frames; // one complete JPEG file per frame, in time order
        friend bool operator==(const Strip &, const Strip &) = default;
    };
    using Frames = std::optional<QList<QByteArray>>;
    // Makes the frames of a runtime on the build thread; none when it cannot.
    using Builder = std::function<Frames(const MediaRuntimePtr &runtime, double duration)>;

    static constexpr int framesPerSecond = 4;
    static constexpr int minFrames = 24;
    static constexpr int maxFrames = 120;
    static constexpr int maxSide = 480; // pixels, both ways
    static constexpr int jpegQuality = 78;

    explicit ScrubStrips(MainLoop &loop = MainLoop::shared());
    // Stops a running build at its next frame and waits for its thread.
    ~ScrubStrips();
    ScrubStrips(const ScrubStrips &) = delete;
    ScrubStrips &operator=(const ScrubStrips &) = delete;

    // Asks for the asset's filmstrip; urgent requests go to the front of the queue. The next
    // build starts on the loop's next pass, so requests of one pass are ordered first.
    void request(const QUuid &id, const MediaRuntimePtr &runtime, bool urgent, double duration);
    // Drops the asset's strip, its waiting and repeated requests, and the result of its
    // running build, which stops at its next frame; a later request starts afresh.
    void invalidate(const QUuid &id);
    // The media store's name for invalidate().
    void forget(const QUuid &id) { invalidate(id); }
    // The frame nearest to a position from 0 to 1 of a built strip, decoded once and kept
    // while the same asset is asked for.
    std::optional<QImage> frame(const QUuid &id, double fraction);

    // Frames of a strip of `duration` seconds: 4 a second, from 24 to 120.
    static int frameCount(double duration);
    // Seconds of frame `index` of `count`; the last one stands 0.05 s before the end.
    static double frameTime(int index, int count, double duration);
    // The frame of `count` that stands for a position from 0 to 1; none for a position that
    // is not a number or an empty strip.
    static std::optional<int> frameIndex(int count, double fraction);
    // The strip file of a media file: its cache stem and ".strip" in the folder "Scrub".
    static QString stripFile(const QString &mediaPath);
    // A binary property list: an array of data objects, one per frame.
    static QByteArray encodeStrip(const QList<QByteArray> &frames);
    // Any property list that is a non-empty array of data objects; none for anything else.
    static Frames decodeStrip(const QByteArray &bytes);
    // Blocking, any thread but the main one: the frames from the strip file when it holds
    // any, else decoded from the media (waiting in the playback gate before each frame) and
    // written to the file. None when not every frame could be made, and when the file
    // changed (size, time or file number) while it was read: then nothing is written.
    static Frames build(const MediaRuntimePtr &runtime, double duration);

    QList<QUuid> queue() const;
    std::optional<QUuid> working() const { return m_working; }
    const Strip *strip(const QUuid &id) const;
    std::optional<QUuid> decodedFor() const { return m_decodedFor; }
    qsizetype decodedCount() const { return m_decoded.size(); }

    // Test seams: strips without a build, and builds without media.
    void setStrip(const QUuid &id, QList<QByteArray> frames);
    // Stores the pictures losslessly, so their pixels come back exactly.
    void setStrip(const QUuid &id, const QList<QImage> &pictures);
    void setBuilderForTesting(Builder builder) { m_builder = std::move(builder); }

  private:
    struct Entry {
        QUuid id;
        MediaRuntimePtr runtime;
        double duration = 0;
    };
    struct Control;

    // build() that also stops when the store goes away.
    static Frames build(const MediaRuntimePtr &runtime, double duration, Control *control);
    void scheduleNext();
    void startNext();
    void finish(const QUuid &id, Frames frames);

    MainLoop &m_loop;
    QHash<QUuid, Strip> m_strips;
    QList<Entry> m_queue;
    std::optional<QUuid> m_working;
    QSet<QUuid> m_stale;
    QHash<QUuid, Entry> m_again;
    QHash<int, QImage> m_decoded;
    std::optional<QUuid> m_decodedFor;

    Builder m_builder;
    bool m_nextScheduled = false;
    // Lets posted work tell whether the store still exists.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::shared_ptr<Control> m_control;
    std::thread m_thread;
};
