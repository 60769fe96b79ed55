// Run originals and the other endpoints: receiving (video, length, digest, the destination
// never replaced), artifact downloads, asset uploads and recipe detail, against real files and
// the loopback member service.
#include "K5Fixtures.h"

#include "platform/HeapPolicy.h"
#include "platform/Sha256.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFileInfo>
#include <QThread>

#include <sys/stat.h>

namespace {

// This is the digest the receive calls are expected to return for a stored file.
QString digestOf(const QString &path) { return NativeMediaDigest::file(path).digest; }

qint64 sizeOf(const QString &path) { return QFileInfo(path).size(); }

// Names of files left in a folder, hidden ones included.
QStringList leftIn(const QString &folder) {
    // Hidden catches dot-named transfer files, and System catches special entries such as fifos
    // and dangling links, so a leftover of any kind is seen.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Each test gets the shared ffmpeg media and a fresh temporary folder. archive() names a nested
// path that is never created beforehand, so each receive has to make the folders itself.
class K5ReceiveFiles : public ::testing::Test {
  protected:
    // An assertion in SetUp ends the test before its body runs when the media could not be made.
    void SetUp() override { ASSERT_TRUE(media.ready()) << "ffmpeg could not make the media"; }
    K5Media &media = K5Media::shared();
    QTemporaryDir dir;
    QString archive() const { return dir.filePath(u"Archive/Run 1"_s); }
};

// This fixture adds the loopback member fake and a gateway with a member key. TearDown clears the
// test endpoint so that later tests no longer reach the fake.
class K5ReceiveLive : public K5ReceiveFiles {
  protected:
    void SetUp() override {
        K5ReceiveFiles::SetUp();
        ASSERT_TRUE(K5MemberFake::shared().ready()) << "the member fake did not start";
        K5MemberFake::shared().use();
    }
    void TearDown() override { K5GatewayTesting::setEndpoint({}, {}); }
    K5CredentialScope credentials;
    // The fake sees this key as "Bearer member-key" in the Authorization header, which
    // ArtifactDownloads checks on every request.
    K5Gateway gateway{QStringLiteral("member-key")};
};

} // namespace

// The digest of text is taken over its UTF-8 bytes. A file's digest is taken over its contents,
// and a missing file gives an error instead of a digest.
TEST(K5ReceiveDigest, DigestsOfTextAndFile) {
    EXPECT_EQ(K5Gateway::sha256Hex(u""_s),
              u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s);
    EXPECT_EQ(K5Gateway::sha256Hex(u"成员"_s), Sha256::hex(QString(u"成员"_s).toUtf8()));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"abc"_s);
    k5WriteFile(path, "abc");
    EXPECT_EQ(K5Gateway::fileDigest(path).value(),
              u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s);
    EXPECT_FALSE(K5Gateway::fileDigest(dir.filePath(u"missing"_s)).ok());
}

// Each case receives into a folder named after itself, so files left by one case cannot show up in
// another case's listing.
TEST_F(K5ReceiveFiles, ChecksInOrder) {
    const QString video = media.video;
    const QString digest = digestOf(video);
    const qint64 size = sizeOf(video);
    struct Case {
        const char *name;
        QString from;
        qint64 length;
        std::optional<QString> expected;
        QString message; // empty: stored
    };
    // A length of -1 skips the length check. A stated length above the real size, or a length of
    // zero, fails as incomplete. An empty expected digest skips the digest check, and an
    // upper-case digest still matches. A source with only sound fails the video-track check.
    const Case cases[] = {
        {"whole, length stated", video, size, digest, {}},
        {"length unknown", video, -1, std::nullopt, {}},
        {"expected digest in upper case", video, size, digest.toUpper(), {}},
        {"empty expected digest is skipped", video, size, u""_s, {}},
        {"one byte short of the stated length", video, size + 1, std::nullopt,
         u"原片下载不完整。"_s},
        {"stated length zero", video, 0, std::nullopt, u"原片下载不完整。"_s},
        {"another digest expected", video, size, QString(64, u'0'), u"原片校验失败。"_s},
        {"sound only", media.audio, -1, std::nullopt, u"原片缺少有效的视频轨。"_s},
    };
    for (const Case &c : cases) {
        const QString destination = dir.filePath(QString::fromUtf8(c.name) + u"/original.mp4"_s);
        const K5Result<QString> received =
            k5Wait(K5Gateway::receiveOriginal(c.from, c.length, destination, c.expected));
        // On success the returned value is the stored file's digest and the folder holds only
        // original.mp4. On failure the folder holds nothing, not even a transfer file.
        if (c.message.isEmpty()) {
            ASSERT_TRUE(received.ok()) << c.name << ": " << received.message().toStdString();
            EXPECT_EQ(received.value(), digest) << c.name;
            EXPECT_EQ(digestOf(destination), digest) << c.name;
            EXPECT_EQ(leftIn(QFileInfo(destination).absolutePath()), QStringList{u"original.mp4"_s})
                << c.name;
        } else {
            EXPECT_EQ(received.message(), c.message) << c.name;
            EXPECT_TRUE(leftIn(QFileInfo(destination).absolutePath()).isEmpty())
                << c.name << ": nothing left behind";
        }
        // Receiving copies the source and never moves or deletes it.
        EXPECT_TRUE(QFile::exists(c.from)) << "the downloaded file is its owner's";
    }
}

// An empty file fails the video-track check. A fifo has nothing to read as a file and fails as a
// platform error. Neither leaves anything in the archive.
TEST_F(K5ReceiveFiles, EmptyAndUnreadableSourcesFail) {
    const QString empty = dir.filePath(u"empty.mp4"_s);
    k5WriteFile(empty, {});
    const K5Result<QString> fromEmpty =
        k5Wait(K5Gateway::receiveOriginal(empty, -1, archive() + u"/a.mp4"_s, std::nullopt));
    EXPECT_EQ(fromEmpty.message(), u"原片缺少有效的视频轨。"_s);
    const QString fifo = dir.filePath(u"fifo.mp4"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const K5Result<QString> fromFifo =
        k5Wait(K5Gateway::receiveOriginal(fifo, -1, archive() + u"/b.mp4"_s, std::nullopt));
    ASSERT_FALSE(fromFifo.ok());
    EXPECT_TRUE(fromFifo.error().platform()) << fromFifo.message().toStdString();
    EXPECT_TRUE(leftIn(archive()).isEmpty());
}

// Every folder created on the way to the destination gets mode 0700, from Archive down to deep.
TEST_F(K5ReceiveFiles, FoldersAreMadeOwnerOnly) {
    const QString destination = archive() + u"/deep/original.mp4"_s;
    ASSERT_TRUE(
        k5Wait(K5Gateway::receiveOriginal(media.video, -1, destination, std::nullopt)).ok());
    for (const QString &folder : {archive(), archive() + u"/deep"_s, dir.filePath(u"Archive"_s)}) {
        struct stat info;
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder.toStdString();
    }
    struct stat root;
    ASSERT_EQ(::stat(QFile::encodeName(dir.path()).constData(), &root), 0);
    EXPECT_EQ(root.st_mode & 0777, 0700u) << "QTemporaryDir's own, left as it was";
}

// A second receive of identical content succeeds without writing anything. A receive of different
// content is refused, and the first file stays as it was.
TEST_F(K5ReceiveFiles, TheSameOriginalTwiceWritesOnceAndAnotherIsRefused) {
    const QString destination = archive() + u"/original.mp4"_s;
    ASSERT_TRUE(
        k5Wait(K5Gateway::receiveOriginal(media.video, -1, destination, std::nullopt)).ok());
    struct stat first;
    ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &first), 0);
    const K5Result<QString> again =
        k5Wait(K5Gateway::receiveOriginal(media.video, -1, destination, std::nullopt));
    ASSERT_TRUE(again.ok()) << again.message().toStdString();
    struct stat second;
    ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &second), 0);
    // The same inode shows that no new file was moved over the first one.
    EXPECT_EQ(first.st_ino, second.st_ino) << "the first file stays in place";

    const K5Result<QString> other =
        k5Wait(K5Gateway::receiveOriginal(media.otherVideo, -1, destination, std::nullopt));
    EXPECT_EQ(other.message(), u"归档路径已有其他内容，已保留原文件。"_s);
    EXPECT_EQ(digestOf(destination), digestOf(media.video));
    // The refused transfer leaves no file behind beside the kept original.
    EXPECT_EQ(leftIn(archive()), QStringList{u"original.mp4"_s});
}

// receiveTransfer is the step that checks a transfer file that has already been written and moves
// it into place. Calling it directly lets the test put something at the destination first.
TEST_F(K5ReceiveFiles, AFileAppearingBeforeTheMoveIsNeverReplaced) {
    // The transfer is already checked when the other file lands; the move must refuse it.
    const QString destination = archive() + u"/original.mp4"_s;
    QDir().mkpath(archive());
    const QString transfer = archive() + u"/.transfer-TEST.mp4"_s;
    ASSERT_TRUE(QFile::copy(media.video, transfer));
    const QString squatter = archive() + u"/squatter"_s;
    ASSERT_TRUE(QFile::copy(media.otherVideo, squatter));
    // A dangling link is a file at the destination too: it is never followed or replaced.
    ASSERT_TRUE(QFile::link(dir.filePath(u"nowhere"_s), destination));
    const K5Result<QString> received =
        K5Gateway::receiveTransfer(transfer, -1, destination, std::nullopt);
    EXPECT_FALSE(received.ok());
    EXPECT_TRUE(QFileInfo(destination).isSymLink());
    // Even when the move is refused, the transfer file is deleted.
    EXPECT_FALSE(QFile::exists(transfer)) << "the transfer file is removed";
}

// The trim can happen some time after receiveTransfer returns, so the counter is polled every 20
// ms for up to 60 seconds instead of being read once.
TEST_F(K5ReceiveFiles, TheCheckGivesItsFreedHeapBackOnceQuiet) {
    // The check decodes: it is media work, so the heaps are trimmed after it.
    const int trims = HeapPolicy::mediaTrims();
    QDir().mkpath(archive());
    const QString transfer = archive() + u"/.transfer-TEST.mp4"_s;
    ASSERT_TRUE(QFile::copy(media.video, transfer));
    ASSERT_TRUE(
        K5Gateway::receiveTransfer(transfer, -1, archive() + u"/original.mp4"_s, std::nullopt)
            .ok());
    const QDeadlineTimer deadline(60000);
    while (HeapPolicy::mediaTrims() == trims && !deadline.hasExpired())
        QThread::msleep(20);
    EXPECT_GT(HeapPolicy::mediaTrims(), trims);
}

// Each run name selects one of the fake's downloads. status is the HTTP code a failing case must
// report, and 0 means the failure is not an HTTP one.
TEST_F(K5ReceiveLive, ArtifactDownloads) {
    const QString digest = digestOf(media.video);
    struct Case {
        const char *run;
        QString message; // empty: stored with the whole file's digest
        int status = 0;
    };
    const Case cases[] = {
        {"run_whole", {}},
        {"run_nolength", {}},
        {"run_gzip", {}},
        {"run_short", u"原片下载不完整。"_s},
        {"run_audio", u"原片缺少有效的视频轨。"_s},
        {"run_redirect", u"TRIVO 返回 HTTP 302。"_s, 302},
        {"run_missing", u"TRIVO 返回 HTTP 404。"_s, 404},
    };
    for (const Case &c : cases) {
        const QString folder = dir.filePath(QString::fromUtf8(c.run));
        const QString destination = folder + u"/original.mp4"_s;
        const K5Result<QString> received = k5Wait(
            gateway.downloadArtifact(QString::fromUtf8(c.run), 0, destination, std::nullopt));
        const QJsonObject request = K5MemberFake::shared().lastRequestTo(
            u"/v1/runs/"_s + QString::fromUtf8(c.run) + u"/artifacts/0/download"_s);
        // Every download asks for identity encoding, and run_gzip must still store the whole file
        // with the plain file's digest.
        EXPECT_EQ(K5MemberFake::header(request, u"Accept-Encoding"_s), u"identity"_s) << c.run;
        EXPECT_EQ(K5MemberFake::header(request, u"Authorization"_s), u"Bearer member-key"_s);
        if (c.message.isEmpty()) {
            ASSERT_TRUE(received.ok()) << c.run << ": " << received.message().toStdString();
            EXPECT_EQ(received.value(), digest) << c.run;
            EXPECT_EQ(digestOf(destination), digest) << c.run;
            EXPECT_EQ(leftIn(folder), QStringList{u"original.mp4"_s}) << c.run;
        } else {
            EXPECT_EQ(received.message(), c.message) << c.run;
            // http() is read only for the cases that expect a status, because only those fail with
            // an HTTP error.
            if (c.status)
                EXPECT_EQ(received.error().http()->status, c.status);
            EXPECT_TRUE(leftIn(folder).isEmpty()) << c.run << ": nothing left behind";
        }
    }
    // The redirect's target was never asked for by the redirected download.
    int redirectedFetches = 0;
    // Exactly one request to run_whole's path, made by its own case, shows that the 302 was not
    // followed there.
    for (const QJsonValue &r : K5MemberFake::shared().requests())
        if (r.toObject().value(u"path"_s).toString() ==
            u"/v1/runs/run_whole/artifacts/0/download"_s)
            ++redirectedFetches;
    EXPECT_EQ(redirectedFetches, 1) << "only the whole case itself";
}

TEST_F(K5ReceiveLive, ArtifactNumbersAreChecked) {
    struct Case {
        const char *run;
        qint64 artifact;
        bool valid;
    };
    // A valid id must start with "run_", have more after it, and contain no slash, space or
    // capital letters. The artifact number must not be negative. Every other case is refused with
    // the same message.
    for (const Case &c :
         {Case{"run_whole", 0, true}, Case{"run_whole", -1, false}, Case{"run_", 0, false},
          Case{"run_a/b", 0, false}, Case{"RUN_whole", 0, false}, Case{"run_whole ", 0, false}}) {
        const K5Result<QString> received = k5Wait(
            gateway.downloadArtifact(QString::fromUtf8(c.run), c.artifact,
                                     dir.filePath(u"n/original.mp4"_s), digestOf(media.video)));
        if (c.valid)
            EXPECT_TRUE(received.ok()) << c.run << received.message().toStdString();
        else
            EXPECT_EQ(received.message(), u"任务或产物编号无效。"_s) << c.run;
    }
}

// The upload sends the file under a fixed name with its extension in lower case. It then compares
// the asset record the service returns with the expected digest and kind.
TEST_F(K5ReceiveLive, AssetUploadStreamsTheFileAndChecksTheRecord) {
    const QString mov = dir.filePath(u"Clip.MOV"_s);
    ASSERT_TRUE(QFile::copy(media.video, mov));
    const QString digest = digestOf(mov);
    const K5Result<QString> id = k5Wait(gateway.uploadAsset(mov, digest, u"video"_s));
    ASSERT_TRUE(id.ok()) << id.message().toStdString();
    EXPECT_TRUE(id.value().startsWith(u"ast_"_s));
    const QJsonObject request =
        K5MemberFake::shared().lastRequestTo(u"/v1/assets?filename=lumo-k5-reference.mov"_s);
    ASSERT_FALSE(request.isEmpty()) << "the extension goes in lower case";
    EXPECT_EQ(K5MemberFake::header(request, u"Content-Type"_s), u"video/quicktime"_s);
    // body_sha256 is the fake's digest of the body it received, so a match means the whole file
    // arrived.
    EXPECT_EQ(request.value(u"body_sha256"_s).toString(), digest) << "the whole file was sent";

    struct Case {
        QString name, kind;
    };
    // Each extension must fit the kind: .MOV is refused as an image, .heic as either kind, a name
    // without an extension, and .wav as a video. Files are written only if missing, so Clip.MOV
    // keeps its video bytes.
    for (const Case &c : {Case{u"Clip.MOV"_s, u"image"_s}, Case{u"photo.heic"_s, u"image"_s},
                          Case{u"photo.heic"_s, u"video"_s}, Case{u"noextension"_s, u"image"_s},
                          Case{u"sound.wav"_s, u"video"_s}}) {
        const QString path = dir.filePath(c.name);
        if (!QFile::exists(path))
            k5WriteFile(path, "bytes");
        const K5Result<QString> refused = k5Wait(gateway.uploadAsset(path, digest, c.kind));
        EXPECT_EQ(refused.message(), u"素材格式与角色不符。"_s) << c.name.toStdString();
    }

    const K5Result<QString> wrongDigest =
        k5Wait(gateway.uploadAsset(mov, QString(64, u'a'), u"video"_s));
    EXPECT_EQ(wrongDigest.message(), u"上传后的素材身份、类型或摘要不匹配。"_s);
    const QString fifo = dir.filePath(u"pipe.png"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // This call leaves the kind at its default. The fifo cannot be read as a file, so the upload
    // fails with a platform error.
    const K5Result<QString> fromFifo = k5Wait(gateway.uploadAsset(fifo, digest));
    ASSERT_FALSE(fromFifo.ok());
    EXPECT_TRUE(fromFifo.error().platform()) << fromFifo.message().toStdString();

    // Last: the fake now records digests in upper case, which must not pass.
    ASSERT_TRUE(k5Wait(gateway.json(u"/_control/asset-digest-upper"_s, "POST")).ok());
    // The digest is the same apart from letter case, yet the record check requires an exact match.
    const K5Result<QString> upper = k5Wait(gateway.uploadAsset(mov, digest, u"video"_s));
    EXPECT_EQ(upper.message(), u"上传后的素材身份、类型或摘要不匹配。"_s);
}

TEST_F(K5ReceiveLive, RecipeDetailMustBeRunnable) {
    // The standard quick profile's detail comes back as the service sent it, including its
    // contract.
    const K5Result<QJsonObject> detail = k5Wait(
        gateway.workflowDetail(K5Gateway::quickProfileStandardID, K5Gateway::quickProfileVersion));
    ASSERT_TRUE(detail.ok()) << detail.message().toStdString();
    EXPECT_TRUE(detail.value().contains(u"contract"_s)) << "handed back unchanged";
    const int before = int(K5MemberFake::shared().requests().size());
    // An id or version that is empty or contains a blank, a slash or a plus is refused. The
    // unchanged request count afterwards shows that no request was sent for any of them.
    for (const auto &[id, version] :
         {std::pair{u"a b"_s, u"1.0.0"_s}, std::pair{u"a/b"_s, u"1"_s},
          std::pair{u"ok"_s, u"1+2"_s}, std::pair{u""_s, u"1"_s}, std::pair{u"ok"_s, u""_s}})
        EXPECT_EQ(k5Wait(gateway.workflowDetail(id, version)).message(), u"配方标识无效。"_s)
            << id.toStdString() << ' ' << version.toStdString();
    EXPECT_EQ(K5MemberFake::shared().requests().size(), before) << "refused before any request";
    // Recipes that are hidden, have a different version or cannot be executed all give the same
    // message telling the user to check TRIVO's live status.
    for (const QString &id : {u"hidden"_s, u"wrongversion"_s, u"notrunnable"_s})
        EXPECT_EQ(k5Wait(gateway.workflowDetail(id, u"1.0.0"_s)).message(),
                  u"该档位当前不可执行。请在 TRIVO 核对实时状态后恢复。"_s)
            << id.toStdString();
}
