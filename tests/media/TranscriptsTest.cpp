/*
 * Drives Transcripts, the store that queues media files for speech recognition, keeps the words
 * per file in a cache file and hands them to waiters. Most tests run it against SpeechGate, a fake
 * engine whose hear call blocks until the test releases it, so each step of a run can be looked
 * at. The tests wait with pump until a condition holds, and move time with loop.advance for the
 * waiters' own limits. The fixture points UserDefaults at a settings file in the test root with
 * English chosen. Each store is paired with a SpeechGateOpener, so a blocked hear call cannot
 * outlive its test. One test runs the built-in engine on synthesized speech, and another checks
 * that transcripts kept in the cache folder move to the data folder.
 */
#include "media/Transcripts.h"

#include "MediaTestSupport.h"
#include "media/CacheNames.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <condition_variable>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

// A recogniser that answers only when the test lets it, with the outcome the test set.
struct SpeechGate {
    std::mutex lock;
    std::condition_variable changed;
    // Count of release calls. The nth hear call waits until this reaches n, so each release lets
    // exactly one more run finish, in the order the runs began.
    int released = 0;
    // Paths handed to hear, in call order; its size is also the sequence number of the latest
    // call.
    QStringList asked;
    QList<Transcripts::Heard> answers; // taken in order; a plain transcript when none is left

    Transcripts::Engine engine() {
        Transcripts::Engine e;
        e.available = [] { return true; };
        // Maps any en or fr setting to one locale each and refuses every other language, which is
        // how the tests make de_DE unsupported.
        e.supportedLocale = [](const QString &chosen) -> std::optional<QString> {
            if (chosen.startsWith(u"en"_s))
                return u"en_US"_s;
            if (chosen.startsWith(u"fr"_s))
                return u"fr_FR"_s;
            return std::nullopt;
        };
        e.supportedLanguages = [] { return QStringList{u"en_US"_s, u"fr_FR"_s}; };
        // Records the call and wakes anyone reading askedCount before blocking. mine is this
        // call's 1-based number, so the fourth call answers run4 when no set answer is left. The
        // wait gives up the lock while blocked, so release can take it from the test.
        e.hear = [this](const QString &path, const QString &locale, const ReadCancelPtr &) {
            std::unique_lock guard(lock);
            asked.append(path);
            changed.notify_all();
            const int mine = int(asked.size());
            changed.wait(guard, [&] { return released >= mine; });
            if (!answers.isEmpty())
                return answers.takeFirst();
            Transcripts::Heard h;
            h.kind = Transcripts::Heard::Kind::heard;
            // The default word spans 0.5 to 0.9 seconds and carries the run number, which is how
            // tests tell which call answered.
            h.transcript = Transcript({{0.5, 0.9, u"run"_s + QString::number(mine)}}, locale);
            return h;
        };
        return e;
    }
    void release() {
        std::lock_guard guard(lock);
        ++released;
        changed.notify_all();
    }
    // Lets every job through, so a store going away after a failed check does not wait forever.
    void openAll() {
        std::lock_guard guard(lock);
        // A count no test reaches, so every waiting call and every later call passes.
        released = 1 << 30;
        changed.notify_all();
    }
    qsizetype askedCount() {
        std::lock_guard guard(lock);
        return asked.size();
    }
};

// Declared after a store: opens the gate before the store waits for its job.
struct SpeechGateOpener {
    SpeechGate &gate;
    // As a destructor of a local, this also runs when an ASSERT leaves the test early.
    ~SpeechGateOpener() { gate.openAll(); }
};

Transcripts::Heard heardOf(Transcripts::Heard::Kind kind, std::optional<Transcript> t = {},
                           bool complete = true) {
    Transcripts::Heard h;
    h.kind = kind;
    h.transcript = std::move(t);
    h.complete = complete;
    // Only the unsupported kind carries a language name; German is what the tests expect
    // unsupportedLanguage to report.
    if (kind == Transcripts::Heard::Kind::unsupported)
        h.languageName = u"German"_s;
    return h;
}

class TranscriptsTest : public MediaTest {
  protected:
    void SetUp() override {
        MediaTest::SetUp();
        // Settings go to a file under the test root, so the language chosen here affects only this
        // test; the empty path in TearDown undoes the redirection.
        UserDefaults::setFileForTesting(root.filePath(u"settings.json"_s));
        UserDefaults::setValue(u"speechLanguage"_s, u"en_US"_s);
    }
    void TearDown() override {
        UserDefaults::setFileForTesting(QString());
        MediaTest::TearDown();
    }
    // Writes one byte so the media path exists on disk; the fake engine only records the path and
    // never reads the contents.
    QUrl file(const char *name) {
        const QString path = root.filePath(QString::fromUtf8(name));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
        return QUrl::fromLocalFile(path);
    }
    // What one ready() call got: nothing yet, or its answer.
    struct Answer {
        bool answered = false;
        std::optional<Transcript> transcript;
    };
    // Registers a callback with ready and returns the shared record it fills. Sharing lets the
    // callback write the record whenever the store calls it, and the check flags a second call.
    // limit is this waiter's own deadline, in the units loop.advance takes.
    std::shared_ptr<Answer> wait(Transcripts &store, const QUrl &f, double limit) {
        auto answer = std::make_shared<Answer>();
        store.ready(f, limit, [answer](std::optional<Transcript> t) {
            EXPECT_FALSE(answer->answered) << "answered twice";
            answer->answered = true;
            answer->transcript = std::move(t);
        });
        return answer;
    }
};

} // namespace

TEST_F(TranscriptsTest, StatesFromRequestToReadyAndFailedWithQueueOrder) {
    SpeechGate gate;
    gate.answers = {
        heardOf(Transcripts::Heard::Kind::heard, Transcript({{1, 1.5, u"hello"_s}}, u"en_US"_s)),
        heardOf(Transcripts::Heard::Kind::failed)};
    Transcripts store(gate.engine(), &loop);
    const SpeechGateOpener storeOpener{gate};
    const QUrl a = file("a.mov"), b = file("b.mov"), c = file("c.mov");
    EXPECT_EQ(store.currentLanguage(), u"en_US"_s);
    EXPECT_FALSE(store.unsupportedLanguage());

    // A request appends once, a repeated request leaves the entry in place, and first moves it to
    // the head, giving c, a, b.
    store.request(a);
    store.request(b);
    store.request(c);
    store.request(c, true); // first moves it to the head
    store.request(b);       // without first it stays
    EXPECT_EQ(store.queue(), (QList<QUrl>{c, a, b}));
    EXPECT_EQ(store.state(a), Transcripts::State::waiting);
    // The first run takes the head, c, and blocks in the gate.
    ASSERT_TRUE(pump([&] { return gate.askedCount() == 1; }));
    EXPECT_EQ(store.state(c), Transcripts::State::working);
    EXPECT_EQ(store.working(), c);

    // c gets the first set answer, hello, and is cached; the next run, for a, then starts.
    gate.release();
    ASSERT_TRUE(pump([&] { return gate.askedCount() == 2; }));
    EXPECT_EQ(store.state(c), Transcripts::State::ready);
    EXPECT_EQ(store.transcriptOf(c)->text(), u"hello"_s);
    EXPECT_TRUE(QFileInfo(Transcripts::cacheFile(c)).isFile());
    gate.release(); // a fails
    // askedCount 3 means the run for b has begun, so a's failure is already recorded.
    ASSERT_TRUE(pump([&] { return gate.askedCount() == 3; }));
    EXPECT_EQ(store.state(a), Transcripts::State::failed);
    EXPECT_FALSE(store.transcriptOf(a));
    auto again = wait(store, a, 10); // a failed file is heard again for the next waiter
    EXPECT_FALSE(again->answered);
    // a is queued again behind the working b.
    EXPECT_EQ(store.queue(), (QList<QUrl>{a}));
    gate.release(); // b
    ASSERT_TRUE(pump([&] { return gate.askedCount() == 4; }));
    EXPECT_EQ(store.working(), a);
    gate.release();
    ASSERT_TRUE(pump([&] { return again->answered; }));
    ASSERT_TRUE(again->transcript);
    // This is the fourth hear call and no set answer is left, hence run4.
    EXPECT_EQ(again->transcript->text(), u"run4"_s);
    EXPECT_EQ(store.state(a), Transcripts::State::ready);

    // A fresh store finds the cache file without a run.
    Transcripts other(gate.engine(), &loop);
    const SpeechGateOpener otherOpener{gate};
    // c is answered at once from its cache file, so askedCount stays at 4.
    auto cached = wait(other, c, 10);
    EXPECT_TRUE(cached->answered);
    EXPECT_EQ(cached->transcript, store.transcriptOf(c));
    EXPECT_EQ(gate.askedCount(), 4);
}

TEST_F(TranscriptsTest, EachWaiterHasItsOwnDeadlineAndTheRunStillStores) {
    SpeechGate gate;
    Transcripts store(gate.engine(), &loop);
    const SpeechGateOpener storeOpener{gate};
    const QUrl a = file("a.mov");
    auto longer = wait(store, a, 90);
    auto shorter = wait(store, a, 60);
    ASSERT_TRUE(pump([&] { return gate.askedCount() == 1; }));
    // The limit of 60 passes while the run is still blocked: the shorter waiter gets no
    // transcript, and the longer one keeps waiting.
    loop.advance(60);
    EXPECT_TRUE(shorter->answered);
    EXPECT_FALSE(shorter->transcript);
    EXPECT_FALSE(longer->answered);
    gate.release();
    ASSERT_TRUE(pump([&] { return longer->answered; }));
    ASSERT_TRUE(longer->transcript);
    EXPECT_EQ(longer->transcript->text(), u"run1"_s);
    // The run stores its result even though one waiter has already given up.
    EXPECT_EQ(store.state(a), Transcripts::State::ready);
    loop.advance(60); // the longer limit passes after the answer: nothing more happens
}

TEST_F(TranscriptsTest, ForgettingDuringARun) {
    SpeechGate gate;
    Transcripts store(gate.engine(), &loop);
    const SpeechGateOpener storeOpener{gate};
    const QUrl a = file("a.mov"), b = file("b.mov");

    // Asked again before the run ends: the old result is dropped, the waiter gets the new run.
    auto waiter = wait(store, a, 90);
    ASSERT_TRUE(pump([&] { return gate.askedCount() == 1; }));
    // b is queued first, so that the second request for a lands behind it.
    store.request(b);
    store.forget(a);
    EXPECT_FALSE(store.state(a));
    // Requesting a forgotten file queues it afresh at the end, after b.
    store.request(a);
    EXPECT_EQ(store.state(a), Transcripts::State::waiting);
    gate.release();
    ASSERT_TRUE(pump([&] { return gate.askedCount() == 2; }));
    // The first run for a has ended, yet its result went to no one: the waiter is kept for the new
    // run.
    EXPECT_FALSE(waiter->answered);
    EXPECT_EQ(store.working(), b); // a was queued again at the end
    EXPECT_EQ(store.queue(), QList<QUrl>{a});
    gate.release();
    ASSERT_TRUE(pump([&] { return gate.askedCount() == 3; }));
    gate.release();
    ASSERT_TRUE(pump([&] { return waiter->answered; }));
    EXPECT_EQ(waiter->transcript->text(), u"run3"_s);
    EXPECT_EQ(store.transcriptOf(a)->text(), u"run3"_s);

    // Not asked again: the waiters get the transcript, nothing is stored, no state is left.
    const QUrl c = file("c.mov");
    auto dropped = wait(store, c, 90);
    ASSERT_TRUE(pump([&] { return gate.askedCount() == 4; }));
    // c is forgotten while its run is blocked, and no new request follows.
    store.forget(c);
    gate.release();
    ASSERT_TRUE(pump([&] { return dropped->answered; }));
    EXPECT_EQ(dropped->transcript->text(), u"run4"_s);
    EXPECT_FALSE(store.state(c));
    EXPECT_FALSE(QFileInfo::exists(Transcripts::cacheFile(c)));
}

TEST_F(TranscriptsTest, UnsupportedAfterAForgetDoesNotDropTheNextRun) {
    SpeechGate gate;
    gate.answers = {heardOf(Transcripts::Heard::Kind::unsupported)};
    Transcripts store(gate.engine(), &loop);
    const SpeechGateOpener storeOpener{gate};
    const QUrl a = file("a.mov");
    // The set unsupported answer goes to the first run for a, which is forgotten before it ends.
    store.request(a);
    ASSERT_TRUE(pump([&] { return gate.askedCount() == 1; }));
    store.forget(a);
    gate.release();
    ASSERT_TRUE(pump([&] { return !store.working(); }));
    // The language name is still recorded from the forgotten run.
    EXPECT_EQ(store.unsupportedLanguage(), u"German"_s);
    store.request(a);
    ASSERT_TRUE(pump([&] { return gate.askedCount() == 2; }));
    gate.release();
    ASSERT_TRUE(pump([&] { return !store.working(); }));
    // The second run is heard and stored normally, so the earlier unsupported result did not block
    // a.
    EXPECT_EQ(store.state(a), Transcripts::State::ready);
}

TEST_F(TranscriptsTest, ARunCutShortGivesItsWordsButCachesNothing) {
    SpeechGate gate;
    // complete set to false marks a run that stopped early.
    gate.answers = {heardOf(Transcripts::Heard::Kind::heard,
                            Transcript({{1, 1.5, u"partial"_s}}, u"en_US"_s), false)};
    Transcripts store(gate.engine(), &loop);
    const SpeechGateOpener storeOpener{gate};
    const QUrl a = file("a.mov");
    auto waiter = wait(store, a, 90);
    ASSERT_TRUE(pump([&] { return gate.askedCount() == 1; }));
    gate.release();
    ASSERT_TRUE(pump([&] { return waiter->answered; }));
    EXPECT_EQ(waiter->transcript->text(), u"partial"_s);
    EXPECT_FALSE(QFileInfo::exists(Transcripts::cacheFile(a)));
    EXPECT_FALSE(store.transcriptOf(a));
    // A partial run ends as failed: its words reach the waiter, but neither the store nor the
    // cache keeps them.
    EXPECT_EQ(store.state(a), Transcripts::State::failed);
    // The next request hears the file again, whole this time, and keeps it.
    auto next = wait(store, a, 90);
    // The failed state makes a new wait start a run instead of being answered at once.
    EXPECT_FALSE(next->answered);
    ASSERT_TRUE(pump([&] { return gate.askedCount() == 2; }));
    gate.release();
    ASSERT_TRUE(pump([&] { return next->answered; }));
    ASSERT_TRUE(next->transcript);
    EXPECT_EQ(next->transcript->text(), u"run2"_s);
    EXPECT_EQ(store.state(a), Transcripts::State::ready);
    EXPECT_TRUE(QFileInfo::exists(Transcripts::cacheFile(a)));
}

TEST_F(TranscriptsTest, CacheFilesByLanguageAndLanguageChange) {
    SpeechGate gate;
    const QUrl english = file("english.mov"), silent = file("silent.mov"),
               queued = file("queued.mov");
    Transcripts::save(Transcript({{1, 2, u"hi"_s}}, u"en_US"_s), english);
    // A transcript with no words and no language stands for a file without sound.
    Transcripts::save(Transcript({}, QString()), silent);
    {
        // This store and its opener end at the closing brace, before the language changes.
        Transcripts store(gate.engine(), &loop);
        const SpeechGateOpener storeOpener{gate};
        EXPECT_TRUE(store.transcriptOf(english));
        EXPECT_TRUE(store.transcriptOf(silent));
    }
    UserDefaults::setValue(u"speechLanguage"_s, u"fr_FR"_s);
    Transcripts store(gate.engine(), &loop);
    const SpeechGateOpener storeOpener{gate};
    EXPECT_EQ(store.currentLanguage(), u"fr_FR"_s);
    EXPECT_FALSE(store.transcriptOf(english)); // another language's file is refused
    EXPECT_TRUE(store.transcriptOf(silent));   // a file without sound fits every language

    // A language the engine cannot hear: named, and every cache file is accepted.
    UserDefaults::setValue(u"speechLanguage"_s, u"de_DE"_s);
    // queued is requested before the change, so the change meets an entry still waiting in the
    // queue.
    store.request(queued);
    // languageChanged reads the setting again; de_DE has no locale in the fake engine, so no
    // current language is left.
    store.languageChanged();
    EXPECT_EQ(store.unsupportedLanguage(), u"German"_s);
    EXPECT_FALSE(store.currentLanguage());
    EXPECT_TRUE(store.transcriptOf(english));
    // The queued file keeps its place and shows no state until it runs.
    EXPECT_EQ(store.queue(), QList<QUrl>{queued});
    EXPECT_FALSE(store.state(queued));
    // Its run finds the language unsupported without hearing anything.
    ASSERT_TRUE(pump([&] { return store.state(queued) == Transcripts::State::unsupported; }));
    // No hear call was made: the run ends as unsupported before reaching the engine.
    EXPECT_EQ(gate.askedCount(), 0);
}

TEST_F(TranscriptsTest, CacheAndHandedOverJsonAreMadeSafe) {
    const QUrl a = file("a.mov");
    // Each word exercises one cleanup. An end before its start is raised to the start, so 1.0 and
    // 0.5 become 1.0 and 1.0. Text is trimmed and a blank word is dropped. A start of 1e308 * 10
    // overflows to infinity and is dropped, and the words left are sorted by start.
    QJsonArray words{
        QJsonObject{{u"start"_s, 3.0}, {u"end"_s, 3.5}, {u"text"_s, u"later"_s}},
        QJsonObject{{u"start"_s, 1.0}, {u"end"_s, 0.5}, {u"text"_s, u" first "_s}},
        QJsonObject{{u"start"_s, 2.0}, {u"end"_s, 2.5}, {u"text"_s, u"  "_s}},
        QJsonObject{{u"start"_s, 1e308 * 10}, {u"end"_s, 2.5}, {u"text"_s, u"inf"_s}},
    };
    const auto t =
        Transcript::fromJson(QJsonObject{{u"words"_s, words}, {u"language"_s, u"en_US"_s}});
    ASSERT_TRUE(t);
    const QList<Transcript::Word> expected{{1.0, 1.0, u"first"_s}, {3.0, 3.5, u"later"_s}};
    EXPECT_EQ(t->words(), expected);

    // Each row is written over the cache file in turn and must be refused. The word-without-end
    // row has an empty language, which is otherwise accepted, so its refusal comes from the word.
    // The last row goes past maxJsonBytes through its padding.
    const struct {
        const char *name;
        QByteArray bytes;
    } bad[] = {
        {"no language", R"({"words":[]})"},
        {"word without end", R"({"words":[{"start":1,"text":"a"}],"language":""})"},
        {"not json", "words"},
        {"too large",
         QByteArray(R"({"words":[],"language":""})") + QByteArray(Transcript::maxJsonBytes, ' ')},
    };
    SpeechGate gate;
    Transcripts store(gate.engine(), &loop);
    const SpeechGateOpener storeOpener{gate};
    for (const auto &row : bad) {
        QFile f(Transcripts::cacheFile(a));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(row.bytes);
        f.close();
        EXPECT_FALSE(store.transcriptOf(a)) << row.name;
    }
    QFile::remove(Transcripts::cacheFile(a));

    // A very long media file name still gets a cache name within one path component.
    const QUrl longName = file(QByteArray(250, 'n').append(".mov").constData());
    EXPECT_LE(QFileInfo(Transcripts::cacheFile(longName)).fileName().toUtf8().size(), 255);
    Transcripts::save(Transcript({{1, 2, u"x"_s}}, u"en_US"_s), longName);
    EXPECT_TRUE(store.transcriptOf(longName));
}

// Real speech: espeak-ng's voice muxed under a test pattern, heard by PocketSphinx.
TEST_F(TranscriptsTest, RealRecognitionHearsSpokenWords) {
    // Needs the built-in engine's model on the machine; otherwise the test fails with the install
    // hint.
    const Transcripts::Engine engine = Transcripts::builtInEngine();
    ASSERT_TRUE(engine.available()) << "pocketsphinx-en-us is not installed";
    const QString voice = QDir(mediaFixtureDir().path()).filePath(u"voice.wav"_s);
    // espeak-ng speaks the sentence at 130 words a minute into a WAV file in the fixture folder.
    QProcess espeak;
    espeak.start(u"espeak-ng"_s, {u"-s"_s, u"130"_s, u"-v"_s, u"en-us"_s, u"-w"_s, voice,
                                  u"this is a test of the speech system"_s});
    ASSERT_TRUE(espeak.waitForFinished(30000) && espeak.exitCode() == 0);
    // The voice is delayed by 500 ms and padded with silence under a four-second 160 x 120 test
    // pattern, and the result is cut to four seconds.
    const QString movie =
        makeMedia(u"speech.mp4"_s,
                  {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x120:rate=25:duration=4"_s,
                   u"-i"_s, voice, u"-af"_s, u"adelay=500,apad"_s, u"-c:v"_s, u"libx264"_s,
                   u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s, u"-t"_s, u"4"_s});
    ASSERT_FALSE(movie.isEmpty());

    const Transcripts::Heard heard = engine.hear(movie, u"en_US"_s, std::make_shared<ReadCancel>());
    ASSERT_EQ(heard.kind, Transcripts::Heard::Kind::heard);
    EXPECT_TRUE(heard.complete);
    ASSERT_TRUE(heard.transcript);
    const Transcript &t = *heard.transcript;
    EXPECT_EQ(t.language(), u"en_US"_s);
    ASSERT_FALSE(t.isEmpty());
    double last = 0;
    for (const Transcript::Word &w : t.words()) {
        // Word times must rise and stay inside the clip, where 4.1 leaves slack over its 4 s. They
        // must begin no earlier than 0.3 s, short of the 0.5 s delay.
        EXPECT_GE(w.start, last) << w.text.toStdString();
        EXPECT_LE(w.start, w.end);
        EXPECT_GE(w.start, 0.3) << "nothing is said in the first half second";
        EXPECT_LE(w.end, 4.1);
        EXPECT_FALSE(w.text.contains(u'<') || w.text.contains(u'[') || w.text.contains(u'('))
            << w.text.toStdString();
        last = w.start;
    }
    // The small model hears a synthetic voice poorly; these words of it come through.
    EXPECT_TRUE(t.says(u"is"_s)) << t.text().toStdString();
    EXPECT_TRUE(t.says(u"the"_s)) << t.text().toStdString();

    // A video without sound: no words and no language.
    const Transcripts::Heard silent =
        engine.hear(silentVideo(), u"en_US"_s, std::make_shared<ReadCancel>());
    ASSERT_EQ(silent.kind, Transcripts::Heard::Kind::heard);
    ASSERT_TRUE(silent.transcript);
    EXPECT_TRUE(silent.transcript->isEmpty());
    // An empty language is what the silent cache file used above, which fits every language
    // setting.
    EXPECT_EQ(silent.transcript->language(), QString());
}

// Transcripts an older version kept with the caches move to the data folder on first use: a
// cache cleaner can no longer take a project's caption words. A file already in the data folder
// wins over its cache copy.
TEST_F(TranscriptsTest, TranscriptsKeptWithTheCachesMoveToTheDataFolder) {
    const QUrl a = file("moved.mov");
    // The transcript file name is the media file's cache stem plus .json, the same in both
    // folders.
    const QString name = CacheNames::cacheFileStem(a.toLocalFile()) + u".json"_s;
    const QString oldFolder = root.filePath(u"cache/lumo-k5/Transcripts"_s);
    const QString dataFolder = root.filePath(u"data/lumo-k5/Transcripts"_s);
    const auto write = [](const QString &path, const QString &word) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(Transcript({{1, 2, word}}, u"en_US"_s).toJson()).toJson());
    };
    write(oldFolder + u'/' + name, u"kept"_s);
    // twice.json exists in both folders with different words, to see which copy survives.
    write(oldFolder + u"/twice.json"_s, u"old"_s);
    write(dataFolder + u"/twice.json"_s, u"new"_s);

    // Reading the transcript for a is the first use, which moves the files.
    const std::optional<Transcript> moved = Transcripts::readCache(a);
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->words().size(), 1);
    EXPECT_EQ(moved->words()[0].text, u"kept"_s);
    EXPECT_EQ(QFileInfo(Transcripts::cacheFile(a)).absolutePath(), dataFolder);
    EXPECT_TRUE(QFileInfo::exists(dataFolder + u'/' + name));
    EXPECT_FALSE(QFileInfo::exists(oldFolder)) << "the emptied cache folder is removed";
    QFile twice(dataFolder + u"/twice.json"_s);
    ASSERT_TRUE(twice.open(QIODevice::ReadOnly));
    // The data-folder copy, new, was not overwritten by the old one.
    EXPECT_TRUE(twice.readAll().contains("new"));

    // A transcript made now is kept in the data folder.
    const QUrl b = file("made.mov");
    Transcripts::save(Transcript({{1, 2, u"fresh"_s}}, u"en_US"_s), b);
    EXPECT_TRUE(QFileInfo::exists(dataFolder + u'/' + CacheNames::cacheFileStem(b.toLocalFile()) +
                                  u".json"_s));
}
