// Intent creation and run submission against the member fake, which logs every request and
// every created run: the checks before anything is written, the replay of an intent, the phase
// each failure of the preview and the run post leaves, and the idempotent resume.
#include "K5SubmitFixtures.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace {

// Parses a fixed UUID text so each test can choose the exact bits that the seed and the intent are
// derived from.
QUuid intentOf(const char *text) { return QUuid::fromString(QString::fromLatin1(text)); }

} // namespace

TEST(K5Submit, RunSeed) {
    // The three cases agree with a seed taken from the leading 52 bits (13 hex digits) of the
    // intent, read as an unsigned number. All zeros give 0. Thirteen F digits give 2^52 − 1 =
    // 4503599627370495. A single 1 in the thirteenth digit gives 1.
    EXPECT_EQ(K5Jobs::runSeed(intentOf("00000000-0000-0000-0000-000000000000")), 0);
    EXPECT_EQ(K5Jobs::runSeed(intentOf("FFFFFFFF-FFFF-FFF0-0000-000000000000")), 4503599627370495);
    EXPECT_EQ(K5Jobs::runSeed(intentOf("00000000-0000-1000-0000-000000000000")), 1);
}

TEST(K5Submit, QuickProfileRun) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    // The leading 52 bits of this intent are all ones, so the seed sent in the run body must be
    // 4503599627370495. That is checked below against the posted inputs.
    const QUuid intent = intentOf("FFFFFFFF-FFFF-FFF0-1234-000000000000");
    K5SubmitInput input = s.quick(intent);
    // With fine set, the stored workflow must be the fine quick profile rather than the standard
    // one.
    input.fine = true;
    const K5Result<QUuid> submitted = s.submitQuick(input);
    ASSERT_TRUE(submitted) << qPrintable(submitted.message());
    const K5Job job = s.stored(intent);
    EXPECT_EQ(job.phase, u"queued"_s);
    ASSERT_TRUE(job.runID);
    EXPECT_EQ(job.workflowID, K5Gateway::quickProfileFineID);
    EXPECT_EQ(job.memberID, u"member:abc"_s);
    EXPECT_FALSE(job.message);
    // The reference is copied into the intent's own directory as reference.png, so later resumes
    // read that snapshot rather than the user's file.
    EXPECT_TRUE(QFileInfo(K5Ledger::intentDirectory(intent) + u"reference.png"_s).isFile());
    // Exactly one run was created for this job; the replays below must not raise this count.
    EXPECT_EQ(s.creates(job), 1);
    const QJsonObject post = K5MemberFake::shared().lastRequestTo(u"/v1/runs"_s);
    const QJsonObject body = post.value(u"json"_s).toObject();
    // The quick path posts no project binding, so project_id reads back as an empty string.
    EXPECT_EQ(body.value(u"project_id"_s).toString(), QString());
    EXPECT_EQ(body.value(u"workflow_version"_s).toString(), u"1.0.0"_s);
    const QJsonObject inputs = body.value(u"inputs"_s).toObject();
    // Only four inputs are posted, so any extra or renamed key fails here before the single values
    // are checked.
    EXPECT_EQ(inputs.keys().size(), 4);
    EXPECT_EQ(inputs.value(u"seed"_s).toInteger(), 4503599627370495);
    EXPECT_EQ(inputs.value(u"duration_seconds"_s).toInteger(), 6);
    // The posted reference is the asset ID stored on the job, which ties the run body to the
    // ledger record.
    EXPECT_EQ(inputs.value(u"reference_images"_s).toArray().at(0).toString(), *job.assetID);

    // The same confirmation again: the intent, and nothing sent or written.
    const qsizetype seen = K5MemberFake::shared().requests().size();
    // The raw bytes of the job file are kept so the replay can be shown to rewrite nothing, not
    // even with equal content.
    const QByteArray before = k5ReadFile(K5Ledger::jobURL(intent));
    const K5Result<QUuid> replayed = s.submitQuick(input);
    ASSERT_TRUE(replayed) << qPrintable(replayed.message());
    EXPECT_EQ(replayed.value(), intent);
    // No request of any kind reached the fake during the replay; the ledger alone answered it.
    EXPECT_EQ(K5MemberFake::shared().requests().size(), seen);
    EXPECT_EQ(k5ReadFile(K5Ledger::jobURL(intent)), before);

    // Any other input under the same intent is refused.
    const std::function<void(K5SubmitInput &)> changes[] = {
        [](K5SubmitInput &i) { i.duration = 7; },
        [](K5SubmitInput &i) { i.fine = false; },
        [&](K5SubmitInput &i) {
            // Same picture bytes under another path still count as a different reference, so the
            // input is compared by more than content.
            const QString other = s.documents.filePath(u"other.png"_s);
            QFile::copy(s.picture, other);
            i.reference = QUrl::fromLocalFile(other);
        },
    };
    for (const auto &change : changes) {
        K5SubmitInput other = input;
        change(other);
        // Each single change to duration, quality or reference is refused with the same "other
        // input under this intent" message.
        EXPECT_EQ(s.submitQuick(other).message(), u"相同意图编号对应其他输入。"_s);
    }
    // Another member with every input the same.
    qputenv("TRIVO_API_KEY", "member-zzz");
    EXPECT_EQ(s.submitQuick(input).message(), u"相同意图编号对应其他输入。"_s);
}

TEST(K5Submit, FailuresLeaveThePhase) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    // This text is expected when the preview answers without a boolean true "ready". The record
    // stays in preparing so the same intent can be resumed later.
    const QString notReady = u"TRIVO 参数或运行资源尚未就绪，可稍后按原意图恢复。"_s;
    // This text is expected when the gateway answered the post but the reply did not prove which
    // run it created.
    const QString unverified = u"网关已应答，任务身份尚未核实。"_s;
    struct Case {
        const char *name;
        QJsonObject preview;
        QJsonObject create;
        QString phase;
        QString message;
    };
    // Preview answer with a real boolean true, used by every post-side case.
    const QJsonObject ready{{u"ready"_s, true}};
    const QJsonObject ok{{u"mode"_s, u"ok"_s}};
    // Preview failures and the 422 and 429 posts leave "preparing", since the gateway refused the
    // run. The 409, 500, dropped and unverifiable replies leave "unknown", since a run may exist.
    // A text "true" or a missing "ready" counts as not ready.
    const Case cases[] = {
        {"preview ready as text", {{u"ready"_s, u"true"_s}}, ok, u"preparing"_s, notReady},
        {"preview without ready", {{u"other"_s, true}}, ok, u"preparing"_s, notReady},
        {"preview refused 422",
         {{u"_status"_s, 422}},
         ok,
         u"preparing"_s,
         u"配方或素材未通过 TRIVO 预检（HTTP 422）。"_s},
        {"post 422",
         ready,
         {{u"mode"_s, 422}},
         u"preparing"_s,
         K5HTTPError{422}.errorDescription()},
        {"post 429",
         ready,
         {{u"mode"_s, 429}},
         u"preparing"_s,
         K5HTTPError{429}.errorDescription()},
        {"post 409", ready, {{u"mode"_s, 409}}, u"unknown"_s, K5HTTPError{409}.errorDescription()},
        {"post 500", ready, {{u"mode"_s, 500}}, u"unknown"_s, K5HTTPError{500}.errorDescription()},
        {"post dropped", ready, {{u"mode"_s, u"drop"_s}}, u"unknown"_s, {}},
        {"reply run_",
         ready,
         {{u"mode"_s, u"ok"_s}, {u"reply"_s, QJsonObject{{u"id"_s, u"run_"_s}}}},
         u"unknown"_s,
         unverified},
        {"reply without version",
         ready,
         {{u"mode"_s, u"ok"_s},
          {u"reply"_s, QJsonObject{{u"id"_s, u"run_x"_s},
                                   {u"workflow_id"_s, K5Gateway::quickProfileStandardID}}}},
         u"unknown"_s,
         unverified},
    };
    for (const Case &c : cases) {
        // The fake's next preview and create answers are scripted before each submission.
        s.control(u"preview"_s, c.preview);
        s.control(u"create"_s, c.create);
        // A fresh intent per case keeps one case from replaying another case's record.
        const QUuid intent = QUuid::createUuid();
        const K5Result<QUuid> submitted = s.submitQuick(s.quick(intent));
        ASSERT_FALSE(submitted) << c.name;
        const K5Job job = s.stored(intent);
        EXPECT_EQ(job.phase, c.phase) << c.name;
        // No failed case may store a run ID, even when the reply carried an ID such as "run_" or
        // "run_x".
        EXPECT_FALSE(job.runID) << c.name;
        // The returned error text is also written into the record, so the ledger shows why it
        // stopped.
        EXPECT_EQ(job.message, submitted.message()) << c.name;
        // The dropped connection has no fixed message, so only its phase and stored message are
        // checked.
        if (!c.message.isEmpty())
            EXPECT_EQ(submitted.message(), c.message) << c.name;
        // A failed creation is answered again, never dispatched again.
        const qsizetype posts = s.count(u"POST"_s, u"/v1/runs"_s, job.idempotencyKey());
        // Resubmitting a failed intent returns the intent itself rather than an error, answered
        // from the record.
        EXPECT_EQ(s.submitQuick(s.quick(intent)).value(), intent) << c.name;
        EXPECT_EQ(s.count(u"POST"_s, u"/v1/runs"_s, job.idempotencyKey()), posts) << c.name;
        // The create mode and reply are reset to plain success so the next case starts from the
        // default answers.
        s.control(u"create"_s, {{u"mode"_s, u"ok"_s}});
        s.control(u"create"_s, {{u"reply"_s, QJsonValue()}});
    }
}

TEST(K5Submit, UnknownAfterDroppedReplyResumesByRecovery) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    // The fake closes the connection instead of answering the create, so the client cannot know
    // whether the run exists.
    s.control(u"create"_s, {{u"mode"_s, u"drop"_s}});
    const QUuid intent = QUuid::createUuid();
    ASSERT_FALSE(s.submitQuick(s.quick(intent)));
    K5Job job = s.stored(intent);
    EXPECT_EQ(job.phase, u"unknown"_s);
    // The fake logs the run as created, even though the client saw no reply.
    EXPECT_EQ(s.creates(job), 1);
    // The connection closed after the body: the transport never sent the create again.
    EXPECT_EQ(s.count(u"POST"_s, u"/v1/runs"_s, job.idempotencyKey()), 1);
    s.control(u"create"_s, {{u"mode"_s, u"ok"_s}});
    // The resume is called with false and, per the check below, attaches the existing run from the
    // listing rather than posting again.
    const K5Result<K5Done> resumed = k5Wait(s.jobs->redownload(intent, false));
    ASSERT_TRUE(resumed) << qPrintable(resumed.message());
    job = s.stored(intent);
    ASSERT_TRUE(job.runID);
    // Any phase past "unknown" shows the record left the undecided state once the run was found.
    EXPECT_NE(job.phase, u"unknown"_s);
    EXPECT_EQ(s.creates(job), 1); // attached by the listing, never posted again
}

TEST(K5Submit, MemberAssets) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    // The listed assets carry this digest so they match the scope's picture exactly.
    const QString digest = K5Gateway::fileDigest(s.picture).value();
    // Builds one listed asset. An undefined owner omits project_id entirely, while a null or empty
    // owner is written as given.
    const auto listed = [&](const QString &id, const QJsonValue &owner) {
        QJsonObject item{{u"id"_s, id}, {u"sha256"_s, digest}, {u"kind"_s, u"image"_s}};
        if (!owner.isUndefined())
            item.insert(u"project_id"_s, owner);
        return item;
    };
    struct Case {
        const char *name;
        QJsonArray data;
        std::optional<QString> reused;
    };
    // Only an asset bound to a named project is skipped. An absent, empty or null project_id makes
    // the asset reusable.
    const Case cases[] = {
        {"bound to a project", {listed(u"ast_bound"_s, u"p1"_s)}, std::nullopt},
        {"unbound", {listed(u"ast_free"_s, QJsonValue::Undefined)}, u"ast_free"_s},
        {"empty project", {listed(u"ast_empty"_s, u""_s)}, u"ast_empty"_s},
        {"project not text", {listed(u"ast_null"_s, QJsonValue())}, u"ast_null"_s},
    };
    for (const Case &c : cases) {
        s.control(u"assets"_s, {{u"data"_s, c.data}});
        // Upload posts are counted per case, because the fake's log grows across the whole loop.
        const qsizetype uploads = s.count(u"POST"_s, u"/v1/assets"_s);
        const QUuid intent = QUuid::createUuid();
        ASSERT_TRUE(s.submitQuick(s.quick(intent))) << c.name;
        const K5Job job = s.stored(intent);
        if (c.reused) {
            EXPECT_EQ(job.assetID, *c.reused) << c.name;
            // A reused asset means no upload at all during this submission.
            EXPECT_EQ(s.count(u"POST"_s, u"/v1/assets"_s), uploads) << c.name;
        } else {
            // The bound asset must not leak into the job; exactly one new upload replaces it.
            EXPECT_NE(job.assetID, u"ast_bound"_s) << c.name;
            EXPECT_EQ(s.count(u"POST"_s, u"/v1/assets"_s), uploads + 1) << c.name;
        }
    }
}

TEST(K5Submit, CancelRecordedBeforeTheMarkPostsNothing) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    // A record in "preparing" with a cancel intent already written: the dispatch stops it.
    const QUuid intent = QUuid::createUuid();
    // A preview that is not ready leaves a "preparing" record with no run, the state a cancel can
    // still stop cleanly.
    s.control(u"preview"_s, {{u"ready"_s, false}});
    ASSERT_FALSE(s.submitQuick(s.quick(intent)));
    s.control(u"preview"_s, {{u"ready"_s, true}});
    K5Job job = s.stored(intent);
    // The cancel intent is written for the same member the scope submits as, before any run mark
    // exists.
    ASSERT_TRUE(K5Ledger::recordCancelIntent(job, u"member:abc"_s));
    // Resuming after the preview is ready must honour the written cancel instead of posting.
    ASSERT_TRUE(k5Wait(s.jobs->redownload(intent, false)));
    job = s.stored(intent);
    EXPECT_EQ(job.phase, u"cancelled"_s);
    // The stage records that the stop came before submission, not after a run existed.
    EXPECT_EQ(job.cancellationStage(), u"stopped_before_submission"_s);
    EXPECT_EQ(s.creates(job), 0);
}

TEST(K5Intent, RefusedBeforeAnythingIsWritten) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    // One shared message covers a missing or non-PNG/JPEG reference and a duration outside 5–15
    // seconds.
    const QString choose = u"请选择 PNG 或 JPEG 参考图，时长 5–15 秒。"_s;
    const QString webp = s.documents.filePath(u"ref.webp"_s);
    QFile::copy(s.picture, webp);
    const QString folder = s.documents.filePath(u"folder.png"_s);
    QDir().mkpath(folder);
    struct Case {
        const char *name;
        std::function<void(K5SubmitInput &)> change;
        QString message;
        // Only the folder case is refused after the lock, so only it leaves the intent directory
        // behind.
        bool folderMade = false; // refused only after the lock
    };
    // Prompt, revision and project mismatches against the saved shot share one message, and all
    // are refused before the lock.
    const Case cases[] = {
        {"other text", [](K5SubmitInput &i) { i.prompt += u"。"_s; },
         u"投递文案与已保存的镜头稿不一致，请重新核对。"_s},
        {"other revision", [](K5SubmitInput &i) { i.expectedRevision = QString(64, u'0'); },
         u"投递文案与已保存的镜头稿不一致，请重新核对。"_s},
        {"other project", [](K5SubmitInput &i) { i.projectID = QUuid::createUuid(); },
         u"投递文案与已保存的镜头稿不一致，请重新核对。"_s},
        {"webp", [&](K5SubmitInput &i) { i.reference = QUrl::fromLocalFile(webp); }, choose},
        {"no reference", [](K5SubmitInput &i) { i.reference.reset(); }, choose},
        {"4 s", [](K5SubmitInput &i) { i.duration = 4; }, choose},
        {"16 s", [](K5SubmitInput &i) { i.duration = 16; }, choose},
        {"a folder named .png",
         [&](K5SubmitInput &i) { i.reference = QUrl::fromLocalFile(folder); },
         u"参考图必须是普通文件。"_s, true},
    };
    for (const Case &c : cases) {
        K5SubmitInput input = s.quick();
        c.change(input);
        const K5Result<QUuid> submitted = s.submitQuick(input);
        EXPECT_EQ(submitted.message(), c.message) << c.name;
        // The intent directory exists only for the folder case, because the regular-file check
        // runs after the lock creates it.
        EXPECT_EQ(QFileInfo::exists(K5Ledger::intentDirectory(input.intent)), c.folderMade)
            << c.name;
        // No case writes a job record, including the one refused after the lock.
        EXPECT_FALSE(QFileInfo::exists(K5Ledger::jobURL(input.intent))) << c.name;
    }
    // The right revision, lengths 5 and 15, and an upper-case JPG all pass.
    const QString jpg = s.documents.filePath(u"REF.JPG"_s);
    // A real JPEG with an upper-case extension shows the type check ignores letter case.
    QImage(32, 32, QImage::Format_RGB32).save(jpg, "JPEG");
    // Both ends of the 5–15 second range are accepted, so the bounds are inclusive.
    for (qint64 seconds : {5, 15}) {
        K5SubmitInput input = s.quick();
        input.duration = seconds;
        // The revision must match the shot's current draft revision; a 64-zero revision is refused
        // above.
        input.expectedRevision = s.shot.draftRevision();
        input.reference = QUrl::fromLocalFile(jpg);
        const K5Result<QUuid> submitted = s.submitQuick(input);
        ASSERT_TRUE(submitted) << qPrintable(submitted.message());
        // The snapshot is renamed to lower-case reference.jpg whatever the case of the source
        // extension.
        EXPECT_TRUE(
            QFileInfo(K5Ledger::intentDirectory(input.intent) + u"reference.jpg"_s).isFile());
    }
}

TEST(K5Intent, EmptyDraftAndLeftoverBinding) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    // A draft of only whitespace counts as empty and is refused with the "please fill in the shot
    // draft" message.
    K5SubmitScope blank(u" \n\t "_s);
    EXPECT_EQ(blank.submitQuick(blank.quick()).message(), u"请填写镜头稿。"_s);

    K5SubmitScope s;
    const QUuid intent = QUuid::createUuid();
    ASSERT_TRUE(s.submitQuick(s.quick(intent)));
    const QString binding = K5Ledger::bindingURL(intent);
    const QByteArray kept = k5ReadFile(binding);
    // The job record is removed while the binding file stays, leaving a binding without a ledger.
    ASSERT_TRUE(QFile::remove(K5Ledger::jobURL(intent)));
    // Such an intent is refused rather than recreated; the message asks for reconciliation by the
    // original intent first.
    EXPECT_EQ(s.submitQuick(s.quick(intent)).message(),
              u"已有任务绑定，但账本缺失。请先按原意图对账。"_s);
    // The refusal must leave the binding byte-for-byte as it was and must not write a new job
    // file.
    EXPECT_EQ(k5ReadFile(binding), kept);
    EXPECT_FALSE(QFileInfo::exists(K5Ledger::jobURL(intent)));

    // A document reached through a link is the same document.
    const QString link = s.documents.filePath(u"link.wick"_s);
    // The wick document is reached through a symbolic link in the documents folder.
    ASSERT_TRUE(QFile::link(s.document, link));
    const QUuid other = QUuid::createUuid();
    ASSERT_TRUE(s.submitQuick(s.quick(other)));
    K5SubmitInput linked = s.quick(other);
    linked.wickURL = QUrl::fromLocalFile(link);
    // Replaying through the link returns the same intent, so documents are compared after
    // resolving links.
    EXPECT_EQ(s.submitQuick(linked).value(), other);
}

TEST(K5Intent, BusyIntentIsRefused) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    const QUuid intent = QUuid::createUuid();
    // This process takes the intent's lock itself, standing in for another window holding it.
    K5Result<K5Ledger::IntentLock> held = K5Ledger::lock(intent);
    ASSERT_TRUE(held && held.value().held());
    // A held lock refuses the submission with the "handled by another window or Agent" message.
    EXPECT_EQ(s.submitQuick(s.quick(intent)).message(), u"该任务正由另一个窗口或 Agent 处理。"_s);
    // The refusal under a held lock writes no job record.
    EXPECT_FALSE(QFileInfo::exists(K5Ledger::jobURL(intent)));
}

namespace {

// The verified recipe's contract with a seed range of 0 to 1000 and up to four reference
// images.
QJsonObject submitRecipeContract() {
    // The seed ceiling of 1000 is far below the seed the test's intent would give, which forces a
    // clamp.
    const QJsonArray inputs{
        QJsonObject{{u"name"_s, u"prompt"_s}, {u"type"_s, u"string"_s}, {u"required"_s, true}},
        QJsonObject{{u"name"_s, u"seed"_s},
                    {u"type"_s, u"integer"_s},
                    {u"required"_s, false},
                    {u"minimum"_s, 0},
                    {u"maximum"_s, 1000}},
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
    // The contract's version 2.4.0 is what the run body must carry as workflow_version.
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

TEST(K5Submit, RecipeRunSeedClamped) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    // The fake's workflow detail answers with this contract, so limits such as the seed maximum
    // come from it.
    s.control(u"detail"_s, submitRecipeContract());
    K5OrloRequest request = k5OrloRequest();
    // The image input is named by its canonical file URL and digest.
    request.inputs = {{K5OrloRole::images, K5Jobs::canonicalURL(QUrl::fromLocalFile(s.picture)),
                       K5Gateway::fileDigest(s.picture).value(), 64, 48, 0}};
    // The leading 52 bits are all ones, giving seed 4503599627370495 before the contract's maximum
    // of 1000 applies.
    K5SubmitInput input = s.quick(intentOf("FFFFFFFF-FFFF-FFF0-5678-000000000000"));
    // The quick reference is cleared so the only image comes from the request's inputs.
    input.reference.reset();
    input.request = request;
    const K5Result<QUuid> submitted = k5Wait(s.jobs->submitRecipe(input));
    ASSERT_TRUE(submitted) << qPrintable(submitted.message());
    const K5Job job = s.stored(input.intent);
    EXPECT_EQ(job.phase, u"queued"_s);
    // On this path the job records the request input's source as its reference, without a
    // reference digest.
    EXPECT_EQ(job.referenceURL, request.inputs.first().source);
    EXPECT_FALSE(job.referenceSHA256);
    // The request image is snapshotted as orlo-0.png in the intent directory.
    EXPECT_TRUE(QFileInfo(K5Ledger::intentDirectory(input.intent) + u"orlo-0.png"_s).isFile());
    const QJsonObject body =
        K5MemberFake::shared().lastRequestTo(u"/v1/runs"_s).value(u"json"_s).toObject();
    EXPECT_EQ(body.value(u"workflow_version"_s).toString(), u"2.4.0"_s);
    // 4503599627370495 is above the contract maximum, so the posted seed is clamped to 1000.
    EXPECT_EQ(body.value(u"inputs"_s).toObject().value(u"seed"_s).toInteger(), 1000);
}

TEST(K5Submit, ReplacedSnapshotIsAFileError) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    // The intent exists in "preparing" without an asset; its snapshot is then replaced.
    s.control(u"preview"_s, {{u"ready"_s, false}});
    const QUuid intent = QUuid::createUuid();
    s.control(u"assets"_s, {{u"data"_s, QJsonArray{}}});
    ASSERT_FALSE(s.submitQuick(s.quick(intent)));
    K5Job job = s.stored(intent);
    // Clearing the asset forces the resume to read the snapshot again to upload it.
    job.assetID.reset();
    ASSERT_TRUE(K5Ledger::save(job));
    s.control(u"preview"_s, {{u"ready"_s, true}});
    const QString snapshot = K5Ledger::intentDirectory(intent) + u"reference.png"_s;
    ASSERT_TRUE(QFile::remove(snapshot));
    // A FIFO takes the snapshot's name. Opening a FIFO for reading blocks until a writer appears,
    // so it must be refused rather than read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(snapshot).constData(), 0600), 0);
    const K5Result<K5Done> resumed = k5Wait(s.jobs->redownload(intent, false));
    ASSERT_FALSE(resumed);
    // The failure is reported as a platform (file) error, not as a gateway error.
    EXPECT_TRUE(resumed.error().platform()) << qPrintable(resumed.message());
    job = s.stored(intent);
    // The record stays in "preparing" with the error stored, and no run was created.
    EXPECT_EQ(job.phase, u"preparing"_s);
    EXPECT_EQ(job.message, resumed.message());
    EXPECT_EQ(s.creates(job), 0);
}
