#include "media/SceneTagStore.h"

#include "MediaTestSupport.h"

#include <QFile>

#include <condition_variable>
#include <mutex>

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

TEST_F(SceneTagStoreTest, BuiltInClassifierTagsNothingOnATestPattern) {
    const auto classifier = ImageClassifier::builtIn();
    ASSERT_TRUE(classifier) << "opencv-data's cascades are missing";
    const QList<SceneTagStore::Frame> frames =
        SceneTagStore::classifyVideo(silentVideo(), 2.0, *classifier);
    EXPECT_EQ(frames.size(), 8);
    const auto tags = SceneTagStore::tagVideo(silentVideo(), 2.0, *classifier);
    ASSERT_TRUE(tags);
    EXPECT_TRUE(tags->tags().isEmpty()) << SceneTagStore::describe(frames).toStdString();
    // A sound file has no pictures.
    EXPECT_FALSE(SceneTagStore::tagVideo(toneWav(), 2.0, *classifier));
    EXPECT_FALSE(SceneTagStore::tagImage(toneWav(), *classifier));
}
