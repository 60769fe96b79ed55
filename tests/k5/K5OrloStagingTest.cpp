// Staged copies of recipe media in the intent folder, and the mapping of inputs to member
// assets against the loopback member service.
#include "K5JobFixtures.h"
#include "K5OrloMedia.h"

#include "k5/K5BuildSettings.h"
#include "k5/K5Jobs.h"
#include "k5/orlo/K5OrloStaging.h"
#include "platform/Sha256.h"

#include <QDir>

#include <sys/stat.h>

namespace {

// Hex SHA-256 of the whole file, the same form that inputs carry and `stage` compares against.
QString orloDigestOf(const QString &path) { return Sha256::hex(k5ReadFile(path)); }

// Gives each test its own ledger, a fresh intent and that intent's folder. Sources are written to
// a separate temporary folder.
struct OrloStagingScope {
    K5LedgerScope ledger;
    QTemporaryDir sources;
    QUuid intent = QUuid::createUuid();
    QString folder;

    OrloStagingScope() {
        // The ledger decides where an intent's files live. The folder is created here because
        // staging writes into it.
        folder = K5Ledger::intentDirectory(intent);
        QDir().mkpath(folder);
    }
    // Writes `bytes` under `name` among the sources and returns the full path.
    QString source(const char *name, const QByteArray &bytes) {
        const QString path = sources.filePath(QString::fromUtf8(name));
        k5WriteFile(path, bytes);
        return path;
    }
    // The digest is taken from the source as it is now; the 16×16 size and zero duration are
    // fixed, since staging does not measure.
    K5OrloAttachment input(K5OrloRole role, const QString &path) {
        return {role, QUrl::fromLocalFile(path), orloDigestOf(path), 16, 16, 0};
    }
    // Hidden and system files are listed too, so any file left behind shows up. Directories are
    // left out, and names are sorted.
    QStringList entries() const {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
};

// The fixture's default request with its inputs replaced.
K5OrloRequest orloStagedRequest(QList<K5OrloAttachment> inputs) {
    K5OrloRequest request = k5OrloRequest();
    request.inputs = std::move(inputs);
    return request;
}

} // namespace

TEST(K5OrloStaging, InputsStagedByIndexAndExtension) {
    OrloStagingScope scope;
    const QString movie = scope.source("Clip.MOV", "movie bytes");
    const QString picture = scope.source("ref.png", "picture bytes");
    const K5OrloRequest request = orloStagedRequest(
        {scope.input(K5OrloRole::video, movie), scope.input(K5OrloRole::images, picture)});
    ASSERT_TRUE(k5Wait(K5OrloStaging::stageInputs(request, scope.intent)));
    // Copies are named by input index with a lower-case extension: "Clip.MOV" at index 0 becomes
    // orlo-0.mov.
    EXPECT_EQ(scope.entries(), (QStringList{u"orlo-0.mov"_s, u"orlo-1.png"_s}));
    EXPECT_EQ(k5ReadFile(QDir(scope.folder).filePath(u"orlo-0.mov"_s)), "movie bytes");
    EXPECT_EQ(k5ReadFile(QDir(scope.folder).filePath(u"orlo-1.png"_s)), "picture bytes");

    // Again: the same copies, not written a second time.
    struct stat before, after;
    const QByteArray staged = QFile::encodeName(QDir(scope.folder).filePath(u"orlo-0.mov"_s));
    ASSERT_EQ(::stat(staged.constData(), &before), 0);
    ASSERT_TRUE(k5Wait(K5OrloStaging::stageInputs(request, scope.intent)));
    ASSERT_EQ(::stat(staged.constData(), &after), 0);
    // The same inode and the same nanosecond modification time mean the copy was neither replaced
    // nor rewritten.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(scope.entries().size(), 2);
}

TEST(K5OrloStaging, RefusalsKeepTheFolder) {
    OrloStagingScope scope;
    const QString picture = scope.source("ref.png", "confirmed");
    // The digest of "confirmed", taken before the source is rewritten.
    const QString confirmed = orloDigestOf(picture);
    const QString destination = QDir(scope.folder).filePath(u"orlo-0.png"_s);

    // Edited after it was confirmed.
    k5WriteFile(picture, "edited");
    // The source no longer matches the confirmed digest. It is refused, and the empty folder shows
    // nothing was left at the destination.
    K5Result<QString> edited = K5OrloStaging::stage(picture, confirmed, destination);
    EXPECT_EQ(edited.message().toStdString(), "素材在确认后已改变，请重新选择。");
    EXPECT_TRUE(scope.entries().isEmpty());

    // A different copy already staged stays as it was.
    k5WriteFile(destination, "another picture");
    // With no expected digest, the only check left is against the existing destination. Its
    // different bytes get the call refused and stay untouched.
    K5Result<QString> other = K5OrloStaging::stage(picture, std::nullopt, destination);
    EXPECT_EQ(other.message().toStdString(), "此意图已有不同的参考素材。");
    EXPECT_EQ(k5ReadFile(destination), "another picture");
    EXPECT_EQ(scope.entries(), QStringList{u"orlo-0.png"_s});

    // A FIFO source is refused at once, nothing left behind.
    const QString fifo = scope.sources.filePath(u"pipe.png"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    K5Result<QString> pipe =
        K5OrloStaging::stage(fifo, std::nullopt, QDir(scope.folder).filePath(u"orlo-1.png"_s));
    // A FIFO here is a platform error, not a problem sentence, and no orlo-1.png appears.
    ASSERT_FALSE(pipe);
    EXPECT_TRUE(pipe.error().platform()) << pipe.message().toStdString();
    EXPECT_EQ(scope.entries(), QStringList{u"orlo-0.png"_s});

    // The copy's digest is answered.
    const QString fresh = QDir(scope.folder).filePath(u"orlo-2.png"_s);
    // With a matching digest, staging succeeds and answers the digest of the written copy.
    K5Result<QString> made = K5OrloStaging::stage(picture, orloDigestOf(picture), fresh);
    ASSERT_TRUE(made) << made.message().toStdString();
    EXPECT_EQ(made.value(), orloDigestOf(picture));
    // orlo-0 from before is kept and orlo-2 is added; the refused FIFO left no orlo-1.
    EXPECT_EQ(scope.entries(), (QStringList{u"orlo-0.png"_s, u"orlo-2.png"_s}));
}

namespace {

// A store over the staging scope's ledger and the member fake.
struct OrloAssetScope : OrloStagingScope {
    K5CredentialScope credentials;
    std::unique_ptr<K5Jobs> jobs;
    // Requests go to the member fake under this member id.
    K5Gateway gateway{u"member-abc"_s};

    // The fake is shared by every suite, so its digest mode is reset here before use.
    OrloAssetScope() {
        K5MemberFake::shared().use();
        // Another suite may have asked the fake for upper-case upload digests.
        EXPECT_TRUE(k5Wait(gateway.json(u"/_control/asset-digest-exact"_s, "POST")));
        // The job store is built after the fake is in use and is reloaded before a test reads it.
        jobs = std::make_unique<K5Jobs>();
        k5Wait(jobs->reload());
    }
    // Clears the gateway endpoint so later tests do not reach the fake through this scope.
    ~OrloAssetScope() { K5GatewayTesting::setEndpoint({}, {}); }

    // Replaces the fake's asset listing with `data`. An ASSERT failure here returns only from this
    // helper.
    void listAssets(const QJsonValue &data) {
        ASSERT_TRUE(
            k5Wait(gateway.json(u"/_control/assets"_s, "POST", QJsonObject{{u"data"_s, data}})));
    }
    // Counts logged POSTs to the upload path. The fake's log spans every scope, so tests compare a
    // count taken before with one taken after.
    int uploads() {
        int count = 0;
        for (const QJsonValue &request : K5MemberFake::shared().requests()) {
            const QJsonObject object = request.toObject();
            count += object.value(u"path"_s).toString().startsWith(u"/v1/assets?filename="_s) &&
                     object.value(u"method"_s) == u"POST"_s;
        }
        return count;
    }
    // A saved job whose request holds `inputs`, staged.
    K5Job stagedJob(QList<K5OrloAttachment> inputs) {
        // The job's id is the scope's intent, so the copies staged in this folder belong to it. It
        // is saved so that mapping can record ids in the ledger.
        K5Job job = k5MemberJob();
        job.id = intent;
        job.orloRequest = orloStagedRequest(std::move(inputs));
        EXPECT_TRUE(k5Wait(K5OrloStaging::stageInputs(*job.orloRequest, intent)));
        EXPECT_TRUE(K5Ledger::save(job));
        return job;
    }
};

// Leaves `project_id` out when `project` is undefined, so the "no project key" case really lacks
// the key.
QJsonObject orloListed(const QString &id, const QString &sha, const QJsonValue &project) {
    QJsonObject asset{{u"id"_s, id}, {u"kind"_s, u"image"_s}, {u"sha256"_s, sha}};
    if (!project.isUndefined())
        asset.insert(u"project_id"_s, project);
    return asset;
}

} // namespace

TEST(K5OrloStaging, AssetsReusedOnlyWhenUnassigned) {
    if (!K5MemberFake::shared().ready())
        GTEST_SKIP() << "the member fake did not start";
    struct Case {
        const char *name;
        QJsonValue project; // Undefined: the key is absent
        bool reused;
    };
    // Only an empty-string project counts as unassigned. Null, an absent key and another project
    // all lead to one upload.
    const QList<Case> cases{
        {"empty project", u""_s, true},
        {"null project", QJsonValue::Null, false},
        {"no project key", QJsonValue::Undefined, false},
        {"another project", u"prj_1"_s, false},
    };
    for (const Case &c : cases) {
        OrloAssetScope scope;
        // The case name is part of the bytes, so each case's picture has its own digest.
        const QString picture = scope.source("ref.png", QByteArray("picture ") + c.name);
        const K5OrloAttachment input = scope.input(K5OrloRole::images, picture);
        // One picture given twice, to check that duplicates share an id.
        K5Job job = scope.stagedJob({input, input});
        scope.listAssets(QJsonArray{orloListed(u"ast_listed"_s, input.sha256, c.project)});
        const int before = scope.uploads();
        K5Result<QStringList> ids =
            k5Wait(K5OrloStaging::memberAssetIDs(&job, scope.gateway, scope.jobs.get()));
        ASSERT_TRUE(ids) << c.name << ": " << ids.message().toStdString();
        ASSERT_EQ(ids.value().size(), 2) << c.name;
        // Two inputs of one picture share one id and at most one upload.
        EXPECT_EQ(ids.value()[0], ids.value()[1]) << c.name;
        // The listed id is answered only when the case is reused; otherwise the id comes from the
        // upload.
        EXPECT_EQ(ids.value()[0] == u"ast_listed"_s, c.reused) << c.name;
        EXPECT_EQ(scope.uploads() - before, c.reused ? 0 : 1) << c.name;
        // The id is the job's durable receipt.
        const K5Job stored = K5Ledger::loadJob(job.id).value();
        ASSERT_TRUE(stored.orloAssetIDs) << c.name;
        EXPECT_EQ(stored.orloAssetIDs->value(u"image:"_s + input.sha256), ids.value()[0]) << c.name;
    }
}

TEST(K5OrloStaging, AssetMappingFailures) {
    if (!K5MemberFake::shared().ready())
        GTEST_SKIP() << "the member fake did not start";
    OrloAssetScope scope;
    const QString picture = scope.source("ref.png", "mapped picture");
    const K5OrloAttachment input = scope.input(K5OrloRole::images, picture);
    K5Job job = scope.stagedJob({input});
    const QString unavailable = u"成员素材列表暂不可用。"_s;
    struct Case {
        const char *name;
        QJsonObject listing;
        QString sentence;
    };
    // Every listing here fails a shape check on `data`, its elements or an id. All of them end in
    // the same unavailable sentence.
    const QList<Case> cases{
        {"no data", QJsonObject{}, unavailable},
        {"data not an array", QJsonObject{{u"data"_s, u"x"_s}}, unavailable},
        {"an element not an object", QJsonObject{{u"data"_s, QJsonArray{1}}}, unavailable},
        {"a malformed id",
         QJsonObject{{u"data"_s, QJsonArray{orloListed(u"asset 1"_s, input.sha256, u""_s)}}},
         unavailable},
        {"an id with a line feed after it",
         QJsonObject{{u"data"_s, QJsonArray{orloListed(u"ast_1\n"_s, input.sha256, u""_s)}}},
         unavailable},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(k5Wait(scope.gateway.json(u"/_control/assets"_s, "POST", c.listing)));
        K5Result<QStringList> ids =
            k5Wait(K5OrloStaging::memberAssetIDs(&job, scope.gateway, scope.jobs.get()));
        EXPECT_EQ(ids.message().toStdString(), c.sentence.toStdString()) << c.name;
    }

    // A staged copy altered after staging is refused before any upload.
    scope.listAssets(QJsonArray{});
    // Overwrites the staged copy of input 0 at the path staging itself names.
    k5WriteFile(K5OrloStaging::stagingPath(*job.orloRequest, job.id, 0), "altered");
    const int before = scope.uploads();
    K5Result<QStringList> altered =
        k5Wait(K5OrloStaging::memberAssetIDs(&job, scope.gateway, scope.jobs.get()));
    EXPECT_EQ(altered.message().toStdString(), "归档素材摘要已改变。");
    // The digest check comes before any upload, and a failure records no ids.
    EXPECT_EQ(scope.uploads(), before);
    EXPECT_FALSE(job.orloAssetIDs);

    // Recorded ids are used as they are; the listing is still read and must be well formed.
    job.orloAssetIDs = QMap<QString, QString>{{u"image:"_s + input.sha256, u"ast_recorded"_s}};
    // Only a recorded id is used, with no upload. The listing is still fetched, though, and a
    // malformed one fails the call.
    K5Result<QStringList> recorded =
        k5Wait(K5OrloStaging::memberAssetIDs(&job, scope.gateway, scope.jobs.get()));
    ASSERT_TRUE(recorded) << recorded.message().toStdString();
    EXPECT_EQ(recorded.value(), QStringList{u"ast_recorded"_s});
    EXPECT_EQ(scope.uploads(), before);
    // An empty object, with no `data`, makes the next mapping fail even with ids recorded.
    ASSERT_TRUE(k5Wait(scope.gateway.json(u"/_control/assets"_s, "POST", QJsonObject{})));
    EXPECT_EQ(k5Wait(K5OrloStaging::memberAssetIDs(&job, scope.gateway, scope.jobs.get()))
                  .message()
                  .toStdString(),
              unavailable.toStdString());
}

namespace {

// A contract of the verified recipe that every rule accepts: seconds 4…10, two ratios, up to
// four reference images.
QJsonObject orloVerifiedContract() {
    // A prompt, a seed, a duration of 4…10 seconds defaulting to 6, two ratios, and up to four
    // reference images.
    const QJsonArray inputs{
        QJsonObject{{u"name"_s, u"prompt"_s}, {u"type"_s, u"string"_s}, {u"required"_s, true}},
        QJsonObject{{u"name"_s, u"seed"_s},
                    {u"type"_s, u"integer"_s},
                    {u"required"_s, false},
                    {u"minimum"_s, 0},
                    {u"maximum"_s, 2147483647}},
        QJsonObject{{u"name"_s, u"duration_seconds"_s},
                    {u"type"_s, u"integer"_s},
                    {u"required"_s, true},
                    {u"minimum"_s, 4},
                    {u"maximum"_s, 10},
                    {u"default"_s, 6}},
        QJsonObject{{u"name"_s, u"aspect_ratio"_s},
                    {u"type"_s, u"select"_s},
                    {u"required"_s, true},
                    {u"options"_s, QJsonArray{u"16:9"_s, u"9:16"_s}},
                    {u"default"_s, u"16:9"_s}},
        QJsonObject{{u"name"_s, u"reference_images"_s},
                    {u"type"_s, u"image_array"_s},
                    {u"required"_s, false},
                    {u"label"_s, u"参考图"_s},
                    {u"max_items"_s, 4}},
    };
    // The id and version are joined into the workflow id checked below.
    return {{u"id"_s, u"minimax-k5-r2v-optimized"_s},
            {u"version"_s, u"2.4.0"_s},
            {u"runtime_id"_s, u"orlo-k5k"_s},
            {u"stage"_s, u"production"_s},
            {u"kind"_s, u"video"_s},
            {u"workbench_visible"_s, true},
            {u"available_for_execution"_s, true},
            {u"k5_mode"_s, u"ref2va"_s},
            {u"artifact_kinds"_s, QJsonArray{u"videos"_s}},
            {u"runtime_controls"_s, QJsonObject{{u"type"_s, u"k5"_s}, {u"version"_s, 1}}},
            {u"inputs"_s, inputs},
            {u"label"_s, u"参考生视频"_s}};
}

} // namespace

TEST(K5OrloStaging, VersionReadAgain) {
    if (!K5MemberFake::shared().ready())
        GTEST_SKIP() << "the member fake did not start";
    OrloAssetScope scope;
    K5OrloRequest request = k5OrloRequest();
    // The fake answers detail reads with this contract.
    ASSERT_TRUE(k5Wait(scope.gateway.json(u"/_control/detail"_s, "POST", orloVerifiedContract())));
    K5Result<K5OrloWorkflow> verified =
        k5Wait(K5OrloStaging::verifiedDetail(request, scope.gateway));
    ASSERT_TRUE(verified) << verified.message().toStdString();
    // `id()` joins the id and the version with "@".
    EXPECT_EQ(verified.value().id(), u"minimax-k5-r2v-optimized@2.4.0"_s);
    EXPECT_EQ(verified.value().secondsMaximum, 10);

    // A version without a verified final-video node is not usable.
    request.workflowID = u"plain-recipe"_s;
    K5Result<K5OrloWorkflow> unverified =
        k5Wait(K5OrloStaging::verifiedDetail(request, scope.gateway));
    EXPECT_EQ(unverified.message().toStdString(), "此版本的输入或成片契约无法核验。");
    // At the maker's version, in a build naming none of their ids, the build setting is named.
    request.version = makerRecipeVersion;
    K5Result<K5OrloWorkflow> maker = k5Wait(K5OrloStaging::verifiedDetail(request, scope.gateway));
    EXPECT_EQ(maker.message().toStdString(), K5BuildSettings::makerRecipesMissing()
                                                 .value_or(u"此版本的输入或成片契约无法核验。"_s)
                                                 .toStdString());
    // The version is restored so the next case differs only by id.
    request.version = u"2.4.0"_s;

    // The client's own refusals come through unchanged.
    request.workflowID = u"hidden"_s;
    K5Result<K5OrloWorkflow> hidden = k5Wait(K5OrloStaging::verifiedDetail(request, scope.gateway));
    ASSERT_FALSE(hidden);
    // Only checks that the client's refusal was not replaced by the unverifiable sentence.
    EXPECT_NE(hidden.message().toStdString(), "此版本的输入或成片契约无法核验。");
}
