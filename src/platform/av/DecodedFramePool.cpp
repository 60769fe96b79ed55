/*
 * Recycles the plane memory of software-decoded video frames. getBuffer serves as a decoder's
 * get_buffer2 callback: it lays planes out as the decoder's default allocator would and takes each
 * plane from a process-wide pool that matches buffers by exact byte size. When FFmpeg frees a
 * plane, giveBack returns it to the pool. The pool then frees its oldest kept buffers once kept
 * bytes pass the budget. keptBytes and madeCount report the pool's state.
 */
#include "platform/av/DecodedFramePool.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// Room after each plane that decoders may read or write past its last line, as FFmpeg's
// own pool leaves.
constexpr size_t planePadding = 16 + 64 - 1;

// A free list of buffers guarded by m_lock, with a running total of their bytes; m_made counts
// fresh allocations and is read without the lock.
class Pool {
  public:
    // 192 << 20 is 192 MiB of free buffers kept at most.
    static constexpr size_t budget = size_t(192) << 20;

    static Pool &shared() {
        static Pool *pool = new Pool; // never destroyed: frames may be freed after static exit
        return *pool;
    }

    AVBufferRef *take(size_t bytes) {
        uint8_t *data = nullptr;
        {
            std::lock_guard lock(m_lock);
            // Searches from the end, so the buffer returned most recently with that exact size is
            // reused first.
            for (size_t i = m_free.size(); i-- > 0;) {
                if (m_free[i].bytes == bytes) {
                    data = m_free[i].data;
                    m_kept -= bytes;
                    m_free.erase(m_free.begin() + ptrdiff_t(i));
                    break;
                }
            }
        }
        if (!data) {
            data = static_cast<uint8_t *>(av_malloc(bytes));
            if (!data)
                return nullptr;
            ++m_made;
        }
        AVBufferRef *buffer =
            av_buffer_create(data, bytes, &Pool::giveBack, reinterpret_cast<void *>(bytes), 0);
        if (!buffer)
            av_free(data);
        return buffer;
    }

    size_t kept() {
        std::lock_guard lock(m_lock);
        return m_kept;
    }
    int made() const { return m_made.load(); }

  private:
    // Runs when the last reference to a pool buffer goes away, on whichever thread drops it.
    static void giveBack(void *opaque, uint8_t *data) {
        shared().keep(data, reinterpret_cast<size_t>(opaque));
    }

    void keep(uint8_t *data, size_t bytes) {
        std::vector<uint8_t *> dropped;
        {
            std::lock_guard lock(m_lock);
            m_free.push_back({data, bytes});
            m_kept += bytes;
            // The oldest go first: the sizes in use now are the likely next ones.
            size_t gone = 0;
            // With 190 MiB kept, returning 4 MiB gives 194 MiB, so buffers at the front are freed
            // until the total is at most 192 MiB.
            while (m_kept > budget && gone < m_free.size()) {
                dropped.push_back(m_free[gone].data);
                m_kept -= m_free[gone].bytes;
                ++gone;
            }
            m_free.erase(m_free.begin(), m_free.begin() + ptrdiff_t(gone));
        }
        // Frees outside the lock so other threads taking buffers are not held up by av_free.
        for (uint8_t *d : dropped)
            av_free(d);
    }

    struct Buffer {
        uint8_t *data;
        size_t bytes;
    };
    std::mutex m_lock;
    std::vector<Buffer> m_free;
    size_t m_kept = 0;
    std::atomic<int> m_made{0};
};

} // namespace

namespace DecodedFramePool {

int getBuffer(AVCodecContext *context, AVFrame *frame, int flags) {
    const auto format = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor *description = av_pix_fmt_desc_get(format);
    // Hardware frames, palette formats, decoders without direct rendering and empty sizes use
    // FFmpeg's default allocator.
    if (context->codec_type != AVMEDIA_TYPE_VIDEO || !context->codec ||
        !(context->codec->capabilities & AV_CODEC_CAP_DR1) || frame->hw_frames_ctx ||
        !description || (description->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL)) ||
        frame->width <= 0 || frame->height <= 0)
        return avcodec_default_get_buffer2(context, frame, flags);

    // The decoder's alignment of sizes and lines, as its own pool lays planes out.
    int width = frame->width;
    int height = frame->height;
    int lineAlign[AV_NUM_DATA_POINTERS];
    avcodec_align_dimensions2(context, &width, &height, lineAlign);
    int lines[4] = {};
    for (;;) {
        if (av_image_fill_linesizes(lines, format, width) < 0)
            return avcodec_default_get_buffer2(context, frame, flags);
        bool aligned = true;
        for (int i = 0; i < 4; ++i)
            aligned = aligned && (lineAlign[i] <= 0 || lines[i] % lineAlign[i] == 0);
        if (aligned)
            break;
        // Width 100 grows to 104, then 112, then 128, until every plane's line size meets its
        // alignment.
        width += width & ~(width - 1); // the next power of two in the width's lowest bit
    }
    const ptrdiff_t strides[4] = {lines[0], lines[1], lines[2], lines[3]};
    size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, format, height, strides) < 0)
        return avcodec_default_get_buffer2(context, frame, flags);

    // Clears all pointers so planes past the format's last stay null.
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        frame->data[i] = nullptr;
        frame->linesize[i] = 0;
    }
    frame->extended_data = frame->data;
    for (int i = 0; i < 4 && sizes[i] > 0; ++i) {
        frame->buf[i] = Pool::shared().take(sizes[i] + planePadding);
        // On failure, planes already taken go back to the pool and the slot left empty stays null.
        if (!frame->buf[i]) {
            for (int k = 0; k < i; ++k)
                av_buffer_unref(&frame->buf[k]);
            return AVERROR(ENOMEM);
        }
        frame->data[i] = frame->buf[i]->data;
        frame->linesize[i] = lines[i];
    }
    return 0;
}

size_t keptBytes() { return Pool::shared().kept(); }

int madeCount() { return Pool::shared().made(); }

} // namespace DecodedFramePool
