// A received take is a file of the project's folder like any other: it gets the mode a new
// file gets under the umask, not the owner-only mode of its transfer file.
#include "K5Fixtures.h"

#include <sys/stat.h>

namespace {

unsigned k5ReceivedMode(const QString &path) {
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// The umask of one test, put back afterwards.
struct K5UmaskScope {
    mode_t old;
    explicit K5UmaskScope(mode_t mask) : old(::umask(mask)) {}
    ~K5UmaskScope() { ::umask(old); }
};

} // namespace

TEST(K5ReceiveMode, TakesGetTheUmasksMode) {
    K5Media &media = K5Media::shared();
    ASSERT_TRUE(media.ready()) << "ffmpeg could not make the media";
    QTemporaryDir dir;
    for (const mode_t mask : {mode_t(027), mode_t(022), mode_t(077)}) {
        K5UmaskScope scope(mask);
        const QString destination =
            dir.filePath(QStringLiteral("copy-%1/original.mp4").arg(mask, 0, 8));
        const K5Result<QString> received =
            k5Wait(K5Gateway::receiveOriginal(media.video, -1, destination, std::nullopt));
        ASSERT_TRUE(received.ok()) << received.message().toStdString();
        EXPECT_EQ(k5ReceivedMode(destination), 0666u & ~unsigned(mask)) << mask;
    }

    // A member run's artifact, downloaded from the loopback service.
    K5MemberFake &fake = K5MemberFake::shared();
    if (!fake.ready())
        GTEST_SKIP() << "the member fake did not start";
    fake.use();
    K5CredentialScope credentials;
    K5Gateway gateway(QStringLiteral("member-key"));
    K5UmaskScope scope(027);
    const QString destination = dir.filePath(QStringLiteral("run/original.mp4"));
    const K5Result<QString> downloaded = k5Wait(
        gateway.downloadArtifact(QStringLiteral("run_nolength"), 0, destination, std::nullopt));
    K5GatewayTesting::setEndpoint({}, {});
    ASSERT_TRUE(downloaded.ok()) << downloaded.message().toStdString();
    EXPECT_EQ(k5ReceivedMode(destination), 0640u);
}
