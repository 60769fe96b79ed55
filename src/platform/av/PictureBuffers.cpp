/*
 * Picture memory comes from one of two allocators: the aligned heap, or, when fencing is on, a
 * private mapping that ends against an inaccessible page. Buffers of a megabyte or more go back to
 * a shared free list when their QImage lets go, and a later request for the same byte count and
 * fencing mode takes them again. The list is trimmed from its oldest end once it holds more than
 * keptBytesLimit.
 */
#include "platform/av/PictureBuffers.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace PictureBuffers {

namespace {

// Below a mebibyte a buffer goes straight to the allocator and is released the same way.
constexpr size_t pooledFrom = size_t(1) << 20;

// GCC defines the macro, while Clang reports the sanitizer through __has_feature.
constexpr bool sanitizedBuild() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

std::atomic<bool> fencing{sanitizedBuild()};

size_t pageBytes() {
    static const size_t bytes = size_t(::sysconf(_SC_PAGESIZE));
    return bytes;
}

// One buffer of `bytes` (a multiple of the alignment); a fenced one is the end of a private
// mapping followed by a page no access is allowed to.
struct Block {
    uchar *data = nullptr;
    size_t bytes = 0;
    bool fenced = false;
};

// Rounds up to whole pages: with 4096-byte pages, 10048 bytes need 12288.
size_t fencedUsable(size_t bytes) { return (bytes + pageBytes() - 1) / pageBytes() * pageBytes(); }

Block allocate(size_t bytes) {
    if (!fencing.load(std::memory_order_relaxed))
        return {static_cast<uchar *>(std::aligned_alloc(alignment, bytes)), bytes, false};
    const size_t usable = fencedUsable(bytes);
    void *base = ::mmap(nullptr, usable + pageBytes(), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return {nullptr, bytes, true};
    auto *start = static_cast<uchar *>(base);
    if (::mprotect(start + usable, pageBytes(), PROT_NONE) != 0) {
        ::munmap(base, usable + pageBytes());
        return {nullptr, bytes, true};
    }
    // The data ends exactly at the guard page: 10048 bytes start 2240 bytes into a 12288-byte
    // mapping, which is still 64-aligned because pages and sizes are multiples of 64.
    return {start + (usable - bytes), bytes, true};
}

void release(const Block &block) {
    if (!block.fenced) {
        std::free(block.data);
        return;
    }
    // The data pointer plus bytes minus usable gives back the mapping's base.
    const size_t usable = fencedUsable(block.bytes);
    ::munmap(block.data + block.bytes - usable, usable + pageBytes());
}

class Pool {
  public:
    static Pool &shared() {
        static Pool *pool = new Pool; // never destroyed: pictures may outlive statics
        return *pool;
    }

    Block take(size_t bytes) {
        const bool fenced = fencing.load(std::memory_order_relaxed);
        {
            std::lock_guard lock(m_lock);
            // Searches newest first and needs an exact size and the same fencing mode, so a buffer
            // made in one mode is never handed out in the other.
            for (size_t i = m_free.size(); i-- > 0;) {
                if (m_free[i].bytes == bytes && m_free[i].fenced == fenced) {
                    const Block block = m_free[i];
                    m_free.erase(m_free.begin() + ptrdiff_t(i));
                    m_freeBytes -= bytes;
                    return block;
                }
            }
            // Counted before allocating, so a failed allocation is still counted.
            ++m_made;
        }
        return allocate(bytes);
    }

    void give(const Block &block) {
        std::vector<Block> dropped;
        {
            std::lock_guard lock(m_lock);
            m_free.push_back(block);
            m_freeBytes += block.bytes;
            size_t gone = 0;
            // The oldest buffers go first, and the one just given can go too when it alone exceeds
            // the limit; the unmapping happens after the lock is let go.
            while (m_freeBytes > keptBytesLimit && gone < m_free.size()) {
                dropped.push_back(m_free[gone]);
                m_freeBytes -= m_free[gone].bytes;
                ++gone;
            }
            m_free.erase(m_free.begin(), m_free.begin() + ptrdiff_t(gone));
        }
        for (const Block &old : dropped)
            release(old);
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
    std::mutex m_lock;
    std::vector<Block> m_free;
    size_t m_freeBytes = 0;
    int m_made = 0;
};

// QImage's cleanup: the size decides the route again, so a block returns to where newImage took it
// from.
void giveBack(void *info) {
    auto *block = static_cast<Block *>(info);
    if (block->bytes >= pooledFrom)
        Pool::shared().give(*block);
    else
        release(*block);
    delete block;
}

} // namespace

qsizetype bytesPerLine(int width, QImage::Format format) {
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    if (width <= 0 || depth <= 0)
        return 0;
    const qsizetype rowBytes = (qsizetype(width) * depth + 7) / 8;
    // A 100-pixel ARGB32 row is 400 bytes, padded to 448.
    return (rowBytes + alignment - 1) / alignment * alignment;
}

QImage newImage(QSize size, QImage::Format format) {
    const qsizetype stride = bytesPerLine(size.width(), format);
    if (stride <= 0 || size.height() <= 0)
        return {};
    // 1920×1080 ARGB32: 7680 × 1080 + 79 = 8294479, rounded to 8294528 bytes, which is pooled.
    const size_t used = size_t(stride) * size_t(size.height()) + tailPadding;
    const size_t bytes = (used + alignment - 1) / alignment * alignment;
    const Block block = bytes >= pooledFrom ? Pool::shared().take(bytes) : allocate(bytes);
    if (!block.data)
        return {};
    return QImage(block.data, size.width(), size.height(), stride, format, giveBack,
                  new Block(block));
}

// Applies to buffers made from now on; existing ones keep their kind until they are freed.
void setFenced(bool fenced) { fencing.store(fenced); }
bool fenced() { return fencing.load(); }

size_t keptBytes() { return Pool::shared().freeBytes(); }
int madeCount() { return Pool::shared().made(); }

} // namespace PictureBuffers
