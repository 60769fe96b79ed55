// The member service fake of the k5 tests (tests/k5/member_fake.py) for a benchmark: started
// on a free loopback port with its own CA, serving `big` as run "run_big", and made the
// gateway's endpoint while it lives.
#pragma once

#include "BenchMedia.h"

#include "k5/K5GatewayTesting.h"

#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QUrl>

struct K5BenchFake {
    QTemporaryDir dir;
    QProcess process;
    int port = 0; // 0 when the fake did not start

    explicit K5BenchFake(const QString &big) {
        const QString script = QStringLiteral(LUMO_SOURCE_DIR "/tests/k5/member_fake.py");
        const QString sound = dir.filePath(QStringLiteral("sound.m4a"));
        runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("sine=duration=1")},
                  sound);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("python3"),
                      {script, QStringLiteral("--folder"), dir.path(), QStringLiteral("--video"),
                       sound, QStringLiteral("--audio"), sound, QStringLiteral("--big"), big});
        if (!process.waitForStarted(30000))
            return;
        while (!process.canReadLine() && process.state() == QProcess::Running)
            process.waitForReadyRead(120000);
        const QByteArray line = process.readLine().trimmed();
        if (!line.startsWith("READY "))
            return;
        port = line.mid(6).toInt();
        K5GatewayTesting::setEndpoint(
            QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port)),
            QSslCertificate::fromPath(dir.filePath(QStringLiteral("ca.pem"))));
    }
    ~K5BenchFake() {
        K5GatewayTesting::setEndpoint({}, {});
        process.closeWriteChannel();
        if (!process.waitForFinished(10000))
            process.kill();
    }
};
