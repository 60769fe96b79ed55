// Member runs: recovery of a lost submission by its idempotency key, and the run refresh with
// its take download, against the loopback member service's run state machine and real files.
#include "K5JobFixtures.h"

#include "k5/K5Jobs.h"
#include "platform/Sha256.h"

#include <QSignalSpy>

#include <functional>

#include <sys/stat.h>

namespace {

// A store over a test ledger, the member fake, a member key and a saved document.
class RunScope {
  public:
    // Members are destroyed in reverse order, so jobs goes first, before documents, credentials
    // and the ledger scope.
    K5LedgerScope ledger;
    K5CredentialScope credentials;
    QTemporaryDir documents;
    std::unique_ptr<K5Jobs> jobs;
    // Carries the member key. It is used both for the control posts to the fake and for
    // recoverRun.
    K5Gateway gateway{u"member-abc"_s};
    QString document;
    // A fresh project id that is written into the document. savedJob gives each job this id, and
    // it appears in the download path.
    QUuid project = QUuid::createUuid();

    // The fake is selected and TRIVO_API_KEY is set before K5Jobs is built and reloaded. The
    // document sits in a Film subfolder, so the media folder is created beside it there.
    RunScope() {
        K5MemberFake::shared().use();
        qputenv("TRIVO_API_KEY", "member-abc");
        jobs = std::make_unique<K5Jobs>();
        k5Wait(jobs->reload());
        document = documents.filePath(u"Film/p.wick"_s);
        QDir().mkpath(documents.filePath(u"Film"_s));
        k5WriteDocument(document, project);
    }
    // Clears the gateway endpoint so that later tests do not reach the fake by accident.
    ~RunScope() { K5GatewayTesting::setEndpoint({}, {}); }

    // Posts the body to the fake's /_control/ path for what, to set its next answers. An ASSERT
    // here returns only from the helper.
    void control(const QString &what, const QJsonObject &body) {
        const QString path = u"/_control/"_s + what;
        ASSERT_TRUE(k5Wait(gateway.json(path, "POST", body)));
    }
    // A recipe job of the verified recipe with a run, saved in the ledger.
    K5Job savedJob(const QString &run) {
        K5Job job = k5MemberJob(document);
        job.projectID = project;
        job.orloRequest = k5OrloRequest();
        job.runID = run;
        job.memberID = u"member:abc"_s;
        job.phase = u"queued"_s;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(K5Ledger::save(job));
        return job;
    }
    // The run fields the refresh compares with the job: the run id, workflow id and version, and
    // idempotency key. Changing any of them gives the mismatch message in RunReplyTable.
    QJsonObject runObject(const K5Job &job) const {
        return {{u"id"_s, *job.runID},
                {u"workflow_id"_s, job.workflowID},
                {u"workflow_version"_s, job.workflowVersion()},
                {u"idempotency_key"_s, job.idempotencyKey()}};
    }
    K5Result<K5Done> poll(const K5Job &job, std::optional<QJsonObject> reply = {}) {
        return k5Wait(jobs->pollRun(job, std::move(reply)));
    }
    // Reads the job back from the ledger, which holds what a poll actually wrote, unlike the
    // caller's own copy.
    K5Job stored(const QUuid &id) const { return K5Ledger::loadJob(id).value(); }
};

QString uniqueRun() {
    // run_ followed by 16 characters of a fresh uuid with its dashes removed, so each call gives
    // an id of the accepted form that no earlier case used.
    return u"run_"_s + json::uuidString(QUuid::createUuid()).remove(u'-').left(16);
}

// Asks only for the codec type of the first video stream, so the output is exactly video when such
// a stream exists and empty otherwise.
bool ffprobeSeesVideo(const QString &path) {
    QProcess probe;
    probe.start(u"ffprobe"_s,
                {u"-v"_s, u"error"_s, u"-select_streams"_s, u"v:0"_s, u"-show_entries"_s,
                 u"stream=codec_type"_s, u"-of"_s, u"csv=p=0"_s, path});
    probe.waitForFinished(60000);
    return probe.readAllStandardOutput().trimmed() == "video";
}

} // namespace

TEST(K5Recovery, ListingTable) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    RunScope s;
    K5Job recipe = k5MemberJob();
    recipe.orloRequest = k5OrloRequest();
    // An unknown phase with a message. A successful recovery must reset the phase to queued and
    // clear the message.
    recipe.phase = u"unknown"_s;
    recipe.message = u"回执丢失"_s;
    K5Job quick = k5MemberJob();
    quick.workflowID = K5Gateway::quickProfileStandardID;
    K5Job unversioned = k5MemberJob(); // the verified recipe, no request, no version
    const auto listed = [](const K5Job &job, const QJsonValue &id, const QJsonValue &version,
                           const QString &workflow = {}) {
        return QJsonObject{{u"idempotency_key"_s, job.idempotencyKey()},
                           {u"id"_s, id},
                           {u"workflow_id"_s, workflow.isEmpty() ? job.workflowID : workflow},
                           {u"workflow_version"_s, version}};
    };
    // Its idempotency_key is a number, so it matches no job and is ignored.
    const QJsonObject noise{{u"idempotency_key"_s, 5}, {u"id"_s, u"run_noise"_s}};
    const QString conflict = u"原幂等意图的身份冲突，请先核对此任务。"_s;
    const QString version = u"原任务配方版本不一致。"_s;
    struct Case {
        const char *name;
        K5Job job;
        QJsonObject listing;
        std::optional<bool> found; // none: refused with `message`
        QString message = {};
        std::optional<QString> recovered = {};
    };
    // A run id must start with lowercase run_ and have at least one more character, drawn from
    // letters, digits, - and _. A second match, any other id form, another workflow, or a missing
    // version all give the conflict text. A wrong version gives the version text. The quick
    // profile is accepted only at 1.0.0, and a malformed data field gives the read error.
    const Case cases[] = {
        {"not listed", recipe, {{u"data"_s, QJsonArray{noise}}}, false},
        {"listed",
         recipe,
         {{u"data"_s, QJsonArray{noise, listed(recipe, u"run_aZ9-_"_s, u"2.4.0"_s)}}},
         true},
        {"two runs with the key",
         recipe,
         {{u"data"_s, QJsonArray{listed(recipe, u"run_a"_s, u"2.4.0"_s),
                                 listed(recipe, u"run_b"_s, u"2.4.0"_s)}}},
         std::nullopt,
         conflict},
        {"prefix in capitals",
         recipe,
         {{u"data"_s, QJsonArray{listed(recipe, u"RUN_a"_s, u"2.4.0"_s)}}},
         std::nullopt,
         conflict},
        {"only the prefix",
         recipe,
         {{u"data"_s, QJsonArray{listed(recipe, u"run_"_s, u"2.4.0"_s)}}},
         std::nullopt,
         conflict},
        {"a dot in the id",
         recipe,
         {{u"data"_s, QJsonArray{listed(recipe, u"run_a.b"_s, u"2.4.0"_s)}}},
         std::nullopt,
         conflict},
        {"a line feed after the id",
         recipe,
         {{u"data"_s, QJsonArray{listed(recipe, u"run_a\n"_s, u"2.4.0"_s)}}},
         std::nullopt,
         conflict},
        {"another recipe",
         recipe,
         {{u"data"_s, QJsonArray{listed(recipe, u"run_a"_s, u"2.4.0"_s, u"other"_s)}}},
         std::nullopt,
         conflict},
        {"no version",
         recipe,
         {{u"data"_s, QJsonArray{listed(recipe, u"run_a"_s, {})}}},
         std::nullopt,
         conflict},
        {"recipe at another version",
         recipe,
         {{u"data"_s, QJsonArray{listed(recipe, u"run_a"_s, u"2.5.0"_s)}}},
         std::nullopt,
         version},
        {"quick profile at 1.0.0",
         quick,
         {{u"data"_s, QJsonArray{listed(quick, u"run_q"_s, u"1.0.0"_s)}}},
         true,
         {},
         std::nullopt},
        {"quick profile at an unverified version",
         quick,
         {{u"data"_s, QJsonArray{listed(quick, u"run_q"_s, u"2.4.0"_s)}}},
         std::nullopt,
         version},
        {"verified version adopted",
         unversioned,
         {{u"data"_s, QJsonArray{listed(unversioned, u"run_v"_s, u"2.4.0"_s)}}},
         true,
         {},
         u"2.4.0"_s},
        {"data not an array",
         recipe,
         {{u"data"_s, QJsonObject{}}},
         std::nullopt,
         u"无法读取原任务回执。"_s},
        {"data with a non-object",
         recipe,
         {{u"data"_s, QJsonArray{1}}},
         std::nullopt,
         u"无法读取原任务回执。"_s},
    };
    for (const Case &c : cases) {
        // Each case sets the fake's listing before recovery reads it.
        s.control(u"listing"_s, c.listing);
        K5Job job = c.job;
        // Refused and not-found cases must leave the job equal to the case's copy.
        const K5Result<bool> found = k5Wait(K5Jobs::recoverRun(&job, s.gateway));
        if (!c.found) {
            EXPECT_EQ(found.message(), c.message) << c.name;
            EXPECT_EQ(job, c.job) << c.name << ": unchanged";
            continue;
        }
        ASSERT_TRUE(found) << c.name << ": " << qPrintable(found.message());
        EXPECT_EQ(found.value(), *c.found) << c.name;
        if (!*c.found) {
            EXPECT_EQ(job, c.job) << c.name;
            continue;
        }
        EXPECT_EQ(job.phase, u"queued"_s) << c.name;
        EXPECT_FALSE(job.message) << c.name;
        EXPECT_TRUE(job.runID && job.runID->startsWith(u"run_"_s)) << c.name;
        // The verified recipe without a request adopts the listed 2.4.0, while the quick profile
        // accepted at 1.0.0 records no recovered version.
        if (c.job.recoveredWorkflowVersion || !c.job.orloRequest)
            EXPECT_EQ(job.recoveredWorkflowVersion, c.recovered) << c.name;
    }
    // Recovery lists runs with a GET limited to 500 entries.
    const QJsonObject request = K5MemberFake::shared().lastRequestTo(u"/v1/runs?limit=500"_s);
    EXPECT_EQ(request.value(u"method"_s).toString(), u"GET"_s);
}

TEST(K5RunStatus, SeededRunEndsReadyBesideTheDocument) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    RunScope s;
    // The node id is given once as a string and once as a number, and the take must download
    // either way.
    for (const QJsonValue &node : {QJsonValue(u"214"_s), QJsonValue(214)}) {
        const K5Job job = s.savedJob(uniqueRun());
        // Successive polls see the states in order: queued, running, then succeeded. An images
        // artifact comes before the video one, and the file that ends up saved is the video.
        s.control(u"run"_s,
                  {{u"id"_s, *job.runID},
                   {u"run"_s, s.runObject(job)},
                   {u"states"_s,
                    QJsonArray{QJsonObject{{u"status"_s, u"queued"_s},
                                           {u"queue_position"_s, 3},
                                           {u"queue_estimate"_s,
                                            QJsonObject{{u"estimated_wait_seconds"_s, 40.5}}}},
                               QJsonObject{{u"status"_s, u"running"_s},
                                           {u"progress"_s, 0.5},
                                           {u"started_at"_s, u"2026-12-16T09:00:00.250Z"_s}},
                               QJsonObject{{u"status"_s, u"succeeded"_s},
                                           {u"progress"_s, 1},
                                           {u"started_at"_s, u"2026-12-16T09:00:00.250Z"_s},
                                           {u"finished_at"_s, u"2026-12-16T09:01:00+08:00"_s}}}},
                   {u"artifacts"_s,
                    QJsonArray{QJsonObject{{u"kind"_s, u"images"_s}, {u"node_id"_s, node}},
                               QJsonObject{{u"kind"_s, u"videos"_s},
                                           {u"node_id"_s, node},
                                           {u"sha256"_s, u"$video"_s}}}},
                   {u"take"_s, u"whole"_s}});
        ASSERT_TRUE(s.poll(job));
        K5Job now = s.stored(job.id);
        EXPECT_EQ(now.phase, u"queued"_s);
        EXPECT_EQ(now.queuePosition, 3);
        // 40.5 comes from queue_estimate.estimated_wait_seconds.
        EXPECT_EQ(now.estimatedSeconds, 40.5);
        ASSERT_TRUE(s.poll(now));
        now = s.stored(job.id);
        EXPECT_EQ(now.phase, u"running"_s);
        EXPECT_EQ(now.progress, 0.5);
        // Leaving the queue clears the position.
        EXPECT_FALSE(now.queuePosition);
        ASSERT_TRUE(now.startedAt);
        EXPECT_EQ(k5DateFromReferenceSeconds(*now.startedAt),
                  QDateTime(QDate(2026, 12, 16), QTime(9, 0, 0, 250), Qt::UTC));
        const K5Result<K5Done> last = s.poll(now);
        ASSERT_TRUE(last) << qPrintable(last.message());
        now = s.stored(job.id);
        EXPECT_EQ(now.phase, u"ready"_s);
        EXPECT_EQ(now.progress, 1);
        // The take is saved beside the document under Film/lumo-k5-media, in a folder for the
        // project and then one for the job. The canonical path is used because the temporary
        // folder may be reached through a symlink.
        const QString original = QDir(s.documents.path()).canonicalPath() +
                                 u"/Film/lumo-k5-media/"_s + json::uuidString(s.project) + u'/' +
                                 json::uuidString(job.id) + u"/original.mp4"_s;
        ASSERT_TRUE(now.fileURL);
        EXPECT_EQ(K5Jobs::canonicalURL(*now.fileURL), QUrl::fromLocalFile(original));
        // The stored digest matches both the saved file and the fixture video the fake serves.
        EXPECT_EQ(now.sha256, NativeMediaDigest::file(original).digest);
        EXPECT_EQ(now.sha256, NativeMediaDigest::file(K5Media::shared().video).digest);
        EXPECT_TRUE(ffprobeSeesVideo(original));
        // A finish time of 09:01 at +08:00 is 01:01 UTC.
        EXPECT_EQ(k5DateFromReferenceSeconds(*now.finishedAt),
                  QDateTime(QDate(2026, 12, 16), QTime(1, 1), Qt::UTC));
    }
}

TEST(K5RunStatus, BadTakeOrMovedDocumentDownloadsNothing) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    RunScope s;
    struct Case {
        const char *name;
        QString take;
        std::function<void(RunScope &)> before;
        QString message; // empty: the platform's words
    };
    const QString otherDocument = s.documents.filePath(u"other.wick"_s);
    // Truncated and digest takes fail their checks. A document rewritten with another project id
    // is refused by identity. A document renamed away gives an error from the platform layer
    // rather than a fixed message.
    const Case cases[] = {
        {"truncated take", u"truncated"_s, [](RunScope &) {}, u"原片下载不完整。"_s},
        {"wrong digest", u"digest"_s, [](RunScope &) {}, u"原片校验失败。"_s},
        {"document replaced by another project", u"whole"_s,
         [](RunScope &r) { k5WriteDocument(r.document, QUuid::createUuid()); },
         u"目标工程已移动或身份已改变。"_s},
        {"document moved away", u"whole"_s,
         [&](RunScope &r) { ASSERT_TRUE(QFile::rename(r.document, otherDocument)); }, u""_s},
    };
    for (const Case &c : cases) {
        // Each case restores the document and removes the renamed copy first.
        k5WriteDocument(s.document, s.project);
        QFile::remove(otherDocument);
        const K5Job job = s.savedJob(uniqueRun());
        s.control(u"run"_s, {{u"id"_s, *job.runID},
                             {u"run"_s, s.runObject(job)},
                             {u"states"_s, QJsonArray{QJsonObject{{u"status"_s, u"succeeded"_s}}}},
                             {u"artifacts"_s, QJsonArray{QJsonObject{{u"kind"_s, u"videos"_s},
                                                                     {u"node_id"_s, u"214"_s},
                                                                     {u"sha256"_s, u"$video"_s}}}},
                             {u"take"_s, c.take}});
        // Runs after the fake has been set up but before the poll.
        c.before(s);
        const K5Result<K5Done> polled = s.poll(job);
        ASSERT_FALSE(polled) << c.name;
        if (c.message.isEmpty())
            EXPECT_TRUE(polled.error().platform())
                << c.name << ": " << qPrintable(polled.message());
        else
            EXPECT_TRUE(polled.message().startsWith(c.message))
                << c.name << ": " << qPrintable(polled.message());
        const K5Job now = s.stored(job.id);
        // Whatever the failure, the job stays in downloading with progress 1 and no file.
        EXPECT_EQ(now.phase, u"downloading"_s) << c.name;
        EXPECT_EQ(now.progress, 1) << c.name;
        EXPECT_FALSE(now.fileURL) << c.name;
        EXPECT_FALSE(QFile::exists(job.mediaFolder() + u"original.mp4"_s)) << c.name;
        // Hidden and system files are listed too, so no partial download may remain under any
        // name.
        const QStringList left =
            QDir(job.mediaFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        EXPECT_TRUE(left.isEmpty()) << c.name << ": " << qPrintable(left.join(u' '));
    }
}

TEST(K5RunStatus, ATakeThatFailsItsCheckStopsUntilTheUserAsksAgain) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    RunScope s;
    // Counts the requests in the fake's log for the first artifact's download path of this job's
    // run.
    const auto downloads = [](const K5Job &job) {
        const QString path = u"/v1/runs/"_s + *job.runID + u"/artifacts/0/download"_s;
        int count = 0;
        for (const QJsonValue &r : K5MemberFake::shared().requests())
            count += r.toObject().value(u"path"_s).toString() == path;
        return count;
    };
    const auto succeeded = [&](const K5Job &job, const QString &take) {
        s.control(u"run"_s, {{u"id"_s, *job.runID},
                             {u"run"_s, s.runObject(job)},
                             {u"states"_s, QJsonArray{QJsonObject{{u"status"_s, u"succeeded"_s}}}},
                             {u"artifacts"_s, QJsonArray{QJsonObject{{u"kind"_s, u"videos"_s},
                                                                     {u"node_id"_s, u"214"_s},
                                                                     {u"sha256"_s, u"$video"_s}}}},
                             {u"take"_s, take}});
    };
    const QString tail = u"已停止自动接收原片，核对后可从原任务补下载。"_s;

    // A wrong digest: one download, then the job waits for the user with the reason.
    const K5Job job = s.savedJob(uniqueRun());
    succeeded(job, u"digest"_s);
    // The message is the digest failure text followed by the tail.
    EXPECT_EQ(s.poll(job).message(), u"原片校验失败。"_s + tail);
    K5Job now = s.stored(job.id);
    EXPECT_EQ(now.phase, u"downloading"_s);
    EXPECT_TRUE(now.downloadStopped.value_or(false));
    EXPECT_EQ(now.message, u"原片校验失败。"_s + tail);
    EXPECT_EQ(downloads(job), 1);
    // Neither a refresh nor polling passes fetch it again.
    EXPECT_TRUE(s.poll(now));
    for (int pass = 0; pass < 3; ++pass)
        k5Wait(s.jobs->pollOnce());
    EXPECT_EQ(downloads(job), 1);
    // The stored job is left completely unchanged.
    EXPECT_EQ(s.stored(job.id), now);
    // The user's re-download fetches it once more and records the good take.
    succeeded(job, u"whole"_s);
    const K5Result<K5Done> again = k5Wait(s.jobs->redownload(job.id, false));
    ASSERT_TRUE(again) << qPrintable(again.message());
    now = s.stored(job.id);
    EXPECT_EQ(now.phase, u"ready"_s);
    // A successful re-download clears both the stop flag and the message.
    EXPECT_FALSE(now.downloadStopped);
    EXPECT_FALSE(now.message);
    EXPECT_EQ(downloads(job), 2);

    // Another file at the take's place: refused before any download, the file kept.
    const K5Job blocked = s.savedJob(uniqueRun());
    succeeded(blocked, u"whole"_s);
    // A file with different content sits where the take would go.
    const QString place = blocked.mediaFolder() + u"original.mp4"_s;
    ASSERT_TRUE(QDir().mkpath(blocked.mediaFolder()));
    k5WriteFile(place, "someone else's file");
    EXPECT_EQ(s.poll(blocked).message(), u"归档路径已有其他内容，已保留原文件。"_s + tail);
    EXPECT_TRUE(s.stored(blocked.id).downloadStopped.value_or(false));
    // The existing file is judged before any download request is made.
    EXPECT_EQ(downloads(blocked), 0);
    EXPECT_EQ(k5ReadFile(place), QByteArray("someone else's file"));

    // The same take already there: recorded without a download.
    const K5Job present = s.savedJob(uniqueRun());
    succeeded(present, u"whole"_s);
    ASSERT_TRUE(QDir().mkpath(present.mediaFolder()));
    // A copy of the same fixture video the fake serves, so its digest matches and the poll records
    // the job as ready without a download.
    ASSERT_TRUE(QFile::copy(K5Media::shared().video, present.mediaFolder() + u"original.mp4"_s));
    ASSERT_TRUE(s.poll(present));
    EXPECT_EQ(s.stored(present.id).phase, u"ready"_s);
    EXPECT_EQ(downloads(present), 0);
}

TEST(K5RunStatus, UnchangedQueuedRunIsWrittenOnce) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    RunScope s;
    K5Job job = s.savedJob(uniqueRun());
    // Saved as preparing so that the first poll moves the job to queued and writes the ledger
    // once.
    job.phase = u"preparing"_s;
    ASSERT_TRUE(K5Ledger::save(job));
    s.control(u"run"_s, {{u"id"_s, *job.runID},
                         {u"run"_s, s.runObject(job)},
                         {u"states"_s, QJsonArray{QJsonObject{{u"status"_s, u"queued"_s},
                                                              {u"queue_position"_s, 2}}}}});
    ASSERT_TRUE(s.poll(job));
    // The inode and nanosecond modification time of the job file after that first write.
    struct stat first;
    ASSERT_EQ(::stat(QFile::encodeName(K5Ledger::jobURL(job.id)).constData(), &first), 0);
    QSignalSpy jobsSpy(s.jobs.get(), &K5Jobs::jobsChanged);
    ASSERT_TRUE(s.poll(s.stored(job.id)));
    struct stat second;
    ASSERT_EQ(::stat(QFile::encodeName(K5Ledger::jobURL(job.id)).constData(), &second), 0);
    // The same inode and modification time show the file was neither rewritten in place nor
    // replaced by a new file.
    EXPECT_EQ(first.st_ino, second.st_ino) << "not written again";
    EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
    // No jobsChanged signal either, since nothing changed.
    EXPECT_EQ(jobsSpy.count(), 0);
}

TEST(K5RunStatus, RunReplyTable) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    RunScope s;
    const QString mismatch = u"任务身份或状态不匹配。"_s;
    const QString cancelling = u"取消请求已受理，正在等待远端结束。"_s;
    struct Case {
        const char *name;
        std::function<void(QJsonObject &)> change;
        std::function<void(K5Job &)> before;
        QString message; // empty: applied
        std::function<void(const K5Job &)> check = {};
    };
    // Returns a change that sets key to value, or removes key when value is Undefined.
    const auto set = [](const QString &key, const QJsonValue &value) {
        return [=](QJsonObject &o) {
            if (value.isUndefined())
                o.remove(key);
            else
                o.insert(key, value);
        };
    };
    const auto nothing = [](K5Job &) {};
    // A non-empty message means the reply is refused and nothing is written. An empty message
    // means the reply is applied and then checked. A queue position of 1e300 cannot be kept, and a
    // start time without a time of day or without a zone is dropped.
    const Case cases[] = {
        {"no version", set(u"workflow_version"_s, QJsonValue::Undefined), nothing, mismatch},
        {"another version", set(u"workflow_version"_s, u"2.3.0"_s), nothing, mismatch},
        {"another run", set(u"id"_s, u"run_other"_s), nothing, mismatch},
        {"unknown status", set(u"status"_s, u"paused"_s), nothing, mismatch},
        {"no progress",
         set(u"progress"_s, QJsonValue::Undefined),
         nothing,
         {},
         [](const K5Job &j) { EXPECT_EQ(j.progress, 0); }},
        {"no queue position",
         set(u"queue_position"_s, QJsonValue::Undefined),
         [](K5Job &j) { j.queuePosition = 4; },
         {},
         [](const K5Job &j) { EXPECT_FALSE(j.queuePosition); }},
        {"queue position 1e300",
         set(u"queue_position"_s, 1e300),
         nothing,
         {},
         [](const K5Job &j) { EXPECT_FALSE(j.queuePosition); }},
        {"start without fraction",
         set(u"started_at"_s, u"2026-12-16T09:00:00Z"_s),
         nothing,
         {},
         [](const K5Job &j) { EXPECT_TRUE(j.startedAt); }},
        {"start as a bare date",
         set(u"started_at"_s, u"2026-12-16"_s),
         nothing,
         {},
         [](const K5Job &j) { EXPECT_FALSE(j.startedAt); }},
        {"start without a zone",
         set(u"started_at"_s, u"2026-12-16T09:00:00"_s),
         nothing,
         {},
         [](const K5Job &j) { EXPECT_FALSE(j.startedAt); }},
        {"running, cancel requested",
         [&](QJsonObject &o) {
             o.insert(u"status"_s, u"running"_s);
             o.insert(u"cancel_requested"_s, true);
         },
         nothing,
         {},
         [&](const K5Job &j) {
             // A running run with cancel_requested sets the waiting message and records the
             // request. The queued case that follows gets no message.
             EXPECT_EQ(j.message, cancelling);
             EXPECT_EQ(j.cancelRequested, true);
         }},
        {"queued, cancel requested",
         set(u"cancel_requested"_s, true),
         nothing,
         {},
         [](const K5Job &j) { EXPECT_FALSE(j.message); }},
        {"running, cancel known from before",
         set(u"status"_s, u"running"_s),
         [](K5Job &j) { j.cancelRequested = true; },
         {},
         [&](const K5Job &j) { EXPECT_EQ(j.message, cancelling); }},
        {"failed with detail and code",
         [](QJsonObject &o) {
             // When both are present, the detail text is the message.
             o.insert(u"status"_s, u"failed"_s);
             o.insert(u"error_detail"_s, u"显存不足"_s);
             o.insert(u"error_code"_s, u"E_OOM"_s);
         },
         nothing,
         {},
         [](const K5Job &j) { EXPECT_EQ(j.message, u"显存不足"_s); }},
        {"failed with a code",
         [](QJsonObject &o) {
             // With only a code, the code becomes the message.
             o.insert(u"status"_s, u"failed"_s);
             o.insert(u"error_code"_s, u"E_OOM"_s);
         },
         nothing,
         {},
         [](const K5Job &j) { EXPECT_EQ(j.message, u"E_OOM"_s); }},
        {"failed with neither",
         set(u"status"_s, u"failed"_s),
         [](K5Job &j) { j.message = u"old"_s; },
         {},
         [](const K5Job &j) {
             // With neither, an earlier message is cleared and the job is failed.
             EXPECT_FALSE(j.message);
             EXPECT_EQ(j.phase, u"failed"_s);
         }},
        {"cancelled",
         set(u"status"_s, u"cancelled"_s),
         nothing,
         {},
         [](const K5Job &j) { EXPECT_EQ(j.phase, u"cancelled"_s); }},
        {"legacy job without proof", set(u"idempotency_key"_s, u"lumo-k5-other"_s),
         [](K5Job &j) {
             // Without a request or a member id, a reply carrying another idempotency key cannot
             // prove the job, so it is refused.
             j.orloRequest.reset();
             j.memberID.reset();
         },
         u"旧任务缺少版本，成员回执无法同时证明原意图、原编号及已知配方。"_s},
        {"legacy job proved",
         [](QJsonObject &) {},
         [](K5Job &j) {
             j.orloRequest.reset();
             j.memberID.reset();
         },
         {},
         [](const K5Job &j) {
             // The same job answered with its own key gets the member id, and the listed 2.4.0 is
             // adopted.
             EXPECT_EQ(j.memberID, u"member:abc"_s);
             EXPECT_EQ(j.recoveredWorkflowVersion, u"2.4.0"_s);
         }},
        {"another member", [](QJsonObject &) {}, [](K5Job &j) { j.memberID = u"member:someone"_s; },
         u"任务属于其他成员，请切回原账号。"_s},
        {"quick profile checked at 1.0.0",
         set(u"workflow_version"_s, u"1.0.0"_s),
         [](K5Job &j) {
             // The fine quick profile without a request is accepted at 1.0.0 and takes the queued
             // phase.
             j.orloRequest.reset();
             j.workflowID = K5Gateway::quickProfileFineID;
         },
         {},
         [](const K5Job &j) { EXPECT_EQ(j.phase, u"queued"_s); }},
    };
    for (const Case &c : cases) {
        K5Job job = k5MemberJob(s.document);
        job.projectID = s.project;
        job.orloRequest = k5OrloRequest();
        job.runID = uniqueRun();
        job.memberID = u"member:abc"_s;
        job.phase = u"preparing"_s;
        c.before(job);
        ASSERT_TRUE(K5Ledger::save(job)) << c.name;
        // Every reply starts as a queued run at 2.4.0 with progress 0.25 and position 1, carrying
        // the job's own run id and key; each case then changes one part.
        QJsonObject run = s.runObject(job);
        run.insert(u"workflow_id"_s, job.workflowID);
        run.insert(u"workflow_version"_s, u"2.4.0"_s);
        run.insert(u"status"_s, u"queued"_s);
        run.insert(u"progress"_s, 0.25);
        run.insert(u"queue_position"_s, 1);
        c.change(run);
        // The reply is handed to the poll directly, and the fake is not set up for these cases.
        const K5Result<K5Done> polled = s.poll(job, run);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(polled.message(), c.message) << c.name;
            // A refused reply writes nothing, so the ledger still holds preparing.
            EXPECT_EQ(s.stored(job.id).phase, u"preparing"_s) << c.name << ": nothing written";
            continue;
        }
        ASSERT_TRUE(polled) << c.name << ": " << qPrintable(polled.message());
        if (c.check)
            c.check(s.stored(job.id));
    }
}

TEST(K5RunStatus, ReplyDates) {
    struct Case {
        const char *text;
        std::optional<QDateTime> when;
    };
    // A time is accepted only with seconds and either Z or a +hh:mm or -hh:mm offset, and any
    // fraction is allowed. -02:30 adds 2 h 30 min to reach UTC, and the nine-digit fraction is cut
    // to 123 ms. Refused forms: no time, no zone, no seconds, a space instead of T, an offset
    // without a colon, month 13, and a trailing newline.
    const Case cases[] = {
        {"2026-12-16T09:00:00Z", QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC)},
        {"2026-12-16T09:00:00.5Z", QDateTime(QDate(2026, 12, 16), QTime(9, 0, 0, 500), Qt::UTC)},
        {"2026-12-16T09:00:00.123456789-02:30",
         QDateTime(QDate(2026, 12, 16), QTime(11, 30, 0, 123), Qt::UTC)},
        {"2026-12-16", std::nullopt},
        {"2026-12-16T09:00:00", std::nullopt},
        {"2026-12-16T09:00Z", std::nullopt},
        {"2026-12-16 09:00:00Z", std::nullopt},
        {"2026-12-16T09:00:00+0800", std::nullopt},
        {"2026-13-16T09:00:00Z", std::nullopt},
        {"2026-12-16T09:00:00Z\n", std::nullopt},
    };
    for (const Case &c : cases) {
        const QJsonObject reply{{u"at"_s, QString::fromLatin1(c.text)}};
        EXPECT_EQ(K5Jobs::replyDate(u"at"_s, reply), c.when) << c.text;
    }
    // A number under the key and a missing key both give no date.
    EXPECT_FALSE(K5Jobs::replyDate(u"at"_s, {{u"at"_s, 5}}));
    EXPECT_FALSE(K5Jobs::replyDate(u"at"_s, {}));
}
