// The chain's Magic steps in the real program, under Xvfb where a run needs the real
// window (the show and the popover): a best cut and its undo, a stopped run, the input lock,
// the popover's mention list and its Escape, a request on speech, and an agent run through a
// fake Claude speaking real MCP to the program's tool server.
#include "LaunchProgram.h"

#include "model/SavedDocument.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class LaunchMagicTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_media = new QTemporaryDir;
        const auto path = [](const char *name) {
            return s_media->filePath(QString::fromLatin1(name));
        };
        const auto video = [&](const char *name, const char *hue, const char *seconds) {
            return launchProgramMakeMedia({u"-f"_s, u"lavfi"_s, u"-i"_s,
                                           u"testsrc2=s=96x54:r=30:d="_s +
                                               QString::fromLatin1(seconds) + u",hue=h="_s +
                                               QString::fromLatin1(hue),
                                           u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s,
                                           u"-pix_fmt"_s, u"yuv420p"_s, path(name)});
        };
        s_made = video("hue_0.mp4", "0", "2") && video("hue_90.mp4", "90", "2") &&
                 video("hue_180.mp4", "180", "2") && video("hue_270.mp4", "270", "2") &&
                 video("short.mp4", "45", "0.8") &&
                 launchProgramMakeMedia({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=s=96x54"_s,
                                         u"-frames:v"_s, u"1"_s, path("still.png")}) &&
                 launchProgramMakeMedia(
                     {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=f=220:d=20"_s, path("long.wav")}) &&
                 launchProgramMakeMedia(
                     {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=f=660:d=7.9"_s, path("short.wav")});
        // Speech with a 1.5 s pause between two sentences.
        const QString espeak = QStandardPaths::findExecutable(u"espeak-ng"_s);
        s_speech =
            !espeak.isEmpty() && speak(espeak, u"The first part is here."_s, "one.wav") &&
            speak(espeak, u"And the second part comes after a pause."_s, "two.wav") &&
            launchProgramMakeMedia(
                {u"-i"_s, path("one.wav"), u"-i"_s, path("two.wav"), u"-filter_complex"_s,
                 u"[0:a]apad=pad_dur=1.5[a];[a][1:a]concat=n=2:v=0:a=1,aresample=48000"_s, u"-ac"_s,
                 u"1"_s, path("speech.wav")}) &&
            launchProgramMakeMedia({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=s=96x54:r=30"_s,
                                    u"-i"_s, path("speech.wav"), u"-shortest"_s, u"-c:v"_s,
                                    u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s,
                                    u"yuv420p"_s, u"-c:a"_s, u"aac"_s, path("speech.mp4")});
        s_xvfb = !QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty();
    }
    static void TearDownTestSuite() {
        delete s_media;
        s_media = nullptr;
    }
    static bool speak(const QString &espeak, const QString &text, const char *name) {
        QProcess p;
        p.start(espeak, {u"-w"_s, s_media->filePath(QString::fromLatin1(name)), text});
        return p.waitForFinished(30000) && p.exitCode() == 0;
    }
    void SetUp() override {
        if (!s_made)
            GTEST_SKIP() << "ffmpeg could not make the media";
        ASSERT_TRUE(m_home.isValid());
    }

    static MediaAsset asset(const char *name, MediaKind kind, double duration, bool video,
                            bool audio) {
        MediaAsset a;
        a.path = s_media->filePath(QString::fromLatin1(name));
        a.name = QString::fromLatin1(name);
        a.kind = kind;
        a.duration = duration;
        if (video) {
            a.width = 96;
            a.height = 54;
            a.fps = kind == MediaKind::image ? 0 : 30;
        }
        a.hasAudio = audio;
        return a;
    }
    // The library of the Magic runs: four hues, a still, a 0.8 s clip and two sounds.
    QString libraryDocument() const {
        Project p;
        for (const char *name : {"hue_0.mp4", "hue_90.mp4", "hue_180.mp4", "hue_270.mp4"})
            p.assets.append(asset(name, MediaKind::video, 2, true, false));
        p.assets.append(asset("still.png", MediaKind::image, 0, true, false));
        p.assets.append(asset("short.mp4", MediaKind::video, 0.8, true, false));
        p.assets.append(asset("long.wav", MediaKind::audio, 20, false, true));
        p.assets.append(asset("short.wav", MediaKind::audio, 7.9, false, true));
        return write(p, u"library.wick"_s);
    }
    // A picture with the speech under it, whole on the timeline.
    QString speechDocument(double duration) const {
        Project p;
        MediaAsset speech = asset("speech.mp4", MediaKind::video, duration, true, true);
        p.assets.append(speech);
        const QUuid link = QUuid::createUuid();
        Clip video(p.videoTracks[0].id, ClipKind::video, 0, duration);
        video.assetID = speech.id;
        video.linkID = link;
        Clip sound(p.audioTracks[0].id, ClipKind::audio, 0, duration);
        sound.assetID = speech.id;
        sound.linkID = link;
        p.clips.append(video);
        p.clips.append(sound);
        return write(p, u"speech.wick"_s);
    }
    QString write(const Project &p, const QString &name) const {
        const QString path = m_home.filePath(name);
        EXPECT_TRUE(SavedDocument(1, p).write(path, SavedDocument::Layout::pretty));
        return path;
    }

    static inline QTemporaryDir *s_media = nullptr;
    static inline bool s_made = false;
    static inline bool s_speech = false;
    static inline bool s_xvfb = false;
    QTemporaryDir m_home;
};

} // namespace

// The best cut plays as a show, the lock answers while it plays, "--magic-undo" takes the cut
// back, and the result note follows.
TEST_F(LaunchMagicTest, BestCutLocksTheWindowAndUndoes) {
    if (!s_xvfb)
        GTEST_SKIP() << "Xvfb is not installed";
    LaunchProgramRun run(
        m_home.path(),
        {u"--open"_s, libraryDocument(), u"--magic"_s, u"--magic-undo"_s, u"--magic-lock-test"_s},
        true);
    ASSERT_TRUE(run.started());
    // The note comes 0.35 s after the show's end, so after the undo line.
    const bool noted = run.waitForLines(u"MAGIC NOTE "_s, 1, 90);
    run.stop();
    const QString text = run.text();
    ASSERT_TRUE(noted) << text.toStdString();
    for (const QString &head :
         {u"MAGIC STEPS "_s, u"MAGIC PLAN "_s, u"MAGIC agents "_s, u"MAGIC UNDO built "_s})
        EXPECT_EQ(run.linesStartingWith(head).size(), 1) << head.toStdString() << "\n"
                                                         << text.toStdString();
    const QStringList undo = run.linesStartingWith(u"MAGIC UNDO built "_s);
    ASSERT_EQ(undo.size(), 1) << text.toStdString();
    EXPECT_TRUE(undo[0].endsWith(u"after undo 0 clips"_s)) << undo[0].toStdString();
    EXPECT_FALSE(undo[0].startsWith(u"MAGIC UNDO built 0 "_s)) << undo[0].toStdString();
    // "Made a 8-second cut: 5 clips from 5 files in your Media, …": the length follows the
    // analysis.
    const QStringList notes = run.linesStartingWith(u"MAGIC NOTE "_s);
    ASSERT_EQ(notes.size(), 1) << text.toStdString();
    static const QRegularExpression madeCut(
        u"^MAGIC NOTE changed: Made a \\d+(\\.\\d)?-second cut"_s);
    EXPECT_TRUE(madeCut.match(notes[0]).hasMatch()) << notes[0].toStdString();
    // In order: the plan, the show's steps and figures, its undo, then the note.
    const QStringList order = {u"MAGIC PLAN "_s, u"MAGIC STEPS "_s, u"MAGIC agents "_s,
                               u"MAGIC UNDO built "_s, u"MAGIC NOTE "_s};
    qsizetype last = -1;
    for (const QString &head : order) {
        const qsizetype at = text.indexOf(head);
        EXPECT_GT(at, last) << head.toStdString() << " is out of order\n" << text.toStdString();
        last = at;
    }
    const QStringList lock = run.linesStartingWith(u"MAGIC LOCK "_s);
    ASSERT_EQ(lock.size(), 1) << text.toStdString();
    const QStringList verdicts = lock[0].mid(11).split(u", "_s);
    EXPECT_EQ(verdicts.size(), 10) << lock[0].toStdString();
    EXPECT_TRUE(verdicts.last().startsWith(u"esc: "_s)) << lock[0].toStdString();
}

// Stop two seconds into the run: the show is gone and Magic is free again.
TEST_F(LaunchMagicTest, StopEndsTheShowAndFreesMagic) {
    if (!s_xvfb)
        GTEST_SKIP() << "Xvfb is not installed";
    LaunchProgramRun run(m_home.path(),
                         {u"--open"_s, libraryDocument(), u"--magic"_s, u"--magic-stop"_s, u"2"_s},
                         true);
    ASSERT_TRUE(run.started());
    const bool stopped = run.waitForLines(u"MAGIC STOP TEST "_s, 1, 60);
    run.stop();
    ASSERT_TRUE(stopped) << run.text().toStdString();
    EXPECT_TRUE(
        run.linesStartingWith(u"MAGIC STOP TEST "_s)[0].endsWith(u"show gone, busy false"_s))
        << run.text().toStdString();
}

// The popover opens on the chosen tab; an "@" opens the mention list, Escape on the field
// closes it (the window's key monitor leaves it to the field) and a new "@" opens it again;
// the reopen line carries the request text the popover kept.
TEST_F(LaunchMagicTest, AskOpensTheTabAndEscapeClosesTheMentionList) {
    if (!s_xvfb)
        GTEST_SKIP() << "Xvfb is not installed";
    LaunchProgramRun run(m_home.path(),
                         {u"--open"_s, libraryDocument(), u"--magic-ask"_s, u"--magic-tab"_s,
                          u"local"_s, u"--magic-esc-test"_s, u"--magic-reopen"_s},
                         true);
    ASSERT_TRUE(run.started());
    const bool reopened = run.waitForLines(u"MAGIC REOPEN kept "_s, 1, 60);
    run.stop();
    ASSERT_TRUE(reopened) << run.text().toStdString();
    EXPECT_EQ(run.linesStartingWith(u"MENTION ESC "_s),
              QStringList{u"MENTION ESC open=true closed=true reopened=true"_s})
        << run.text().toStdString();
    // The check leaves its "@" in the field.
    EXPECT_EQ(run.linesStartingWith(u"MAGIC REOPEN kept "_s),
              QStringList{u"MAGIC REOPEN kept \"@\""_s})
        << run.text().toStdString();
}

// A request on speech with a long pause: the local speech command cuts the pause out.
TEST_F(LaunchMagicTest, LocalRequestCutsTheDeadSpaceOutOfSpeech) {
    if (!s_xvfb || !s_speech)
        GTEST_SKIP() << "Xvfb or espeak-ng is missing";
    QProcess probe;
    probe.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s, u"format=duration"_s,
                               u"-of"_s, u"csv=p=0"_s, s_media->filePath(u"speech.mp4"_s)});
    ASSERT_TRUE(probe.waitForFinished(30000));
    const double duration = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble();
    ASSERT_GT(duration, 3);
    LaunchProgramRun run(
        m_home.path(),
        {u"--open"_s, speechDocument(duration), u"--magic-local"_s, u"cut out the dead space"_s},
        true);
    ASSERT_TRUE(run.started());
    const bool cut = run.waitForLines(u"MAGIC LOCAL speech: "_s, 1, 90);
    run.stop();
    ASSERT_TRUE(cut) << run.text().toStdString();
    EXPECT_TRUE(run.linesStartingWith(u"MAGIC LOCAL speech: "_s)[0].startsWith(
        u"MAGIC LOCAL speech: Cut"_s))
        << run.text().toStdString();
}

// "--magic-ai claude" with a request: the fake Claude on the scratch home's PATH calls the
// program's tool server, and its edit plays onto the tab.
TEST_F(LaunchMagicTest, AgentRunGoesThroughTheToolServer) {
    const QString home = m_home.path();
    const QString bin = home + u"/.local/bin"_s;
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString fake =
        QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + u"/../magic/fake_agent.py"_s;
    ASSERT_TRUE(QFile::copy(fake, bin + u"/claude"_s));
    QFile(bin + u"/claude"_s)
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile config(home + u"/.claude.json"_s);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"mcpServers":{"lumo-k5":{"type":"http"}}})");
    config.close();
    const QString state = home + u"/signed-in"_s;
    QFile(state).open(QIODevice::WriteOnly);
    const QJsonObject call{{u"tool"_s, u"add_title"_s},
                           {u"arguments"_s, QJsonObject{{u"text"_s, u"Hello"_s}, {u"start"_s, 0}}}};
    const QJsonObject scenario{
        {u"state"_s, state},
        {u"run"_s, QJsonObject{{u"calls"_s, QJsonArray{call}}, {u"message"_s, u"Added it"_s}}}};
    QFile file(home + u"/scenario.json"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(scenario).toJson());
    file.close();
    QProcessEnvironment extra;
    extra.insert(u"FAKE_AGENT_SCENARIO"_s, home + u"/scenario.json"_s);

    LaunchProgramRun run(
        home, {u"--open"_s, libraryDocument(), u"--magic-ai"_s, u"claude"_s, u"Add a title"_s},
        false, extra);
    ASSERT_TRUE(run.started());
    const bool played = run.waitForLines(u"MAGIC AI playing "_s, 1, 60);
    run.stop();
    const QString text = run.text();
    ASSERT_TRUE(played) << text.toStdString();
    EXPECT_EQ(run.linesStartingWith(u"MAGIC AI claude request "_s),
              QStringList{u"MAGIC AI claude request \"Add a title\""_s})
        << text.toStdString();
    EXPECT_EQ(run.linesStartingWith(u"MAGIC AI tool "_s), QStringList{u"MAGIC AI tool add_title"_s})
        << text.toStdString();
    EXPECT_EQ(run.linesStartingWith(u"MCP CALL add_title "_s).size(), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(u"MAGIC AI finished code 0 "_s)) << text.toStdString();
    // The title and what it needed come over as the edits played.
    EXPECT_NE(run.linesStartingWith(u"MAGIC AI playing "_s)[0], u"MAGIC AI playing 0 edits"_s);
}
