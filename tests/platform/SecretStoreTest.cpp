// The secret stores: the owner-only file store always, the Secret Service through libsecret
// where one answers on the session bus.
#include "platform/secrets/FileSecretStore.h"
#include "platform/secrets/KeyStore.h"
#include "platform/secrets/LibsecretStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

mode_t modeOf(const QString &path) {
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// What every store must do with one item.
void exerciseStore(SecretStore &store, const QString &service) {
    const QString account = u"member"_s;
    ASSERT_TRUE(store.remove(service, account).ok) << "removing nothing succeeds";
    EXPECT_EQ(store.read(service, account).status, SecretRead::Status::notFound);
    ASSERT_TRUE(store.write(service, account, "first").ok);
    SecretRead read = store.read(service, account);
    EXPECT_EQ(read.status, SecretRead::Status::found);
    EXPECT_EQ(read.data, "first");
    const QByteArray binary("\x00\x01secret\xff", 9);
    ASSERT_TRUE(store.write(service, account, binary).ok) << "a second write replaces";
    EXPECT_EQ(store.read(service, account).data, binary);
    EXPECT_EQ(store.read(service, u"other"_s).status, SecretRead::Status::notFound)
        << "items are kept apart by account";
    ASSERT_TRUE(store.remove(service, account).ok);
    EXPECT_EQ(store.read(service, account).status, SecretRead::Status::notFound);
}

// One key store over the Secret Service and a file folder: a key written where no Secret
// Service answered (a file store of the same folder) is found and removed by the key store, a
// write that reaches the Secret Service leaves no older copy in the file to be read first, and
// the store says where the item is.
void exerciseKeyStoreAcrossPlaces(const QString &service) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"Secrets"_s);
    const QString account = u"member"_s;
    KeyStore store(std::make_unique<LibsecretStore>(), std::make_unique<FileSecretStore>(folder));
    ASSERT_TRUE(store.hasSecretService());
    ASSERT_TRUE(store.remove(service, account).ok);
    EXPECT_EQ(store.placeOf(service, account).kind, SecretPlace::Kind::none);
    EXPECT_EQ(store.placeForWrite(service, account).kind, SecretPlace::Kind::secretService);

    // Saved by a process without a session bus: only the file has it.
    FileSecretStore withoutBus(folder);
    ASSERT_TRUE(withoutBus.write(service, account, "from-the-file").ok);
    EXPECT_EQ(LibsecretStore().read(service, account).status, SecretRead::Status::notFound);
    SecretRead read = store.read(service, account);
    EXPECT_EQ(read.status, SecretRead::Status::found) << "a lookup finds the file's key";
    EXPECT_EQ(read.data, "from-the-file");
    const SecretPlace inFile = store.placeOf(service, account);
    EXPECT_EQ(inFile.kind, SecretPlace::Kind::file);
    EXPECT_EQ(inFile.path, withoutBus.itemPath(service, account));

    // A save where the Secret Service answers goes there and takes the file's copy away.
    ASSERT_TRUE(store.write(service, account, "in-the-ring").ok);
    EXPECT_EQ(withoutBus.read(service, account).status, SecretRead::Status::notFound);
    EXPECT_EQ(LibsecretStore().read(service, account).data, "in-the-ring");
    EXPECT_EQ(store.read(service, account).data, "in-the-ring");
    EXPECT_EQ(store.placeOf(service, account).kind, SecretPlace::Kind::secretService);

    // A later save without a session bus is newer, so it is read before the key ring's item.
    ASSERT_TRUE(withoutBus.write(service, account, "newer-in-the-file").ok);
    EXPECT_EQ(store.read(service, account).data, "newer-in-the-file");

    // Disconnecting removes the key from both places.
    ASSERT_TRUE(store.remove(service, account).ok);
    EXPECT_EQ(withoutBus.read(service, account).status, SecretRead::Status::notFound);
    EXPECT_EQ(LibsecretStore().read(service, account).status, SecretRead::Status::notFound);
    EXPECT_EQ(store.read(service, account).status, SecretRead::Status::notFound);
    EXPECT_EQ(store.placeOf(service, account).kind, SecretPlace::Kind::none);
}

// One call on the session bus through dbus-send: the reply's last word, empty when it failed.
QString secretBusReply(const QString &destination, const QString &path, const QStringList &call) {
    QProcess send;
    send.start(
        QStandardPaths::findExecutable(u"dbus-send"_s),
        QStringList{u"--session"_s, u"--print-reply=literal"_s, u"--dest="_s + destination, path} +
            call);
    if (!send.waitForFinished(30000) || send.exitStatus() != QProcess::NormalExit ||
        send.exitCode() != 0)
        return {};
    const QStringList words = QString::fromUtf8(send.readAllStandardOutput())
                                  .split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);
    return words.isEmpty() ? QString() : words.last();
}

// Waits until the daemon started by the test owns the Secret Service's name and its default
// collection is unlocked. Only then may anything call the service: a call to a name nobody owns
// yet makes the bus start a second, locked daemon that wants a prompter to make a collection.
bool secretServiceReady() {
    const QString service = u"org.freedesktop.secrets"_s;
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        // NameHasOwner never starts a service.
        if (secretBusReply(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                           {u"org.freedesktop.DBus.NameHasOwner"_s, u"string:"_s + service}) ==
            u"true"_s) {
            const QString collection = secretBusReply(
                service, u"/org/freedesktop/secrets"_s,
                {u"org.freedesktop.Secret.Service.ReadAlias"_s, u"string:default"_s});
            if (collection.startsWith(u"/org/freedesktop/secrets/collection/"_s) &&
                secretBusReply(service, collection,
                               {u"org.freedesktop.DBus.Properties.Get"_s,
                                u"string:org.freedesktop.Secret.Collection"_s,
                                u"string:Locked"_s}) == u"false"_s)
                return true;
        }
        QThread::msleep(20);
    }
    return false;
}

} // namespace

TEST(SecretStoreFile, KeepsItemsApart) {
    QTemporaryDir dir;
    FileSecretStore store(dir.filePath(u"config/lumo-k5/Secrets"_s));
    exerciseStore(store, u"lumo-k5 test"_s);
}

TEST(SecretStoreFile, OwnerOnlyFolderAndFilesWhateverTheUmask) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"Secrets"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    FileSecretStore store(folder);
    const mode_t previous = ::umask(0);
    const SecretResult written = store.write(u"s"_s, u"a"_s, "secret");
    ::umask(previous);
    ASSERT_TRUE(written.ok) << written.error.toStdString();
    EXPECT_EQ(modeOf(folder), 0700u) << "an existing folder is narrowed";
    const QString item = store.itemPath(u"s"_s, u"a"_s);
    EXPECT_EQ(modeOf(item), 0600u);
    EXPECT_FALSE(item.contains(u"/s"_s + QChar(0x1f))) << "names are digests";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no part left";
}

// Where no Secret Service answers, the key store is the file store: it says so and keeps
// the file's item where a file store of the same folder finds it.
TEST(SecretStoreFile, KeyStoreWithoutASecretServiceKeepsItemsInTheFile) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"Secrets"_s);
    KeyStore store(nullptr, std::make_unique<FileSecretStore>(folder));
    exerciseStore(store, u"lumo-k5 test"_s);
    const SecretPlace planned = store.placeForWrite(u"s"_s, u"a"_s);
    EXPECT_EQ(planned.kind, SecretPlace::Kind::file);
    ASSERT_TRUE(store.write(u"s"_s, u"a"_s, "key").ok);
    EXPECT_EQ(store.placeOf(u"s"_s, u"a"_s), planned);
    EXPECT_EQ(FileSecretStore(folder).read(u"s"_s, u"a"_s).data, "key");
    EXPECT_EQ(modeOf(planned.path), 0600u);
}

TEST(SecretStoreFile, NotFoundIsToldApartFromFailure) {
    QTemporaryDir dir;
    FileSecretStore store(dir.filePath(u"Secrets"_s));
    EXPECT_EQ(store.read(u"s"_s, u"a"_s).status, SecretRead::Status::notFound) << "no folder yet";
    ASSERT_TRUE(store.write(u"s"_s, u"a"_s, "x").ok);
    // An item that is a folder, a FIFO or a link is a failure, never followed or waited on.
    const QString item = store.itemPath(u"s"_s, u"b"_s);
    ASSERT_TRUE(QDir().mkdir(item));
    EXPECT_EQ(store.read(u"s"_s, u"b"_s).status, SecretRead::Status::failed);
    const QString fifoItem = store.itemPath(u"s"_s, u"c"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoItem).constData(), 0600), 0);
    EXPECT_EQ(store.read(u"s"_s, u"c"_s).status, SecretRead::Status::failed);
    const QString linkItem = store.itemPath(u"s"_s, u"d"_s);
    ASSERT_TRUE(QFile::link(store.itemPath(u"s"_s, u"a"_s), linkItem));
    const SecretRead linked = store.read(u"s"_s, u"d"_s);
    EXPECT_EQ(linked.status, SecretRead::Status::failed);
    EXPECT_TRUE(linked.data.isEmpty());
    // A folder that cannot be made fails the write and says why.
    QTemporaryDir other;
    const QString blocked = other.filePath(u"Secrets"_s);
    QFile in(blocked);
    ASSERT_TRUE(in.open(QIODevice::WriteOnly));
    in.close();
    const SecretResult refused = FileSecretStore(blocked).write(u"s"_s, u"a"_s, "x");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.code, 0);
    EXPECT_FALSE(refused.error.contains(u"x"_s + QChar(0))) << refused.error.toStdString();
}

// Without a Secret Service on the session bus (CI, a bare machine), the test runs itself again
// under a private bus of its own with a keyring daemon unlocked by a throw-away password.
TEST(SecretStoreService, LibsecretWhereASecretServiceAnswers) {
    if (SecretStore::secretServiceAnswers()) {
        LibsecretStore store;
        exerciseStore(store,
                      u"lumo-k5 test "_s + QUuid::createUuid().toString(QUuid::WithoutBraces));
        exerciseKeyStoreAcrossPlaces(u"lumo-k5 test "_s +
                                     QUuid::createUuid().toString(QUuid::WithoutBraces));
        return;
    }
    const QString bus = QStandardPaths::findExecutable(u"dbus-run-session"_s);
    const QString keyring = QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s);
    if (bus.isEmpty() || keyring.isEmpty())
        GTEST_SKIP() << "no Secret Service answers, and dbus-run-session or gnome-keyring-daemon "
                        "is missing to start one";
    QTemporaryDir home;
    QProcess inner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"LUMO_SECRET_SERVICE_INNER"_s, u"1"_s);
    environment.insert(u"HOME"_s, home.path());
    environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    inner.setProcessEnvironment(environment);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(bus, {u"--"_s, QFile::symLinkTarget(u"/proc/self/exe"_s),
                      u"--gtest_filter=SecretStoreService.InsideAPrivateSessionBus"_s});
    ASSERT_TRUE(inner.waitForFinished(120000));
    const QString output = QString::fromUtf8(inner.readAll());
    EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(u"[       OK ] SecretStoreService.InsideAPrivateSessionBus"_s))
        << output.toStdString();
}

TEST(SecretStoreService, InsideAPrivateSessionBus) {
    if (qEnvironmentVariableIsEmpty("LUMO_SECRET_SERVICE_INNER"))
        GTEST_SKIP() << "runs inside the private session bus its sibling test starts";
    QProcess daemon;
    daemon.start(QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s),
                 {u"--unlock"_s, u"--components=secrets"_s});
    ASSERT_TRUE(daemon.waitForStarted(30000));
    daemon.write("lumo-k5-test-password");
    daemon.closeWriteChannel();
    ASSERT_TRUE(daemon.waitForFinished(60000)) << "the daemon forks and its first process ends";
    ASSERT_TRUE(secretServiceReady())
        << "the keyring daemon did not take the Secret Service's name with an unlocked collection";
    ASSERT_TRUE(SecretStore::secretServiceAnswers()) << "the keyring daemon did not answer";
    LibsecretStore store;
    exerciseStore(store, u"lumo-k5 test"_s);
    exerciseKeyStoreAcrossPlaces(u"lumo-k5 key store test"_s);
}
