// The shot board's takes: the bound clip and media, the comparison candidates, the monitor
// header and take menu, the card's take actions and the adoption message as tables; the take
// player's transport over recorded decks; the player itself on takes made by ffmpeg; and the
// board's take operations on a real editor model over a saved .wick (insert and undo, replace
// keeping the timeline's sound, locate, the busy shot, a document switched meanwhile).
#include "../app/RealWindow.h"
#include "../editor/EditorFixtures.h"
#include "../k5/K5JobFixtures.h"
#include "../platform/MediaFixtures.h"
#include "../ui/AlertWatch.h"
#include "../ui/KitFixtures.h"
#include "../ui/ScreensFolder.h"

#include "k5/K5Credentials.h"
#include "k5/K5Gateway.h"
#include "k5/K5Jobs.h"
#include "k5/board/K5Board.h"
#include "k5/board/K5BoardInputs.h"
#include "k5/board/K5BoardModel.h"
#include "k5/board/K5BoardTakes.h"
#include "model/K5ShotProject.h"
#include "platform/Sha256.h"
#include "ui/board/K5CardTakeActions.h"
#include "ui/board/K5ShotBoard.h"
#include "ui/board/K5TakeMonitor.h"
#include "ui/board/K5TakePlayer.h"
#include "ui/k5/K5ComparisonPane.h"
#include "ui/kit/FileReveal.h"
#include "ui/kit/Theme.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace k5takes {

// 1080p24 takes with a sine tone, key frames every `gop` frames.
QString takeFile(const QString &name, double seconds, int gop, int frequency = 440) {
    // Builds a 1920x1080, 24 fps test-pattern video with a sine tone of `frequency` Hz, both
    // `seconds` long, in H.264 and AAC; -g sets the key frame spacing and -shortest ends the file
    // with the shorter stream. Callers assert that the returned path is not empty before they use
    // it.
    return makeMedia(
        name, {"-f", "lavfi", "-i", u"testsrc2=size=1920x1080:rate=24:duration=%1"_s.arg(seconds),
               "-f", "lavfi", "-i", u"sine=frequency=%1:duration=%2"_s.arg(frequency).arg(seconds),
               "-c:v", "libx264", "-preset", "ultrafast", "-g", QString::number(gop), "-pix_fmt",
               "yuv420p", "-c:a", "aac", "-shortest"});
}

// Starts from k5MemberJob for the document, then sets project, shot, workflow, creation time and
// phase "ready". Passing no file leaves fileURL alone, which is how the tests model a ready run
// that left nothing to play.
K5Job readyJob(const QUuid &project, const QString &document, const QUuid &shot,
               std::optional<QString> file, double createdAt,
               const QString &workflow = K5Gateway::quickProfileStandardID) {
    K5Job job = k5MemberJob(document);
    job.projectID = project;
    job.shotID = shot;
    job.workflowID = workflow;
    job.createdAt = createdAt;
    job.phase = u"ready"_s;
    if (file)
        job.fileURL = QUrl::fromLocalFile(*file);
    return job;
}

// A project with a video clip (asset "bound.mp4"), an audio clip and an image clip.
struct TakesProject {
    // The project itself. The ids below let table rows name its clips and its one asset without
    // searching.
    Project p;
    QUuid video, audio, image, asset;
    // Video and audio both start at 0 and run 4 s on the first tracks, and the image follows at 4
    // s for 2 s. Only the video carries the asset, so the audio and image clips take the not-bound
    // paths.
    TakesProject() {
        MediaAsset media;
        media.id = QUuid::createUuid();
        media.path = u"/media/bound.mp4"_s;
        asset = media.id;
        p.assets.append(media);
        Clip v(p.videoTracks[0].id, ClipKind::video, 0, 4);
        v.assetID = asset;
        Clip a(p.audioTracks[0].id, ClipKind::audio, 0, 4);
        Clip i(p.videoTracks[0].id, ClipKind::image, 4, 2);
        video = v.id;
        audio = a.id;
        image = i.id;
        // Kept in this order so that index 0 is the video and index 1 the audio, because tests
        // edit clips by index.
        p.clips.append(v);
        p.clips.append(a);
        p.clips.append(i);
    }
};

// Records what the transport asks of its decks; the times are set by the test.
struct FakeDecks final : K5TakeDecks {
    // secondary answers hasSecondary. a and b are the primary and secondary clocks that the test
    // sets before each step. failed and pending feed primaryFailed and secondarySeekPending.
    bool secondary = true;
    double a = 0, b = 0;
    bool failed = false, pending = false;
    // Each request is logged as a short string, so tests can compare the exact sequence the
    // transport produced, such as "start 0" followed by "pause".
    QStringList calls;
    bool hasSecondary() const override { return secondary; }
    void start(double at) override { calls << u"start %1"_s.arg(at); }
    void pause() override { calls << u"pause"_s; }
    void seekBoth(double at) override { calls << u"seek %1"_s.arg(at); }
    // A reseek stays pending until the test clears the flag. This models a secondary seek still in
    // flight, during which the transport must not issue another.
    void seekSecondary(double at) override {
        calls << u"reseek %1"_s.arg(at);
        pending = true;
    }
    bool secondarySeekPending() const override { return pending; }
    double primaryTime() const override { return a; }
    double secondaryTime() const override { return b; }
    bool primaryFailed() const override { return failed; }
    // The logged value prints as a number, so the sound test expects "audible 1".
    void setAudible(bool audible) override { calls << u"audible %1"_s.arg(audible); }
};

// Copies the shots in order into the SharedList that Project::k5Shots takes. Order matters because
// takeName numbers shots by their position: the first is 镜头 1, the second 镜头 2.
SharedList<K5Shot> shotList(const QList<K5Shot> &shots) {
    SharedList<K5Shot> list;
    for (const K5Shot &shot : shots)
        list.append(shot);
    return list;
}

} // namespace k5takes

using namespace k5takes;

// Each row builds a fresh shot that points at row.clip and checks two lookups. boundClip is set
// only for a video clip that exists. boundMediaURL also needs that clip's asset to be present in
// the project.
TEST(K5BoardTakesLookups, BoundClipAndMedia) {
    TakesProject t;
    Project noAsset = t.p;
    // Clip 0 is the video, so this copy keeps the clip but drops its link to the asset.
    noAsset.clips.edit(0).assetID.reset();
    Project missingAsset = t.p;
    // The clip keeps its assetID, but no asset in the project matches it any more.
    missingAsset.assets.clear();
    const struct {
        const char *name;
        const Project *project;
        std::optional<QUuid> clip;
        bool bound;
        std::optional<QString> media;
    } rows[] = {
        {"no clipID", &t.p, std::nullopt, false, std::nullopt},
        {"a deleted clip", &t.p, QUuid::createUuid(), false, std::nullopt},
        {"an audio clip", &t.p, t.audio, false, std::nullopt},
        {"an image clip", &t.p, t.image, false, std::nullopt},
        {"a video clip without asset", &noAsset, t.video, true, std::nullopt},
        {"an asset missing from the project", &missingAsset, t.video, true, std::nullopt},
        {"a video clip", &t.p, t.video, true, u"/media/bound.mp4"_s},
    };
    for (const auto &row : rows) {
        K5Shot shot;
        shot.id = QUuid::createUuid();
        shot.clipID = row.clip;
        EXPECT_EQ(K5BoardTakes::boundClip(*row.project, shot).has_value(), row.bound) << row.name;
        const auto media = K5BoardTakes::boundMediaURL(*row.project, shot);
        EXPECT_EQ(media ? std::optional<QString>(media->toLocalFile()) : std::nullopt, row.media)
            << row.name;
    }
    // The converted copy plays when there is one.
    t.p.assets.edit(0).playablePath = u"/media/bound-playable.mov"_s;
    K5Shot shot;
    shot.clipID = t.video;
    EXPECT_EQ(K5BoardTakes::boundMediaURL(t.p, shot)->toLocalFile(),
              u"/media/bound-playable.mov"_s);
}

// A job is listed only when it is ready, has a file, and that file is not the selected take's
// file. So the selected job is left out, and so is a different job pointing at the same
// /takes/a.mp4. With nothing selected and no ready URL, even the selected job is listed.
TEST(K5BoardTakesLookups, ComparisonCandidates) {
    const QUuid project = QUuid::createUuid(), shot = QUuid::createUuid();
    const K5Job selected = readyJob(project, u"/p.wick"_s, shot, u"/takes/a.mp4"_s, 100);
    const QUrl ready = *selected.fileURL;
    // Same project, shot and document as a listed take. Only its "running" phase keeps it out.
    K5Job running = readyJob(project, u"/p.wick"_s, shot, u"/takes/c.mp4"_s, 90);
    running.phase = u"running"_s;
    const struct {
        const char *name;
        K5Job job;
        std::optional<K5Job> selected;
        std::optional<QUrl> ready;
        bool listed;
    } rows[] = {
        {"the selected take", selected, selected, ready, false},
        {"another job with its file", readyJob(project, u"/p.wick"_s, shot, u"/takes/a.mp4"_s, 80),
         selected, ready, false},
        {"a job still running", running, selected, ready, false},
        {"a ready job without a file", readyJob(project, u"/p.wick"_s, shot, std::nullopt, 70),
         selected, ready, false},
        {"another ready take", readyJob(project, u"/p.wick"_s, shot, u"/takes/b.mp4"_s, 60),
         selected, ready, true},
        {"no take selected", selected, std::nullopt, std::nullopt, true},
    };
    for (const auto &row : rows)
        EXPECT_EQ(K5BoardTakes::isComparisonCandidate(row.job, row.selected, row.ready), row.listed)
            << row.name;
}

// detail() combines the project, the shot, its jobs, the selected take, the compare switch and an
// optional chosen job into the monitor header. Each row checks which URLs play, both labels, and
// which controls show. a and c use the standard workflow and b the fine one, which is why b's
// label differs.
TEST(K5BoardTakesLookups, HeaderMenuAndActionRow) {
    TakesProject t;
    const QUuid project = QUuid::createUuid();
    K5Shot unbound;
    unbound.id = QUuid::createUuid();
    K5Shot bound = unbound;
    bound.clipID = t.video;
    const K5Job a = readyJob(project, u"/p.wick"_s, unbound.id, u"/takes/a.mp4"_s, 300);
    const K5Job b = readyJob(project, u"/p.wick"_s, unbound.id, u"/takes/b.mp4"_s, 200,
                             K5Gateway::quickProfileFineID);
    const K5Job c = readyJob(project, u"/p.wick"_s, unbound.id, u"/takes/c.mp4"_s, 100);
    Project sameFile = t.p;
    // This path normalises to /takes/a.mp4, so the bound media counts as the selected take's own
    // file. In that row the menu is hidden and c becomes the secondary.
    sameFile.assets.edit(0).path = u"/takes/./x/../a.mp4"_s;
    // A copy of a that is still running, so no take is ready and the monitor falls back to the
    // bound media alone, with every switch hidden.
    K5Job waiting = a;
    waiting.phase = u"running"_s;

    using K5BoardTakes::Detail;
    const struct {
        const char *name;
        const Project *project;
        K5Shot shot;
        QList<K5Job> jobs;
        std::optional<K5Job> selected;
        bool compare;
        std::optional<QUuid> comparison;
        std::optional<QString> primary, secondary;
        QString primaryLabel, secondaryLabel;
        bool showSwitch, showMenu, pair, reveal;
    } rows[] = {
        {"one candidate, no bound media",
         &t.p,
         unbound,
         {a, b},
         a,
         true,
         {},
         u"/takes/a.mp4"_s,
         u"/takes/b.mp4"_s,
         u"候选原片"_s,
         u"电影感精细 2MP"_s,
         true,
         false,
         true,
         true},
        {"one candidate and other bound media",
         &t.p,
         bound,
         {a, b},
         a,
         true,
         {},
         u"/takes/a.mp4"_s,
         u"/media/bound.mp4"_s,
         u"候选原片"_s,
         u"已绑定原片"_s,
         true,
         true,
         true,
         true},
        {"a chosen job in place of the bound media",
         &t.p,
         bound,
         {a, b},
         a,
         true,
         b.id,
         u"/takes/a.mp4"_s,
         u"/takes/b.mp4"_s,
         u"候选原片"_s,
         u"电影感精细 2MP"_s,
         true,
         true,
         true,
         true},
        {"the bound media is the take's file",
         &sameFile,
         bound,
         {a, c},
         a,
         true,
         {},
         u"/takes/a.mp4"_s,
         u"/takes/c.mp4"_s,
         u"候选原片"_s,
         u"电影感标准档"_s,
         true,
         false,
         true,
         true},
        {"no ready take: the bound media alone",
         &t.p,
         bound,
         {waiting, b},
         waiting,
         true,
         {},
         u"/media/bound.mp4"_s,
         std::nullopt,
         u"已绑定原片"_s,
         u"已绑定原片"_s,
         false,
         false,
         false,
         false},
        {"compare off",
         &t.p,
         unbound,
         {a, b},
         a,
         false,
         {},
         u"/takes/a.mp4"_s,
         std::nullopt,
         u"候选原片"_s,
         u"电影感精细 2MP"_s,
         true,
         false,
         false,
         true},
    };
    // showExport is checked against the same column as showPair: in every row, export shows
    // exactly when the pair does.
    for (const auto &row : rows) {
        const Detail d = K5BoardTakes::detail(*row.project, row.shot, row.jobs, row.selected,
                                              row.compare, row.comparison);
        // Reduces a URL to its local path, so that a missing URL compares directly with an
        // expected nullopt.
        const auto path = [](const std::optional<QUrl> &url) {
            return url ? std::optional<QString>(url->toLocalFile()) : std::nullopt;
        };
        EXPECT_EQ(path(d.primaryURL), row.primary) << row.name;
        EXPECT_EQ(path(d.shownSecondary()), row.secondary) << row.name;
        EXPECT_EQ(d.primaryLabel, row.primaryLabel) << row.name;
        EXPECT_EQ(d.secondaryLabel, row.secondaryLabel) << row.name;
        EXPECT_EQ(d.showSwitch, row.showSwitch) << row.name;
        EXPECT_EQ(d.showMenu, row.showMenu) << row.name;
        EXPECT_EQ(d.showPair, row.pair) << row.name;
        EXPECT_EQ(d.showExport, row.pair) << row.name;
        EXPECT_EQ(d.showReveal, row.reveal) << row.name;
    }
    // The menu: "已绑定原片" first, then the jobs with their time.
    const Detail d = K5BoardTakes::detail(t.p, bound, {a, b}, a, true, std::nullopt);
    // A fixed US English locale keeps the menu time independent of the machine's locale.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QList<K5BoardTakes::MenuItem> items =
        K5BoardTakes::comparisonMenu(d.boundURL.has_value(), d.candidates, english);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].text, u"已绑定原片"_s);
    EXPECT_FALSE(items[0].job);
    EXPECT_TRUE(items[1].text.startsWith(u"电影感精细 2MP · "_s)) << items[1].text.toStdString();
    EXPECT_EQ(items[1].job, b.id);
}

// Every take's file is "original.mp4": a take is named by its shot and its version.
TEST(K5BoardTakesLookups, TakesAreNamedByShotAndVersion) {
    // takeName counts a job's version among all jobs of the same shot, ordered by createdAt, and
    // takes the shot number from its position in k5Shots.
    TakesProject t;
    const QUuid project = QUuid::createUuid();
    K5Shot first, second;
    first.id = QUuid::createUuid();
    second.id = QUuid::createUuid();
    t.p.k5Shots = shotList({first, second});
    const auto job = [&](const K5Shot &shot, double createdAt, const QString &folder) {
        return readyJob(project, u"/p.wick"_s, shot.id, u"/takes/"_s + folder + u"/original.mp4"_s,
                        createdAt);
    };
    const K5Job a = job(second, 100, u"a"_s), b = job(second, 300, u"b"_s);
    K5Job c = job(second, 200, u"c"_s);
    c.phase = u"failed"_s;
    c.fileURL.reset();
    // other belongs to the first shot, so it does not shift the second shot's numbers. The jobs
    // are listed out of order so that input order cannot decide.
    const K5Job other = job(first, 50, u"d"_s);
    // tie has b's creation time. Ids are random, so tieFirst works out which of the two the id
    // comparison puts first, and the expected versions follow from it. Worked through: a at 100 is
    // version 1, failed c at 200 is version 2, and b and tie at 300 take versions 3 and 4.
    K5Job tie = job(second, 300, u"e"_s);
    const bool tieFirst = tie.id < b.id;
    const QList<K5Job> all{b, other, c, a, tie};
    const struct {
        const char *name;
        K5Job job;
        QString expected;
    } rows[] = {
        {"the oldest of its shot", a, u"镜头 2 · 第 1 版"_s},
        {"a failed run still counts", c, u"镜头 2 · 第 2 版"_s},
        {"other shots' jobs do not", b, tieFirst ? u"镜头 2 · 第 4 版"_s : u"镜头 2 · 第 3 版"_s},
        {"one time: the id decides", tie, tieFirst ? u"镜头 2 · 第 3 版"_s : u"镜头 2 · 第 4 版"_s},
        {"the first shot", other, u"镜头 1 · 第 1 版"_s},
    };
    for (const auto &row : rows)
        EXPECT_EQ(K5BoardTakes::takeName(t.p, all, row.job), row.expected) << row.name;
    // No job in the list shares this new shot id, so the name has no shot number and the version
    // is 1.
    K5Job gone = a;
    gone.shotID = QUuid::createUuid();
    EXPECT_EQ(K5BoardTakes::takeName(t.p, all, gone), u"镜头 · 第 1 版"_s) << "a shot now deleted";

    // The detail names the pair and the menu's takes; the bound media keeps its label alone.
    const K5BoardTakes::Detail d =
        K5BoardTakes::detail(t.p, second, {b, a}, b, true, std::nullopt, all);
    EXPECT_EQ(d.primaryName, rows[2].expected);
    EXPECT_EQ(d.primaryCaption(), u"候选原片 · "_s + rows[2].expected);
    EXPECT_EQ(d.secondaryName, u"镜头 2 · 第 1 版"_s);
    EXPECT_EQ(d.secondaryCaption(), u"电影感标准档 · 镜头 2 · 第 1 版"_s);
    // With no bound media and names passed in, the menu holds only a. Its text starts with the
    // take name, then the workflow label, then the time.
    const QList<K5BoardTakes::MenuItem> items = K5BoardTakes::comparisonMenu(
        false, d.candidates, QLocale(QLocale::English, QLocale::UnitedStates), d.names);
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(items[0].text.startsWith(u"镜头 2 · 第 1 版 · 电影感标准档 · "_s))
        << items[0].text.toStdString();
    // With a bound clip, the secondary is the bound media. Its caption is the label alone and
    // secondaryName stays empty.
    K5Shot bound = second;
    bound.clipID = t.video;
    const K5BoardTakes::Detail withBound =
        K5BoardTakes::detail(t.p, bound, {b}, b, true, std::nullopt, all);
    EXPECT_EQ(withBound.secondaryCaption(), u"已绑定原片"_s);
    EXPECT_TRUE(withBound.secondaryName.isEmpty());
}

// menuTime shows the time of day in the locale's own format, with seconds and no date. For the
// same instant, US English gives "2:03:07 PM" and German gives "14:03:07".
TEST(K5BoardTakesLookups, MenuTimeIsTheLocalesTimeWithSeconds) {
    const QDateTime at(QDate(2026, 3, 4), QTime(14, 3, 7));
    const double createdAt = double(at.toSecsSinceEpoch()) - 978307200.0;
    const QString english =
        K5BoardTakes::menuTime(createdAt, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(english.startsWith(u"2:03:07"_s)) << english.toStdString();
    EXPECT_TRUE(english.endsWith(u"PM"_s)) << english.toStdString();
    EXPECT_EQ(K5BoardTakes::menuTime(createdAt, QLocale(QLocale::German, QLocale::Germany)),
              u"14:03:07"_s);
    // The date's year is checked to be absent even in the C locale.
    EXPECT_FALSE(K5BoardTakes::menuTime(createdAt, QLocale::c()).contains(u"2026"_s)) << "no date";
}

// bindableSelection returns a clip only when the selection holds exactly one video clip. An audio
// clip beside it is allowed; two videos, an image alone or nothing give no clip.
TEST(K5BoardTakesLookups, BindButtonClipAndAdoptionMessage) {
    TakesProject t;
    Clip second(t.p.videoTracks[0].id, ClipKind::video, 6, 2);
    t.p.clips.append(second);
    const struct {
        const char *name;
        IDSet selection;
        std::optional<QUuid> clip;
    } rows[] = {
        {"one video and its sound", {t.video, t.audio}, t.video},
        {"two videos", {t.video, second.id}, std::nullopt},
        {"an image only", {t.image}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto &row : rows)
        EXPECT_EQ(K5BoardTakes::bindableSelection(t.p, row.selection), row.clip) << row.name;

    // A picture linked to a sound clip of the same asset on the first audio track.
    Project p = t.p;
    const QUuid link = QUuid::createUuid();
    p.clips.edit(0).linkID = link;
    p.clips.edit(1).linkID = link;
    p.clips.edit(1).assetID = t.asset;
    // Without sound, the message and the selection cover the picture only. With sound, the
    // selection adds the linked audio clip.
    EXPECT_EQ(K5BoardTakes::adoptedMessage(p, t.video, false), u"已采用候选画面。"_s);
    EXPECT_EQ(K5BoardTakes::adoptedSelection(p, t.video, false), IDSet{t.video});
    EXPECT_EQ(K5BoardTakes::adoptedSelection(p, t.video, true), (IDSet{t.video, t.audio}));
    EXPECT_EQ(K5BoardTakes::adoptedMessage(p, t.video, true), u"候选画面与原声已链接插入。"_s);
    // Muting the first audio track switches the message to the warning.
    p.audioTracks.edit(0).muted = true;
    EXPECT_EQ(K5BoardTakes::adoptedMessage(p, t.video, true),
              u"画面与原声已链接；音轨当前静音或未参与独奏。"_s);
    // The track is unmuted first, so that only the added soloed track, which leaves the first
    // track out of solo, brings the warning back.
    p.audioTracks.edit(0).muted = false;
    Track soloed(TrackKind::audio);
    soloed.solo = true;
    p.audioTracks.append(soloed);
    EXPECT_EQ(K5BoardTakes::adoptedMessage(p, t.video, true),
              u"画面与原声已链接；音轨当前静音或未参与独奏。"_s)
        << "another track is soloed";
}

// cardTakes picks the card's one take action. An unreadable take gives missing, even for an
// adopted shot. A bound clip that no longer exists gives rebind. A clip still showing the adopted
// job's file gives adopted. Any other bound clip gives replace, and an unbound shot gives insert.
TEST(K5BoardTakesLookups, CardTakeActions) {
    TakesProject t;
    const QUuid project = QUuid::createUuid();
    K5Shot shot;
    shot.id = QUuid::createUuid();
    // The take's file is the same path as the project's asset, which is what lets the adopted shot
    // count as showing it.
    const K5Job take = readyJob(project, u"/p.wick"_s, shot.id, u"/media/bound.mp4"_s, 100);
    K5Shot adopted = shot;
    adopted.clipID = t.video;
    adopted.adoptedCandidateID = take.id;
    K5Shot deleted = adopted;
    deleted.clipID = QUuid::createUuid();
    // Moving the asset to another path means the adopted clip no longer shows the take, so replace
    // is offered again.
    Project otherFile = t.p;
    otherFile.assets.edit(0).path = u"/media/other.mp4"_s;
    K5Shot bound = shot;
    bound.clipID = t.video;
    using K5BoardTakes::CardTakes;
    const struct {
        const char *name;
        const Project *project;
        K5Shot shot;
        bool readable;
        CardTakes state;
    } rows[] = {
        {"unreadable", &t.p, adopted, false, CardTakes::missing},
        {"bound clip deleted", &t.p, deleted, true, CardTakes::rebind},
        {"the clip shows the take", &t.p, adopted, true, CardTakes::adopted},
        {"adopted earlier, the clip shows another file", &otherFile, adopted, true,
         CardTakes::replace},
        {"bound, not adopted", &t.p, bound, true, CardTakes::replace},
        {"unbound", &t.p, shot, true, CardTakes::insert},
    };
    for (const auto &row : rows)
        EXPECT_EQ(K5BoardTakes::cardTakes(*row.project, row.shot, take, row.readable), row.state)
            << row.name;
    // A missing file alone does not offer a redownload. The job must also carry a runID.
    K5Job gone = take;
    gone.fileURL = QUrl::fromLocalFile(u"/nowhere/take.mp4"_s);
    EXPECT_FALSE(K5BoardTakes::offersRedownload(gone)) << "no run id";
    gone.runID = u"run-1"_s;
    EXPECT_TRUE(K5BoardTakes::offersRedownload(gone));
}

// Only an existing regular file passes. A FIFO, a directory, a missing path and an empty path all
// fail.
TEST(K5BoardTakesLookups, ReadableRegularFilesOnly) {
    QTemporaryDir dir;
    const QString file = dir.filePath(u"take.mp4"_s);
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("x");
    out.close();
    const QString fifo = dir.filePath(u"take-fifo.mp4"_s);
    // Nothing ever writes to this FIFO, so a blocking open for reading would hang the test.
    // Reaching the next assertion shows that the check returned without one.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_TRUE(K5BoardTakes::readableRegularFile(file));
    EXPECT_FALSE(K5BoardTakes::readableRegularFile(fifo)) << "and it returned: no writer needed";
    EXPECT_FALSE(K5BoardTakes::readableRegularFile(dir.path()));
    EXPECT_FALSE(K5BoardTakes::readableRegularFile(dir.filePath(u"missing.mp4"_s)));
    EXPECT_FALSE(K5BoardTakes::readableRegularFile({}));
}

// Before setLoaded, the length is 0, the slider maximum is held at 0.01, the controls are off, and
// toggle, seek and step send nothing to the decks.
TEST(K5TakeTransportRules, BeforeLoadingNothingMoves) {
    FakeDecks decks;
    K5TakeTransport transport(decks);
    EXPECT_EQ(K5BoardTakes::readout(transport.position(), transport.length()), u"0.0 / 0.0 秒"_s);
    EXPECT_EQ(transport.sliderMaximum(), 0.01);
    EXPECT_FALSE(transport.controlsEnabled());
    transport.togglePlayback();
    transport.seek(2);
    transport.step();
    EXPECT_FALSE(transport.playing());
    EXPECT_TRUE(decks.calls.isEmpty()) << decks.calls.join(u", "_s).toStdString();
    // The readout rounds to one decimal and appends 秒: 3.26 becomes 3.3 and 12 becomes 12.0.
    EXPECT_EQ(K5BoardTakes::readout(3.26, 12), u"3.3 / 12.0 秒"_s);
}

TEST(K5TakeTransportRules, StopsBeforeTheEndAndRestartsFromZero) {
    FakeDecks decks;
    K5TakeTransport transport(decks);
    transport.setLoaded(4);
    transport.togglePlayback();
    EXPECT_EQ(decks.calls.last(), u"start 0"_s);
    decks.a = decks.b = 3.9;
    transport.step();
    EXPECT_TRUE(transport.playing());
    decks.a = decks.b = 3.96;
    transport.step();
    EXPECT_FALSE(transport.playing()) << "stops at length - 0.04";
    EXPECT_DOUBLE_EQ(transport.position(), 3.96);
    EXPECT_EQ(decks.calls.last(), u"pause"_s);
    // A press while stopped at the end rewinds to 0 before starting.
    transport.togglePlayback();
    EXPECT_EQ(decks.calls.last(), u"start 0"_s) << "a press at the end starts again";
    EXPECT_EQ(transport.position(), 0);
    // A failed primary item stops the transport without a message.
    decks.a = decks.b = 1;
    decks.failed = true;
    transport.step();
    EXPECT_FALSE(transport.playing());
    // Seeks are held within the length.
    transport.seek(9);
    EXPECT_EQ(transport.position(), 4);
    EXPECT_EQ(decks.calls.last(), u"seek 4"_s);
    transport.seek(-1);
    EXPECT_EQ(transport.position(), 0);
}

// The limit lies between a 0.09 s gap, which is left alone, and a 0.2 s gap (primary 2, secondary
// 1.8), which is pulled to the primary's time of 2.
TEST(K5TakeTransportRules, TheSecondaryIsPulledBackOnlyPastTheLimitAndNeverTwice) {
    FakeDecks decks;
    K5TakeTransport transport(decks);
    transport.setLoaded(10);
    transport.togglePlayback();
    decks.calls.clear();
    decks.a = 2;
    decks.b = 2.09;
    transport.step();
    EXPECT_TRUE(decks.calls.isEmpty()) << "0.09 s away stays";
    decks.b = 1.8;
    transport.step();
    EXPECT_EQ(decks.calls, QStringList{u"reseek 2"_s});
    EXPECT_EQ(transport.reseeks(), 1);
    // While that pull still runs a newer one would end it: none is made.
    decks.a = 2.5;
    transport.step();
    transport.step();
    EXPECT_EQ(transport.reseeks(), 1);
    decks.pending = false;
    transport.step();
    EXPECT_EQ(transport.reseeks(), 2);
    // The sound switch only ever asks for the primary's sound.
    transport.toggleSound();
    EXPECT_TRUE(transport.audible());
    EXPECT_EQ(decks.calls.last(), u"audible 1"_s);
}

class K5TakePlayerViews : public KitTest {};

namespace k5takes {
// Waits up to 60 s for either a loaded transport or a reported problem, so an unreadable file ends
// the wait early instead of timing out. Callers check problem() themselves.
bool waitLoaded(K5TakePlayer &player) {
    return QTest::qWaitFor([&] { return player.transport().loaded() || player.problem(); }, 60000);
}
} // namespace k5takes

// A single take gets its caption with no letter prefix and no secondary picture, and its controls
// stay off until it loads. The length then follows the file, 6 s within 0.05.
TEST_F(K5TakePlayerViews, OneTakeAndAPairOfDifferentLengths) {
    const QString six = takeFile(u"take-6s-gop48.mp4"_s, 6, 48);
    const QString four = takeFile(u"take-4s.mp4"_s, 4, 48, 660);
    ASSERT_FALSE(six.isEmpty());
    ASSERT_FALSE(four.isEmpty());
    {
        K5TakePlayer one(QUrl::fromLocalFile(six), std::nullopt, u"候选原片"_s, {});
        EXPECT_EQ(one.primaryPicture()->caption(), u"候选原片"_s) << "no A · prefix alone";
        EXPECT_FALSE(one.secondaryPicture());
        EXPECT_EQ(one.readoutLabel()->text(), u"0.0 / 0.0 秒"_s);
        EXPECT_FALSE(one.playButton()->isEnabled());
        EXPECT_FALSE(one.soundButton()->isEnabled());
        EXPECT_EQ(one.slider()->maximum(), 10);
        ASSERT_TRUE(waitLoaded(one));
        EXPECT_NEAR(one.transport().length(), 6, 0.05);
        EXPECT_TRUE(one.playButton()->isEnabled());
    }
    // The 6 s take plays as primary B and the 4 s take as secondary A. The transport length is the
    // shorter of the two.
    K5TakePlayer pair(QUrl::fromLocalFile(six), QUrl::fromLocalFile(four), u"候选原片"_s,
                      u"已绑定原片"_s);
    EXPECT_EQ(pair.secondaryPicture()->caption(), u"A · 已绑定原片"_s);
    EXPECT_EQ(pair.primaryPicture()->caption(), u"B · 候选原片"_s);
    EXPECT_EQ(pair.primaryPicture()->accessibleName(), u"B · 候选原片：take-6s-gop48.mp4"_s);
    ASSERT_TRUE(waitLoaded(pair));
    ASSERT_FALSE(pair.problem());
    EXPECT_NEAR(pair.transport().length(), 4, 0.05) << "the shorter take";
    EXPECT_EQ(pair.soundButton()->accessibleName(), u"监听当前原片声音"_s);
    pair.toggleSound();
    EXPECT_EQ(pair.soundButton()->accessibleName(), u"关闭当前原片声音"_s);
    // Played from near the end, it stops 0.04 s short and a press starts both at 0.
    pair.seek(3.5);
    pair.togglePlayback();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pair.transport().playing(); }, 20000));
    EXPECT_GE(pair.transport().position(), pair.transport().length() - 0.04 - 1e-9);
    EXPECT_LE(*pair.secondaryTime(), pair.transport().length() + 1e-6);
    // A press after that stop restarts both decks near 0.
    pair.togglePlayback();
    EXPECT_TRUE(pair.transport().playing());
    EXPECT_LT(*pair.primaryTime(), 0.5);
    EXPECT_LT(*pair.secondaryTime(), 0.5);
    pair.stop();
}

// A FIFO and a missing file each stand in the secondary slot. Both give the same problem text,
// disable every control and leave no players, so even the readable primary is not played.
TEST_F(K5TakePlayerViews, AnUnreadableSecondaryBlocksBoth) {
    const QString six = takeFile(u"take-6s-gop48.mp4"_s, 6, 48);
    ASSERT_FALSE(six.isEmpty());
    QTemporaryDir dir;
    const QString fifo = dir.filePath(u"pipe.mp4"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString &secondary : {fifo, dir.filePath(u"missing.mp4"_s)}) {
        K5TakePlayer player(QUrl::fromLocalFile(six), QUrl::fromLocalFile(secondary), u"候选原片"_s,
                            u"已绑定原片"_s);
        ASSERT_TRUE(waitLoaded(player));
        EXPECT_EQ(player.problem(), u"本地原片不可读取，请检查工程媒体。"_s);
        EXPECT_TRUE(player.problemLabel()->isVisibleTo(&player));
        EXPECT_FALSE(player.playButton()->isEnabled());
        EXPECT_FALSE(player.slider()->isEnabled());
        EXPECT_FALSE(player.soundButton()->isEnabled());
        EXPECT_FALSE(player.primaryTime()) << "no players";
    }
}

// holds() counts the times the clocks waited for the decoders, and the skipped-frame counters must
// stay at 0 for both pictures.
TEST_F(K5TakePlayerViews, AHeldUpMainThreadHoldsBothPicturesBackInsteadOfSkipping) {
    const QString six = takeFile(u"take-6s-gop48.mp4"_s, 6, 48);
    const QString four = takeFile(u"take-4s.mp4"_s, 4, 48, 660);
    ASSERT_FALSE(six.isEmpty());
    ASSERT_FALSE(four.isEmpty());
    K5TakePlayer pair(QUrl::fromLocalFile(six), QUrl::fromLocalFile(four), u"候选原片"_s,
                      u"已绑定原片"_s);
    pair.resize(640, 240);
    pair.show();
    ASSERT_TRUE(waitLoaded(pair));
    ASSERT_FALSE(pair.problem());
    // Pressed at once: the clocks wait for both decoders instead of running past their frames.
    pair.togglePlayback();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pair.framesShown() >= 12; }, 30000));
    // The main thread is away for longer than several frames: no frame is painted meanwhile.
    QThread::msleep(400);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pair.transport().playing(); }, 60000));
    EXPECT_GE(pair.holds(), 1);
    EXPECT_EQ(pair.framesSkipped(), 0) << "every frame of the primary painted, in order";
    EXPECT_EQ(pair.secondaryFramesSkipped(), 0);
    // Four seconds at 24 fps is 96 frames. The floor of 80 checks that most of them were shown.
    EXPECT_GE(pair.framesShown(), 80) << "four seconds at 24 fps";
    EXPECT_EQ(pair.transport().reseeks(), 0) << "held together, never apart";
}

namespace k5takes {

// A tab of a real editor model over a saved .wick: a video clip at 12.5 s with its linked sound
// (the bound shot's), an unbound shot, and the job store over a ledger in the test's folder.
struct TakesTab {
    // Owns the test folder and the event loop that the model, the saves and settle() run on.
    EditorFixture f;
    K5CredentialScope credentials;
    std::unique_ptr<EditorModel> m;
    std::unique_ptr<K5Jobs> jobs;
    K5BoardInputs inputs;
    // The .wick the constructor saves to. job() derives its document key from this path.
    QString path = f.dir.filePath(u"取景.wick"_s);
    // A 6 s file acts as the bound clip's media, and a 4 s file at 660 Hz is the take that gets
    // adopted, so the two are told apart by length and tone.
    QString boundMedia = takeFile(u"take-6s-gop48.mp4"_s, 6, 48);
    QString take = takeFile(u"take-4s.mp4"_s, 4, 48, 660);
    K5Shot bound, unbound;
    QUuid picture, sound;
    // Counts calls of the board's open-timeline callback.
    int openedTimeline = 0;

    // Order of setup: the model is made with restore off and its pending events run, the project
    // is set and saved to path, the project id is ensured, and only then are the jobs store made
    // and reloaded. job() dereferences k5ProjectID, so the id must exist before any job is built.
    TakesTab() {
        m = f.makeModel();
        m->setNeedsRestore(false);
        f.loop.runPending();
        Project p;
        MediaAsset media;
        media.id = QUuid::createUuid();
        media.path = boundMedia;
        media.name = u"bound.mp4"_s;
        p.assets.append(media);
        const QUuid link = QUuid::createUuid();
        // Picture and sound both start at 12.5 s, share one asset and one link id, and so form a
        // linked pair. The bound shot points at the picture.
        Clip v(p.videoTracks[0].id, ClipKind::video, 12.5, 4);
        v.assetID = media.id;
        v.linkID = link;
        Clip a(p.audioTracks[0].id, ClipKind::audio, 12.5, 4);
        a.assetID = media.id;
        a.linkID = link;
        picture = v.id;
        sound = a.id;
        p.clips = {v, a};
        bound.id = QUuid::createUuid();
        bound.title = u"已绑定"_s;
        bound.prompt = u"p"_s;
        bound.clipID = picture;
        unbound.id = QUuid::createUuid();
        unbound.title = u"未绑定"_s;
        unbound.prompt = u"p"_s;
        p.k5Shots = shotList({bound, unbound});
        m->setProject(p);
        EXPECT_TRUE(m->save(path));
        EXPECT_TRUE(m->ensureK5ProjectID());
        jobs = std::make_unique<K5Jobs>();
        k5Wait(jobs->reload());
    }
    // Each call builds a fresh board model over the tab's model, inputs and jobs, wires the
    // callback that counts timeline openings, and calls appear() before returning it.
    std::unique_ptr<K5BoardModel> board() {
        auto made = std::make_unique<K5BoardModel>(
            *m, inputs, [this] { ++openedTimeline; }, *jobs);
        made->appear();
        return made;
    }
    // A ready job for the shot on this project and document, pointing at the take and created at
    // 500. Without the digest, adoption is refused, which the refusal test relies on.
    K5Job job(const K5Shot &shot, bool digest = true) {
        K5Job made = readyJob(*m->project().k5ProjectID, *K5BoardLookup::projectKey(path), shot.id,
                              take, 500);
        if (digest)
            made.sha256 = NativeMediaDigest::file(take).digest;
        return made;
    }
    // Reads the shot as the model holds it now, since adoption rewrites clipID. An unknown id
    // falls back to the tab's original bound shot.
    const K5Shot &live(const QUuid &id) const {
        for (const K5Shot &shot : *m->project().k5Shots)
            if (shot.id == id)
                return shot;
        return bound;
    }
    // Connects to adoptionSettled before pumping, so a signal sent during the pump is not missed.
    // pumpUntil drives the fixture loop and Qt events until it fires.
    bool settle(K5BoardModel &board) {
        bool settled = false;
        QObject::connect(&board, &K5BoardModel::adoptionSettled, [&settled] { settled = true; });
        return pumpUntil(f.loop, [&] {
            QCoreApplication::processEvents();
            return settled;
        });
    }
};

} // namespace k5takes

// Adoption without sound on the unbound shot, which is the second shot and has only this job, so
// the new clip is named 镜头 2 · 第 1 版. One undo removes both the clip and the shot's binding.
TEST(K5BoardTakeActions, InsertPictureOnlyThenUndoRestoresTheProject) {
    TakesTab t;
    ASSERT_FALSE(t.take.isEmpty());
    auto b = t.board();
    const Project before = t.m->project();
    const K5Job job = t.job(t.unbound);
    // The shot is marked busy as soon as adopt starts, before anything settles.
    b->adopt(job, t.live(t.unbound.id), false);
    EXPECT_TRUE(b->busyShots().contains(t.unbound.id));
    b->adopt(job, t.live(t.unbound.id), false); // a second click while it runs does nothing
    ASSERT_TRUE(t.settle(*b));
    EXPECT_FALSE(b->busyShots().contains(t.unbound.id));
    EXPECT_FALSE(b->problem()) << b->problem().value_or(QString()).toStdString();
    EXPECT_EQ(b->notification(), u"已采用候选画面。"_s);
    ASSERT_EQ(t.m->project().clips.size(), before.clips.size() + 1) << "one picture, no sound";
    const std::optional<QUuid> placed = t.live(t.unbound.id).clipID;
    ASSERT_TRUE(placed);
    EXPECT_EQ(t.m->selection(), IDSet{*placed});
    const std::optional<Clip> clip = t.m->project().clip(*placed);
    ASSERT_TRUE(clip);
    EXPECT_EQ(t.m->project().displayName(*clip), u"镜头 2 · 第 1 版"_s)
        << "the clip is named by its shot and version, not by its file";
    t.m->undo();
    EXPECT_EQ(t.m->project().clips.size(), before.clips.size());
    EXPECT_FALSE(t.live(t.unbound.id).clipID) << "the undo step holds the binding too";
}

// Replacing keeps the picture clip's id but points its asset at the take, while the linked sound
// clip stays exactly as it was.
TEST(K5BoardTakeActions, ReplaceKeepsTheTimelinesSound) {
    TakesTab t;
    ASSERT_FALSE(t.take.isEmpty());
    auto b = t.board();
    const Clip soundBefore = *t.m->project().clip(t.sound);
    b->adopt(t.job(t.bound), t.live(t.bound.id), false);
    ASSERT_TRUE(t.settle(*b));
    EXPECT_EQ(b->notification(), u"已采用候选画面。"_s);
    const Clip pictureAfter = *t.m->project().clip(t.picture);
    EXPECT_EQ(t.m->project().asset(pictureAfter.assetID)->path, t.take);
    EXPECT_EQ(*t.m->project().clip(t.sound), soundBefore);
    EXPECT_EQ(t.m->selection(), IDSet{t.picture});
}

TEST(K5BoardTakeActions, InsertWithSoundOnAMutedTrack) {
    TakesTab t;
    ASSERT_FALSE(t.take.isEmpty());
    // Every audio track is muted before the board is made, so adoption with sound lands on muted
    // tracks.
    Project p = t.m->project();
    for (qsizetype i = 0; i < p.audioTracks.size(); ++i)
        p.audioTracks.edit(i).muted = true;
    t.m->setProject(p);
    auto b = t.board();
    b->adopt(t.job(t.unbound), t.live(t.unbound.id), true);
    ASSERT_TRUE(t.settle(*b));
    EXPECT_EQ(b->notification(), u"画面与原声已链接；音轨当前静音或未参与独奏。"_s)
        << b->problem().value_or(QString()).toStdString();
    const QUuid placed = *t.live(t.unbound.id).clipID;
    EXPECT_EQ(t.m->selection().size(), 2);
    EXPECT_TRUE(t.m->selection().contains(placed)) << "picture and sound selected";
}

// A job without a digest is refused at once: a problem is set and no shot becomes busy.
TEST(K5BoardTakeActions, RefusalsAndADocumentSwitchedMeanwhile) {
    TakesTab t;
    ASSERT_FALSE(t.take.isEmpty());
    auto b = t.board();
    b->adopt(t.job(t.unbound, false), t.live(t.unbound.id), false);
    EXPECT_EQ(b->problem(), u"原片未留下可核对的摘要。"_s);
    EXPECT_TRUE(b->busyShots().isEmpty());
    b->setProblem(std::nullopt);
    // Another document open by the time the adoption ends: nothing shows, the shot is free.
    const IDSet selection = t.m->selection();
    b->adopt(t.job(t.unbound), t.live(t.unbound.id), false);
    ASSERT_TRUE(b->busyShots().contains(t.unbound.id));
    // The model's file changes while the adoption runs. When it settles, nothing is reported, the
    // selection is untouched and the shot is free again.
    t.m->setFileURL(t.f.dir.filePath(u"另一个.wick"_s));
    ASSERT_TRUE(t.settle(*b));
    EXPECT_FALSE(b->notification());
    EXPECT_FALSE(b->problem());
    EXPECT_EQ(t.m->selection(), selection);
    EXPECT_TRUE(b->busyShots().isEmpty());
}

TEST(K5BoardTakeActions, LocateInTheTimeline) {
    TakesTab t;
    auto b = t.board();
    // Selecting the sound first makes the switch to the picture visible.
    t.m->setSelection({t.sound});
    b->locateInTimeline(*t.m->project().clip(t.picture));
    EXPECT_FALSE(t.m->isPlaying());
    EXPECT_EQ(t.m->selection(), IDSet{t.picture});
    // The playhead goes to the clip's 12.5 s start, snapped to a frame, without playing, and the
    // callback runs once.
    EXPECT_DOUBLE_EQ(t.m->playhead(), t.m->project().snapToFrame(12.5));
    EXPECT_EQ(t.openedTimeline, 1);
}

// compareWith turns comparing back on after setCompare(false). compareWithBound clears the chosen
// job but keeps comparing. openComparison stores the pair and opens the comparison sheet.
TEST(K5BoardTakeActions, ComparisonChoices) {
    TakesTab t;
    auto b = t.board();
    const QUuid job = QUuid::createUuid();
    b->setCompare(false);
    b->compareWith(job);
    EXPECT_TRUE(b->compare());
    EXPECT_EQ(b->comparisonID(), job);
    b->compareWithBound();
    EXPECT_FALSE(b->comparisonID());
    EXPECT_TRUE(b->compare());
    const QUrl left = QUrl::fromLocalFile(u"/a.mp4"_s), right = QUrl::fromLocalFile(u"/b.mp4"_s);
    b->openComparison(left, right);
    ASSERT_TRUE(b->comparisonPair());
    EXPECT_EQ(b->comparisonPair()->left, left);
    EXPECT_EQ(b->comparisonPair()->right, right);
    EXPECT_EQ(b->sheet(), BoardSheet::comparison);
}

class K5CardTakeViews : public KitTest {};

TEST_F(K5CardTakeViews, BindButtonAndBinding) {
    TakesTab t;
    ASSERT_FALSE(t.take.isEmpty());
    auto b = t.board();
    // The card on the unbound shot offers insert. Whether the take has sound is only known after
    // the file is examined, so the test waits for that.
    K5CardTakeActions card(*b, t.job(t.unbound), t.live(t.unbound.id));
    EXPECT_EQ(card.state(), K5BoardTakes::CardTakes::insert);
    // Its sound is offered once its file has been looked at.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.takeHasSound().has_value(); }, 30000));
    EXPECT_EQ(card.takeHasSound(), true);
    ASSERT_TRUE(card.insertButton());
    ASSERT_EQ(card.insertMenu()->actions().size(), 2);
    EXPECT_EQ(card.insertMenu()->actions()[0]->text(), u"插入画面与原声"_s);
    EXPECT_EQ(card.insertMenu()->actions()[1]->text(), u"仅插入画面"_s);
    // The bind button appears only for a bindable selection. The picture is already bound to the
    // other shot, so clicking it reports a problem.
    EXPECT_FALSE(card.bindButton()) << "nothing selected";
    t.m->setSelection({t.picture, t.sound});
    ASSERT_TRUE(card.bindButton()) << "one video clip and its sound";
    card.bindButton()->click();
    EXPECT_EQ(b->problem(), u"此片段已绑定到其他镜头。"_s);

    // On the bound shot, replace is offered. Its button is disabled while the adoption runs and
    // the card turns to adopted once it settles.
    K5CardTakeActions bound(*b, t.job(t.bound), t.live(t.bound.id));
    EXPECT_EQ(bound.state(), K5BoardTakes::CardTakes::replace);
    ASSERT_TRUE(bound.replaceButton());
    EXPECT_EQ(bound.replaceButton()->toolTip(), u"保留当前时间线的声音"_s);
    bound.replaceButton()->click();
    EXPECT_FALSE(bound.replaceButton()->isEnabled()) << "busy while it runs";
    ASSERT_TRUE(t.settle(*b));
    EXPECT_EQ(bound.state(), K5BoardTakes::CardTakes::adopted);
    EXPECT_TRUE(bound.findChild<QLabel *>() != nullptr);
}

// A take without sound offers only its picture, and never "插入画面与原声".
TEST_F(K5CardTakeViews, ASilentTakeOffersOnlyItsPicture) {
    TakesTab t;
    // Encoded with -an, so the file has no audio stream at all.
    const QString silent =
        makeMedia(u"take-silent-2s.mp4"_s,
                  {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=24:duration=2", "-c:v",
                   "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-an"});
    ASSERT_FALSE(silent.isEmpty());
    // hasSound is true for the 660 Hz take, false for the silent file and false for a path that
    // does not exist.
    EXPECT_TRUE(K5BoardTakes::hasSound(t.take));
    EXPECT_FALSE(K5BoardTakes::hasSound(silent));
    EXPECT_FALSE(K5BoardTakes::hasSound(t.f.dir.filePath(u"none.mp4"_s)));
    auto b = t.board();
    // The digest is left off because only the card's menu is checked here and nothing is adopted.
    K5Job job = t.job(t.unbound, false);
    job.fileURL = QUrl::fromLocalFile(silent);
    K5CardTakeActions card(*b, job, t.live(t.unbound.id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.takeHasSound().has_value(); }, 30000));
    EXPECT_EQ(card.takeHasSound(), false);
    ASSERT_TRUE(card.insertMenu());
    QStringList texts;
    for (QAction *action : card.insertMenu()->actions())
        texts << action->text();
    EXPECT_EQ(texts, QStringList{u"仅插入画面"_s});
}

namespace k5takes {

// Swaps the application font for a CJK one for its lifetime and restores the previous font on
// destruction, so that captured pictures render the Chinese text.
struct CJKFont {
    QFont before = QApplication::font();
    CJKFont() { QApplication::setFont(QFont(u"Noto Sans CJK SC"_s)); }
    ~CJKFont() { QApplication::setFont(before); }
};

// The tab's bound shot with two ready takes on the ORLO route, its board in a window.
struct TakesBoard {
    TakesTab &t;
    QWidget window;
    K5ShotBoard *view;
    K5Job newest, older;
    // newest is the take on the bound shot, created at 500. older starts as an unbound-shot job
    // and is moved to the bound shot, with the bound media as its file, the fine workflow and a
    // time of 400. Both go to the ledger and the store is reloaded before the board is built, and
    // the bound shot is selected last.
    explicit TakesBoard(TakesTab &tab, QSize size = {1180, 720}) : t(tab) {
        newest = t.job(t.bound);
        older = t.job(t.unbound);
        older.shotID = t.bound.id;
        older.fileURL = QUrl::fromLocalFile(t.boundMedia);
        older.workflowID = K5Gateway::quickProfileFineID;
        older.createdAt = 400;
        EXPECT_TRUE(K5Ledger::save(newest));
        EXPECT_TRUE(K5Ledger::save(older));
        k5Wait(t.jobs->reload());
        window.resize(size);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        view = new K5ShotBoard(
            *t.m, t.inputs, [&tab] { ++tab.openedTimeline; }, *t.jobs, &window);
        column->addWidget(view);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        view->board().selectShot(t.bound.id);
    }
    K5TakeMonitor &monitor() { return *view->takeMonitor(); }
};

} // namespace k5takes

class K5BoardTakesViews : public KitTest {};

TEST_F(K5BoardTakesViews, TheMonitorFollowsTheBoard) {
    TakesTab t;
    ASSERT_FALSE(t.take.isEmpty());
    TakesBoard w(t);
    K5TakeMonitor &m = w.monitor();
    ASSERT_TRUE(m.player());
    // The newest take plays as primary, and older, whose file is the bound media, sits beside it.
    EXPECT_EQ(m.player()->primary().toLocalFile(), t.take) << "the newest take is selected";
    ASSERT_TRUE(m.player()->secondary());
    EXPECT_EQ(m.player()->secondary()->toLocalFile(), t.boundMedia);
    EXPECT_TRUE(m.compareSwitch()->isVisibleTo(w.view));
    // The older take and the bound media (its file too) are two choices.
    EXPECT_TRUE(m.menuButton()->isVisibleTo(w.view));
    EXPECT_EQ(m.timelineButton()->text(), u"在时间线定位"_s);
    EXPECT_TRUE(m.exportButton()->isVisibleTo(w.view));
    EXPECT_TRUE(m.revealButton()->isVisibleTo(w.view));
    QPointer<K5TakePlayer> first = m.player();
    // The switch off: the take alone, the same player rebuilt for the new pair; reveal stays.
    m.compareSwitch()->click();
    EXPECT_FALSE(w.view->board().compare());
    ASSERT_TRUE(m.player());
    EXPECT_NE(m.player(), first.data());
    EXPECT_FALSE(m.player()->secondary());
    EXPECT_FALSE(m.exportButton()->isVisibleTo(w.view));
    EXPECT_TRUE(m.revealButton()->isVisibleTo(w.view));
    // An unrelated refresh keeps the player.
    QPointer<K5TakePlayer> alone = m.player();
    // A notification changes board state unrelated to the pair, so the same player stays.
    w.view->board().setNotification(u"通知"_s);
    EXPECT_EQ(m.player(), alone.data());
    // With comparing back on, export stores the pair with the secondary, the bound media, on the
    // left and the take on the right.
    m.compareSwitch()->click();
    m.exportButton()->click();
    ASSERT_TRUE(w.view->board().comparisonPair());
    EXPECT_EQ(w.view->board().comparisonPair()->left.toLocalFile(), t.boundMedia);
    EXPECT_EQ(w.view->board().comparisonPair()->right.toLocalFile(), t.take);
    // The export button opens the comparison film's pane over the window.
    auto *pane = w.view->window()->findChild<K5ComparisonPane *>();
    ASSERT_TRUE(pane);
    EXPECT_TRUE(pane->isVisible());
    // The sheet is closed before the timeline button is pressed.
    w.view->board().setSheet(std::nullopt);
    m.timelineButton()->click();
    EXPECT_EQ(t.openedTimeline, 1);
    EXPECT_EQ(t.m->selection(), IDSet{t.picture});
}

// With no file manager to start, "在文件管理器中显示" says so in the window, with the file's place.
TEST_F(K5BoardTakesViews, RevealWithoutAFileManagerSaysSo) {
    TakesTab t;
    ASSERT_FALSE(t.take.isEmpty());
    // Nothing to start: no session bus to ask, no opener on the path.
    const QByteArray path = qgetenv("PATH");
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("PATH", QFile::encodeName(t.f.dir.path()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    const bool started = FileReveal::tryReveal(t.take);
    TakesBoard w(t);
    K5TakeMonitor &m = w.monitor();
    ASSERT_TRUE(m.revealButton()->isVisibleTo(w.view));
    // Any message box shown meanwhile is accepted at once.
    whenAlertShown([](QMessageBox &box) { box.accept(); });
    std::optional<QString> said;
    // Keeps the problem text when it is set, because the board clears it again later, as the final
    // wait checks.
    QObject::connect(&w.view->board(), &K5BoardModel::problemChanged, [&] {
        if (w.view->board().problem())
            said = w.view->board().problem();
    });
    m.revealButton()->click();
    // The environment is restored before any assertion that could return early.
    qputenv("PATH", path);
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    if (started)
        GTEST_SKIP() << "a file manager answered on this machine";
    ASSERT_TRUE(said);
    EXPECT_EQ(*said, K5BoardText::revealFailed(t.take));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.view->board().problem(); }, 10000));
}

TEST_F(K5BoardTakesViews, ScreenOfTheTakes) {
    CJKFont font;
    TakesTab t;
    ASSERT_FALSE(t.take.isEmpty());
    // A third take for the take menu.
    const QString ten = takeFile(u"take-10s-gop240.mp4"_s, 10, 240, 550);
    ASSERT_FALSE(ten.isEmpty());
    K5Job third = t.job(t.bound);
    third.fileURL = QUrl::fromLocalFile(ten);
    third.createdAt = 300;
    ASSERT_TRUE(K5Ledger::save(third));
    TakesBoard w(t, {1280, 760});
    K5TakeMonitor &m = w.monitor();
    ASSERT_TRUE(m.player());
    ASSERT_TRUE(waitLoaded(*m.player()));
    ASSERT_FALSE(m.player()->problem());
    m.player()->seek(1.5);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !m.player()->primaryPicture()->frame().isNull() &&
                   !m.player()->secondaryPicture()->frame().isNull();
        },
        20000));
    QTest::qWait(200);
    ASSERT_TRUE(m.menuButton()->isVisibleTo(w.view));
    m.fillMenu();
    const QList<QAction *> items = m.menu()->actions();
    // The bound media comes first, then the two jobs.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), u"已绑定原片"_s);
    QImage board = w.window.grab().toImage();
    // The board alone is the user's guide's picture of it (scripts/guide-pictures).
    EXPECT_TRUE(board.save(screensFolder() + u"/guide-board.png"_s));
    // The take menu and a ready card's take actions beside the board.
    m.menu()->adjustSize();
    const QImage menu = m.menu()->grab().toImage();
    K5CardTakeActions card(w.view->board(), w.older, t.live(t.bound.id));
    card.setAutoFillBackground(true);
    card.resize(260, card.sizeHint().height());
    const QImage cardImage = card.grab().toImage();
    // A canvas 300 px wider than the board. The menu and the card are drawn in that column, 20 px
    // in from the board's edge.
    QImage sheet(board.width() + 300, board.height(), QImage::Format_ARGB32);
    sheet.fill(Theme::bg());
    QPainter p(&sheet);
    p.drawImage(0, 0, board);
    p.drawImage(board.width() + 20, 40, menu);
    p.drawImage(board.width() + 20, 60 + menu.height(), cardImage);
    p.end();
    EXPECT_TRUE(sheet.save(screensFolder() + u"/k5-board-takes.png"_s));
    // Choosing the job in the menu makes it the secondary.
    items[2]->trigger();
    EXPECT_EQ(w.view->board().comparisonID(), third.id);
    ASSERT_TRUE(m.player());
    EXPECT_EQ(m.player()->secondary()->toLocalFile(), ten);
}

// Two takes playing in step, in a real X window.
TEST(K5TakePlayerReal, PlaysTwoTakesInStep) {
    // The 10 s take plays as primary beside the 6 s take, so playback ends at about 6 s.
    LUMO_REAL_WINDOW_ONLY();
    const QString six = takeFile(u"take-6s-gop48.mp4"_s, 6, 48);
    const QString ten = takeFile(u"take-10s-gop240.mp4"_s, 10, 240, 550);
    ASSERT_FALSE(six.isEmpty());
    ASSERT_FALSE(ten.isEmpty());
    K5TakePlayer player(QUrl::fromLocalFile(ten), QUrl::fromLocalFile(six), u"候选原片"_s,
                        u"已绑定原片"_s);
    player.resize(900, 320);
    player.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
    ASSERT_TRUE(waitLoaded(player));
    ASSERT_FALSE(player.problem());
    player.togglePlayback();
    double worst = 0;
    QElapsedTimer clock;
    clock.start();
    // Samples both clocks every 50 ms for up to 15 s. The widest gap must stay under 0.1 s, with
    // no reseeks, and more than 48 frames, two seconds' worth at 24 fps, must be shown.
    while (player.transport().playing() && clock.elapsed() < 15000) {
        QTest::qWait(50);
        worst = std::max(worst, std::abs(*player.primaryTime() - *player.secondaryTime()));
    }
    EXPECT_FALSE(player.transport().playing()) << "played to the end";
    EXPECT_LT(worst, 0.1) << "one clock";
    EXPECT_EQ(player.transport().reseeks(), 0);
    EXPECT_GT(player.framesShown(), 48);
    EXPECT_FALSE(player.secondaryPicture()->frame().isNull());
}

TEST(K5TakePlayerReal, RealWindowCases) { RealWindow::runCases(u"K5TakePlayerReal.Plays*"_s, 1); }
