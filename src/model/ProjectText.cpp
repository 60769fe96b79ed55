#include "ProjectText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using JsonText::Layout;

namespace {

// Elements per slice: big enough that a slice outweighs handing it to a thread, small enough
// that a few threads share a list evenly. A slice's text also stays under the allocator's
// mmap threshold (128 KB), so its memory is reused from one slice and one save to the next:
// fresh pages from the system cost a fault each, which on a virtual machine made 256-element
// slices slower than the whole single-threaded tree.
constexpr qsizetype sliceElements = 48;

// Runs work(i) for every i below count on up to idealThreadCount() threads, this one among
// them. `work` must not throw.
template <class Work> void forEachSlice(qsizetype count, const Work &work) {
    const qsizetype threads = std::min<qsizetype>(count, std::max(1, QThread::idealThreadCount()));
    std::atomic<qsizetype> next{0};
    const auto run = [&] {
        for (qsizetype i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> helpers;
    for (qsizetype t = 1; t < threads; ++t)
        helpers.emplace_back(run);
    run();
    for (std::thread &helper : helpers)
        helper.join();
}

// --- Writing -------------------------------------------------------------------------

// The text in order, handed to the sink a piece at a time.
class Pieces {
  public:
    Pieces(Layout layout, const ProjectText::Sink &sink) : m_layout(layout), m_sink(sink) {}

    QByteArray &text() { return m_text; }
    Layout layout() const { return m_layout; }
    const ProjectText::Sink &sink() const { return m_sink; }
    void key(QStringView key, int depth, bool first) {
        if (!first)
            m_text.append(',');
        JsonText::appendBreak(m_text, m_layout, depth);
        JsonText::appendString(m_text, key);
        m_text.append(m_layout == Layout::pretty ? ": " : ":");
    }
    // Hands on the current piece; false when the sink refused it.
    bool flush() {
        if (m_text.isEmpty())
            return true;
        return m_sink(std::exchange(m_text, QByteArray()));
    }

  private:
    Layout m_layout;
    const ProjectText::Sink &m_sink;
    QByteArray m_text;
};

// Writes a list's array as JsonText writes it at `depth`: helper threads encode its slices
// while this one hands the finished ones to the sink in order, so writing overlaps encoding
// and no slice outlives its turn. False when an element won't encode or holds a number
// that is not finite (the whole text is refused then), or when the sink fails.
template <class T> bool writeList(Pieces &out, const SharedList<T> &list, int depth) {
    if (list.isEmpty()) {
        out.text().append("[]");
        return true;
    }
    out.text().append('[');
    if (!out.flush())
        return false;
    const qsizetype slices = (list.size() + sliceElements - 1) / sliceElements;
    std::vector<QByteArray> texts(static_cast<size_t>(slices));
    std::vector<char> ready(static_cast<size_t>(slices), 0);
    std::mutex lock;
    std::condition_variable readied;
    std::atomic<bool> failed{false};
    std::atomic<qsizetype> next{0};
    // Slices of a list come out about the same size: each starts with room for a little more
    // than the last one took, instead of doubling its way there.
    std::atomic<qsizetype> lastSize{0};
    const auto encodeSlices = [&] {
        for (qsizetype s = next++; s < slices && !failed; s = next++) {
            QByteArray text;
            if (const qsizetype size = lastSize.load(std::memory_order_relaxed))
                text.reserve(size + size / 8 + 256);
            bool refused = false;
            try {
                const qsizetype end = std::min(list.size(), (s + 1) * sliceElements);
                for (qsizetype i = s * sliceElements; i < end; ++i) {
                    if (i > 0)
                        text.append(',');
                    JsonText::appendBreak(text, out.layout(), depth + 1);
                    JsonText::appendValue(text, list[i].toJson(), out.layout(), depth + 1,
                                          &refused);
                }
            } catch (const json::CodingError &) {
                refused = true;
            }
            lastSize.store(text.size(), std::memory_order_relaxed);
            std::lock_guard guard(lock);
            if (refused)
                failed = true;
            texts[size_t(s)] = std::move(text);
            ready[size_t(s)] = 1;
            readied.notify_all();
        }
    };
    const qsizetype threads = std::min<qsizetype>(slices, std::max(1, QThread::idealThreadCount()));
    std::vector<std::thread> helpers;
    for (qsizetype t = 0; t < threads; ++t)
        helpers.emplace_back(encodeSlices);
    for (qsizetype s = 0; s < slices && !failed; ++s) {
        QByteArray text;
        {
            std::unique_lock guard(lock);
            readied.wait(guard, [&] { return ready[size_t(s)] || failed; });
            if (failed)
                break;
            text = std::move(texts[size_t(s)]);
        }
        if (!out.sink()(std::move(text)))
            failed = true;
    }
    for (std::thread &helper : helpers)
        helper.join();
    if (failed)
        return false;
    JsonText::appendBreak(out.text(), out.layout(), depth);
    out.text().append(']');
    return true;
}

// The project with its long lists emptied, keeping which optional lists are present.
Project frameOf(const Project &p) {
    Project frame = p;
    frame.videoTracks.clear();
    frame.audioTracks.clear();
    frame.clips.clear();
    frame.assets.clear();
    if (frame.markers)
        frame.markers->clear();
    if (frame.k5Shots)
        frame.k5Shots->clear();
    if (frame.magicHistory)
        frame.magicHistory->clear();
    if (frame.folders)
        frame.folders->clear();
    return frame;
}

// --- Reading -------------------------------------------------------------------------

struct Span {
    qsizetype begin = 0;
    qsizetype end = 0;
};

// The array text of one long list of the project: where its brackets are and where each
// element starts and ends.
struct ListText {
    QByteArray key;
    qsizetype open = 0;
    qsizetype close = 0;
    std::vector<Span> elements;
};

// Finds the long lists of a document without building anything. It checks only what it
// relies on (the punctuation around the lists' elements); all the rest is left to the JSON
// parser, which reads every byte either in the skeleton or in a slice.
class Scanner {
  public:
    explicit Scanner(const QByteArray &bytes) : m_b(bytes.constData()), m_n(bytes.size()) {}

    std::optional<std::vector<ListText>> lists() {
        qsizetype i = space(0);
        if (!at(i, '{'))
            return std::nullopt;
        bool sawProject = false;
        std::vector<ListText> found;
        const bool ok = members(i, [&](QByteArrayView key, qsizetype &j) {
            if (key != "project")
                return skipValue(j);
            if (sawProject || !at(j, '{'))
                return false;
            sawProject = true;
            return members(j, [&](QByteArrayView member, qsizetype &k) {
                if (!at(k, '[') || !isLongList(member))
                    return skipValue(k);
                for (const ListText &list : found)
                    if (list.key == member)
                        return false;
                found.push_back(ListText{member.toByteArray(), k, 0, {}});
                return elements(k, found.back());
            });
        });
        if (!ok || !sawProject)
            return std::nullopt;
        return found;
    }

    static bool isLongList(QByteArrayView key) {
        for (const char *name : {"clips", "assets", "videoTracks", "audioTracks", "markers",
                                 "k5Shots", "magicHistory", "folders"})
            if (key == name)
                return true;
        return false;
    }

  private:
    // Deep enough for any record; the parser's own limit is on the whole document.
    static constexpr int maxElementDepth = 512;

    bool at(qsizetype i, char c) const { return i < m_n && m_b[i] == c; }

    qsizetype space(qsizetype i) const {
        while (i < m_n && (m_b[i] == ' ' || m_b[i] == '\n' || m_b[i] == '\r' || m_b[i] == '\t'))
            ++i;
        return i;
    }

    // i at the opening quote; returns past the closing one, or -1. A quote closes the string
    // when an even number of backslashes stands before it.
    qsizetype skipString(qsizetype i) const {
        for (++i; i < m_n;) {
            const auto *quote =
                static_cast<const char *>(std::memchr(m_b + i, '"', size_t(m_n - i)));
            if (!quote)
                return -1;
            const qsizetype q = quote - m_b;
            qsizetype slashes = 0;
            while (m_b[q - 1 - slashes] == '\\')
                ++slashes;
            if (slashes % 2 == 0)
                return q + 1;
            i = q + 1;
        }
        return -1;
    }

    // The bytes skipValue stops at inside an object or array.
    static constexpr std::array<bool, 256> structural = [] {
        std::array<bool, 256> table{};
        for (const unsigned char c : {'"', '{', '[', '}', ']'})
            table[c] = true;
        return table;
    }();

    bool skipValue(qsizetype &i) const {
        if (i >= m_n)
            return false;
        const char first = m_b[i];
        if (first == '"') {
            i = skipString(i);
            return i > 0;
        }
        if (first != '{' && first != '[') {
            const qsizetype start = i;
            while (i < m_n && !std::strchr(",]} \n\r\t", m_b[i]))
                ++i;
            return i > start;
        }
        int depth = 0;
        while (i < m_n) {
            while (!structural[static_cast<unsigned char>(m_b[i])])
                if (++i == m_n)
                    return false;
            switch (m_b[i]) {
            case '"':
                i = skipString(i);
                if (i < 0)
                    return false;
                continue;
            case '{':
            case '[':
                if (++depth > maxElementDepth)
                    return false;
                break;
            default: // '}' or ']'
                if (--depth == 0) {
                    ++i;
                    return true;
                }
                break;
            }
            ++i;
        }
        return false;
    }

    // i at '{'; calls member(key, i) with i at each value, which must move i past it.
    template <class Member> bool members(qsizetype &i, const Member &member) const {
        i = space(i + 1);
        if (at(i, '}')) {
            ++i;
            return true;
        }
        for (;;) {
            if (!at(i, '"'))
                return false;
            const qsizetype keyEnd = skipString(i);
            if (keyEnd < 0)
                return false;
            const QByteArrayView key(m_b + i + 1, keyEnd - i - 2);
            // An escaped key might spell a list's name another way: the parser reads those.
            if (key.contains('\\'))
                return false;
            i = space(keyEnd);
            if (!at(i, ':'))
                return false;
            i = space(i + 1);
            if (!member(key, i))
                return false;
            i = space(i);
            if (at(i, ',')) {
                i = space(i + 1);
                continue;
            }
            if (at(i, '}')) {
                ++i;
                return true;
            }
            return false;
        }
    }

    bool elements(qsizetype &i, ListText &list) const {
        i = space(i + 1);
        if (at(i, ']')) {
            list.close = i++;
            return true;
        }
        for (;;) {
            const qsizetype begin = i;
            if (!skipValue(i))
                return false;
            list.elements.push_back(Span{begin, i});
            i = space(i);
            if (at(i, ',')) {
                i = space(i + 1);
                continue;
            }
            if (at(i, ']')) {
                list.close = i++;
                return true;
            }
            return false;
        }
    }

    const char *m_b;
    qsizetype m_n;
};

// Decodes the elements of one list a slice at a time and puts them into the project.
class ListJob {
  public:
    virtual ~ListJob() = default;
    virtual qsizetype slices() const = 0;
    virtual bool decodeSlice(qsizetype s) = 0;
    virtual void finish(Project &p) = 0;
};

template <class T> class TypedListJob : public ListJob {
  public:
    using Store = std::function<void(Project &, SharedList<T> &&)>;
    TypedListJob(const QByteArray &bytes, const ListText &list, Store store)
        : m_bytes(bytes), m_list(list), m_what(list.key.constData()), m_store(std::move(store)),
          m_results(size_t(slices())) {}

    qsizetype slices() const override {
        return (qsizetype(m_list.elements.size()) + sliceElements - 1) / sliceElements;
    }

    bool decodeSlice(qsizetype s) override {
        const qsizetype first = s * sliceElements;
        const qsizetype last = std::min(qsizetype(m_list.elements.size()), first + sliceElements);
        const qsizetype from = m_list.elements[size_t(first)].begin;
        const qsizetype to = m_list.elements[size_t(last - 1)].end;
        QByteArray text;
        text.reserve(to - from + 2);
        text.append('[').append(m_bytes.constData() + from, to - from).append(']');
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
        text = QByteArray();
        if (error.error != QJsonParseError::NoError || !doc.isArray())
            return false;
        const QJsonArray array = doc.array();
        if (array.size() != last - first)
            return false;
        std::vector<T> &out = m_results[size_t(s)];
        out.reserve(size_t(array.size()));
        try {
            for (const QJsonValue &v : array)
                out.push_back(T::fromJson(json::Reader(v, m_what)));
        } catch (const json::CodingError &) {
            return false;
        }
        return true;
    }

    void finish(Project &p) override {
        SharedList<T> list;
        list.reserve(qsizetype(m_list.elements.size()));
        for (std::vector<T> &slice : m_results) {
            for (T &v : slice)
                list.append(std::move(v));
            slice = std::vector<T>();
        }
        m_store(p, std::move(list));
    }

  private:
    const QByteArray &m_bytes;
    const ListText &m_list;
    QLatin1StringView m_what;
    Store m_store;
    std::vector<std::vector<T>> m_results;
};

std::unique_ptr<ListJob> jobFor(const QByteArray &bytes, const ListText &list) {
    const QByteArrayView key(list.key);
    if (key == "clips")
        return std::make_unique<TypedListJob<Clip>>(
            bytes, list, [](Project &p, SharedList<Clip> &&l) { p.clips = std::move(l); });
    if (key == "assets")
        return std::make_unique<TypedListJob<MediaAsset>>(
            bytes, list, [](Project &p, SharedList<MediaAsset> &&l) { p.assets = std::move(l); });
    if (key == "videoTracks")
        return std::make_unique<TypedListJob<Track>>(
            bytes, list, [](Project &p, SharedList<Track> &&l) { p.videoTracks = std::move(l); });
    if (key == "audioTracks")
        return std::make_unique<TypedListJob<Track>>(
            bytes, list, [](Project &p, SharedList<Track> &&l) { p.audioTracks = std::move(l); });
    if (key == "markers")
        return std::make_unique<TypedListJob<Marker>>(
            bytes, list, [](Project &p, SharedList<Marker> &&l) { p.markers = std::move(l); });
    if (key == "k5Shots")
        return std::make_unique<TypedListJob<K5Shot>>(
            bytes, list, [](Project &p, SharedList<K5Shot> &&l) { p.k5Shots = std::move(l); });
    if (key == "magicHistory")
        return std::make_unique<TypedListJob<MagicHistory::Entry>>(
            bytes, list,
            [](Project &p, SharedList<MagicHistory::Entry> &&l) { p.magicHistory = std::move(l); });
    if (key == "folders")
        return std::make_unique<TypedListJob<MediaFolder>>(
            bytes, list, [](Project &p, SharedList<MediaFolder> &&l) { p.folders = std::move(l); });
    return nullptr;
}

} // namespace

namespace ProjectText {

bool write(const Project &project, qint64 version, Layout layout, const Sink &sink) {
    QJsonObject frame;
    try {
        frame = frameOf(project).toJson();
    } catch (const json::CodingError &) {
        return false;
    }
    Pieces out(layout, sink);
    bool nonFinite = false;
    out.text().append('{');
    out.key(u"project", 1, true);
    out.text().append('{');
    bool first = true;
    for (auto it = frame.constBegin(); it != frame.constEnd(); ++it) {
        const QString key = it.key();
        out.key(key, 2, first);
        first = false;
        bool ok = true;
        if (key == "clips"_L1)
            ok = writeList(out, project.clips, 2);
        else if (key == "assets"_L1)
            ok = writeList(out, project.assets, 2);
        else if (key == "videoTracks"_L1)
            ok = writeList(out, project.videoTracks, 2);
        else if (key == "audioTracks"_L1)
            ok = writeList(out, project.audioTracks, 2);
        else if (key == "markers"_L1)
            ok = writeList(out, *project.markers, 2);
        else if (key == "k5Shots"_L1)
            ok = writeList(out, *project.k5Shots, 2);
        else if (key == "magicHistory"_L1)
            ok = writeList(out, *project.magicHistory, 2);
        else if (key == "folders"_L1)
            ok = writeList(out, *project.folders, 2);
        else
            JsonText::appendValue(out.text(), it.value(), layout, 2, &nonFinite);
        if (!ok || nonFinite)
            return false;
    }
    if (first)
        out.text().append('}');
    else {
        JsonText::appendBreak(out.text(), layout, 1);
        out.text().append('}');
    }
    out.key(u"version", 1, false);
    JsonText::appendValue(out.text(), QJsonValue(version), layout, 1, &nonFinite);
    JsonText::appendBreak(out.text(), layout, 0);
    out.text().append('}');
    if (layout == Layout::pretty)
        out.text().append('\n');
    return !nonFinite && out.flush();
}

std::optional<QByteArrayList> encode(const Project &project, qint64 version, Layout layout) {
    QByteArrayList pieces;
    const bool ok = write(project, version, layout, [&pieces](QByteArray &&piece) {
        // Slices are sized ahead by doubling; a large document kept whole keeps only what it
        // needs.
        piece.squeeze();
        pieces.append(std::move(piece));
        return true;
    });
    if (!ok)
        return std::nullopt;
    return pieces;
}

std::optional<Decoded> decode(const QByteArray &bytes) {
    const auto lists = Scanner(bytes).lists();
    if (!lists)
        return std::nullopt;

    // Everything but the lists' elements, for the parser and the project's own reader.
    QByteArray skeleton;
    {
        qsizetype removed = 0;
        for (const ListText &list : *lists)
            removed += list.close - list.open - 1;
        skeleton.reserve(bytes.size() - removed);
        qsizetype from = 0;
        for (const ListText &list : *lists) {
            skeleton.append(bytes.constData() + from, list.open + 1 - from);
            from = list.close;
        }
        skeleton.append(bytes.constData() + from, bytes.size() - from);
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(skeleton, &error);
    skeleton = QByteArray();
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    Decoded result;
    try {
        const json::Reader envelope(doc.object());
        result.version = envelope.integer("version"_L1);
        result.project = Project::fromJson(envelope.object("project"_L1));
    } catch (const json::CodingError &) {
        return std::nullopt;
    }

    std::vector<std::unique_ptr<ListJob>> jobs;
    std::vector<std::pair<ListJob *, qsizetype>> slices;
    for (const ListText &list : *lists) {
        if (list.elements.empty())
            continue;
        jobs.push_back(jobFor(bytes, list));
        for (qsizetype s = 0; s < jobs.back()->slices(); ++s)
            slices.emplace_back(jobs.back().get(), s);
    }
    std::atomic<bool> failed{false};
    forEachSlice(qsizetype(slices.size()), [&](qsizetype i) {
        if (!failed && !slices[size_t(i)].first->decodeSlice(slices[size_t(i)].second))
            failed = true;
    });
    if (failed)
        return std::nullopt;
    for (const auto &job : jobs)
        job->finish(result.project);
    return result;
}

} // namespace ProjectText
