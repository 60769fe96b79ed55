#include "media/SceneTagStore.h"

#include "AnalysisFixtures.h"
#include "MediaTestSupport.h"
#include "platform/av/VideoFrameSampler.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
}

#include <sched.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A tagger that answers only when the test lets it, and records what it was asked.
struct SceneGate {
    std::mutex lock;
    std::condition_variable changed;
    int released = 0;
    QList<SceneTagStore::Request> asked;
    SceneTags answer{QList<SceneTags::Tag>{{u"beach"_s, 0.9, {0.5}}}};

    SceneTagStore::Tagger tagger() {
        return [this](const SceneTagStore::Request &r) -> std::optional<SceneTags> {
            std::unique_lock guard(lock);
            asked.append(r);
            changed.notify_all();
            const int mine = int(asked.size());
            changed.wait(guard, [&] { return released >= mine; });
            return answer;
        };
    }
    void release() {
        std::lock_guard guard(lock);
        ++released;
        changed.notify_all();
    }
    // Lets every job through, so a store going away after a failed check does not wait forever.
    void openAll() {
        std::lock_guard guard(lock);
        released = 1 << 30;
        changed.notify_all();
    }
    qsizetype askedCount() {
        std::lock_guard guard(lock);
        return asked.size();
    }
};

// Declared after a store: opens the gate before the store waits for its job.
struct SceneGateOpener {
    SceneGate &gate;
    ~SceneGateOpener() { gate.openAll(); }
};

QUrl sceneFile(const QTemporaryDir &dir, const char *name) {
    const QString path = dir.filePath(QString::fromUtf8(name));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
    return QUrl::fromLocalFile(path);
}

class SceneTagStoreTest : public MediaTest {};

// The CPUs to pin to: those this thread may run on, or the online ones when that is only one.
std::vector<int> pinnableCpus() {
    std::vector<int> cpus;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed))
                cpus.push_back(c);
    }
    if (cpus.size() < 2) {
        cpus.clear();
        for (int c = 0; c < std::min<long>(sysconf(_SC_NPROCESSORS_ONLN), CPU_SETSIZE); ++c)
            cpus.push_back(c);
    }
    return cpus;
}

// Runs the calling thread (and what it starts: threads, child processes) on the first `count`
// of `cpus` while it lives.
class PinnedTo {
  public:
    PinnedTo(const std::vector<int> &cpus, size_t count) {
        m_saved = sched_getaffinity(0, sizeof m_previous, &m_previous) == 0;
        cpu_set_t set;
        CPU_ZERO(&set);
        for (size_t i = 0; i < count && i < cpus.size(); ++i)
            CPU_SET(cpus[i], &set);
        m_pinned = m_saved && sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~PinnedTo() {
        if (m_saved)
            sched_setaffinity(0, sizeof m_previous, &m_previous);
    }
    bool pinned() const { return m_pinned; }

  private:
    cpu_set_t m_previous;
    bool m_saved = false;
    bool m_pinned = false;
};

// Makes FFmpeg take only the vector paths `flags` names (0: plain C) while it lives, as on a
// machine without the others; decoders and scalers made meanwhile choose by them.
class SceneTagForcedCpu {
  public:
    explicit SceneTagForcedCpu(int flags) { av_force_cpu_flags(flags); }
    ~SceneTagForcedCpu() { av_force_cpu_flags(-1); }
    SceneTagForcedCpu(const SceneTagForcedCpu &) = delete;
    SceneTagForcedCpu &operator=(const SceneTagForcedCpu &) = delete;
};

QByteArray pictureHash(const QImage &image) {
    QCryptographicHash hash(QCryptographicHash::Md5);
    const qsizetype row = qsizetype(image.width()) * image.depth() / 8;
    for (int y = 0; y < image.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(image.constScanLine(y)), row));
    return hash.result().toHex();
}

} // namespace

TEST(SceneTagging, SampleTimes) {
    const struct {
        double duration;
        int count;
        double first, step;
    } rows[] = {
        {3, 8, 0.1875, 0.375}, {8.4, 8, 0.525, 1.05}, {8.5, 9, 8.5 / 18, 8.5 / 9}, {60, 20, 1.5, 3},
        {100, 20, 2.5, 5},     {0, 8, 0, 0},          {std::nan(""), 8, 0, 0},     {-4, 8, 0, 0},
    };
    for (const auto &r : rows) {
        const QList<double> times = SceneTagStore::sampleTimes(r.duration);
        ASSERT_EQ(times.size(), r.count) << r.duration;
        for (int j = 0; j < r.count; ++j)
            EXPECT_NEAR(times[j], r.first + j * r.step, 1e-9) << r.duration << " #" << j;
    }
}

TEST(SceneTagging, CollectAndDescribe) {
    using Label = ImageClassifier::Label;
    const QList<SceneTagStore::Frame> frames{
        {0.0, {{u"sky"_s, 0.5}, {u"beach"_s, 0.25}, {u"dog"_s, 0.9}}},
        {1.125, {{u"sky"_s, 0.93}, {u"dog"_s, 0.3}, {u"cat"_s, 0.874}}},
        {2.0, {{u"dog"_s, 0.3}, {u"cat"_s, 0.876}, {u"sunset sunrise"_s, 0.34}}},
        {3.0, {{u"dog"_s, 0.3}}},
    };
    const QList<SceneTags::Tag> expected{
        {u"sky"_s, 0.93, {0.0, 1.13}},
        {u"dog"_s, 0.9, {0.0}},
        {u"cat"_s, 0.88, {1.13, 2.0}},
    };
    EXPECT_EQ(SceneTagStore::collect(frames), expected);
    EXPECT_TRUE(SceneTagStore::collect({{0, {Label{u"beach"_s, 0.2}}}}).isEmpty());
    EXPECT_EQ(SceneTagStore::describe(frames),
              u"sky 0.93, dog 0.90, cat 0.88, sunset sunrise 0.34, beach 0.25"_s);
    EXPECT_EQ(SceneTagStore::describe({}), QString());
    // A still is one frame at time 0.
    EXPECT_EQ(SceneTagStore::collect({{0, {Label{u"cat"_s, 0.5}}}}),
              (QList<SceneTags::Tag>{{u"cat"_s, 0.5, {0.0}}}));
}

TEST_F(SceneTagStoreTest, RequestsRunOneAtATimeAndForgettingDropsARunningResult) {
    QTemporaryDir dir;
    SceneGate gate;
    SceneTagStore store(gate.tagger(), u"fake"_s, &loop);
    const SceneGateOpener storeOpener{gate};
    const QUrl a = sceneFile(dir, "a.mov"), b = sceneFile(dir, "b.mov"),
               c = sceneFile(dir, "c.jpg");

    store.request(a, true, 10);
    store.request(a, false, 0); // the earlier request stands
    store.request(b, true, 3);
    store.request(c, false, 0);
    ASSERT_TRUE(pump([&] { return gate.askedCount() == 1; }));
    EXPECT_EQ(store.working(), a);
    EXPECT_EQ(store.queue().size(), 2);
    store.request(a, true, 10); // being tagged: ignored
    EXPECT_EQ(store.queue().size(), 2);

    gate.release();
    ASSERT_TRUE(pump([&] { return store.version() == 1 && gate.askedCount() == 2; }));
    EXPECT_TRUE(store.tagsFor(a));
    EXPECT_TRUE(QFile::exists(store.cacheFile(a)));
    EXPECT_EQ(store.working(), b);

    // Forgotten while running, then asked again: the result is dropped and b runs again last.
    store.forget(b);
    EXPECT_EQ(store.version(), 2);
    store.request(b, true, 3);
    gate.release();
    ASSERT_TRUE(pump([&] { return gate.askedCount() == 3; }));
    EXPECT_EQ(store.working(), c);
    EXPECT_FALSE(store.tagsFor(b));
    EXPECT_EQ(store.version(), 2);
    gate.release();
    ASSERT_TRUE(pump([&] { return gate.askedCount() == 4; }));
    EXPECT_EQ(store.working(), b);
    gate.release();
    ASSERT_TRUE(pump([&] { return !store.working(); }));
    EXPECT_TRUE(store.tagsFor(b));
    EXPECT_EQ(store.version(), 4);

    // Jobs ran strictly in request order.
    QList<QUrl> order;
    for (const auto &r : gate.asked)
        order.append(r.file);
    EXPECT_EQ(order, (QList<QUrl>{a, b, c, b}));
    EXPECT_EQ(gate.asked[0], (SceneTagStore::Request{a, true, 10}));

    // Forgetting a file whose content did not change finds its cache file again, without a job
    // and without raising the version; a fresh store reads it too.
    store.forget(a);
    const quint64 v = store.version();
    store.request(a, true, 10);
    EXPECT_TRUE(store.tagsFor(a));
    EXPECT_EQ(store.version(), v);
    EXPECT_FALSE(store.working());
    SceneTagStore other(gate.tagger(), u"fake"_s, &loop);
    const SceneGateOpener otherOpener{gate};
    EXPECT_EQ(other.tagsFor(a), gate.answer);
    // Another classifier's cache is not taken.
    SceneTagStore otherClassifier(gate.tagger(), u"model"_s, &loop);
    const SceneGateOpener otherClassifierOpener{gate};
    EXPECT_FALSE(otherClassifier.tagsFor(a));
}

TEST_F(SceneTagStoreTest, BadCacheFileCountsAsAbsentAndForgettingWithoutRequestStoresNothing) {
    QTemporaryDir dir;
    SceneGate gate;
    SceneTagStore store(gate.tagger(), u"fake"_s, &loop);
    const SceneGateOpener storeOpener{gate};
    const QUrl a = sceneFile(dir, "a.mov");
    for (const QByteArray &bad :
         {QByteArray("not json"), QByteArray(R"({"tags":[{"name":"x","confidence":1}]})"),
          QByteArray("{}")}) {
        QFile f(store.cacheFile(a));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bad);
        f.close();
        EXPECT_FALSE(store.tagsFor(a)) << bad.constData();
    }
    store.request(a, true, 5);
    ASSERT_TRUE(pump([&] { return gate.askedCount() == 1; }));
    store.forget(a);
    gate.release();
    ASSERT_TRUE(pump([&] { return !store.working(); }));
    EXPECT_EQ(store.version(), 1);
    QFile f(store.cacheFile(a));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("{}")); // the bad file stays until a stored result
}

// A flat picture holds nothing a cascade takes for a face, a body or a cat, on any of FFmpeg's
// vector paths: no frame gets a label at all, let alone a tag. A drawn face gets "people", so
// the classifier does look. (A moving gradient was not margin enough: encoded on one core, its
// first frame read as "people 0.65" on the plain C path.) One encoder thread makes the same
// file on any number of cores.
TEST_F(SceneTagStoreTest, BuiltInClassifierTagsNothingOnAFlatPicture) {
    const auto classifier = ImageClassifier::builtIn();
    ASSERT_TRUE(classifier) << "opencv-data's cascades are missing";
    const QString smooth =
        makeMedia("flat.mp4", {"-f", "lavfi", "-i", "color=c=0x6080a0:s=320x240:r=30:d=2", "-c:v",
                               "libx264", "-threads", "1", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(smooth.isEmpty());
    const int machine = av_get_cpu_flags();
    const int sse2 = AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2 |
                     AV_CPU_FLAG_CMOV;
    const int sse42 =
        sse2 | AV_CPU_FLAG_SSE3 | AV_CPU_FLAG_SSSE3 | AV_CPU_FLAG_SSE4 | AV_CPU_FLAG_SSE42;
    const int noAvx512 = machine & ~(AV_CPU_FLAG_AVX512 | AV_CPU_FLAG_AVX512ICL);
    for (const int flags : {machine, noAvx512, machine & sse42, machine & sse2, 0}) {
        const SceneTagForcedCpu forced(flags);
        const QList<SceneTagStore::Frame> frames =
            SceneTagStore::classifyVideo(smooth, 2.0, *classifier);
        EXPECT_EQ(frames.size(), 8) << "cpu flags " << flags;
        for (const SceneTagStore::Frame &frame : frames)
            EXPECT_TRUE(frame.labels.isEmpty())
                << "cpu flags " << flags << " at " << frame.time << ": "
                << SceneTagStore::describe({frame}).toStdString();
        const auto tags = SceneTagStore::tagVideo(smooth, 2.0, *classifier);
        ASSERT_TRUE(tags) << "cpu flags " << flags;
        EXPECT_TRUE(tags->tags().isEmpty()) << "cpu flags " << flags;
    }

    const QString face = root.filePath(u"face.png"_s);
    ASSERT_TRUE(analysisFacePicture(320, 240, 90).save(face));
    const auto faceTags = SceneTagStore::tagImage(face, *classifier);
    ASSERT_TRUE(faceTags);
    EXPECT_TRUE(std::any_of(faceTags->tags().begin(), faceTags->tags().end(),
                            [](const SceneTags::Tag &t) { return t.name == u"people"_s; }));

    // A sound file has no pictures.
    EXPECT_FALSE(SceneTagStore::tagVideo(toneWav(), 2.0, *classifier));
    EXPECT_FALSE(SceneTagStore::tagImage(toneWav(), *classifier));
}

// The test video, made and then sampled and classified on one, two and three cores, gives the
// same file, the same pictures and the same tags each time.
TEST_F(SceneTagStoreTest, TestVideoGivesTheSamePicturesAndTagsOnAnyNumberOfCores) {
    const auto classifier = ImageClassifier::builtIn();
    ASSERT_TRUE(classifier) << "opencv-data's cascades are missing";
    const std::vector<int> cpus = pinnableCpus();
    if (cpus.size() < 2)
        GTEST_SKIP() << "one CPU only";
    struct Run {
        size_t cores = 0;
        QByteArray file;
        QStringList frames;
    };
    QList<Run> runs;
    for (size_t cores = 1; cores <= std::min<size_t>(3, cpus.size()); ++cores) {
        const PinnedTo pin(cpus, cores);
        ASSERT_TRUE(pin.pinned()) << cores;
        const QString path = makeMedia(QString("pinned-%1.mp4").arg(cores), silentVideoArgs());
        ASSERT_FALSE(path.isEmpty());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        Run run{cores, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5), {}};
        const auto sampled =
            VideoFrameSampler::frames(path, SceneTagStore::sampleTimes(2.0),
                                      SceneTagStore::frameSide, SceneTagStore::frameSide, 10);
        ASSERT_EQ(sampled.size(), 8) << cores;
        for (const auto &[time, image] : sampled) {
            const QString tags = SceneTagStore::describe({{time, classifier->classify(image)}});
            run.frames.append(QString("%1 %2 %3").arg(time).arg(pictureHash(image), tags));
        }
        runs.append(run);
    }
    for (const Run &run : runs) {
        EXPECT_EQ(run.file, runs.front().file) << run.cores << " cores";
        EXPECT_EQ(run.frames, runs.front().frames) << run.cores << " cores";
    }
}
