// set_captions over real media the test makes with ffmpeg and imports, with transcripts handed
// to the transcript store as constructed words: captions on, off, styled and rewritten, and the
// transcripts of many clips waited for together.
#include "../platform/MediaFixtures.h"
#include "McpEditToolsFixtures.h"
#include "mcp/MCPEditOps.h"
#include "mcp/MCPEditTools.h"
#include "media/MediaStore.h"
#include "media/Transcripts.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// A 96×64, 30 fps video with a 300 Hz tone of the given length, made by ffmpeg. The path is empty
// when that fails, as the tests check.
QString captionVideo(const QString &name, double seconds) {
    const QString length = QString::number(seconds);
    return makeMedia(name,
                     {u"-f"_s, u"lavfi"_s, u"-i"_s,
                      u"testsrc2=size=96x64:rate=30:duration="_s + length, u"-f"_s, u"lavfi"_s,
                      u"-i"_s, u"sine=frequency=300:sample_rate=48000:duration="_s + length,
                      u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s,
                      u"yuv420p"_s, u"-c:a"_s, u"aac"_s, u"-shortest"_s});
}

// Turns Qt's events and the model's manual clock with real time until `done` holds.
bool captionPump(ManualMainLoop &loop, const std::function<bool()> &done, int limitMs = 30000) {
    // Each turn advances the manual clock by the real time since the last turn. For example, 3 ms
    // gives advance(0.003), so timers on the model's clock keep pace with wall time. Returns false
    // once limitMs has passed.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
        const qint64 now = clock.elapsed();
        loop.advance(double(now - last) / 1000.0);
        last = now;
    }
    return true;
}

// Words two seconds apart, each its own caption: "w0" at 0–0.5 s of the file, "w1" at 2–2.5 s…
QJsonObject captionWords(int count) {
    // For count 4, the words sit at 0, 2, 4 and 6 s of the file.
    QJsonArray words;
    for (int i = 0; i < count; ++i)
        words.append(QJsonObject{
            {u"start"_s, i * 2.0}, {u"end"_s, i * 2.0 + 0.5}, {u"text"_s, u"w%1"_s.arg(i)}});
    return QJsonObject{{u"words"_s, words}, {u"language"_s, u"en"_s}};
}

// files holds the audio file URL of each imported asset, the key the transcript store uses. The
// destructor forgets those transcripts and restores the caption wait, so no later test sees them.
struct CaptionBench : EditToolsFixture {
    QList<QUrl> files;

    // Imports the videos and puts each on V1 one after another (sound on A1, linked).
    QList<MediaAsset> importAndPlace(const QStringList &paths) {
        std::optional<QList<MediaAsset>> added;
        // Importing finishes asynchronously, so the clocks are turned until the callback has given
        // the list.
        MCPTools::importFiles(paths, *model, [&](const QList<MediaAsset> &a) { added = a; });
        EXPECT_TRUE(captionPump(loop, [&] { return added.has_value(); }));
        for (const MediaAsset &asset : added.value_or(QList<MediaAsset>())) {
            // Waits for each asset's audio file before placing it, because its URL is what the
            // transcripts are stored under.
            EXPECT_TRUE(captionPump(
                loop, [&] { return model->media().audioFileURL(asset.id).has_value(); }));
            files.append(model->media().audioFileURL(asset.id).value_or(QUrl()));
            EXPECT_FALSE(say(u"add_clip"_s, {{u"asset_id"_s, EditBench::idText(asset.id)}})
                             .startsWith(u"No"_s));
        }
        return added.value_or(QList<MediaAsset>());
    }
    ~CaptionBench() {
        for (const QUrl &file : files)
            Transcripts::shared().forget(file);
        MCPTools::setCaptionWaitSeconds(Transcripts::defaultLimit);
    }
    QJsonValue captions(const QString &answer) {
        return editJson(answer).toObject().value(u"captions"_s);
    }
    // The first audio clip made from the asset, or a null id when there is none; pictureOf below
    // does the same for video.
    QUuid soundOf(const QUuid &asset) const {
        for (const Clip &c : model->project().clips)
            if (c.assetID == asset && c.kind == ClipKind::audio)
                return c.id;
        return {};
    }
    QUuid pictureOf(const QUuid &asset) const {
        for (const Clip &c : model->project().clips)
            if (c.assetID == asset && c.kind == ClipKind::video)
                return c.id;
        return {};
    }
};

} // namespace

TEST(McpEditCaptions, OnStyledRewrittenAndOff) {
    if (!Transcripts::isAvailable())
        GTEST_SKIP() << "speech recognition isn't installed";
    const QString path = captionVideo(u"caption-talk.mp4"_s, 8);
    ASSERT_FALSE(path.isEmpty()) << "ffmpeg could not make the test media";
    CaptionBench f;
    const QList<MediaAsset> assets = f.importAndPlace({path});
    ASSERT_EQ(assets.size(), 1);
    Transcripts::shared().setTranscript(f.files[0], captionWords(4));
    const QString picture = EditBench::idText(f.pictureOf(assets[0].id));
    const QString sound = EditBench::idText(f.soundOf(assets[0].id));

    // Bad arguments are refused with these messages.
    EXPECT_EQ(f.say(u"set_captions"_s, {{u"clip_ids"_s, QJsonArray{u"nope"_s}}}),
              u"clip_ids aren't clip ids from get_project."_s);
    EXPECT_EQ(f.say(u"set_captions"_s, {{u"edit"_s, QJsonArray{QJsonObject{{u"at"_s, 1}}}}}),
              u"Each edit needs at (timeline seconds) and text."_s);
    EXPECT_EQ(f.say(u"set_captions"_s,
                    {{u"edit"_s,
                      QJsonArray{QJsonObject{{u"at"_s, 1}, {u"text"_s, u"a"_s.repeated(201)}}}}}),
              u"A caption's text is too long: at most 200 characters."_s);
    // The size is recorded so turning captions on can be shown to add exactly one undo step.
    const qsizetype steps = f.model->undoStack().size();

    // Naming the picture captions its linked sound; a stray text beside it is dropped.
    const QJsonObject on =
        f.captions(f.say(u"set_captions"_s, {{u"clip_ids"_s, QJsonArray{u"x"_s, picture}},
                                             {u"size"_s, 200},
                                             {u"position"_s, 0}}))
            .toObject();
    EXPECT_EQ(f.model->undoStack().size(), steps + 1);
    EXPECT_EQ(on.value(u"clip_ids"_s).toArray(), QJsonArray{sound});
    EXPECT_EQ(on.value(u"count"_s).toInt(), 4);
    EXPECT_EQ(on.value(u"size"_s).toDouble(), 140);
    EXPECT_EQ(on.value(u"position"_s).toDouble(), 0.1);
    EXPECT_EQ(on.value(u"captions"_s).toArray().at(1).toObject(),
              (QJsonObject{{u"start"_s, 2}, {u"end"_s, 2.75}, {u"text"_s, u"w1"_s}}));

    // Captions show until a quarter of a second past their word: 2.8 s is just after w1's,
    // 7.3 s more than half a second after w3's. An integer time is fine.
    const QJsonObject fixed =
        f.captions(f.say(u"set_captions"_s,
                         {{u"edit"_s, QJsonArray{QJsonObject{{u"at"_s, 2.8}, {u"text"_s, u"hey"_s}},
                                                 QJsonObject{{u"at"_s, 4}, {u"text"_s, u""_s}}}},
                          {u"hidden"_s, true}}))
            .toObject();
    const QJsonArray listed = fixed.value(u"captions"_s).toArray();
    // Three remain: w0, "hey" in place of w1, and w3.
    EXPECT_EQ(fixed.value(u"count"_s).toInt(), 3) << "the empty rewrite takes w2 out";
    EXPECT_EQ(listed.at(1).toObject().value(u"text"_s).toString(), u"hey"_s);
    EXPECT_EQ(listed.at(2).toObject().value(u"text"_s).toString(), u"w3"_s) << "neighbour kept";
    EXPECT_TRUE(fixed.value(u"hidden"_s).toBool());
    // 7.3 s is past w3's end at 6.75 by more than half a second, and 12.3 s lies beyond the 8 s
    // file, so neither finds a caption.
    EXPECT_EQ(f.say(u"set_captions"_s,
                    {{u"edit"_s, QJsonArray{QJsonObject{{u"at"_s, 7.3}, {u"text"_s, u"x"_s}}}}}),
              u"No caption at 7.30s."_s);
    EXPECT_EQ(f.say(u"set_captions"_s,
                    {{u"edit"_s, QJsonArray{QJsonObject{{u"at"_s, 12.3}, {u"text"_s, u"x"_s}}}}}),
              u"No caption at 12.30s."_s);

    // With a track already there, no arguments change nothing and answer what is there.
    const Project before = f.model->project();
    // No arguments with a track present gives back the same captions as the last answer.
    EXPECT_EQ(f.captions(f.say(u"set_captions"_s)).toObject(), fixed);
    EXPECT_EQ(f.model->project(), before);

    // On a draft: the same captions, the live project untouched.
    auto draft = MCPDraft::make(before, f.model.get());
    // Removing on a draft clears the draft's captions and leaves the live project as it was.
    EXPECT_TRUE(f.captions(f.say(u"set_captions"_s, {{u"remove"_s, true}}, draft)).isNull());
    EXPECT_FALSE(draft->project().captions.has_value());
    EXPECT_EQ(f.model->project(), before);
    draft->close();

    // Removing the only captioned clip leaves no captions at all.
    EXPECT_TRUE(f.captions(f.say(u"set_captions"_s,
                                 {{u"remove"_s, true}, {u"clip_ids"_s, QJsonArray{sound}}}))
                    .isNull())
        << "the only captioned clip goes, and the track with it";
    // A fresh random id matches no clip, so there is nothing to caption.
    EXPECT_EQ(f.say(u"set_captions"_s,
                    {{u"clip_ids"_s, QJsonArray{EditBench::idText(QUuid::createUuid())}}}),
              u"Those clips have no sound to caption."_s);

    // No captions and no arguments: every clip of speech.
    const QJsonObject all = f.captions(f.say(u"set_captions"_s)).toObject();
    // With no track and no arguments, every clip with speech is picked, here the single sound.
    EXPECT_EQ(all.value(u"clip_ids"_s).toArray(), QJsonArray{sound});
}

// Checks the bench project once its audio clips are removed: asking for captions without ids finds
// no speech, and a title has no sound. Asking to remove captions when there are none answers with
// none.
TEST(McpEditCaptions, NoOneTalkingOnlyTitles) {
    if (!Transcripts::isAvailable())
        GTEST_SKIP() << "speech recognition isn't installed";
    CaptionBench f;
    const EditBench b = EditBench::make();
    Project p = b.base;
    p.clips.removeIf([](const Clip &c) { return c.kind == ClipKind::audio; });
    f.model->setProject(p);
    EXPECT_EQ(f.say(u"set_captions"_s),
              u"There's no one talking to caption: give clip_ids of clips with speech."_s);
    EXPECT_EQ(f.say(u"set_captions"_s, {{u"clip_ids"_s, QJsonArray{EditBench::idText(b.title)}}}),
              u"Those clips have no sound to caption."_s);
    EXPECT_TRUE(f.captions(f.say(u"set_captions"_s, {{u"remove"_s, true}})).isNull());
}

TEST(McpEditCaptions, TranscriptsOfManyClipsAreWaitedForTogether) {
    if (!Transcripts::isAvailable())
        GTEST_SKIP() << "speech recognition isn't installed";
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths.append(captionVideo(u"caption-wait-%1.mp4"_s.arg(i), 1));
        ASSERT_FALSE(paths.last().isEmpty());
    }
    CaptionBench f;
    // The transcripts are forgotten after importing, so none is ready when the call starts. A 0.3
    // s wait makes each wait end quickly.
    ASSERT_EQ(f.importAndPlace(paths).size(), 3);
    for (const QUrl &file : f.files)
        Transcripts::shared().forget(file);
    MCPTools::setCaptionWaitSeconds(0.3);

    std::optional<MCPTools::ToolAnswer> answer;
    MCPTools::ToolCall call;
    call.name = u"set_captions"_s;
    call.model = f.model.get();
    // No arguments, so every clip of speech is picked and its transcript requested.
    MCPTools::call(call, [&](MCPTools::ToolAnswer a) { answer = std::move(a); });
    // Before any wait has ended, every file's transcript has been asked for.
    for (const QUrl &file : f.files) {
        const auto state = Transcripts::shared().state(file);
        EXPECT_TRUE(state == Transcripts::State::waiting || state == Transcripts::State::working ||
                    state == Transcripts::State::ready)
            << file.toString().toStdString();
    }
    // The call must not answer before the clocks are turned; the waits are still running.
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(captionPump(f.loop, [&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->error.has_value()) << answer->error.value_or(QString()).toStdString();
    EXPECT_EQ(f.model->project().captionedClips().size(), 3)
        << "clips whose words are late are captioned all the same";
    // Stops the transcription jobs this test started, so they don't run on into later tests.
    Transcripts::shared().cancelRunning();
}
