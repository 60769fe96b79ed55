// The local side of sending a reference video to the member service as a resumable upload:
// the size and type rules, one hashing pass that yields the 8 MiB chunk hashes and the whole
// file's digest together, the checks of the service's resume point, chunk receipts and
// finished asset, and the re-reading of a chunk that must still match its hash before it
// leaves. Holds one chunk in memory at a time. Any thread; the file work blocks.
#pragma once

#include "k5/K5Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

namespace K5AnalysisUpload {

inline constexpr qint64 chunkSize = 8388608;
inline constexpr qint64 maxBytes = 1073741824;

inline const QString sizeMessage = QStringLiteral("TRIVO 接受最大 1 GiB 的视频。");
inline const QString typeMessage = QStringLiteral("TRIVO 接受 MP4、MOV、M4V 和 WebM。");
inline const QString changedWhileReadingMessage =
    QStringLiteral("分析源文件在读取期间发生了变化。");
inline const QString offsetMessage = QStringLiteral("素材断点偏移无效。");
inline const QString changedMessage = QStringLiteral("素材已经变化，请重新选择。");
inline const QString receiptMessage = QStringLiteral("素材分片回执不匹配。");
inline const QString receiptShapeMessage = QStringLiteral("素材分片回执格式无效。");
inline const QString assetMessage = QStringLiteral("受管视频校验失败。");
inline const QString recordIDMessage = QStringLiteral("网关返回的记录编号无效。");
inline const QString cancelledMessage = QStringLiteral("已取消");

// The content type for the file's extension, compared in lower case; none when refused.
std::optional<QString> contentType(const QString &path);

// Text matching prefix + 1 to 100 of A-Z a-z 0-9 _ -, and nothing else.
K5Result<QString> checkedID(const QJsonValue &value, const QString &prefix);

struct Prepared {
    QString path;
    QString extension; // lower case
    QString contentType;
    qint64 size = 0;
    QStringList hashes; // SHA-256 of each 8 MiB chunk, lower-case hex, in order
    QString digest;     // SHA-256 of the whole file
};

// Size (1 byte to 1 GiB), then type, then one read pass over a regular file. Stops between
// chunks once `cancel` is set.
K5Result<Prepared> prepare(const QString &path, const std::atomic<bool> *cancel = nullptr);

// The body that opens the upload session.
QJsonObject openBody(const Prepared &prepared);

// The offset the service wants bytes from: an integer within 0...size that is a multiple of
// 8 MiB or the size itself.
K5Result<qint64> resumeOffset(const QJsonObject &reply, qint64 size);

// The chunk at `offset` read again from the file, refused when its length or hash no longer
// matches the hashing pass. `fd` is a descriptor open for reading.
K5Result<QByteArray> readChunk(int fd, qint64 offset, const Prepared &prepared);

// The service path a chunk is sent to.
QString chunkPath(const QString &session, qint64 offset);

// The receipt of a chunk must name the session and the offset after the chunk.
K5Result<K5Done> checkReceipt(const QJsonObject &receipt, const QString &session,
                              qint64 expectedOffset);

// The finished upload must be a live video with the file's digest; answers its asset id.
K5Result<QString> checkAsset(const QJsonObject &asset, const QString &digest);

} // namespace K5AnalysisUpload
