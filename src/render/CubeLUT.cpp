#include "render/CubeLUT.h"

#include "platform/RegularFile.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 maxNumbers = 3LL * CubeLUT::maxSize * CubeLUT::maxSize * CubeLUT::maxSize;

bool isLineBreak(char16_t c) {
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == u'\u0085' ||
           c == u'\u2028' || c == u'\u2029';
}

// Numbers are ASCII; any other character makes the token no number.
bool toAscii(QStringView token, char *buffer, size_t capacity, size_t &length) {
    if (size_t(token.size()) > capacity)
        return false;
    for (qsizetype i = 0; i < token.size(); ++i) {
        const char16_t c = token[i].unicode();
        if (c > 0x7f)
            return false;
        buffer[i] = char(c);
    }
    length = size_t(token.size());
    return true;
}

std::optional<float> readNumber(QStringView token) {
    char buffer[128];
    size_t length = 0;
    if (!toAscii(token, buffer, sizeof buffer, length))
        return std::nullopt;
    const char *first = buffer;
    const char *last = buffer + length;
    if (first != last && *first == '+')
        ++first;
    if (first == last || *first == '+')
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last)
        return std::nullopt;
    // "nan", "inf" and values beyond a float would reach the picture as such.
    const float narrowed = float(value);
    if (!std::isfinite(narrowed))
        return std::nullopt;
    return narrowed;
}

// 0 when the token is not a base-10 integer in range.
qint64 readSize(QStringView token) {
    char buffer[64];
    size_t length = 0;
    if (!toAscii(token, buffer, sizeof buffer, length))
        return 0;
    const char *first = buffer;
    const char *last = buffer + length;
    if (first != last && *first == '+')
        ++first;
    if (first == last || *first == '+' || (*first == '-' && first + 1 == last))
        return 0;
    qint64 value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last)
        return 0;
    return value;
}

std::atomic<int> fileReads{0};

// Only a regular file is read: a FIFO or device named by a look would block or never end.
std::optional<QByteArray> readRegularFile(const QString &path) {
    const int fd = RegularFile::openDescriptor(path);
    if (fd < 0)
        return std::nullopt;
    struct stat info;
    std::optional<QByteArray> result;
    if (::fstat(fd, &info) == 0 && info.st_size <= CubeLUT::maxFileBytes) {
        ++fileReads;
        QByteArray bytes;
        bytes.resize(qsizetype(info.st_size));
        qint64 filled = 0;
        bool failed = false;
        for (;;) {
            if (filled == bytes.size()) {
                // The file may have grown since fstat; read on up to the cap.
                if (bytes.size() >= CubeLUT::maxFileBytes + 1)
                    break;
                bytes.resize(qsizetype(
                    std::min<qint64>(bytes.size() * 2 + 4096, CubeLUT::maxFileBytes + 1)));
            }
            const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                failed = true;
                break;
            }
            if (got == 0)
                break;
            filled += got;
        }
        if (!failed && filled <= CubeLUT::maxFileBytes) {
            bytes.truncate(qsizetype(filled));
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

// What tells one version of a file from the next without reading it. The change time moves
// with its permissions and owner too, so a file made readable is a new version.
struct FileVersion {
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    qint64 changedSeconds = 0;
    qint64 changedNanoseconds = 0;
    quint64 fileNumber = 0;
    friend bool operator==(const FileVersion &, const FileVersion &) = default;
};

std::optional<FileVersion> versionOf(const QString &path) {
    struct stat info;
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty() || ::stat(name.constData(), &info) != 0)
        return std::nullopt;
    return FileVersion{qint64(info.st_size),         qint64(info.st_mtim.tv_sec),
                       qint64(info.st_mtim.tv_nsec), qint64(info.st_ctim.tv_sec),
                       qint64(info.st_ctim.tv_nsec), quint64(info.st_ino)};
}

std::mutex cacheMutex;
QHash<QString, FileVersion> &failedReads() {
    static QHash<QString, FileVersion> failures;
    return failures;
}
QHash<QString, std::shared_ptr<const CubeLUT>> &lutCache() {
    static QHash<QString, std::shared_ptr<const CubeLUT>> cache;
    return cache;
}

// Paths being read now; cached() of one of them waits for that read.
QSet<QString> &readsUnderway() {
    static QSet<QString> paths;
    return paths;
}
std::condition_variable readFinished;

// Under cacheMutex. A failure noted at the file's current version answers only when
// `noteFailures` is set.
std::optional<std::shared_ptr<const CubeLUT>>
knownLocked(const QString &path, const std::optional<FileVersion> &version, bool noteFailures) {
    if (const auto it = lutCache().constFind(path); it != lutCache().cend())
        return *it;
    // Nothing to read where nothing is found.
    if (!version)
        return std::shared_ptr<const CubeLUT>();
    if (!noteFailures)
        return std::nullopt;
    if (const auto failed = failedReads().constFind(path);
        failed != failedReads().cend() && *failed == *version)
        return std::shared_ptr<const CubeLUT>();
    return std::nullopt;
}

} // namespace

std::shared_ptr<const CubeLUT> CubeLUT::fromText(const QString &text) {
    qint64 size = 0;
    std::vector<float> values;
    bool reserved = false;
    QStringView tokens[4];

    const QStringView all(text);
    qsizetype lineStart = 0;
    while (lineStart <= all.size()) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < all.size() && !isLineBreak(all[lineEnd].unicode()))
            ++lineEnd;
        QStringView line = all.sliced(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (const qsizetype hash = line.indexOf(u'#'); hash >= 0)
            line.truncate(hash);

        // The first three tokens, and whether there were more.
        int count = 0;
        qsizetype i = 0;
        while (i < line.size()) {
            while (i < line.size() && line[i].isSpace())
                ++i;
            if (i == line.size())
                break;
            const qsizetype start = i;
            while (i < line.size() && !line[i].isSpace())
                ++i;
            if (count < 4)
                tokens[count] = line.sliced(start, i - start);
            ++count;
            if (count > 4)
                break;
        }
        if (count == 0)
            continue;

        if (tokens[0] == u"LUT_3D_SIZE") {
            if (count >= 2) {
                size = readSize(tokens[1]);
                if (!reserved && size >= minSize && size <= maxSize) {
                    values.reserve(size_t(3 * size * size * size));
                    reserved = true;
                }
            }
            continue;
        }
        if (count != 3)
            continue;
        const auto r = readNumber(tokens[0]);
        const auto g = readNumber(tokens[1]);
        const auto b = readNumber(tokens[2]);
        if (!r || !g || !b)
            continue;
        // No acceptable table holds more; stop before a huge text fills memory.
        if (qint64(values.size()) + 3 > maxNumbers)
            return nullptr;
        values.insert(values.end(), {*r, *g, *b});
    }

    if (size < minSize || size > maxSize || qint64(values.size()) != 3 * size * size * size)
        return nullptr;
    auto lut = std::make_shared<CubeLUT>();
    lut->m_size = int(size);
    values.shrink_to_fit();
    lut->m_values = std::move(values);
    return lut;
}

std::shared_ptr<const CubeLUT> CubeLUT::fromFile(const QString &path) {
    QString text;
    {
        const auto bytes = readRegularFile(path);
        if (!bytes)
            return nullptr;
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8.decode(*bytes);
        if (utf8.hasError())
            text = QString::fromLatin1(*bytes);
    }
    return fromText(text);
}

std::optional<std::shared_ptr<const CubeLUT>> CubeLUT::known(const QString &path) {
    const std::optional<FileVersion> version = versionOf(path);
    std::lock_guard lock(cacheMutex);
    return knownLocked(path, version, true);
}

std::shared_ptr<const CubeLUT> CubeLUT::cached(const QString &path) {
    const std::optional<FileVersion> version = versionOf(path);
    {
        std::unique_lock lock(cacheMutex);
        for (;;) {
            // A failure is not an answer here: the file is read again, so one fixed meanwhile
            // (its permissions, its contents) is taken. Builds ask known() first.
            if (const auto answer = knownLocked(path, version, false))
                return *answer;
            if (!readsUnderway().contains(path))
                break;
            readFinished.wait(lock);
        }
        readsUnderway().insert(path);
    }
    // Read outside the lock: a large file must not hold up lookups of other paths.
    auto lut = fromFile(path);
    std::lock_guard lock(cacheMutex);
    readsUnderway().remove(path);
    readFinished.notify_all();
    if (!lut) {
        if (version)
            failedReads().insert(path, *version);
        return nullptr;
    }
    failedReads().remove(path);
    auto &cache = lutCache();
    // The first table read for a path stays, also when another thread read it meanwhile.
    if (const auto it = cache.constFind(path); it != cache.cend())
        return *it;
    cache.insert(path, lut);
    return lut;
}

std::array<double, 3> CubeLUT::sample(double r, double g, double b) const {
    if (m_size < minSize)
        return {0, 0, 0};
    const int last = m_size - 1;
    int i0[3];
    double f[3];
    const double input[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        const double v = std::isnan(input[c]) ? 0 : std::clamp(input[c], 0.0, 1.0);
        const double p = v * last;
        i0[c] = std::min(int(p), m_size - 2);
        f[c] = p - i0[c];
    }
    const auto at = [&](int dr, int dg, int db, int channel) {
        const size_t index = size_t(i0[0] + dr) +
                             size_t(m_size) * (size_t(i0[1] + dg) + size_t(m_size) * (i0[2] + db));
        return double(m_values[3 * index + channel]);
    };
    std::array<double, 3> out;
    for (int c = 0; c < 3; ++c) {
        double plane[2];
        for (int db = 0; db < 2; ++db) {
            double row[2];
            for (int dg = 0; dg < 2; ++dg) {
                const double v0 = at(0, dg, db, c);
                const double v1 = at(1, dg, db, c);
                row[dg] = v0 + (v1 - v0) * f[0];
            }
            plane[db] = row[0] + (row[1] - row[0]) * f[1];
        }
        out[c] = plane[0] + (plane[1] - plane[0]) * f[2];
    }
    return out;
}

void CubeLUT::clearCache() {
    std::lock_guard lock(cacheMutex);
    lutCache().clear();
    failedReads().clear();
}

int CubeLUT::fileReadsForTesting() { return fileReads.load(); }
