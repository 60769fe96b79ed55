/*
 * Loads FFmpeg's and libheif's shared libraries at run time and defines, under the headers' own
 * names, hidden functions that forward each call through a table of looked-up pointers, so the
 * rest of the program calls them as if linked. Each library set opens at most once, under a once
 * flag; a forwarder asks its set for the pointer and triggers that load itself if nothing has
 * loaded yet, ending the process if the load failed. startLoading can do both loads on a
 * background thread, and finishLoading waits for it. Tests may swap FFmpeg's sonames, but only
 * before its first load.
 */
#include "platform/av/AvLibraries.h"

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#include <libheif/heif.h>

// Every function the program calls, with the header's own prototype (the compiler refuses a
// definition that differs from it): F(return type, name, parameters, arguments).
// clang-format off
#define LUMO_FFMPEG_FUNCTIONS(F) \
    F(AVBufferRef *, av_buffer_create, (uint8_t *a, size_t b, void (*c)(void *, uint8_t *), void *d, int e), (a, b, c, d, e)) \
    F(void, av_buffer_unref, (AVBufferRef **a), (a)) \
    F(int, av_channel_layout_check, (const AVChannelLayout *a), (a)) \
    F(int, av_channel_layout_compare, (const AVChannelLayout *a, const AVChannelLayout *b), (a, b)) \
    F(int, av_channel_layout_copy, (AVChannelLayout *a, const AVChannelLayout *b), (a, b)) \
    F(void, av_channel_layout_default, (AVChannelLayout *a, int b), (a, b)) \
    F(void, av_channel_layout_uninit, (AVChannelLayout *a), (a)) \
    F(const char *, av_color_primaries_name, (enum AVColorPrimaries a), (a)) \
    F(const char *, av_color_space_name, (enum AVColorSpace a), (a)) \
    F(const char *, av_color_transfer_name, (enum AVColorTransferCharacteristic a), (a)) \
    F(void, av_dict_free, (AVDictionary **a), (a)) \
    F(AVDictionaryEntry *, av_dict_get, (const AVDictionary *a, const char *b, const AVDictionaryEntry *c, int d), (a, b, c, d)) \
    F(int, av_dict_set, (AVDictionary **a, const char *b, const char *c, int d), (a, b, c, d)) \
    F(double, av_display_rotation_get, (const int32_t a[9]), (a)) \
    F(int, av_find_best_stream, (AVFormatContext *a, enum AVMediaType b, int c, int d, const AVCodec **e, int f), (a, b, c, d, e, f)) \
    F(void, av_force_cpu_flags, (int a), (a)) \
    F(AVFrame *, av_frame_alloc, (), ()) \
    F(void, av_frame_free, (AVFrame **a), (a)) \
    F(int, av_frame_get_buffer, (AVFrame *a, int b), (a, b)) \
    F(int, av_frame_make_writable, (AVFrame *a), (a)) \
    F(void, av_frame_move_ref, (AVFrame *a, AVFrame *b), (a, b)) \
    F(void, av_frame_unref, (AVFrame *a), (a)) \
    F(void, av_free, (void *a), (a)) \
    F(int, av_get_cpu_flags, (void), ()) \
    F(int, av_image_fill_linesizes, (int a[4], enum AVPixelFormat b, int c), (a, b, c)) \
    F(int, av_image_fill_plane_sizes, (size_t a[4], enum AVPixelFormat b, int c, const ptrdiff_t d[4]), (a, b, c, d)) \
    F(int, av_index_search_timestamp, (AVStream *a, int64_t b, int c), (a, b, c)) \
    F(int, av_interleaved_write_frame, (AVFormatContext *a, AVPacket *b), (a, b)) \
    F(void, av_log_set_level, (int a), (a)) \
    F(void *, av_malloc, (size_t a), (a)) \
    F(AVPacket *, av_packet_alloc, (), ()) \
    F(void, av_packet_free, (AVPacket **a), (a)) \
    F(void, av_packet_rescale_ts, (AVPacket *a, AVRational b, AVRational c), (a, b, c)) \
    F(void, av_packet_unref, (AVPacket *a), (a)) \
    F(const AVPixFmtDescriptor *, av_pix_fmt_desc_get, (enum AVPixelFormat a), (a)) \
    F(int, av_probe_input_buffer2, (AVIOContext *a, const AVInputFormat **b, const char *c, void *d, unsigned int e, unsigned int f), (a, b, c, d, e, f)) \
    F(int, av_read_frame, (AVFormatContext *a, AVPacket *b), (a, b)) \
    F(int64_t, av_rescale_q, (int64_t a, AVRational b, AVRational c), (a, b, c)) \
    F(int, av_seek_frame, (AVFormatContext *a, int b, int64_t c, int d), (a, b, c, d)) \
    F(char *, av_strdup, (const char *a), (a)) \
    F(uint8_t *, av_stream_get_side_data, (const AVStream *a, enum AVPacketSideDataType b, size_t *c), (a, b, c)) \
    F(int, av_strerror, (int a, char *b, size_t c), (a, b, c)) \
    F(int, av_write_trailer, (AVFormatContext *a), (a)) \
    F(void, avcodec_align_dimensions2, (AVCodecContext *a, int *b, int *c, int d[8]), (a, b, c, d)) \
    F(AVCodecContext *, avcodec_alloc_context3, (const AVCodec *a), (a)) \
    F(int, avcodec_default_get_buffer2, (AVCodecContext *a, AVFrame *b, int c), (a, b, c)) \
    F(const AVCodec *, avcodec_find_decoder, (enum AVCodecID a), (a)) \
    F(const AVCodec *, avcodec_find_encoder, (enum AVCodecID a), (a)) \
    F(const AVCodec *, avcodec_find_encoder_by_name, (const char *a), (a)) \
    F(void, avcodec_flush_buffers, (AVCodecContext *a), (a)) \
    F(void, avcodec_free_context, (AVCodecContext **a), (a)) \
    F(const char *, avcodec_get_name, (enum AVCodecID a), (a)) \
    F(const char *, avcodec_license, (), ()) \
    F(int, avcodec_open2, (AVCodecContext *a, const AVCodec *b, AVDictionary **c), (a, b, c)) \
    F(int, avcodec_parameters_from_context, (AVCodecParameters *a, const AVCodecContext *b), (a, b)) \
    F(int, avcodec_parameters_to_context, (AVCodecContext *a, const AVCodecParameters *b), (a, b)) \
    F(int, avcodec_receive_frame, (AVCodecContext *a, AVFrame *b), (a, b)) \
    F(int, avcodec_receive_packet, (AVCodecContext *a, AVPacket *b), (a, b)) \
    F(int, avcodec_send_frame, (AVCodecContext *a, const AVFrame *b), (a, b)) \
    F(int, avcodec_send_packet, (AVCodecContext *a, const AVPacket *b), (a, b)) \
    F(unsigned, avcodec_version, (), ()) \
    F(AVFormatContext *, avformat_alloc_context, (), ()) \
    F(int, avformat_alloc_output_context2, (AVFormatContext **a, const AVOutputFormat *b, const char *c, const char *d), (a, b, c, d)) \
    F(void, avformat_close_input, (AVFormatContext **a), (a)) \
    F(int, avformat_find_stream_info, (AVFormatContext *a, AVDictionary **b), (a, b)) \
    F(void, avformat_free_context, (AVFormatContext *a), (a)) \
    F(const AVIndexEntry *, avformat_index_get_entry, (AVStream *a, int b), (a, b)) \
    F(AVStream *, avformat_new_stream, (AVFormatContext *a, const AVCodec *b), (a, b)) \
    F(int, avformat_open_input, (AVFormatContext **a, const char *b, const AVInputFormat *c, AVDictionary **d), (a, b, c, d)) \
    F(int, avformat_seek_file, (AVFormatContext *a, int b, int64_t c, int64_t d, int64_t e, int f), (a, b, c, d, e, f)) \
    F(int, avformat_write_header, (AVFormatContext *a, AVDictionary **b), (a, b)) \
    F(int, avio_closep, (AVIOContext **a), (a)) \
    F(int, avio_open2, (AVIOContext **a, const char *b, int c, const AVIOInterruptCB *d, AVDictionary **e), (a, b, c, d, e)) \
    F(int, swr_alloc_set_opts2, (struct SwrContext **a, AVChannelLayout *b, enum AVSampleFormat c, int d, AVChannelLayout *e, enum AVSampleFormat f, int g, int h, void *i), (a, b, c, d, e, f, g, h, i)) \
    F(int, swr_convert, (struct SwrContext *a, uint8_t **b, int c, const uint8_t **d, int e), (a, b, c, d, e)) \
    F(void, swr_free, (struct SwrContext **a), (a)) \
    F(int, swr_get_out_samples, (struct SwrContext *a, int b), (a, b)) \
    F(int, swr_init, (struct SwrContext *a), (a)) \
    F(int, swr_set_matrix, (struct SwrContext *a, const double *b, int c), (a, b, c)) \
    F(void, sws_freeContext, (struct SwsContext *a), (a)) \
    F(struct SwsContext *, sws_getCachedContext, (struct SwsContext *a, int b, int c, enum AVPixelFormat d, int e, int f, enum AVPixelFormat g, int h, SwsFilter *i, SwsFilter *j, const double *k), (a, b, c, d, e, f, g, h, i, j, k)) \
    F(const int *, sws_getCoefficients, (int a), (a)) \
    F(struct SwsContext *, sws_getContext, (int a, int b, enum AVPixelFormat c, int d, int e, enum AVPixelFormat f, int g, SwsFilter *h, SwsFilter *i, const double *j), (a, b, c, d, e, f, g, h, i, j)) \
    F(int, sws_scale, (struct SwsContext *a, const uint8_t *const b[], const int c[], int d, int e, uint8_t *const f[], const int g[]), (a, b, c, d, e, f, g)) \
    F(int, sws_setColorspaceDetails, (struct SwsContext *a, const int b[4], int c, const int d[4], int e, int f, int g, int h), (a, b, c, d, e, f, g, h))

// Same four-part form as the FFmpeg list; these resolve in the one soname heifSonames gives, and
// loadHeif calls heif_init once after they load.
#define LUMO_HEIF_FUNCTIONS(F) \
    F(enum heif_filetype_result, heif_check_filetype, (const uint8_t*a, int b), (a, b)) \
    F(struct heif_context*, heif_context_alloc, (), ()) \
    F(void, heif_context_free, (struct heif_context*a), (a)) \
    F(struct heif_error, heif_context_get_primary_image_handle, (struct heif_context*a, struct heif_image_handle**b), (a, b)) \
    F(struct heif_error, heif_context_read_from_file, (struct heif_context*a, const char*b, const struct heif_reading_options*c), (a, b, c)) \
    F(struct heif_error, heif_decode_image, (const struct heif_image_handle*a, struct heif_image**b, enum heif_colorspace c, enum heif_chroma d, const struct heif_decoding_options*e), (a, b, c, d, e)) \
    F(struct heif_decoding_options*, heif_decoding_options_alloc, (), ()) \
    F(void, heif_decoding_options_free, (struct heif_decoding_options*a), (a)) \
    F(int, heif_image_get_height, (const struct heif_image*a, enum heif_channel b), (a, b)) \
    F(const uint8_t*, heif_image_get_plane_readonly, (const struct heif_image*a, enum heif_channel b, int*c), (a, b, c)) \
    F(int, heif_image_get_width, (const struct heif_image*a, enum heif_channel b), (a, b)) \
    F(enum heif_color_profile_type, heif_image_handle_get_color_profile_type, (const struct heif_image_handle*a), (a)) \
    F(int, heif_image_handle_get_height, (const struct heif_image_handle*a), (a)) \
    F(int, heif_image_handle_get_ispe_height, (const struct heif_image_handle*a), (a)) \
    F(int, heif_image_handle_get_ispe_width, (const struct heif_image_handle*a), (a)) \
    F(struct heif_error, heif_image_handle_get_raw_color_profile, (const struct heif_image_handle*a, void*b), (a, b)) \
    F(size_t, heif_image_handle_get_raw_color_profile_size, (const struct heif_image_handle*a), (a)) \
    F(int, heif_image_handle_get_width, (const struct heif_image_handle*a), (a)) \
    F(int, heif_image_handle_has_alpha_channel, (const struct heif_image_handle*a), (a)) \
    F(void, heif_image_handle_release, (const struct heif_image_handle*a), (a)) \
    F(void, heif_image_release, (const struct heif_image*a), (a)) \
    F(struct heif_error, heif_init, (struct heif_init_params*a), (a))
// clang-format on

namespace {

// One set of libraries and the functions looked up in it.
class AvLibrarySet {
  public:
    // `names` and `table` are parallel arrays of `count` entries; `sonames` is only called inside
    // the load, so a soname change made before that still takes effect.
    AvLibrarySet(const char *what, QStringList (*sonames)(), const char *const *names, void **table,
                 int count)
        : m_what(what), m_sonames(sonames), m_names(names), m_table(table), m_count(count) {}

    // Opens the libraries at most once for this set. Concurrent callers block until the first
    // finishes, and later calls return the recorded result: empty for success, else the message. A
    // failure is kept for good, because the once function returns normally and is never run again.
    const QString &load() {
        std::call_once(m_once, [this] {
            // Fills m_table in place; on failure, entries already written stay but m_ready stays
            // false, so function() never hands them out.
            const QString problem =
                AvLibraries::openLibraries(m_sonames(), m_names, m_table, m_count);
            // Release after the table is filled, so a thread that reads m_ready as true with
            // acquire also sees every pointer.
            if (problem.isEmpty())
                m_ready.store(true, std::memory_order_release);
            else
                m_problem = QStringLiteral("Couldn't load %1: %2").arg(m_what, problem);
            // Set after m_problem is written on every path, so recordedProblem's acquire load
            // never sees a half-written message.
            m_tried.store(true, std::memory_order_release);
        });
        return m_problem;
    }

    // The load's problem once a load has finished, else empty; never loads or waits.
    QString recordedProblem() const {
        // Empty here means either success or that no load has finished yet; it cannot tell the two
        // apart.
        return m_tried.load(std::memory_order_acquire) ? m_problem : QString();
    }

    // The function `index`, opening the libraries if nothing has yet. Media openers ask
    // `load` first, so a failure here is a caller that skipped it: there is no function to
    // call.
    void *function(int index) {
        // Once ready, the table is read with no lock and no call_once, which keeps each forwarded
        // call cheap.
        if (!m_ready.load(std::memory_order_acquire)) [[unlikely]] {
            // May block while the loading thread is still inside the once function.
            const QString problem = load();
            if (!problem.isEmpty())
                qFatal("%s (calling %s)", qPrintable(problem), m_names[index]);
        }
        // `index` comes from the enum built from the same list as m_names, so it is always below
        // m_count.
        return m_table[index];
    }

  private:
    // Library set's name as it appears in the load's problem message.
    const char *m_what;
    // Called at load time for the sonames to open, in order.
    QStringList (*m_sonames)();
    const char *const *m_names;
    // Filled by openLibraries, indexed like m_names.
    void **m_table;
    int m_count;
    std::once_flag m_once;
    // True only after a successful load; guards every read of m_table.
    std::atomic<bool> m_ready{false};
    // True once any load attempt has finished, successful or not.
    std::atomic<bool> m_tried{false};
    // Written only inside the once function before m_tried is set; empty on success.
    QString m_problem;
};

// Expands each list entry to an enumerator, in list order.
#define LUMO_AV_ENUMERATOR(ret, name, params, args) name,
// Expands each entry to its name as a string, so the enum value of a function is the index of its
// name here and of its slot in the table.
#define LUMO_AV_NAME(ret, name, params, args) #name,

// `count` comes after the last enumerator, so it equals the number of functions in the list.
enum class FFmpegFunction { LUMO_FFMPEG_FUNCTIONS(LUMO_AV_ENUMERATOR) count };
enum class HeifFunction { LUMO_HEIF_FUNCTIONS(LUMO_AV_ENUMERATOR) count };
const char *const ffmpegNames[] = {LUMO_FFMPEG_FUNCTIONS(LUMO_AV_NAME)};
const char *const heifNames[] = {LUMO_HEIF_FUNCTIONS(LUMO_AV_NAME)};
// Zero-initialised globals until openLibraries fills them.
void *ffmpegTable[int(FFmpegFunction::count)];
void *heifTable[int(HeifFunction::count)];

// Empty by default, which means the real sonames are used.
QStringList &ffmpegSonamesForTesting() {
    static QStringList sonames;
    return sonames;
}

// Read inside the load, so the testing choice only matters if made before FFmpeg first loads.
QStringList ffmpegSonamesInUse() {
    const QStringList &chosen = ffmpegSonamesForTesting();
    return chosen.isEmpty() ? AvLibraries::ffmpegSonames() : chosen;
}

QStringList heifSonames() { return {AvLibraries::heifSoname()}; }

// Function-local static, built on first use in a thread-safe way; the same set serves the
// forwarders, loadFFmpeg and the loading thread.
AvLibrarySet &ffmpegSet() {
    static AvLibrarySet set("FFmpeg's libraries", ffmpegSonamesInUse, ffmpegNames, ffmpegTable,
                            int(FFmpegFunction::count));
    return set;
}

AvLibrarySet &heifSet() {
    static AvLibrarySet set("libheif", heifSonames, heifNames, heifTable, int(HeifFunction::count));
    return set;
}

// Each FFmpeg forwarder calls this, so its first call may be what opens the libraries.
void *ffmpegFunction(FFmpegFunction f) { return ffmpegSet().function(int(f)); }

void *heifFunction(HeifFunction f) { return heifSet().function(int(f)); }

// The thread that opens the libraries ahead of their first use; joined before the process
// ends, so exit never runs the libraries' destructors under a load still in progress.
struct AvLoadingThread {
    // Serialises startLoading's assignment of the thread with any join.
    std::mutex mutex;
    std::thread thread;
    // Runs during static destruction; joins if finishLoading never did.
    ~AvLoadingThread() { join(); }
    void join() {
        // Under the lock, so finishLoading and the destructor never both join the same thread.
        std::lock_guard lock(mutex);
        if (thread.joinable())
            thread.join();
    }
};

AvLoadingThread &loadingThread() {
    static AvLoadingThread loading;
    return loading;
}

} // namespace

// Hidden: the program's own definitions are never exported, so the libraries' calls among
// themselves still reach each other.
#define LUMO_AV_FORWARD(ret, name, params, args)                                                   \
    extern "C" __attribute__((visibility("hidden"))) ret name params {                             \
        return reinterpret_cast<decltype(&::name)>(ffmpegFunction(FFmpegFunction::name)) args;     \
    }
// HEIF counterpart of the FFmpeg forwarder, reading from the libheif table instead.
#define LUMO_HEIF_FORWARD(ret, name, params, args)                                                 \
    extern "C" __attribute__((visibility("hidden"))) ret name params {                             \
        return reinterpret_cast<decltype(&::name)>(heifFunction(HeifFunction::name)) args;         \
    }
// One definition per listed function: it casts its table slot to the header's own function type
// through decltype(&::name) and calls it with the listed arguments.
LUMO_FFMPEG_FUNCTIONS(LUMO_AV_FORWARD)
LUMO_HEIF_FUNCTIONS(LUMO_HEIF_FORWARD)
#undef LUMO_AV_FORWARD
#undef LUMO_HEIF_FORWARD
#undef LUMO_AV_ENUMERATOR
#undef LUMO_AV_NAME
#undef LUMO_FFMPEG_FUNCTIONS
#undef LUMO_HEIF_FUNCTIONS

namespace AvLibraries {

// The list order is also the order in which openLibraries searches the handles for each function.
QStringList ffmpegSonames() {
    // Dependencies first; each library's soname carries its major version.
    return {QStringLiteral("libavutil.so.%1").arg(LIBAVUTIL_VERSION_MAJOR),
            QStringLiteral("libswresample.so.%1").arg(LIBSWRESAMPLE_VERSION_MAJOR),
            QStringLiteral("libswscale.so.%1").arg(LIBSWSCALE_VERSION_MAJOR),
            QStringLiteral("libavcodec.so.%1").arg(LIBAVCODEC_VERSION_MAJOR),
            QStringLiteral("libavformat.so.%1").arg(LIBAVFORMAT_VERSION_MAJOR)};
}

// The numeric version's top byte is the major version, which the soname carries.
QString heifSoname() { return QStringLiteral("libheif.so.%1").arg(LIBHEIF_NUMERIC_VERSION >> 24); }

// Blocks until a load has finished; empty means the functions are ready.
QString loadFFmpeg() { return ffmpegSet().load(); }

// Reports without loading or waiting, so it is empty before any load ends.
QString ffmpegProblem() { return ffmpegSet().recordedProblem(); }

// heif_init runs once, only after a successful load; the static's initialisation is thread-safe,
// so concurrent first callers still call it once, and a failed load never calls it.
QString loadHeif() {
    QString problem = heifSet().load();
    if (problem.isEmpty()) {
        // libheif wants its decoders registered once before any use.
        static const bool initialised = [] {
            // Goes through the forwarder, which is safe now that the table is ready; its returned
            // error is not checked.
            heif_init(nullptr);
            return true;
        }();
        (void)initialised;
    }
    return problem;
}

// Building these statics before the thread's holder makes exit destroy the holder, and so join the
// thread, before they go.
void startLoading() {
    // Made before the thread's holder, so they are destroyed after it has been joined at exit.
    ffmpegSonamesForTesting();
    ffmpegSet();
    heifSet();
    AvLoadingThread &loading = loadingThread();
    // The lock and flag let only the first call spawn the thread; later calls, even after a join,
    // start nothing.
    std::lock_guard lock(loading.mutex);
    static bool started = false;
    if (started)
        return;
    started = true;
    // Loads FFmpeg then libheif; each result stays in its set for later load or recordedProblem
    // calls.
    loading.thread = std::thread([] {
        ::pthread_setname_np(::pthread_self(), "lumo-av-load");
        loadFFmpeg();
        loadHeif();
    });
}

// Returns at once if loading never started or was already joined.
void finishLoading() { loadingThread().join(); }

// No lock: callers must set this before FFmpeg's first load, since the sonames are read inside it.
void useFFmpegSonamesForTesting(const QStringList &sonames) { ffmpegSonamesForTesting() = sonames; }

// All or nothing: any unopenable library or missing function closes every handle opened so far and
// returns the reason.
QString openLibraries(const QStringList &sonames, const char *const *names, void **table,
                      int count) {
    std::vector<void *> handles;
    // dlerror can return null, hence the fallback reason.
    const auto giveUp = [&handles](const char *reason) {
        const QString problem = QString::fromLocal8Bit(reason ? reason : "unknown error");
        for (void *handle : handles)
            ::dlclose(handle);
        return problem;
    };
    // By soname, so the loader finds them where it finds any system library; functions are
    // bound as they are first called.
    for (const QString &soname : sonames) {
        // RTLD_LOCAL keeps these symbols out of the global namespace, so they don't clash with the
        // hidden forwarders; RTLD_LAZY binds each function at its first call.
        void *handle = ::dlopen(soname.toUtf8().constData(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle)
            return giveUp(::dlerror());
        handles.push_back(handle);
    }
    // Each name is looked for in every handle in soname order, and the first library that has it
    // wins.
    for (int i = 0; i < count; ++i) {
        void *function = nullptr;
        for (void *handle : handles) {
            ::dlerror();
            if ((function = ::dlsym(handle, names[i])))
                break;
        }
        // Not found in any library: the message names the function and every soname searched.
        if (!function) {
            const QByteArray reason =
                "no function " + QByteArray(names[i]) + " in " + sonames.join(u", ").toUtf8();
            return giveUp(reason.constData());
        }
        table[i] = function;
    }
    // On success the handles are kept open for the rest of the process, since the table points
    // into them.
    return {};
}

} // namespace AvLibraries
