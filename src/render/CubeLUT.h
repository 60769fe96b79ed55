// 3D lookup tables read from .cube files: the table parsed from text, looked up by trilinear
// interpolation, and a process-wide cache of the tables read by path.
#pragma once

#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class CubeLUT {
  public:
    static constexpr int minSize = 2;
    static constexpr int maxSize = 256;
    // Files larger than this are refused unread: a table of 128 points a side takes about 50 MB
    // as text.
    static constexpr qint64 maxFileBytes = 64LL * 1024 * 1024;

    // None when the text is not an acceptable table.
    static std::shared_ptr<const CubeLUT> fromText(const QString &text);
    // Reads a regular file (UTF-8, else Latin-1); none when it cannot be read or parsed.
    // Not cached.
    static std::shared_ptr<const CubeLUT> fromFile(const QString &path);
    // From the process-wide cache, reading the file on a miss; a failure is read again on the
    // next call. Waits for a read of the same path that another thread has started instead of
    // reading again.
    static std::shared_ptr<const CubeLUT> cached(const QString &path);
    // What a build can have without reading: the table, none for a failure noted at the file's
    // current version (its size, times of modification and change, and inode, so a file made
    // readable or rewritten is read again), or nullopt when the file has to be read first.
    static std::optional<std::shared_ptr<const CubeLUT>> known(const QString &path);

    int size() const { return m_size; }
    const std::vector<float> &values() const { return m_values; }
    std::array<double, 3> sample(double r, double g, double b) const;

    // For tests.
    static void clearCache();
    static int fileReadsForTesting();

  private:
    int m_size = 0;
    std::vector<float> m_values;
};
