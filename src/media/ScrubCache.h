// Scrub proxies of a media store: for each standard-colour video asset, one small still per
// twelfth of a second of source in one file on disk, so scrubbing and skimming show a picture
// without seeking the media. An instance holds the proxies loaded for one tab and builds the
// missing ones one at a time on a worker thread. Instances: main thread only. Static members
// (the files): any thread.
//
// A proxy file ("<cache stem>.scrubjpg" in the cache folder "Scrub"), all integers signed
// 64-bit little-endian: the slot count N, then N slot ends (end[i] is the length of frames 0
// to i, counted from the first byte after the table, strictly increasing), then the frames,
// one JPEG each, in slot order. Slot j stands for source time j / 12 s.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class MainLoop;

class ScrubCache {
  public:
    static constexpr double rate = 12.0; // slots per second of source
    static constexpr double maxSide = 1920.0;
    // Decimal bytes of proxy files the folder keeps after every new proxy.
    static constexpr qint64 sweepLimitBytes = 6'000'000'000;
    static constexpr int jpegQuality = 86;
    static inline const QString suffix = QStringLiteral(".scrubjpg");

    // A read-only mapping of a whole file; unmapped with the last store that shares it.
    class Mapping {
      public:
        Mapping(const uchar *bytes, qint64 size) : m_bytes(bytes), m_size(size) {}
        ~Mapping();
        Mapping(const Mapping &) = delete;
        Mapping &operator=(const Mapping &) = delete;
        QByteArrayView bytes() const { return {m_bytes, m_size}; }

      private:
        const uchar *m_bytes;
        qint64 m_size;
    };

    // One loaded proxy file: at least one range, each non-empty, each starting where the one
    // before ended, the first right after the table, the last inside `data`.
    struct Store {
        struct Range {
            qint64 begin = 0;
            qint64 end = 0; // exclusive
        };
        std::shared_ptr<const Mapping> data;
        std::vector<Range> ranges;

        QByteArrayView frameBytes(qsizetype slot) const;
    };

    struct LastImage {
        QUuid id;
        int index = 0;
        QImage image;
    };

    // How a queued asset's proxy is made (a media file path and its duration in seconds); the
    // default builds with build(). Runs on the worker thread.
    using Builder = std::function<std::optional<Store>(const QString &mediaPath, double duration)>;

    explicit ScrubCache(Builder builder = {});
    // Stops a running build between frames and waits for its thread.
    ~ScrubCache();
    ScrubCache(const ScrubCache &) = delete;
    ScrubCache &operator=(const ScrubCache &) = delete;

    bool has(const QUuid &id) const;
    // The slot for source time `t` (seconds on the asset's own time line), clamped to the
    // proxy's slots; nothing without a loaded proxy or for a NaN time.
    std::optional<int> frameIndex(const QUuid &id, double t) const;
    // The slot's picture, decoded without colour management; the same slot asked again
    // returns the remembered image without decoding.
    std::optional<QImage> image(const QUuid &id, double t);
    // Asks for the asset's proxy of the media file; returns at once.
    void request(const QUuid &id, const QUrl &file, double duration);
    // Forgets everything about the asset's proxy, a repeated request during its build included,
    // and stops that build at its next frame.
    void invalidate(const QUuid &id);
    // The media store's name for invalidate().
    void forget(const QUuid &id) { invalidate(id); }
    const std::optional<LastImage> &lastImage() const { return m_lastImage; }
    std::optional<QUuid> working() const { return m_working; }
    QList<QUuid> queued() const;

    // The folder of the proxy files, made on every call.
    static QString folder();
    // The proxy file of a media file.
    static QString proxyPath(const QString &mediaPath);
    // Loads the media file's proxy, making it first when no valid one is on disk. Waits in the
    // playback gate before reading and between frames; a set `stop` ends it between frames.
    // Nothing is written when the file changed (size, time or file number) while it was read.
    static std::optional<Store> build(const QString &mediaPath, double duration,
                                      const std::atomic<bool> *stop = nullptr);
    // Maps and checks one proxy file and marks it used (its access time) for the sweep.
    static std::optional<Store> load(const QString &proxyFile);
    // One frame as JPEG bytes.
    static std::optional<QByteArray> encode(const QImage &frame);
    // Deletes earlier formats and, oldest access first, proxies beyond the limit.
    static void sweep(qint64 limitBytes = sweepLimitBytes);

  private:
    struct Request {
        QUuid id;
        QString path;
        double duration = 0;
    };

    void startNext();
    void finish(const QUuid &id, std::optional<Store> store);
    void joinWorker();

    Builder m_builder;
    QHash<QUuid, Store> m_frames;
    std::optional<LastImage> m_lastImage;
    QList<Request> m_queue;
    std::optional<QUuid> m_working;
    QSet<QUuid> m_stale;
    QHash<QUuid, Request> m_again;

    std::thread m_worker;
    std::shared_ptr<std::atomic<bool>> m_stop;
    // Results posted by the worker reach this cache only while the token lives.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
