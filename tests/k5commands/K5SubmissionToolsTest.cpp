// The submission tools' refusals before anything is paid for, and the adoption tool's success
// with its result and sound keys, all through K5Commands::dispatch on a real tab, ledger and
// loopback member service.
#include "K5CommandsFixtures.h"

#include "../k5/K5Fixtures.h"
#include "../platform/MediaFixtures.h"

#include "k5/K5BuildSettings.h"
#include "k5/K5Jobs.h"
#include "platform/Sha256.h"

#include <QProcess>

using namespace Qt::Literals::StringLiterals;

namespace {

// Gives each call a fresh intent id, which the loop below then looks up in the store to prove that
// a refused call recorded nothing.
QJsonObject withIntent(QJsonObject arguments) {
    arguments.insert(u"intent_id"_s, json::uuidString(QUuid::createUuid()));
    return arguments;
}

// What a submission sends the member service from the `from`th request the fake saw on: its
// recipe reads and every POST ("METHOD path", query aside). The store's polling reads of runs
// are left out.
QStringList submissionRequests(qsizetype from) {
    QStringList sent;
    const QJsonArray all = K5MemberFake::shared().requests();
    // Starts at `from`, so requests made before the case (setup, or earlier cases) are not counted
    // against it.
    for (qsizetype i = from; i < all.size(); ++i) {
        const QString method = all[i].toObject().value(u"method"_s).toString();
        // QUrl::path drops the query, so "/v1/workflows/wf?x=1" is compared as "/v1/workflows/wf".
        const QString path = QUrl(all[i].toObject().value(u"path"_s).toString()).path();
        // Keeps every POST under /v1/ and any method on /v1/workflows. A "GET /v1/runs/r1" poll is
        // dropped, while "GET /v1/workflows/wf" is kept.
        if (path.startsWith(u"/v1/"_s) &&
            (method == u"POST"_s || path.startsWith(u"/v1/workflows"_s)))
            sent.append(method + u' ' + path);
    }
    return sent;
}

} // namespace

TEST(K5SubmissionTools, RefusalsComeBeforeAnythingIsSent) {
    ASSERT_TRUE(K5MemberFake::shared().ready()) << "the member fake did not start";
    K5MemberFake::shared().use();
    K5CredentialScope credentials;
    K5CommandsTab tab;
    // A member key is stored first, so each case below is refused over its arguments rather than
    // over a missing key.
    ASSERT_TRUE(K5Commands::store().storeKey(u"member-a"_s).ok());
    // A random id that no shot in the tab's document carries.
    const QString unknown = json::uuidString(QUuid::createUuid());
    const QString shot = json::uuidString(tab.shotA);
    struct Case {
        const char *name;
        QString tool;
        QJsonObject arguments;
        QString message;
        QStringList sent; // only the recipe version's read, where the refusal needs it
    };
    const QList<Case> cases{
        {"a shot the document does not hold",
         u"k5_submit"_s,
         {{u"shot_id"_s, unknown}, {u"reference_path"_s, u"/tmp/ref.png"_s}},
         u"镜头或参考图无效。"_s,
         {}},
        {"a relative reference",
         u"k5_submit"_s,
         {{u"shot_id"_s, shot}, {u"reference_path"_s, u"ref.png"_s}},
         u"镜头或参考图无效。"_s,
         {}},
        {"a recipe for a shot the document does not hold",
         u"k5_orlo_submit"_s,
         {{u"shot_id"_s, unknown},
          {u"workflow_id"_s, u"wf"_s},
          {u"workflow_version"_s, u"1.0.0"_s}},
         u"工程里找不到目标镜头。"_s,
         {}},
        {"a workflow whose contract gives no usable recipe",
         u"k5_orlo_submit"_s,
         {{u"shot_id"_s, shot}, {u"workflow_id"_s, u"wf"_s}, {u"workflow_version"_s, u"1.0.0"_s}},
         u"该版本的工作流当前不可用。"_s,
         {u"GET /v1/workflows/wf"_s}},
        // The maker's version: the build setting that decides it is named.
        {"a maker's version the build cannot verify",
         u"k5_orlo_submit"_s,
         {{u"shot_id"_s, shot}, {u"workflow_id"_s, u"wf"_s}, {u"workflow_version"_s, u"1.3.0"_s}},
         K5BuildSettings::makerRecipesMissing().value_or(u"该版本的工作流当前不可用。"_s),
         {u"GET /v1/workflows/wf"_s}},
    };
    for (const Case &c : cases) {
        const QJsonObject arguments = withIntent(tab.saved(c.arguments));
        // The fake's request count is taken before the call, so `submissionRequests` sees only
        // this case's traffic.
        const qsizetype before = K5MemberFake::shared().requests().size();
        EXPECT_EQ(k5cMessage(tab.call(c.tool, arguments)), c.message) << c.name;
        EXPECT_EQ(submissionRequests(before), c.sent) << c.name;
        // If the id does not parse, it becomes a null QUuid, which no job is stored under either.
        const QUuid intent =
            json::parseUuid(arguments.value(u"intent_id"_s).toString()).value_or(QUuid());
        // A refusal must leave no job under its intent, so loading it has to fail.
        EXPECT_FALSE(k5Wait(K5Commands::store().loadJob(intent)).ok())
            << c.name << ": an intent was recorded";
    }
    // Clears the gateway endpoint so later tests in the program do not reach this fake.
    K5GatewayTesting::setEndpoint({}, {});
}

// A ready take adopted onto a shot without a clip, with its sound: the new clip, the shot, the
// lengths, and the linked sound clip with its track's audibility (heard, then with every sound
// track muted, where the sound still lands but is said to be unheard).
TEST(K5AdoptionTool, AnUnboundShotTakesTheTakeWithItsSound) {
    K5CommandsTab tab;
    const QString take = tab.f.dir.filePath(u"take.mp4"_s);
    QProcess ffmpeg;
    // Renders a 2 s, 320x240, 30 fps test pattern with a 440 Hz AAC tone. `-shortest` ends the
    // file when the shorter stream ends.
    ffmpeg.start(u"ffmpeg"_s, {u"-hide_banner"_s, u"-loglevel"_s,
                               u"error"_s,        u"-y"_s,
                               u"-f"_s,           u"lavfi"_s,
                               u"-i"_s,           u"testsrc2=size=320x240:rate=30:duration=2"_s,
                               u"-f"_s,           u"lavfi"_s,
                               u"-i"_s,           u"sine=frequency=440:duration=2"_s,
                               u"-c:v"_s,         u"libx264"_s,
                               u"-pix_fmt"_s,     u"yuv420p"_s,
                               u"-c:a"_s,         u"aac"_s,
                               u"-shortest"_s,    take});
    // Waits up to 120000 ms (two minutes) for the encode, and requires exit code 0.
    ASSERT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0) << "ffmpeg failed";
    // The job below carries this digest as its sha256, so the recorded hash matches the file on
    // disk.
    const NativeMediaDigest::Result digest = NativeMediaDigest::file(take);
    ASSERT_TRUE(digest.ok()) << digest.error.toStdString();
    struct Case {
        const char *name;
        QUuid shot;
        bool muted;
    };
    // The audible case runs first on shotB. The muted case mutes and saves the project for good,
    // so it has to come second, on shotA.
    for (const Case &c : {Case{"an audible sound track", tab.shotB, false},
                          Case{"every sound track muted", tab.shotA, true}}) {
        SCOPED_TRACE(c.name);
        if (c.muted) {
            Project p = tab.model->project();
            // Mutes every audio track, then saves, so the adoption works on the muted document.
            for (qsizetype i = 0; i < p.audioTracks.size(); ++i)
                p.audioTracks.edit(i).muted = true;
            tab.model->setProject(p);
            ASSERT_TRUE(tab.model->save(tab.path));
        }
        // A job already at phase "ready" with progress 1. Its duration of 5 is what comes back as
        // `requested_generation_seconds`.
        const K5Job ready = tab.storeJob([&](K5Job &job) {
            job.shotID = c.shot;
            job.phase = u"ready"_s;
            job.progress = 1;
            job.runID = u"run-1"_s;
            job.duration = 5;
            job.fileURL = QUrl::fromLocalFile(take);
            job.sha256 = digest.digest;
        });
        QJsonObject arguments =
            tab.saved({{u"shot_id"_s, json::uuidString(c.shot)}, {u"include_audio"_s, true}});
        // The intent id is the stored job's own id, so the adoption acts on that job.
        arguments.insert(u"intent_id"_s, json::uuidString(ready.id));
        // The tab's placing waits on its own loop: turned here until the call answers.
        std::optional<K5Result<QJsonObject>> adopted;
        QCoro::Task<K5Result<QJsonObject>> running =
            K5Commands::dispatch(u"k5_adopt"_s, arguments, tab.model.get());
        // `then` copies the answer into `adopted`. The pump below checks that optional to know
        // when the call has answered.
        QCoro::Task<void> watching =
            running.then([&adopted](K5Result<QJsonObject> answer) { adopted = std::move(answer); });
        ASSERT_TRUE(pumpUntil(
            tab.f.loop,
            [&] {
                QCoreApplication::processEvents();
                return adopted.has_value();
            },
            120));
        ASSERT_TRUE(adopted->ok()) << adopted->message().toStdString();
        const QJsonObject answer = adopted->value();
        EXPECT_EQ(answer.value(u"adopted"_s), QJsonValue(true));
        EXPECT_EQ(answer.value(u"shot_id"_s).toString(), json::uuidString(c.shot));
        EXPECT_EQ(answer.value(u"requested_generation_seconds"_s).toDouble(), 5);
        const Project &project = tab.model->project();
        const std::optional<QUuid> clipID = json::parseUuid(answer.value(u"clip_id"_s).toString());
        ASSERT_TRUE(clipID);
        const std::optional<Clip> clip = project.clip(*clipID);
        ASSERT_TRUE(clip);
        // The timeline length is the placed clip's own duration, checked apart from the requested
        // 5 seconds.
        EXPECT_DOUBLE_EQ(answer.value(u"timeline_seconds"_s).toDouble(), clip->duration);
        ASSERT_TRUE(answer.contains(u"audio_clip_id"_s)) << "the take's sound came along";
        const std::optional<QUuid> soundID =
            json::parseUuid(answer.value(u"audio_clip_id"_s).toString());
        ASSERT_TRUE(soundID);
        const std::optional<Clip> sound = project.clip(*soundID);
        ASSERT_TRUE(sound);
        bool onAnAudioTrack = false;
        // Looks for the sound clip's track among the audio tracks. That track must carry this
        // case's mute state, and the answer's audibility must be its inverse.
        for (const Track &track : project.audioTracks)
            if (track.id == sound->trackID) {
                onAnAudioTrack = true;
                EXPECT_EQ(track.muted, c.muted);
                EXPECT_EQ(answer.value(u"audio_track_audible"_s), QJsonValue(!c.muted));
            }
        // Fails if the sound clip sits on no audio track, since the checks inside the loop then
        // never run.
        EXPECT_TRUE(onAnAudioTrack);
        // QJsonObject::keys() returns keys in sorted order, so the list is written alphabetically.
        // It pins the exact key set, with nothing extra.
        EXPECT_EQ(
            answer.keys(),
            (QStringList{u"adopted"_s, u"audio_clip_id"_s, u"audio_track_audible"_s, u"clip_id"_s,
                         u"requested_generation_seconds"_s, u"shot_id"_s, u"timeline_seconds"_s}));
    }
}
