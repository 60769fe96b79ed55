// The library tools: list_media's entries (scene words, notes, speech, folders), import_media's
// answers and refusals, the transcript answer, analyze_media, note_media and get_frame, on a
// real model with media made by ffmpeg and espeak-ng.
#include "../platform/MediaFixtures.h"
#include "McpFixtures.h"
#include "editor/MagicState.h"
#include "magic/MCPDraft.h"
#include "magic/MagicShow.h"
#include "magic/ShowGeometry.h"
#include "mcp/MCPLibraryTools.h"
#include "mcp/MCPMediaDescriptions.h"
#include "mcp/MCPTools.h"
#include "mcp/MCPTranscriptDescription.h"
#include "media/MediaNotes.h"
#include "media/MediaStore.h"
#include "media/SceneTagStore.h"
#include "media/Transcripts.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QSaveFile>
#include <QThread>

using namespace Qt::Literals::StringLiterals;

namespace {

// makeMedia is asked for a 2-second 320x240, 30 fps test picture with a 440 Hz tone, encoded as
// H.264 and AAC. -shortest ends the file with the shorter of the two streams.
QString libVideoWithSound() {
    return makeMedia(u"lib-av.mp4"_s,
                     {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x240:rate=30:duration=2"_s,
                      u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=2"_s, u"-c:v"_s,
                      u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s,
                      u"-shortest"_s});
}

// A single testsrc2 frame saved as a PNG, used as an image with no sound.
QString libPhoto() {
    return makeMedia(u"lib-photo.png"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x240"_s,
                                          u"-frames:v"_s, u"1"_s});
}

// Clicks every 0.5 s (120 bpm), the first of each four louder, for 20 s.
QString libSong() {
    return makeMedia(
        u"lib-song-120.wav"_s,
        {u"-f"_s, u"lavfi"_s, u"-i"_s,
         u"aevalsrc='if(lt(mod(t,0.5),0.03),(0.4+0.5*lt(mod(t,2),0.03))*sin(2*PI*880*t)*"
         u"exp(-60*mod(t,0.5)),0)':s=22050:d=20"_s});
}

// A 5-second tone with no picture; analyze_media refuses to read beats from it.
QString libShortSound() {
    return makeMedia(u"lib-short.wav"_s,
                     {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=5"_s});
}

// espeak-ng speech under testsrc2 pictures.
QString libSpeech() {
    // The speech WAV is made once and reused while the file exists. espeak-ng speaks at 140 words
    // a minute and writes with -w. A failure or a wait past 30 s returns an empty path, which
    // callers assert against.
    const QString wav = QDir(mediaFixtureDir().path()).filePath(u"lib-speech.wav"_s);
    if (!QFileInfo::exists(wav)) {
        QProcess speak;
        speak.start(u"espeak-ng"_s, {u"-s"_s, u"140"_s, u"-w"_s, wav,
                                     u"hello world. this is a test of speech. good morning."_s});
        if (!speak.waitForFinished(30000) || speak.exitCode() != 0)
            return {};
    }
    // testsrc2 is endless here, so -shortest cuts the video to the length of the speech.
    return makeMedia(u"lib-speech.mp4"_s,
                     {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x120:rate=15"_s, u"-i"_s,
                      wav, u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s,
                      u"aac"_s, u"-shortest"_s});
}

// Each fixture owns a fresh model. The constructor empties the shared scene-tag store and note
// shelf so tags and notes from earlier tests don't appear. The destructor lifts any forced speech
// availability.
struct McpLibraryFixture : EditorFixture {
    std::unique_ptr<EditorModel> model = makeModel();

    McpLibraryFixture() {
        SceneTagStore::shared().reset();
        MCPTools::NoteShelf::shared().clear();
    }
    ~McpLibraryFixture() { MCPTools::setSpeechAvailableForTesting(std::nullopt); }

    // Turns both loops until `ready`; the model's manual clock follows real time.
    bool spin(const std::function<bool()> &ready, double seconds = 60) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        // Turns until ready() holds or the limit passes, then returns false. Each turn handles Qt
        // events, sleeps 1 ms, and advances loop by the real time since the last turn. For
        // example, 3 ms elapsed advances it by 0.003 s.
        while (!ready()) {
            if (clock.elapsed() > qint64(seconds * 1000))
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(1);
            const qint64 now = clock.elapsed();
            loop.advance(double(now - last) / 1000.0);
            last = now;
        }
        return true;
    }

    // Every call goes out as from "Codex", which note_media then records as a note's author. If no
    // answer comes within spin's 60 s, an answer built from "no answer" is returned, so the
    // timeout shows in the failing expectation.
    MCPTools::ToolAnswer run(const QString &name, const QJsonObject &arguments = {},
                             std::shared_ptr<MCPDraft> draft = {}) {
        std::optional<MCPTools::ToolAnswer> answer;
        MCPTools::ToolCall call;
        call.name = name;
        call.arguments = arguments;
        call.model = model.get();
        call.clientName = u"Codex"_s;
        call.draft = std::move(draft);
        MCPTools::call(call, [&](MCPTools::ToolAnswer a) { answer = std::move(a); });
        spin([&] { return answer.has_value(); });
        return answer.value_or(MCPTools::ToolAnswer{{}, u"no answer"_s, {}});
    }
    // A successful answer written as bytes is read from writtenText for item 0. Otherwise the
    // error sentence, or else the text member of the chosen content item, is returned.
    static QString textOf(const MCPTools::ToolAnswer &a, int item = 0) {
        if (!a.error && item == 0 && !a.writtenText.isEmpty())
            return QString::fromUtf8(a.writtenText);
        return a.error ? *a.error : a.content.at(item).toObject().value(u"text"_s).toString();
    }
    QString say(const QString &name, const QJsonObject &arguments = {},
                std::shared_ptr<MCPDraft> draft = {}) {
        return textOf(run(name, arguments, std::move(draft)));
    }
    // Parses the tool's text as JSON, giving an array or an object. It also expects the call to
    // have succeeded.
    QJsonValue json(const QString &name, const QJsonObject &arguments = {}) {
        const MCPTools::ToolAnswer a = run(name, arguments);
        EXPECT_FALSE(a.error) << a.error.value_or(QString()).toStdString();
        const QJsonDocument d = QJsonDocument::fromJson(textOf(a).toUtf8());
        return d.isArray() ? QJsonValue(d.array()) : QJsonValue(d.object());
    }

    // Imports through the tool and waits until the store has opened every item.
    QJsonArray import(const QStringList &paths) {
        QJsonArray list;
        for (const QString &p : paths)
            list.append(p);
        const QJsonArray imported =
            json(u"import_media"_s, {{u"paths"_s, list}})[u"imported"_s].toArray();
        // Waits until every non-image item has a runtime in the model's media store. Images are
        // not waited for.
        spin([&] {
            for (const QJsonValue &item : imported) {
                const QUuid id(item[u"id"_s].toString());
                if (item[u"kind"_s] != u"image"_s && !model->media().runtimes.contains(id))
                    return false;
            }
            return true;
        });
        return imported;
    }
};

// The asset's path is folder/name. Duration is 4 s except for images (0), audio has no size, and
// only video gets 25 fps.
MediaAsset libAsset(const QString &name, MediaKind kind, const QString &folder) {
    MediaAsset a;
    a.name = name;
    a.kind = kind;
    a.path = folder + u'/' + name;
    a.duration = kind == MediaKind::image ? 0 : 4;
    a.width = kind == MediaKind::audio ? 0 : 1920;
    a.height = kind == MediaKind::audio ? 0 : 1080;
    a.fps = kind == MediaKind::video ? 25 : 0;
    return a;
}

// Confidence falls by 0.01 per name from 0.99, so the list order is most confident first. The
// third tag member is passed as {1.0} for every tag.
SceneTags libTags(const QStringList &names) {
    QList<SceneTags::Tag> tags;
    double confidence = 0.99;
    for (const QString &name : names) {
        tags.append({name, confidence, {1.0}});
        confidence -= 0.01;
    }
    return SceneTags(tags);
}

QStringList libStrings(const QJsonValue &value) {
    QStringList out;
    for (const QJsonValue &v : value.toArray())
        out.append(v.toString());
    return out;
}

} // namespace

// describeAsset gives each kind only its own members. The id is upper case without braces.
TEST(McpLibrary, DescribesEachKindWithItsOwnMembers) {
    const QString folder = u"/media"_s;
    const struct {
        MediaKind kind;
        QStringList keys;
    } rows[] = {
        {MediaKind::video,
         {u"duration"_s, u"fps"_s, u"has_audio"_s, u"height"_s, u"id"_s, u"kind"_s, u"name"_s,
          u"path"_s, u"width"_s}},
        {MediaKind::audio, {u"duration"_s, u"id"_s, u"kind"_s, u"name"_s, u"path"_s}},
        {MediaKind::image, {u"height"_s, u"id"_s, u"kind"_s, u"name"_s, u"path"_s, u"width"_s}},
    };
    for (const auto &row : rows) {
        MediaAsset a = libAsset(u"x"_s, row.kind, folder);
        // fps is set on every kind, yet only video's description carries it, rounded to two
        // decimals: 29.97002997 becomes 29.97.
        a.fps = 29.97002997;
        const QJsonObject o = MCPTools::describeAsset(a);
        EXPECT_EQ(o.keys(), row.keys) << rawValue(row.kind).toStdString();
        EXPECT_EQ(o[u"id"_s].toString(), a.id.toString(QUuid::WithoutBraces).toUpper());
        if (row.kind == MediaKind::video) {
            EXPECT_EQ(o[u"fps"_s].toDouble(), 29.97);
        }
    }
}

// Scene words most of the tagged library shares tell nothing apart and are left out.
TEST(McpLibrary, ListMediaLeavesOutWordsMostTaggedItemsShare) {
    // From the rows: 3 of 5 and 3 of 4 tagged items sharing "beach" leave it out. Exactly half (5
    // of 10), 2 of 5, and a library of only 3 tagged items all sharing it keep it.
    const struct {
        int tagged;   // items with scene tags
        int carriers; // of them, those tagged "beach"
        bool left;    // "beach" left out of every "shows"
    } rows[] = {{5, 3, true}, {3, 3, false}, {5, 2, false}, {4, 3, true}, {10, 5, false}};
    for (const auto &row : rows) {
        McpLibraryFixture f;
        Project p;
        // One item more than the tagged count is made, and the last one stays untagged.
        for (int i = 0; i < row.tagged + 1; ++i) {
            const MediaAsset a =
                libAsset(u"clip-%1.mp4"_s.arg(i), MediaKind::video,
                         f.dir.filePath(u"rows-%1-%2"_s.arg(row.tagged).arg(row.carriers)));
            p.assets.append(a);
            if (i == row.tagged)
                continue; // one untagged item
            QStringList names{u"own-%1"_s.arg(i)};
            if (i < row.carriers)
                names.append(u"beach"_s);
            const QUrl url = QUrl::fromLocalFile(a.path);
            // Writing the tags straight into the store's cache file for the item's URL, and
            // linking the asset to that URL, lets list_media find them without any analysis.
            f.model->media().tagURLs.insert(a.id, url);
            QSaveFile cache(SceneTagStore::shared().cacheFile(url));
            ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
            cache.write(QJsonDocument(libTags(names).toJson()).toJson());
            ASSERT_TRUE(cache.commit());
        }
        f.model->setProject(p);
        const QJsonArray items = f.json(u"list_media"_s).toArray();
        ASSERT_EQ(items.size(), row.tagged + 1);
        for (int i = 0; i < row.tagged; ++i) {
            const QStringList shows = libStrings(items[i][u"shows"_s]);
            EXPECT_TRUE(shows.contains(u"own-%1"_s.arg(i)));
            if (i < row.carriers) {
                EXPECT_EQ(shows.contains(u"beach"_s), !row.left)
                    << row.tagged << " tagged, " << row.carriers << " carriers";
            }
        }
        // The untagged item has no "shows" member at all, not an empty list.
        EXPECT_FALSE(items[row.tagged].toObject().contains(u"shows"_s));
    }
}

TEST(McpLibrary, ShowsKeepsTheEightMostConfidentOfTheTwentyThatAreNotCommon) {
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve.append(u"tag-%1"_s.arg(i));
    QStringList thirty;
    for (int i = 0; i < 30; ++i)
        thirty.append(u"t%1"_s.arg(i));
    const struct {
        QStringList names; // most confident first
        QSet<QString> common;
        QStringList shows; // empty: no "shows"
    } rows[] = {
        {twelve, {}, twelve.mid(0, 8)},
        {twelve, {u"tag-0"_s, u"tag-3"_s}, QStringList{twelve[1], twelve[2]} + twelve.mid(4, 6)},
        // Only the twenty most confident are looked at, whatever is left out of them.
        {thirty, QSet<QString>(thirty.cbegin(), thirty.cbegin() + 15), thirty.mid(15, 5)},
        {{u"sky"_s}, {u"sky"_s}, {}},
    };
    for (const auto &row : rows) {
        MCPTools::ItemFacts facts;
        facts.tags = libTags(row.names);
        const QJsonObject o = MCPTools::describeLibraryItem(
            libAsset(u"a.mp4"_s, MediaKind::video, u"/m"_s), facts, row.common);
        EXPECT_EQ(libStrings(o[u"shows"_s]), row.shows);
        EXPECT_EQ(o.contains(u"shows"_s), !row.shows.isEmpty());
    }
}

// "says" is cut at 120 user-perceived characters, not UTF-16 units. A text of exactly 120 is kept
// whole. At 121 the first 120 are kept and "…" is added, whether each is one unit, a four-unit
// emoji or a letter with a combining accent.
TEST(McpLibrary, SaysCountsUserPerceivedCharacters) {
    const QString thumb = u"👍🏽"_s;   // one character, four UTF-16 units
    const QString accented = u"e\u0301"_s; // one character, two units
    const struct {
        QString piece;
        int count; // characters of the whole text
    } rows[] = {{u"a"_s, 120},   {u"a"_s, 121},   {thumb, 120}, {thumb, 121},
                {accented, 120}, {accented, 121}, {u"a"_s, 1}};
    for (const auto &row : rows) {
        QString textOf;
        for (int i = 0; i < row.count; ++i)
            textOf += row.piece;
        const Transcript t({{0, 1, textOf}}, u"en_US"_s);
        MCPTools::ItemFacts facts;
        facts.transcript = t;
        const QJsonObject o = MCPTools::describeLibraryItem(
            libAsset(u"a.mp4"_s, MediaKind::video, u"/m"_s), facts, {});
        QString expected;
        for (int i = 0; i < std::min(row.count, 120); ++i)
            expected += row.piece;
        if (row.count > 120)
            expected += u'…';
        EXPECT_EQ(o[u"says"_s].toString(), expected) << row.count;
        EXPECT_TRUE(o[u"speech"_s].toBool());
    }
    // An empty transcript sets "speech" false and omits "says". No transcript at all omits
    // "speech" too.
    MCPTools::ItemFacts silent;
    silent.transcript = Transcript({}, u"en_US"_s);
    const QJsonObject quiet =
        MCPTools::describeLibraryItem(libAsset(u"a.mp4"_s, MediaKind::video, u"/m"_s), silent, {});
    EXPECT_FALSE(quiet[u"speech"_s].toBool(true));
    EXPECT_FALSE(quiet.contains(u"says"_s));
    EXPECT_FALSE(
        MCPTools::describeLibraryItem(libAsset(u"a.mp4"_s, MediaKind::video, u"/m"_s), {}, {})
            .contains(u"speech"_s));
}

// A folder comes in linked: its items know where in it they lie; notes and an empty
// transcript show as the agent would read them.
TEST(McpLibrary, ListMediaGivesFoldersNotesAndSpeech) {
    // Asserting the made media first stops the test at once when ffmpeg can't make it.
    ASSERT_FALSE(libVideoWithSound().isEmpty());
    McpLibraryFixture f;
    const QString shoot = f.dir.filePath(u"Shoot"_s);
    // Importing the folder Shoot brings the nested file in with the path below the folder, shown
    // as "Shoot / Day 1".
    const QString inDay = place(libVideoWithSound(), shoot + u"/Day 1/talk.mp4"_s);
    const QString loose = place(libPhoto(), f.dir.filePath(u"loose/photo.png"_s));
    const QJsonArray imported = f.import({shoot, loose});
    ASSERT_EQ(imported.size(), 2);
    const QString videoID = imported[0][u"id"_s].toString();

    const auto audio = f.model->media().audioFileURL(QUuid(videoID));
    ASSERT_TRUE(audio.has_value());
    // An empty transcript is stored for the video's audio URL, so list_media reports it as heard
    // with no speech.
    Transcripts::shared().setTranscript(*audio, Transcript({}, u"en_US"_s).toJson());

    // The 900-character note is stored trimmed of its surrounding whitespace and shown cut to its
    // first 800 characters.
    const QString longNote = QString(900, u'n');
    // A note may name the item by lower-case id or, as next, by its name "talk". A note of only
    // whitespace is refused.
    EXPECT_EQ(
        f.say(u"note_media"_s, {{u"asset_id"_s, videoID.toLower()}, {u"notes"_s, u"first"_s}}),
        u"Saved. list_media will show it with talk."_s);
    EXPECT_EQ(f.say(u"note_media"_s,
                    {{u"asset_id"_s, u"talk"_s}, {u"notes"_s, u"\n  "_s + longNote + u"\n"_s}}),
              u"Saved. list_media will show it with talk."_s);
    EXPECT_EQ(f.say(u"note_media"_s, {{u"asset_id"_s, videoID}, {u"notes"_s, u" \n\t "_s}}),
              u"Give notes: what's in it, with times."_s);

    const QJsonArray items = f.json(u"list_media"_s).toArray();
    ASSERT_EQ(items.size(), 2);
    const QJsonObject video = items[0].toObject();
    EXPECT_EQ(video[u"folder"_s].toString(), u"Shoot / Day 1"_s);
    EXPECT_EQ(video[u"notes"_s].toString(), longNote.left(800))
        << "the second note replaced the first";
    EXPECT_FALSE(video[u"speech"_s].toBool(true));
    EXPECT_FALSE(video.contains(u"says"_s));
    // The note's author is the client name that run() sends.
    EXPECT_EQ(MediaNotes::note(inDay)->by, u"Codex"_s);
    const QJsonObject photo = items[1].toObject();
    EXPECT_FALSE(photo.contains(u"folder"_s));
    EXPECT_FALSE(photo.contains(u"notes"_s));
    EXPECT_FALSE(photo.contains(u"speech"_s));
    // The transcript store is shared, so the empty transcript is forgotten before other tests run.
    Transcripts::shared().forget(*audio);
}

TEST(McpLibrary, ImportAnswersRefusesAndExpandsTheHomeFolder) {
    ASSERT_FALSE(libVideoWithSound().isEmpty());
    McpLibraryFixture f;
    const QString there = place(libVideoWithSound(), f.dir.filePath(u"home/Movies/a.mp4"_s));
    const QString missing = f.dir.filePath(u"nowhere.mp4"_s);
    const QByteArray oldHome = qgetenv("HOME");
    // HOME points into the test folder, so "~/Movies/a.mp4" expands to the file placed there.
    qputenv("HOME", f.dir.filePath(u"home"_s).toUtf8());
    const struct {
        QJsonValue paths;
        QString answer; // the refusal, or the JSON text
    } rows[] = {
        {QJsonArray{there, missing}, u"No file at "_s + missing},
        {QJsonArray{u"Movies/a.mp4"_s}, u"No file at Movies/a.mp4"_s},
        {QJsonArray{u"/"_s},
         u"That folder is too big to bring in whole; name the folder of the media."_s},
        {QJsonArray{u"~"_s},
         u"That folder is too big to bring in whole; name the folder of the media."_s},
        {QJsonArray{u"~/"_s},
         u"That folder is too big to bring in whole; name the folder of the media."_s},
        {QJsonArray{}, u"{\"failed\": 0, \"imported\": []}"_s},
        {u"not a list"_s, u"{\"failed\": 0, \"imported\": []}"_s},
        {QJsonArray{1, 2}, u"{\"failed\": 0, \"imported\": []}"_s},
    };
    for (const auto &row : rows) {
        const QString said = f.say(u"import_media"_s, {{u"paths"_s, row.paths}});
        // JSON answers are compared as documents, so spacing in the text doesn't matter.
        if (row.answer.startsWith(u'{'))
            EXPECT_EQ(QJsonDocument::fromJson(said.toUtf8()),
                      QJsonDocument::fromJson(row.answer.toUtf8()))
                << said.toStdString();
        else
            EXPECT_EQ(said.toStdString(), row.answer.toStdString());
    }
    EXPECT_TRUE(f.model->project().assets.isEmpty()) << "nothing was imported";

    const QJsonValue result =
        f.json(u"import_media"_s, {{u"paths"_s, QJsonArray{u"~/Movies/a.mp4"_s}}});
    // HOME is restored right after the import that needs it, before any expectation can stop the
    // test.
    qputenv("HOME", oldHome);
    EXPECT_EQ(result[u"failed"_s].toInt(-1), 0);
    ASSERT_EQ(result[u"imported"_s].toArray().size(), 1);
    EXPECT_EQ(result[u"imported"_s][0][u"path"_s].toString(), there);
    EXPECT_EQ(result[u"imported"_s][0][u"has_audio"_s].toBool(), true);

    // A file already in the library answers with its item.
    const QJsonValue again = f.json(u"import_media"_s, {{u"paths"_s, QJsonArray{there}}});
    EXPECT_EQ(again[u"failed"_s].toInt(-1), 0);
    EXPECT_EQ(again[u"imported"_s][0][u"id"_s], result[u"imported"_s][0][u"id"_s]);
    EXPECT_EQ(f.model->project().assets.size(), 1);

    // While a draft exists, import_media is refused. The draft is closed afterwards so it doesn't
    // stay open past the test.
    auto draft = MCPDraft::make(f.model->project(), f.model.get());
    EXPECT_EQ(f.say(u"import_media"_s, {{u"paths"_s, QJsonArray{there}}}, draft),
              u"import_media isn't available while making a Magic edit."_s);
    draft->close();
}

TEST(McpLibrary, ImportWaitsEndWhenTheTabIsNotReadyOrCloses) {
    ASSERT_FALSE(libPhoto().isEmpty());
    McpLibraryFixture f;
    // A pending session path makes the tab not ready, so the import is refused at once.
    f.model->setPendingSessionPath(f.dir.filePath(u"waiting.lumo"_s));
    EXPECT_EQ(f.say(u"import_media"_s, {{u"paths"_s, QJsonArray{libPhoto()}}}),
              u"lumo-k5 isn't ready yet."_s);
    f.model->setPendingSessionPath(std::nullopt);

    std::optional<MCPTools::ToolAnswer> answer;
    MCPTools::ToolCall call;
    call.name = u"import_media"_s;
    call.arguments = {{u"paths"_s, QJsonArray{libPhoto()}}};
    call.model = f.model.get();
    // The answer isn't given within call() itself. Closing the model before the next loop turn
    // makes the deferred import answer that the project was closed.
    MCPTools::call(call, [&](MCPTools::ToolAnswer a) { answer = std::move(a); });
    EXPECT_FALSE(answer) << "the import runs on the next turn of the loop";
    // The host's active model is cleared before the model is destroyed.
    f.host.active = nullptr;
    f.model.reset();
    ASSERT_TRUE(f.spin([&] { return answer.has_value(); }, 5));
    EXPECT_EQ(answer->error, u"The project was closed."_s);

    // The editor's import itself always answers, also for nothing to import.
    f.model = f.makeModel();
    bool answered = false;
    // importFiles calls back even for an empty list, with an empty list of added assets.
    f.model->importFiles({}, false,
                         [&](const QList<MediaAsset> &added) { answered = added.isEmpty(); });
    EXPECT_TRUE(answered);
}

TEST(McpLibrary, TranscriptPausesAndSentences) {
    using W = Transcript::Word;
    const struct {
        const char *what;
        QList<W> words;
        double duration;
        QList<Transcript::Range> pauses;
        int sentences;
    } rows[] = {
        {"0.4 s apart: one stretch", {{0.0, 1.0, u"a"_s}, {1.4, 2.0, u"b"_s}}, 2.0, {}, 1},
        {"0.48 s apart: two stretches, no pause",
         {{0.0, 1.0, u"a"_s}, {1.48, 2.0, u"b"_s}},
         2.0,
         {},
         1},
        {"0.5 s apart: a pause", {{0.0, 1.0, u"a"_s}, {1.5, 2.0, u"b"_s}}, 2.0, {{1.0, 1.5}}, 1},
        {"speech from 0.3 s: no leading pause", {{0.3, 1.0, u"a"_s}}, 1.0, {}, 1},
        {"speech from 0.5 s: a leading pause", {{0.5, 1.0, u"a"_s}}, 1.0, {{0, 0.5}}, 1},
        {"trailing silence", {{0.0, 1.0, u"a"_s}}, 1.6, {{1.0, 1.6}}, 1},
        {"item shorter than the speech", {{0.0, 1.0, u"a"_s}}, 0.5, {}, 1},
        {"a full stop ends a sentence", {{0, 1, u"end."_s}, {1.2, 2, u"next"_s}}, 2, {}, 2},
        {"0.9 s apart: two sentences", {{0, 1, u"a"_s}, {1.9, 2.5, u"b"_s}}, 2.5, {{1, 1.9}}, 2},
        {"0.7 s apart: one sentence", {{0, 1, u"a"_s}, {1.7, 2.5, u"b"_s}}, 2.5, {{1, 1.7}}, 1},
    };
    for (const auto &row : rows) {
        const Transcript t(row.words, u"en_US"_s);
        EXPECT_EQ(MCPTools::pauses(t, row.duration), row.pauses) << row.what;
        MediaAsset a = libAsset(u"talk.mp4"_s, MediaKind::video, u"/m"_s);
        a.duration = row.duration;
        // Without the words flag, the description has sentences and status "ready" but no word
        // list.
        const QJsonObject o = MCPTools::describeTranscript(t, a, false);
        EXPECT_EQ(o[u"sentences"_s].toArray().size(), row.sentences) << row.what;
        EXPECT_EQ(o[u"status"_s].toString(), u"ready"_s);
        EXPECT_FALSE(o.contains(u"words"_s));
    }
    const MediaAsset a = libAsset(u"talk.mp4"_s, MediaKind::video, u"/m"_s);
    const QJsonObject words =
        MCPTools::describeTranscript(Transcript({{1.2, 1.45, u"hello"_s}}, u"en_US"_s), a, true);
    // With the flag, each word is an array of start, end and text.
    EXPECT_EQ(words[u"words"_s].toArray(), (QJsonArray{QJsonArray{1.2, 1.45, u"hello"_s}}));
    // An empty transcript gives status no_speech and only five members: no sentences or words.
    const QJsonObject none = MCPTools::describeTranscript(Transcript({}, u"en_US"_s), a, true);
    EXPECT_EQ(none.keys(),
              (QStringList{u"asset_id"_s, u"duration"_s, u"name"_s, u"note"_s, u"status"_s}));
    EXPECT_EQ(none[u"status"_s].toString(), u"no_speech"_s);
}

TEST(McpLibrary, GetTranscriptHearsSpeechAndSaysWhatItCannot) {
    const QString speech = libSpeech();
    ASSERT_FALSE(speech.isEmpty()) << "espeak-ng or ffmpeg could not make the speech";
    McpLibraryFixture f;
    const QJsonArray imported = f.import({speech, libPhoto()});
    ASSERT_EQ(imported.size(), 2);
    const QString talk = imported[0][u"id"_s].toString();
    const QString photo = imported[1][u"id"_s].toString();

    const QJsonValue heard =
        f.json(u"get_transcript"_s, {{u"asset_id"_s, talk}, {u"words"_s, true}});
    EXPECT_EQ(heard[u"status"_s].toString(), u"ready"_s);
    const QJsonArray words = heard[u"words"_s].toArray();
    ASSERT_GE(words.size(), 3);
    // Word start times must not decrease across the transcript.
    for (qsizetype i = 1; i < words.size(); ++i)
        EXPECT_LE(words[i - 1][0].toDouble(), words[i][0].toDouble()) << "words rise";
    EXPECT_FALSE(heard[u"sentences"_s].toArray().isEmpty());

    const QJsonValue none = f.json(u"get_transcript"_s, {{u"asset_id"_s, photo}});
    EXPECT_EQ(none[u"status"_s].toString(), u"no_sound"_s);
    // The note names the item without its file extension.
    EXPECT_EQ(none[u"note"_s].toString(), u"lib-photo has no sound."_s);

    // Forcing speech off makes get_transcript answer "unavailable" instead of hearing. The
    // fixture's destructor lifts the override.
    MCPTools::setSpeechAvailableForTesting(false);
    const QJsonValue off = f.json(u"get_transcript"_s, {{u"asset_id"_s, talk}});
    EXPECT_EQ(off[u"status"_s].toString(), u"unavailable"_s);
    EXPECT_EQ(off[u"note"_s].toString(),
              u"On-device speech recognition isn't available on this computer."_s);
}

TEST(McpLibrary, AnalyzeMediaFindsMomentsAndBeats) {
    ASSERT_FALSE(libSong().isEmpty());
    McpLibraryFixture f;
    const QJsonArray imported = f.import({libVideoWithSound(), libSong(), libShortSound()});
    ASSERT_EQ(imported.size(), 3);

    // moment_length given as the string "1" is not read as a number. The default length is used,
    // which here spans the whole 2-second clip.
    const QJsonValue clip = f.json(
        u"analyze_media"_s, {{u"asset_id"_s, imported[0][u"id"_s]}, {u"moment_length"_s, u"1"_s}});
    EXPECT_EQ(clip[u"duration"_s].toDouble(), 2);
    const QJsonArray moments = clip[u"best_moments"_s].toArray();
    ASSERT_FALSE(moments.isEmpty());
    EXPECT_NEAR(moments[0][u"end"_s].toDouble() - moments[0][u"start"_s].toDouble(), 2, 0.3)
        << "a length given as text counts as the default";
    EXPECT_GT(clip[u"average_brightness"_s].toDouble(), 0);
    EXPECT_FALSE(clip[u"has_faces"_s].toBool(true));

    const QJsonValue song = f.json(u"analyze_media"_s, {{u"asset_id"_s, imported[1][u"id"_s]}});
    // The analysis measures in steps of 512 samples at 22,050 Hz: a few beats a minute.
    EXPECT_NEAR(song[u"bpm"_s].toDouble(), 120, 4);
    EXPECT_NEAR(song[u"beat_length"_s].toDouble(), 0.5, 0.02);
    EXPECT_NEAR(song[u"beat_count"_s].toInt(), 40, 3);
    const QJsonArray bars = song[u"bar_starts"_s].toArray();
    ASSERT_GE(bars.size(), 8);
    for (qsizetype i = 1; i < bars.size(); ++i)
        EXPECT_NEAR(bars[i].toDouble() - bars[i - 1].toDouble(), 2, 0.1) << "four beats a bar";

    // The 5-second tone has no beats to read, so the call is refused naming the item without its
    // extension.
    EXPECT_EQ(f.say(u"analyze_media"_s, {{u"asset_id"_s, imported[2][u"id"_s]}}),
              u"Couldn't read the sound in lib-short."_s);
    EXPECT_EQ(f.say(u"analyze_media"_s, {{u"asset_id"_s, u"nothing"_s}}),
              u"No library item with id nothing. list_media has them."_s);
}

TEST(McpLibrary, GetFrameDrawsTheCutAtATime) {
    McpLibraryFixture f;
    // With no clips, get_frame refuses before drawing anything.
    EXPECT_EQ(f.say(u"get_frame"_s, {{u"time"_s, 1}}), u"The timeline is empty."_s);
    Project p = withClips(2);
    p.width = 1920;
    p.height = 1080;
    f.model->setProject(p);
    const struct {
        QJsonObject arguments;
        QString text;
    } rows[] = {{{{u"time"_s, 1}}, u"Frame at 1s."_s},
                {{{u"time"_s, -1}}, u"Frame at -1s."_s},
                {{{u"time"_s, 99.12345}}, u"Frame at 99.123s."_s},
                {{}, u"Frame at 0s."_s}};
    for (const auto &row : rows) {
        const MCPTools::ToolAnswer a = f.run(u"get_frame"_s, row.arguments);
        ASSERT_FALSE(a.error) << a.error->toStdString();
        ASSERT_EQ(a.content.size(), 2);
        EXPECT_EQ(a.content[0][u"mimeType"_s].toString(), u"image/png"_s);
        // content[0] is the PNG and content[1] its caption. The 1920x1080 project is drawn at a
        // third of its size, 640x360.
        const QImage png = QImage::fromData(
            QByteArray::fromBase64(a.content[0][u"data"_s].toString().toLatin1()), "PNG");
        EXPECT_EQ(png.size(), QSize(640, 360));
        // Times are shown to three decimals at most: 99.12345 becomes 99.123. A negative time is
        // shown as given, and no time means 0.
        EXPECT_EQ(f.textOf(a, 1), row.text);
    }
}

// A window that shows the tab, with reduced motion: a local run's plan lands at once.
struct McpAutoEditWindow : ShowGeometry {
    bool showsTimeline(const EditorModel &) const override { return true; }
    bool windowSeen() const override { return true; }
    QSizeF windowSize() const override { return {1280, 800}; }
    bool reducedMotion() const override { return true; }
    std::optional<QRectF> anchor(const QString &) const override { return std::nullopt; }
    QRectF timelineArea() const override { return {0, 500, 1280, 300}; }
    std::optional<QRectF> clipRect(const Clip &, const Project &) const override {
        return std::nullopt;
    }
    double timeX(double t) const override { return 176 + 80 * t; }
};

TEST(McpLibrary, AutoEditWaitsForTheLocalRun) {
    McpLibraryFixture f;
    // No window shows the tab: nothing runs, the project comes back as it is.
    EXPECT_EQ(QJsonDocument::fromJson(f.say(u"auto_edit"_s).toUtf8())[u"clips"_s].toArray().size(),
              0);
    f.import({libVideoWithSound(), libPhoto(), libSong()});
    McpAutoEditWindow window;
    MagicShow::setGeometry(&window);
    // A busy Magic holds the call: spinning 0.3 s with a never-ready condition only lets time
    // pass, and no answer or clip appears.
    MagicState::shared().setBusy(true);
    std::optional<MCPTools::ToolAnswer> answer;
    MCPTools::ToolCall call;
    call.name = u"auto_edit"_s;
    call.model = f.model.get();
    MCPTools::call(call, [&](MCPTools::ToolAnswer a) { answer = std::move(a); });
    f.spin([] { return false; }, 0.3);
    EXPECT_FALSE(answer) << "a busy Magic holds the call";
    EXPECT_TRUE(f.model->project().clips.isEmpty());
    MagicState::shared().setBusy(false);
    ASSERT_TRUE(f.spin([&] { return answer.has_value(); }));
    // The geometry is cleared before the assertions, so a failing one doesn't leave this stub
    // installed for other tests.
    MagicShow::setGeometry(nullptr);
    ASSERT_FALSE(answer->error) << answer->error->toStdString();
    const QJsonObject described = QJsonDocument::fromJson(answer->writtenText).object();
    EXPECT_GT(described[u"clips"_s].toArray().size(), 0);
    // The answer describes exactly the clips now in the project. The whole cut is one undo step,
    // and Magic is no longer busy.
    EXPECT_EQ(described[u"clips"_s].toArray().size(), f.model->project().clips.size());
    EXPECT_EQ(f.model->undoStack().size(), 1) << "the cut is one undo step";
    EXPECT_FALSE(MagicState::shared().busy());
    // While a draft exists, auto_edit is refused the same way import_media is.
    auto draft = MCPDraft::make(f.model->project(), f.model.get());
    EXPECT_EQ(f.say(u"auto_edit"_s, {}, draft),
              u"auto_edit isn't available while making a Magic edit."_s);
    draft->close();
}
