/*
 * Builds timed-text movies with writeTimedText and reads them back in two ways. AvAsset::open
 * lists their text streams with codec tag and index, apart from the picture and sound streams.
 * AvPacketReader, opened on one stream index, returns that stream's packets from next() until it
 * gives nothing, and status() then tells completed, failed or cancelled. Judged by the expected
 * times, each sample is given as stream, start and duration in milliseconds, then its bytes.
 */
#include "platform/av/AvPacketReader.h"
#include "MediaFixtures.h"
#include "TimedTextWriter.h"
#include "platform/av/AvAsset.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// An empty path on failure lets each caller stop with one ASSERT_FALSE(path.isEmpty()).
QString textFile(const QString &name, int streams, const QList<TimedTextSample> &samples) {
    const QString path = QDir(mediaFixtureDir().path()).filePath(name);
    return writeTimedText(path, streams, samples) ? path : QString();
}

} // namespace

TEST(AvPacketReaderTest, TextStreamsCarryTheirContainerTags) {
    const QList<TimedTextSample> samples{{0, 0, 500, timedText("hello")},
                                         {1, 100, 400, timedText("second")}};
    struct Row {
        QString name;
        QString tag;
    };
    // The same two-stream samples go into both containers. Only the tag differs: tx3g for MP4,
    // text for MOV.
    for (const Row &row : {Row{u"tags.mp4"_s, u"tx3g"_s}, Row{u"tags.mov"_s, u"text"_s}}) {
        const QString path = textFile(row.name, 2, samples);
        ASSERT_FALSE(path.isEmpty()) << row.name.toStdString();
        const AvAsset::Opened opened = AvAsset::open(path);
        ASSERT_TRUE(opened.asset) << opened.error.toStdString();
        ASSERT_EQ(opened.asset->textStreams().size(), 2);
        EXPECT_EQ(opened.asset->textStreams()[0].codecTag, row.tag);
        EXPECT_EQ(opened.asset->textStreams()[1].index, 1);
        // Text streams stay out of the pictures and sound the player walks.
        EXPECT_TRUE(opened.asset->streams().isEmpty());
    }
}

TEST(AvPacketReaderTest, ReadsOneStreamsPacketsAsStored) {
    // The text followed by 12 more bytes must come back byte for byte, showing that packets are
    // returned as stored and not reparsed.
    const QByteArray styled = timedText("hi") + QByteArray("\0\0\0\x0cstyl\0\0\0\0", 12);
    const QString path = textFile(u"packets.mp4"_s, 2,
                                  {{0, 0, 500, timedText("hello")},
                                   {1, 250, 100, timedText("other")},
                                   {0, 1000, 1500, styled}});
    ASSERT_FALSE(path.isEmpty());
    AvPacketReader reader;
    ASSERT_TRUE(reader.open(path, 0));
    QList<AvPacketReader::Packet> packets;
    while (auto p = reader.next())
        packets.append(*p);
    EXPECT_EQ(reader.status(), AvPacketReader::Status::completed);
    // Only the first and last packets are checked, so the count is a lower bound.
    ASSERT_GE(packets.size(), 2);
    EXPECT_EQ(packets[0].data, timedText("hello"));
    EXPECT_DOUBLE_EQ(packets[0].time, 0.0);
    EXPECT_DOUBLE_EQ(packets[0].duration, 0.5);
    EXPECT_EQ(packets.back().data, styled);
    EXPECT_DOUBLE_EQ(packets.back().time, 1.0);
    EXPECT_DOUBLE_EQ(packets.back().duration, 1.5);
    // The sample written to stream 1 must not show up when reading stream 0.
    for (const auto &p : packets)
        EXPECT_NE(p.data, timedText("other"));

    AvPacketReader limited;
    // A copy limit of 4 bytes is smaller than the 7-byte first packet. Its size is still reported
    // but its data is left empty.
    ASSERT_TRUE(limited.open(path, 0, 4));
    const auto first = limited.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 7);
    EXPECT_TRUE(first->data.isEmpty()) << "above the copy limit";
}

TEST(AvPacketReaderTest, CancelledAndBadStreams) {
    const QString path = textFile(u"cancel.mp4"_s, 1, {{0, 0, 500, timedText("a")}});
    ASSERT_FALSE(path.isEmpty());
    AvPacketReader missing;
    // The file has only stream 0, so index 5 fails at open and status() is failed, not cancelled.
    EXPECT_FALSE(missing.open(path, 5));
    EXPECT_EQ(missing.status(), AvPacketReader::Status::failed);
    AvPacketReader reader;
    ASSERT_TRUE(reader.open(path, 0));
    // Cancelling after a good open makes the first next() return nothing and sets status() to
    // cancelled.
    reader.cancelReading();
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.status(), AvPacketReader::Status::cancelled);
}
