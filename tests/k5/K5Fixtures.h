// What the k5 tests share: waiting for a gateway task, a member credential environment that
// is put back afterwards, a file secret store in a temporary folder, media made by ffmpeg, and
// the loopback member service (member_fake.py over TLS, its certificate authority made at
// test time).
#pragma once

#include "K5Wait.h"

#include "k5/K5Gateway.h"
#include "k5/K5GatewayTesting.h"
#include "platform/secrets/FileSecretStore.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <limits>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

inline void k5WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

inline QByteArray k5ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool k5Run(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Media of the tests, made once per program: a short H.264 clip whose index comes first (so a
// copy cut short at the end still opens) and a sound-only file.
struct K5Media {
    QTemporaryDir dir;
    QString video, otherVideo, audio;

    static K5Media &shared() {
        static K5Media media;
        return media;
    }

    bool ready() const { return QFile::exists(video) && QFile::exists(audio); }

  private:
    K5Media() {
        video = dir.filePath(QStringLiteral("original.mp4"));
        otherVideo = dir.filePath(QStringLiteral("other.mp4"));
        audio = dir.filePath(QStringLiteral("sound.m4a"));
        const auto clip = [](const QString &source, const QString &path) {
            return k5Run(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                          QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          source, QStringLiteral("-t"), QStringLiteral("1"),
                          QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                          QStringLiteral("-c:v"), QStringLiteral("libx264"),
                          QStringLiteral("-movflags"), QStringLiteral("+faststart"), path});
        };
        clip(QStringLiteral("testsrc2=size=160x120:rate=25"), video);
        clip(QStringLiteral("testsrc=size=160x120:rate=25"), otherVideo);
        k5Run(QStringLiteral("ffmpeg"),
              {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
               QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
               QStringLiteral("sine=frequency=440:duration=1"), QStringLiteral("-c:a"),
               QStringLiteral("aac"), audio});
    }
};

// The member credential sources of one test: the environment is emptied and a file secret
// store in a temporary folder stands in for the desktop's; both are put back afterwards.
class K5CredentialScope {
  public:
    QTemporaryDir dir;
    std::unique_ptr<FileSecretStore> store;

    K5CredentialScope() {
        m_keyFile = qgetenv("TRIVO_API_KEY_FILE");
        m_key = qgetenv("TRIVO_API_KEY");
        qunsetenv("TRIVO_API_KEY_FILE");
        qunsetenv("TRIVO_API_KEY");
        store = std::make_unique<FileSecretStore>(dir.filePath(QStringLiteral("Secrets")));
        SecretStore::setSharedForTesting(store.get());
    }
    ~K5CredentialScope() {
        SecretStore::setSharedForTesting(nullptr);
        restore("TRIVO_API_KEY_FILE", m_keyFile);
        restore("TRIVO_API_KEY", m_key);
    }

  private:
    static void restore(const char *name, const QByteArray &value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QByteArray m_keyFile, m_key;
};

// The loopback member service, started once per test program.
class K5MemberFake {
  public:
    QTemporaryDir dir;
    QProcess process;
    int port = 0;
    QList<QSslCertificate> authority;

    static K5MemberFake &shared() {
        static K5MemberFake fake;
        return fake;
    }

    bool ready() const { return port > 0 && !authority.isEmpty(); }
    QUrl base() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port)); }
    // Points the gateway at the fake and trusts its authority.
    void use() const { K5GatewayTesting::setEndpoint(base(), authority); }

    // The requests the fake has seen, oldest first.
    QJsonArray requests() {
        K5Gateway gateway(QStringLiteral("fake-reader"));
        K5Result<QJsonObject> answer = k5Wait(gateway.json(QStringLiteral("/_requests")));
        return answer ? answer.value().value(QStringLiteral("requests")).toArray() : QJsonArray();
    }
    QJsonObject lastRequestTo(const QString &path) {
        const QJsonArray all = requests();
        for (qsizetype i = all.size() - 1; i >= 0; --i)
            if (all[i].toObject().value(QStringLiteral("path")).toString() == path)
                return all[i].toObject();
        return {};
    }
    static QString header(const QJsonObject &request, const QString &name) {
        for (const QJsonValue &pair : request.value(QStringLiteral("headers")).toArray())
            if (pair.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
                return pair.toArray().at(1).toString();
        return {};
    }

  private:
    K5MemberFake() {
        K5Media &media = K5Media::shared();
        if (!media.ready())
            return;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("python3"),
                      {QStringLiteral(LUMO_K5_TESTS_DIR "/member_fake.py"),
                       QStringLiteral("--folder"), dir.path(), QStringLiteral("--video"),
                       media.video, QStringLiteral("--audio"), media.audio});
        if (!process.waitForStarted(30000))
            return;
        while (!process.canReadLine() && process.state() == QProcess::Running)
            process.waitForReadyRead(120000);
        const QByteArray line = process.readLine().trimmed();
        if (!line.startsWith("READY "))
            return;
        authority = QSslCertificate::fromPath(dir.filePath(QStringLiteral("ca.pem")));
        port = line.mid(6).toInt();
    }
    ~K5MemberFake() {
        process.closeWriteChannel();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(10000);
    }
};
