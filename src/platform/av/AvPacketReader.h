// The packets of one stream of a media file as stored, undecoded: for streams no decoder here
// reads the way we need (timed text). Times count from the start of the file (the container's
// start, as AvAsset::startTime()). Not thread-safe: one thread reads; any thread may cancel.
#pragma once

#include "platform/av/ReadCancel.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class AvPacketReader {
  public:
    enum class Status { idle, reading, completed, failed, cancelled };

    struct Packet {
        double time = 0;     // presentation time, seconds; NaN when the file gives none
        double duration = 0; // seconds; NaN when the file gives none
        qint64 size = 0;     // bytes the packet holds
        QByteArray data;     // the bytes, left empty when `size` is above the copy limit
    };

    AvPacketReader();
    ~AvPacketReader();
    AvPacketReader(const AvPacketReader &) = delete;
    AvPacketReader &operator=(const AvPacketReader &) = delete;

    // Opens a local file's stream `streamIndex` (its index in the file); false with
    // errorString() on failure. Packets above `copyLimit` bytes are handed out without data.
    bool open(const QString &path, int streamIndex, qint64 copyLimit = 1'000'000);

    // The next packet of the stream in file order, or none once the file ends (completed), on
    // a read error (failed) or after cancelReading() (cancelled).
    std::optional<Packet> next();

    Status status() const;
    void cancelReading();
    ReadCancelPtr canceller() const;
    QString errorString() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
