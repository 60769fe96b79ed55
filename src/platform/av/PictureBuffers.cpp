#include "platform/av/PictureBuffers.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace PictureBuffers {

namespace {

constexpr size_t pooledFrom = size_t(1) << 20;

class Pool {
  public:
    static Pool &shared() {
        static Pool *pool = new Pool; // never destroyed: pictures may outlive statics
        return *pool;
    }

    uchar *take(size_t bytes) {
        {
            std::lock_guard lock(m_lock);
            for (size_t i = m_free.size(); i-- > 0;) {
                if (m_free[i].bytes == bytes) {
                    uchar *data = m_free[i].data;
                    m_free.erase(m_free.begin() + ptrdiff_t(i));
                    m_freeBytes -= bytes;
                    return data;
                }
            }
            ++m_made;
        }
        return static_cast<uchar *>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
    }

    void give(uchar *data, size_t bytes) {
        std::lock_guard lock(m_lock);
        m_free.push_back({data, bytes});
        m_freeBytes += bytes;
        while (m_freeBytes > keptBytesLimit) {
            std::free(m_free.front().data);
            m_freeBytes -= m_free.front().bytes;
            m_free.erase(m_free.begin());
        }
    }

    size_t freeBytes() {
        std::lock_guard lock(m_lock);
        return m_freeBytes;
    }

    int made() {
        std::lock_guard lock(m_lock);
        return m_made;
    }

  private:
    struct Buffer {
        uchar *data;
        size_t bytes;
    };
    std::mutex m_lock;
    std::vector<Buffer> m_free;
    size_t m_freeBytes = 0;
    int m_made = 0;
};

struct Pooled {
    uchar *data;
    size_t bytes;
};

void givePooled(void *info) {
    auto *buffer = static_cast<Pooled *>(info);
    Pool::shared().give(buffer->data, buffer->bytes);
    delete buffer;
}

} // namespace

QImage newImage(QSize size, QImage::Format format) {
    if (size.width() <= 0 || size.height() <= 0)
        return {};
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Scanlines of whole 32-bit words, as QImage lays them out.
    const qsizetype stride = (qsizetype(size.width()) * depth + 31) / 32 * 4;
    const size_t bytes = size_t(stride) * size_t(size.height());
    if (depth <= 0 || bytes < pooledFrom)
        return QImage(size, format);
    uchar *data = Pool::shared().take(bytes);
    if (!data)
        return {};
    return QImage(data, size.width(), size.height(), stride, format, givePooled,
                  new Pooled{data, bytes});
}

size_t keptBytes() { return Pool::shared().freeBytes(); }
int madeCount() { return Pool::shared().made(); }

} // namespace PictureBuffers
