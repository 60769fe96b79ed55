/*
 * Reads the packets of one stream of a local media file in order, giving each packet's time,
 * duration, size and, up to a size limit, a copy of its bytes. open() replaces all state but keeps
 * the cancel object, so a canceller handed out earlier still reaches later reads. next() then
 * returns packets until the file ends, a read fails or reading is cancelled, and status() and
 * errorString() tell which.
 */
#include "AvPacketReader.h"

#include "AvInput.h"

#include <cmath>
#include <limits>

struct AvPacketReader::Impl {
    QString path;
    ReadCancelPtr cancel = std::make_shared<ReadCancel>();
    AvFormatPtr format;
    std::unique_ptr<AVPacket, AvPacketFreer> packet{newAvPacket()};
    int stream = -1;
    // Packets larger than this many bytes come without their data.
    qint64 copyLimit = 0;
    // The file's start time in seconds, taken away from every packet time.
    double origin = 0;
    Status status = Status::idle;
    QString error;

    bool fail(Status why) {
        status = why;
        error = avReadError(path);
        return false;
    }
};

AvPacketReader::AvPacketReader() : d(std::make_unique<Impl>()) {}

AvPacketReader::~AvPacketReader() = default;

bool AvPacketReader::open(const QString &path, int streamIndex, qint64 copyLimit) {
    const ReadCancelPtr cancel = d->cancel;
    // A fresh Impl clears the previous file's state; only the cancel object carries over.
    d = std::make_unique<Impl>();
    d->cancel = cancel;
    d->path = path;
    d->copyLimit = copyLimit;
    d->format = openLocalInput(path, d->cancel);
    if (!d->format || !d->packet)
        return d->fail(d->cancel->isCancelled() ? Status::cancelled : Status::failed);
    if (streamIndex < 0 || unsigned(streamIndex) >= d->format->nb_streams)
        return d->fail(Status::failed);
    d->stream = streamIndex;
    // Discarding the other streams saves the demuxer work; next() still skips any of their packets
    // that arrive.
    for (unsigned i = 0; i < d->format->nb_streams; ++i) {
        if (int(i) != streamIndex)
            d->format->streams[i]->discard = AVDISCARD_ALL;
    }
    if (d->format->start_time != AV_NOPTS_VALUE)
        d->origin = d->format->start_time / double(AV_TIME_BASE);
    d->status = Status::reading;
    return true;
}

std::optional<AvPacketReader::Packet> AvPacketReader::next() {
    if (d->status != Status::reading)
        return std::nullopt;
    for (;;) {
        if (d->cancel->isCancelled()) {
            d->fail(Status::cancelled);
            return std::nullopt;
        }
        const int result = av_read_frame(d->format.get(), d->packet.get());
        if (result == AVERROR_EOF) {
            // End of file with an I/O error on the input counts as a failure, not completion.
            if (d->format->pb && d->format->pb->error < 0)
                d->fail(Status::failed);
            else
                d->status = Status::completed;
            return std::nullopt;
        }
        if (result < 0) {
            d->fail(d->cancel->isCancelled() ? Status::cancelled : Status::failed);
            return std::nullopt;
        }
        if (d->packet->stream_index != d->stream) {
            av_packet_unref(d->packet.get());
            continue;
        }
        const double timeBase = av_q2d(d->format->streams[d->stream]->time_base);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        Packet p;
        // Packets without a pts or a known duration report NaN.
        p.time = d->packet->pts != AV_NOPTS_VALUE ? d->packet->pts * timeBase - d->origin : nan;
        p.duration = d->packet->duration >= 0 ? d->packet->duration * timeBase : nan;
        p.size = d->packet->size;
        // A copyLimit of 0 copies no packet that has bytes.
        if (p.size <= d->copyLimit && d->packet->data)
            p.data = QByteArray(reinterpret_cast<const char *>(d->packet->data), d->packet->size);
        // Each packet is released before it is returned, so the next read starts clean.
        av_packet_unref(d->packet.get());
        return p;
    }
}

AvPacketReader::Status AvPacketReader::status() const { return d->status; }

void AvPacketReader::cancelReading() { d->cancel->cancel(); }

ReadCancelPtr AvPacketReader::canceller() const { return d->cancel; }

QString AvPacketReader::errorString() const { return d->error; }
