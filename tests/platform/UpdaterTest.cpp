/*
 * Tests the update path from version ordering to installation. Unit tests cover version
 * comparison, feed parsing, checks on archive listings and libsodium detached signatures over
 * archive bytes. UpdaterServer then runs Updater end to end against `openssl s_server -HTTP` on
 * loopback. Each case builds a tar.gz of new program files, signs it, serves it with a JSON feed
 * and records every driver callback. The program folder must then either hold the new files, or
 * match its earlier snapshot byte for byte, ending in "not found" or an error. UserDefaults is
 * pointed at a temporary file in each of these tests, so permission and check dates start empty.
 */
#include "platform/update/Updater.h"
#include "platform/UserDefaults.h"
#include "platform/update/UpdateArchive.h"
#include "platform/update/UpdateFeed.h"
#include "platform/update/UpdateVersion.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>

namespace {

// The platform suite has no application object of its own; the updater needs an event loop.
void updEnsureApp() {
    // Only the first call creates the application, and it lives for the rest of the process, since
    // nothing deletes it.
    if (QCoreApplication::instance())
        return;
    // Static, because QCoreApplication keeps references to argc and argv for its whole lifetime.
    static int argc = 1;
    static char name[] = "lumo_platform_tests";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

struct UpdKeys {
    QByteArray publicKey;
    QByteArray secretKey;

    static UpdKeys make() {
        // sodium_init returns 0 the first time and 1 when already set up, so >= 0 accepts both;
        // make() is called several times per test.
        EXPECT_GE(sodium_init(), 0);
        UpdKeys k;
        k.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
        k.secretKey.resize(crypto_sign_SECRETKEYBYTES);
        // Fills the two buffers, sized by libsodium's constants, with a fresh key pair, so each
        // make() call gives an unrelated pair.
        crypto_sign_keypair(reinterpret_cast<unsigned char *>(k.publicKey.data()),
                            reinterpret_cast<unsigned char *>(k.secretKey.data()));
        return k;
    }
    QByteArray sign(const QByteArray &bytes) const {
        QByteArray sig(crypto_sign_BYTES, '\0');
        // A detached signature of crypto_sign_BYTES bytes over the whole input; the null length
        // pointer is allowed because the size is fixed.
        crypto_sign_detached(reinterpret_cast<unsigned char *>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(bytes.data()),
                             size_t(bytes.size()),
                             reinterpret_cast<const unsigned char *>(secretKey.data()));
        return sig;
    }
};

bool updRun(const QString &program, const QStringList &arguments, const QString &dir = {}) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, arguments);
    // True only for a normal exit with code 0; a program that fails to start makes waitForFinished
    // return false.
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void updWrite(const QString &path, const QByteArray &bytes) {
    // Parent folders are made first, so nested paths like share/notes.txt can be written directly;
    // the ASSERT returns only from this helper.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that `s_server -HTTP` sends as it stands: the response head, then the body.
void updServe(const QString &path, const QByteArray &body) {
    // A 12-byte body gives "Content-Length: 12"; the client can stop reading after that many bytes
    // instead of waiting for the connection to close.
    updWrite(path, "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

QByteArray updRead(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below the folder with its contents.
QMap<QString, QByteArray> updSnapshot(const QString &dir) {
    QMap<QString, QByteArray> files;
    // Folders and hidden entries are included too, so an added or removed folder also changes the
    // snapshot.
    QDirIterator it(dir, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(dir).relativeFilePath(path), updRead(path));
    }
    return files;
}

// A tar.gz of the payload folder; `climb` names every entry "../<name>".
QByteArray updArchive(const QString &work, const QString &payload, bool climb = false) {
    const QString out = work + QStringLiteral("/made.tar.gz");
    // Removed first, so if tar fails the read below finds nothing rather than an archive from an
    // earlier call.
    QFile::remove(out);
    QStringList args{QStringLiteral("-czf"), out};
    // --transform puts "../" in front of every member name, and -P stops GNU tar from stripping
    // that leading "../" again.
    if (climb)
        args << QStringLiteral("-P") << QStringLiteral("--transform") << QStringLiteral("s,^,../,");
    args << QStringLiteral("-C") << payload;
    // Members are named relative to the payload folder, for example "lumo-k5" and "share", with no
    // enclosing folder.
    args += QDir(payload).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_TRUE(updRun(QStringLiteral("tar"), args));
    return updRead(out);
}

} // namespace

TEST(UpdateVersion, OrdersDottedNumbersThenBuilds) {
    struct Row {
        const char *version, *build, *installed, *installedBuild;
        bool newer;
    };
    // Builds are compared only when the dotted versions are equal: "1.4" and "1.4.0" are equal,
    // "1.4 (1)" is newer than "1.4" with no build, and "1.4" with no build is not newer than "1.4
    // (212)". Numbers compare as numbers, so 1.10 is after 1.9. The last two rows fix how a
    // non-numeric part "x" orders against 9.
    const Row rows[] = {
        {"1.10", "", "1.9", "5", true},     {"1.4", "", "1.4.0", "", false},
        {"1.4", "213", "1.4", "212", true}, {"1.4", "212", "1.4", "212", false},
        {"1.4", "", "1.4", "212", false},   {"1.4", "1", "1.4", "", true},
        {"0.9", "999", "1.0", "1", false},  {"1.x", "", "1.9", "", true},
        {"1.9", "", "1.x", "", false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(UpdateVersion::isNewer(QString::fromUtf8(r.version), QString::fromUtf8(r.build),
                                         QString::fromUtf8(r.installed),
                                         QString::fromUtf8(r.installedBuild)),
                  r.newer)
            << r.version << " (" << r.build << ") after " << r.installed;
}

TEST(UpdateFeed, KeepsCompleteItemsAndPicksTheNewest) {
    // A numeric build of 30 must come back as the string "30". The 9.0 item has no signature and
    // the next item has no version, so both are dropped. The information-only 3.0 item stays
    // without a url or signature, which leaves three items.
    const QByteArray feed = R"({"items": [
        {"version": "1.2", "build": 30, "url": "https://h/a.tar.gz", "signature": "AAAA"},
        {"version": "1.10", "build": "7", "url": "https://h/b.tar.gz", "signature": "AAAA",
         "changes": "- Faster export"},
        {"version": "9.0", "url": "https://h/c.tar.gz"},
        {"url": "https://h/d.tar.gz", "signature": "AAAA"},
        {"version": "3.0", "informationOnly": true}
    ]})";
    const UpdateFeedResult parsed = UpdateFeed::parse(feed);
    ASSERT_TRUE(parsed.error.isEmpty());
    ASSERT_EQ(parsed.items.size(), 3); // no signature and no version are left out
    EXPECT_EQ(parsed.items[0].build, QStringLiteral("30"));
    EXPECT_EQ(parsed.items[1].changes, QStringLiteral("- Faster export"));
    EXPECT_FALSE(parsed.items[0].changes.has_value());
    // Among all three, 3.0 wins; among the first two, 1.10 beats 1.2 because parts compare as
    // numbers, not text.
    EXPECT_EQ(UpdateFeed::newest(parsed.items)->version, QStringLiteral("3.0"));
    EXPECT_EQ(UpdateFeed::newest(parsed.items.mid(0, 2))->version, QStringLiteral("1.10"));
    // Each of these inputs gives an error: an empty input, a top-level array, an "items" that is
    // not an array, and text that is not JSON.
    for (const char *bad : {"", "[]", "{\"items\": 3}", "not json"})
        EXPECT_FALSE(UpdateFeed::parse(bad).error.isEmpty()) << bad;
}

TEST(UpdateArchive, ListingPassesOnlyPlainFilesAndFoldersInside) {
    struct Row {
        const char *listing;
        bool ok;
    };
    // Rows are in `tar -tv` listing format. Only plain files and folders whose paths stay inside
    // pass. Parent steps, absolute paths, symbolic and hard links, an escaped name, and a listing
    // holding nothing but the root folder are all rejected.
    const Row rows[] = {
        {"drwxr-xr-x 0/0 0 2026-01-02 03:04 ./\n-rwxr-xr-x 0/0 9 2026-01-02 03:04 ./lumo-k5\n",
         true},
        {"-rw-r--r-- 0/0 3 2026-01-02 03:04 share/a b.txt\n", true},
        {"-rw-r--r-- 0/0 3 2026-01-02 03:04 ../a\n", false},
        {"-rw-r--r-- 0/0 3 2026-01-02 03:04 share/../../a\n", false},
        {"-rw-r--r-- 0/0 3 2026-01-02 03:04 /etc/a\n", false},
        {"lrwxrwxrwx 0/0 0 2026-01-02 03:04 link -> /etc/passwd\n", false},
        {"hrw-r--r-- 0/0 0 2026-01-02 03:04 hard link to a\n", false},
        {"-rw-r--r-- 0/0 3 2026-01-02 03:04 odd\\nname\n", false},
        {"drwxr-xr-x 0/0 0 2026-01-02 03:04 ./\n", false}, // nothing to install
    };
    for (const Row &r : rows) {
        const UpdateArchive::Listing listing =
            UpdateArchive::readListing(QString::fromUtf8(r.listing));
        EXPECT_EQ(listing.error.isEmpty(), r.ok) << r.listing;
        if (!r.ok) {
            // A rejected listing hands back no files at all, not just the ones that passed.
            EXPECT_TRUE(listing.files.isEmpty()) << r.listing;
        }
    }
}

TEST(UpdateArchive, SignatureCoversEveryByte) {
    const UpdKeys keys = UpdKeys::make();
    const UpdKeys other = UpdKeys::make();
    const QByteArray bytes = "release bytes";
    QByteArray tampered = bytes;
    // One changed byte must be enough to fail verification.
    tampered[3] = 'X';
    const QByteArray key = keys.publicKey.toBase64();
    // verify returns an empty string when it accepts. The other calls pass tampered bytes, a
    // signature from another key pair, a signature cut to 10 bytes, and a key that is not the
    // signing public key.
    EXPECT_TRUE(UpdateArchive::verify(bytes, keys.sign(bytes), key).isEmpty());
    EXPECT_FALSE(UpdateArchive::verify(tampered, keys.sign(bytes), key).isEmpty());
    EXPECT_FALSE(UpdateArchive::verify(bytes, other.sign(bytes), key).isEmpty());
    EXPECT_FALSE(UpdateArchive::verify(bytes, keys.sign(bytes).left(10), key).isEmpty());
    EXPECT_FALSE(UpdateArchive::verify(bytes, keys.sign(bytes), "c2hvcnQ=").isEmpty());
}

namespace {

// Answers every question with "install" and notes each step by its number.
class UpdRecordingDriver : public UpdateUserDriver {
  public:
    // Callback numbers in call order, so a whole run can be compared as one list; `done` is set by
    // dismissUpdateInstallation, which the test waits for.
    QList<int> steps;
    QList<UpdateError> errors;
    bool done = false;

    void showUpdateFound(const UpdateItem &, UpdateStage,
                         std::function<void(UpdateChoice)> reply) override {
        steps << 1;
        reply(UpdateChoice::install);
    }
    // Declines automatic checks, so the only check in a run is the explicit checkForUpdates.
    void showUpdatePermissionRequest(std::function<void(bool)> reply) override {
        steps << 2;
        reply(false);
    }
    void showUserInitiatedUpdateCheck(std::function<void()>) override { steps << 3; }
    void showUpdateReleaseNotes(const QString &) override { steps << 4; }
    void showUpdateReleaseNotesFailedToDownload(const UpdateError &) override { steps << 5; }
    void showUpdateNotFound(const UpdateError &, std::function<void()> ack) override {
        steps << 6;
        ack();
    }
    void showUpdaterError(const UpdateError &error, std::function<void()> ack) override {
        steps << 7;
        errors << error;
        ack();
    }
    void showDownloadInitiated(std::function<void()>) override { steps << 8; }
    void showDownloadDidReceiveExpectedContentLength(qint64) override {
        // Progress callbacks may come many times; noting each step only once keeps the expected
        // sequence independent of chunk sizes.
        if (!steps.contains(9))
            steps << 9;
    }
    void showDownloadDidReceiveData(qint64) override {
        if (!steps.contains(10))
            steps << 10;
    }
    void showDownloadDidStartExtractingUpdate() override { steps << 11; }
    void showExtractionReceivedProgress(double) override { steps << 12; }
    void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) override {
        steps << 13;
        reply(UpdateChoice::install);
    }
    void showInstallingUpdate(bool, std::function<void()>) override { steps << 14; }
    void showUpdateInstalledAndRelaunched(bool, std::function<void()> ack) override {
        steps << 15;
        ack();
    }
    void showUpdateInFocus() override { steps << 16; }
    void dismissUpdateInstallation() override { done = true; }
};

// `openssl s_server -HTTP` on loopback serving the files of a folder, with a certificate made
// for this run. Each file holds a whole response (see updServe): a length lets the client end
// the read without waiting for the server to close.
class UpdHttpsServer {
  public:
    explicit UpdHttpsServer(const QString &dir) : m_dir(dir) {
        const bool made = updRun(
            QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), dir + QStringLiteral("/key.pem"), QStringLiteral("-out"),
             dir + QStringLiteral("/cert.pem"), QStringLiteral("-days"), QStringLiteral("1"),
             QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
             QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
        EXPECT_TRUE(made);
        // Listening on any port and closing again yields a loopback port number for s_server to
        // use.
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
        m_port = probe.serverPort();
        probe.close();
        m_process.setWorkingDirectory(dir);
        // Standard input comes from the null device and the two output channels are merged, so the
        // server's readiness line is read from one channel.
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("openssl"),
                        {QStringLiteral("s_server"), QStringLiteral("-HTTP"),
                         QStringLiteral("-accept"), QStringLiteral("127.0.0.1:%1").arg(m_port),
                         QStringLiteral("-cert"), QStringLiteral("cert.pem"),
                         QStringLiteral("-key"), QStringLiteral("key.pem")});
        EXPECT_TRUE(m_process.waitForStarted(-1));
        // It prints "ACCEPT" once it listens.
        QByteArray said;
        // Stops at "ACCEPT", when the process exits, or when reading fails; the EXPECT below shows
        // what was printed if it never listened.
        while (!said.contains("ACCEPT") && m_process.state() == QProcess::Running &&
               m_process.waitForReadyRead(-1))
            said += m_process.readAll();
        EXPECT_TRUE(said.contains("ACCEPT")) << said.constData();
        // The test certificate, passed to Updater so it can accept this server.
        m_certificates = QSslCertificate::fromPath(dir + QStringLiteral("/cert.pem"));
    }
    ~UpdHttpsServer() {
        // Killed, because s_server keeps accepting connections until stopped.
        m_process.kill();
        m_process.waitForFinished(-1);
    }
    QString url(const QString &name) const {
        return QStringLiteral("https://127.0.0.1:%1/%2").arg(m_port).arg(name);
    }
    QList<QSslCertificate> certificates() const { return m_certificates; }

  private:
    QString m_dir;
    quint16 m_port = 0;
    QProcess m_process;
    QList<QSslCertificate> m_certificates;
};

// One end-to-end case: the feed's version, and whether archive entries climb out with "../",
// whether a byte is changed after signing, whether a second key pair signs, whether the download
// is fetched over plain http, and whether installation is expected.
struct UpdCase {
    const char *name;
    const char *feedVersion;
    bool climbingEntries;
    bool tamper;
    bool wrongKey;
    bool plainDownload;
    bool installs;
};

} // namespace

class UpdaterServer : public ::testing::TestWithParam<UpdCase> {
  protected:
    // The program folder holds old copies of two files. The payload holds new copies of both plus
    // share/added.txt, so an install both replaces files and adds one.
    void SetUp() override {
        updEnsureApp();
        ASSERT_TRUE(m_tmp.isValid());
        UserDefaults::setFileForTesting(m_tmp.filePath(QStringLiteral("defaults.json")));
        QDir().mkpath(served());
        QDir().mkpath(program());
        updWrite(program() + QStringLiteral("/lumo-k5"), "old program\n");
        updWrite(program() + QStringLiteral("/share/notes.txt"), "old notes\n");
        updWrite(payload() + QStringLiteral("/lumo-k5"), "new program\n");
        updWrite(payload() + QStringLiteral("/share/notes.txt"), "new notes\n");
        updWrite(payload() + QStringLiteral("/share/added.txt"), "added\n");
    }
    void TearDown() override { UserDefaults::setFileForTesting({}); }

    QString served() const { return m_tmp.filePath(QStringLiteral("www")); }
    QString program() const { return m_tmp.filePath(QStringLiteral("program")); }
    QString payload() const { return m_tmp.filePath(QStringLiteral("payload")); }

    QTemporaryDir m_tmp;
};

TEST_P(UpdaterServer, InstallsOnlyASignedNewerArchiveOverHttps) {
    const UpdCase c = GetParam();
    UpdHttpsServer server(served());
    const UpdKeys keys = UpdKeys::make();
    QByteArray archive = updArchive(m_tmp.path(), payload(), c.climbingEntries);
    ASSERT_FALSE(archive.isEmpty());
    // With wrongKey the signature comes from a fresh pair, so it cannot match keys.publicKey,
    // which Updater is given.
    QByteArray signature = (c.wrongKey ? UpdKeys::make() : keys).sign(archive);
    if (c.tamper)
        archive[archive.size() / 2] = char(archive[archive.size() / 2] ^ 0x20);
    updServe(served() + QStringLiteral("/release.tar.gz"), archive);
    QString url = server.url(QStringLiteral("release.tar.gz"));
    if (c.plainDownload)
        url.replace(QStringLiteral("https:"), QStringLiteral("http:"));
    const QJsonObject item{{"version", c.feedVersion},
                           {"build", "7"},
                           {"url", url},
                           {"signature", QString::fromLatin1(signature.toBase64())},
                           {"changes", "- Faster export"}};
    updServe(served() + QStringLiteral("/feed.json"),
             QJsonDocument(QJsonObject{{"items", QJsonArray{item}}}).toJson());

    const QMap<QString, QByteArray> before = updSnapshot(program());
    UpdRecordingDriver driver;
    // Configuration: feed URL, base64 public key, installed version "1.0" with build "5", the
    // folder to install into, and the certificates to accept.
    Updater updater({server.url(QStringLiteral("feed.json")), keys.publicKey.toBase64(), "1.0", "5",
                     program(), server.certificates()},
                    driver);
    QSignalSpy installed(&updater, &Updater::installed);
    ASSERT_TRUE(updater.start());
    // The defaults file is new, so start() asks for permission first (step 2), and the driver
    // declines.
    EXPECT_EQ(driver.steps, QList<int>{2}); // first start asks about automatic checks
    updater.checkForUpdates();
    // canCheck is false while a check is running and true again once the driver has been
    // dismissed.
    EXPECT_FALSE(updater.canCheck());
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.done; }, 60000)) << c.name;
    EXPECT_TRUE(updater.canCheck());
    ASSERT_TRUE(updater.lastCheckDate().has_value());

    if (c.installs) {
        // Permission, user-initiated check, found, download started, length, data, extraction
        // started, progress, ready, installing, installed.
        EXPECT_EQ(driver.steps, (QList<int>{2, 3, 1, 8, 9, 10, 11, 12, 13, 14, 15}));
        EXPECT_EQ(installed.size(), 1);
        EXPECT_EQ(updRead(program() + QStringLiteral("/lumo-k5")), "new program\n");
        EXPECT_EQ(updRead(program() + QStringLiteral("/share/notes.txt")), "new notes\n");
        EXPECT_EQ(updRead(program() + QStringLiteral("/share/added.txt")), "added\n");
        // Four entries: lumo-k5, the share folder, and its two files, so nothing else is left in
        // the folder.
        EXPECT_EQ(updSnapshot(program()).size(), 4); // no part files left behind
        return;
    }
    EXPECT_EQ(installed.size(), 0);
    EXPECT_EQ(updSnapshot(program()), before) << c.name;
    EXPECT_FALSE(driver.steps.contains(13)) << c.name;
    // Only the older feed version stops before downloading: the driver records "not found" (6)
    // right after the user-initiated check.
    if (QString::fromUtf8(c.feedVersion) == u"0.9") {
        EXPECT_EQ(driver.steps, (QList<int>{2, 3, 6})); // never downloaded
        return;
    }
    // Every other rejected case must end with an updater error (7) that carries a description.
    ASSERT_EQ(driver.steps.last(), 7) << c.name;
    EXPECT_FALSE(driver.errors.last().description.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterServer,
    ::testing::Values(UpdCase{"signedNewer", "1.1", false, false, false, false, true},
                      UpdCase{"tampered", "1.1", false, true, false, false, false},
                      UpdCase{"badSignature", "1.1", false, false, true, false, false},
                      UpdCase{"older", "0.9", false, false, false, false, false},
                      UpdCase{"plainHttpDownload", "1.1", false, false, false, true, false},
                      UpdCase{"climbingEntries", "1.1", true, false, false, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(UpdaterStart, NeedsAnHttpsFeedAndAKey) {
    updEnsureApp();
    struct Row {
        const char *feed;
        const char *key;
        bool starts;
    };
    const Row rows[] = {
        {"https://updates.example/feed.json", "a2V5", true},
        {"http://updates.example/feed.json", "a2V5", false},
        {"HTTPS://updates.example/feed.json", "a2V5", false},
        {"updates.example/feed.json", "a2V5", false},
        {"https://updates.example/feed.json", "", false},
        {"", "", false},
    };
    QTemporaryDir tmp;
    UserDefaults::setFileForTesting(tmp.filePath(QStringLiteral("defaults.json")));
    // With automatic checks already set to false, start() does not ask for permission, so any
    // driver call would be unexpected here.
    UserDefaults::setValue(QString::fromLatin1(Updater::checksAutomaticallyKey), false);
    for (const Row &r : rows) {
        UpdRecordingDriver driver;
        Updater updater({QString::fromUtf8(r.feed), r.key, "1.0", "1", tmp.path(), {}}, driver);
        EXPECT_EQ(updater.start(), r.starts) << r.feed;
        EXPECT_EQ(updater.canCheck(), r.starts) << r.feed;
        EXPECT_TRUE(driver.steps.isEmpty());
    }
    UserDefaults::setFileForTesting({});
}
