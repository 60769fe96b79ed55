/*
 * Runs the store's side on the main thread and the tagging on pool threads. request() answers from
 * memory or the cache file, else queues the file; startNext() starts one job at a time, and the
 * job's result comes back through the link to finish(), which keeps it in memory, writes the cache
 * file and raises the version. forget() and reset() cannot stop a running job, so they mark its
 * path stale, and finish() then drops that result and queues any request that arrived meanwhile.
 * The static functions sample frames, classify them and fold the labels into tags or a
 * description.
 */
#include "media/SceneTagStore.h"

#include "media/CacheNames.h"
#include "media/JobLink.h"
#include "media/StillImages.h"
#include "platform/BackgroundShare.h"
#include "platform/MainLoop.h"
#include "platform/RegularFile.h"
#include "platform/WorkPool.h"
#include "platform/av/PlaybackGate.h"
#include "platform/av/VideoFrameSampler.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString scenesFolder = u"Scenes"_s;
// A tags file is far smaller; a larger one is not ours.
constexpr qint64 maxCacheBytes = qint64(16) << 20;

// Rounds to two decimals, e.g. 0.876 → round(87.6) = 88 → 0.88.
double hundredths(double value) { return std::round(value * 100.0) / 100.0; }

} // namespace

SceneTagStore::SceneTagStore(Tagger tagger, QString classifierName, MainLoop *loop, QObject *parent)
    : QObject(parent), m_tagger(std::move(tagger)), m_classifierName(std::move(classifierName)),
      m_link(Link::make(this, loop)) {}

SceneTagStore::~SceneTagStore() { m_link->close(); }

SceneTagStore &SceneTagStore::shared() {
    // Never destroyed: pool workers may still reach it while the program exits.
    static SceneTagStore &store = []() -> SceneTagStore & {
        const auto classifier = ImageClassifier::builtIn();
        // Without a built-in classifier the tagger still exists, but each job it runs returns
        // none.
        return *new SceneTagStore(tagger(classifier), classifier ? classifier->name() : u"none"_s);
    }();
    return store;
}

QString SceneTagStore::cacheFile(const QUrl &file) const {
    // The classifier name is part of the file name, so tags made by another classifier are never
    // read back.
    return CacheNames::cacheFile(scenesFolder, file.toLocalFile(),
                                 u"-3-"_s + m_classifierName + u".json"_s);
}

std::optional<SceneTags> SceneTagStore::readCache(const QUrl &file) const {
    QFile f(cacheFile(file));
    if (!RegularFile::open(f) || f.size() > maxCacheBytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(f.read(maxCacheBytes + 1));
    if (!document.isObject())
        return std::nullopt;
    return SceneTags::fromJson(document.object());
}

void SceneTagStore::save(const SceneTags &tags, const QUrl &file) const {
    // QSaveFile replaces the old file only on commit(), so a failed write leaves any earlier cache
    // file whole. Failures are ignored; the tags stay in memory.
    QSaveFile f(cacheFile(file));
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(QJsonDocument(tags.toJson()).toJson(QJsonDocument::Compact));
    f.commit();
}

std::optional<SceneTags> SceneTagStore::tagsFor(const QUrl &file) {
    const QString p = file.toLocalFile();
    // Cache-file hits are kept in m_made so later calls skip the disk; misses are not remembered
    // and read the disk again.
    if (const auto it = m_made.constFind(p); it != m_made.cend())
        return *it;
    auto tags = readCache(file);
    if (tags)
        m_made.insert(p, *tags);
    return tags;
}

std::optional<QJsonObject> SceneTagStore::tags(const QUrl &file) {
    if (auto t = tagsFor(file))
        return t->toJson();
    return std::nullopt;
}

void SceneTagStore::request(const QUrl &file, bool isVideo, double duration) {
    const QString p = file.toLocalFile();
    const Request r{file, isVideo, duration};
    // The running job's result will be dropped, so the newest request is parked for finish() to
    // queue; a later one replaces it.
    if (m_working == file && m_stale.contains(p)) {
        m_again.insert(p, r);
        return;
    }
    // A file already tagged, running or queued is not queued twice.
    if (m_made.contains(p) || m_working == file)
        return;
    if (std::any_of(m_queue.cbegin(), m_queue.cend(),
                    [&](const Request &q) { return q.file == file; }))
        return;
    if (auto tags = readCache(file)) {
        m_made.insert(p, *tags);
        return;
    }
    m_queue.append(r);
    startNext();
}

void SceneTagStore::startNext() {
    // One job at a time; with no tagger the queue just waits.
    if (m_working || m_queue.isEmpty() || !m_tagger)
        return;
    const Request r = m_queue.takeFirst();
    m_working = r.file;
    m_link->starting();
    // The job holds copies of the link and tagger, not the store; the destructor closes the link.
    workPool().start([link = m_link, tagger = m_tagger, r] {
        BackgroundShare::enter();
        const std::optional<SceneTags> tags = tagger(r);
        BackgroundShare::leave();
        Link::finish(link,
                     [file = r.file, tags](SceneTagStore &store) { store.finish(file, tags); });
    });
}

void SceneTagStore::finish(const QUrl &file, const std::optional<SceneTags> &tags) {
    const QString p = file.toLocalFile();
    m_working.reset();
    // A stale result is thrown away even when tags were made: nothing is kept, saved or versioned.
    if (m_stale.remove(p)) {
        if (const auto again = m_again.constFind(p); again != m_again.cend()) {
            m_queue.append(*again);
            m_again.erase(again);
        }
    } else if (tags) {
        m_made.insert(p, *tags);
        save(*tags, file);
        raiseVersion();
    }
    startNext();
}

void SceneTagStore::forget(const QUrl &file) {
    const QString p = file.toLocalFile();
    m_made.remove(p);
    m_queue.removeIf([&](const Request &r) { return r.file == file; });
    if (m_working == file)
        m_stale.insert(p);
    // Removing first moves a file forgotten again to the newest end; the front is trimmed to
    // maxKept, e.g. 515 entries lose their first 3.
    m_forgotten.removeAll(file);
    m_forgotten.append(file);
    if (m_forgotten.size() > maxKept)
        m_forgotten.remove(0, m_forgotten.size() - maxKept);
    raiseVersion();
}

// Raises no version and leaves m_stale, so a running job's result is still dropped when it
// arrives.
void SceneTagStore::reset() {
    m_made.clear();
    m_queue.clear();
    m_again.clear();
    m_forgotten.clear();
    if (m_working)
        m_stale.insert(m_working->toLocalFile());
}

void SceneTagStore::raiseVersion() {
    ++m_version;
    emit versionChanged();
}

QList<double> SceneTagStore::sampleTimes(double duration) {
    // A duration that is not a number samples the start only.
    const double d = std::isfinite(duration) && duration > 0 ? duration : 0;
    // E.g. 100 s → n = 20, times 2.5, 7.5, …, 97.5; 3 s → n = 8 at 0.1875, 0.5625, …; 0 → eight
    // samples at 0.
    const double k = std::round(std::min(d, 1e6));
    const int n = int(std::clamp(k, double(fewestFrames), double(mostFrames)));
    QList<double> times;
    for (int j = 0; j < n; ++j)
        times.append((j + 0.5) * d / n);
    return times;
}

QList<SceneTags::Tag> SceneTagStore::collect(const QList<Frame> &frames) {
    struct Entry {
        double confidence = 0;
        QList<double> times;
        qsizetype order = 0;
    };
    // order is the index at first sight, used to break ties below.
    QHash<QString, Entry> entries;
    for (const Frame &f : frames) {
        const double t = hundredths(f.time);
        for (const ImageClassifier::Label &label : f.labels) {
            auto it = entries.find(label.name);
            if (it == entries.end())
                it = entries.insert(label.name, Entry{0, {}, entries.size()});
            // A label seen at 0.2 and then 0.5 gets confidence 0.5 but only the second frame's
            // time.
            if (label.confidence >= tagConfidence)
                it->times.append(t);
            it->confidence = std::max(it->confidence, label.confidence);
        }
    }
    QList<std::pair<qsizetype, SceneTags::Tag>> made;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        if (it->confidence >= tagConfidence)
            made.append({it->order, {it.key(), hundredths(it->confidence), it->times}});
    // Equal confidences keep the order the labels were first seen in.
    std::sort(made.begin(), made.end(), [](const auto &a, const auto &b) {
        // Compares the rounded values, so 0.876 and 0.879 both become 0.88 and tie.
        if (a.second.confidence != b.second.confidence)
            return a.second.confidence > b.second.confidence;
        return a.first < b.first;
    });
    QList<SceneTags::Tag> tags;
    for (auto &m : made)
        tags.append(std::move(m.second));
    return tags;
}

QString SceneTagStore::describe(const QList<Frame> &frames) {
    // Unlike collect(), every label is kept whatever its confidence.
    QList<ImageClassifier::Label> best;
    for (const Frame &f : frames) {
        for (const ImageClassifier::Label &label : f.labels) {
            const auto it = std::find_if(best.begin(), best.end(),
                                         [&](const auto &b) { return b.name == label.name; });
            if (it == best.end())
                best.append(label);
            else
                it->confidence = std::max(it->confidence, label.confidence);
        }
    }
    // Stable, so equal confidences keep the order the labels were first seen in.
    std::stable_sort(best.begin(), best.end(),
                     [](const auto &a, const auto &b) { return a.confidence > b.confidence; });
    QStringList parts;
    for (const ImageClassifier::Label &label : best) {
        char number[32];
        std::snprintf(number, sizeof number, "%.2f", label.confidence);
        parts.append(label.name + u' ' + QString::fromLatin1(number));
    }
    return parts.join(u", "_s);
}

QList<SceneTagStore::Frame> SceneTagStore::classifyVideo(const QString &path, double duration,
                                                         const ImageClassifier &classifier) {
    QList<Frame> frames;
    // Called before each frame and handed to the classifier, so the work can pause at those
    // points.
    const ImageClassifier::Pause giveWay = PlaybackGate::yieldToHolds;
    for (const auto &[time, image] : VideoFrameSampler::frames(
             path, sampleTimes(duration), frameSide, frameSide, frameTimeout)) {
        giveWay();
        frames.append({time, classifier.classify(image, giveWay)});
    }
    return frames;
}

std::optional<SceneTags> SceneTagStore::tagVideo(const QString &path, double duration,
                                                 const ImageClassifier &classifier) {
    const QList<Frame> frames = classifyVideo(path, duration, classifier);
    // No readable frame means no tags, so the store neither keeps nor saves anything for the file.
    if (frames.isEmpty())
        return std::nullopt;
    return SceneTags(collect(frames));
}

std::optional<SceneTags> SceneTagStore::tagImage(const QString &path,
                                                 const ImageClassifier &classifier) {
    // A still is one frame at time 0, decoded at frameSide.
    const std::optional<QImage> image = StillImages::decode(path, frameSide);
    if (!image || image->isNull())
        return std::nullopt;
    return SceneTags(collect({{0, classifier.classify(*image)}}));
}

QString SceneTagStore::describeVideo(const QString &path, double duration,
                                     const ImageClassifier &classifier) {
    return describe(classifyVideo(path, duration, classifier));
}

SceneTagStore::Tagger SceneTagStore::tagger(std::shared_ptr<const ImageClassifier> classifier) {
    // The lambda shares ownership of the classifier, keeping it alive for every job the tagger
    // runs.
    return [classifier](const Request &r) -> std::optional<SceneTags> {
        if (!classifier)
            return std::nullopt;
        const QString path = r.file.toLocalFile();
        return r.isVideo ? tagVideo(path, r.duration, *classifier) : tagImage(path, *classifier);
    };
}
