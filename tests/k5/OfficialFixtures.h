// What the official API tests share: the loopback official service (minimax_fake.py over TLS,
// two ports for the two regions, its certificate authority made at test time), its log and
// scripted answers, and media made by ffmpeg once per program.
#pragma once

#include "K5Fixtures.h"

#include "k5/K5Network.h"
#include "k5/official/K5OfficialAPI.h"
#include "k5/official/K5OfficialTesting.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

// Sentences in failure messages as text, not as lists of code units.
inline void PrintTo(const QString &text, std::ostream *out) {
    *out << '"' << text.toStdString() << '"';
}

class OfficialFake {
  public:
    QTemporaryDir dir;
    QProcess process;
    int chinaPort = 0;
    int internationalPort = 0;
    QList<QSslCertificate> authority;

    static OfficialFake &shared() {
        static OfficialFake fake;
        return fake;
    }

    bool ready() const { return chinaPort > 0 && internationalPort > 0 && !authority.isEmpty(); }
    QUrl base(int port, const QString &host = QStringLiteral("127.0.0.1")) const {
        return QUrl(QStringLiteral("https://%1:%2/").arg(host).arg(port));
    }
    QUrl china() const { return base(chinaPort); }
    QUrl international() const { return base(internationalPort); }
    // Points both regions at the fake, trusts its authority and empties its log and script.
    void use() {
        K5OfficialTesting::setEndpoints(china(), international(), authority);
        control(QStringLiteral("/_reset"));
    }

    // Queues one scripted answer: `answer` holds "status", "body" or "raw", "headers".
    void script(const QString &method, const QString &path, QJsonObject answer) {
        answer.insert(QStringLiteral("method"), method);
        answer.insert(QStringLiteral("path"), path);
        control(QStringLiteral("/_script"), QJsonDocument(answer).toJson(QJsonDocument::Compact));
    }
    void scriptJson(const QString &method, const QString &path, int status,
                    const QJsonValue &body) {
        script(method, path, {{QStringLiteral("status"), status}, {QStringLiteral("body"), body}});
    }

    // The requests seen since the last `use()`, oldest first.
    QJsonArray requests() {
        const K5Reply reply = control(QStringLiteral("/_requests"));
        return QJsonDocument::fromJson(reply.body)
            .object()
            .value(QStringLiteral("requests"))
            .toArray();
    }
    static QString header(const QJsonObject &request, const QString &name) {
        for (const QJsonValue &pair : request.value(QStringLiteral("headers")).toArray())
            if (pair.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
                return pair.toArray().at(1).toString();
        return {};
    }
    static bool hasHeader(const QJsonObject &request, const QString &name) {
        for (const QJsonValue &pair : request.value(QStringLiteral("headers")).toArray())
            if (pair.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }

  private:
    K5Reply control(const QString &path, const QByteArray &body = {}) {
        K5Request request;
        request.url = china().resolved(QUrl(path));
        request.method = body.isEmpty() ? "GET" : "POST";
        request.body = body;
        K5Transfer transfer{request, {}, {}};
        return k5Wait(K5Network::send(std::move(transfer)));
    }

    OfficialFake() {
        K5Media &media = K5Media::shared();
        if (!media.ready())
            return;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("python3"),
                      {QStringLiteral(LUMO_K5_TESTS_DIR "/minimax_fake.py"),
                       QStringLiteral("--folder"), dir.path(), QStringLiteral("--video"),
                       media.video});
        if (!process.waitForStarted(30000))
            return;
        while (!process.canReadLine() && process.state() == QProcess::Running)
            process.waitForReadyRead(120000);
        const QList<QByteArray> words = process.readLine().trimmed().split(' ');
        if (words.size() != 3 || words[0] != "READY")
            return;
        authority = QSslCertificate::fromPath(dir.filePath(QStringLiteral("ca.pem")));
        chinaPort = words[1].toInt();
        internationalPort = words[2].toInt();
        // The control calls above need the authority before the first `use()`.
        K5OfficialTesting::setEndpoints(china(), international(), authority);
    }
    ~OfficialFake() {
        process.closeWriteChannel();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(10000);
    }
};

// Media of the official tests, each made by ffmpeg on first use into one folder.
class OfficialMedia {
  public:
    static OfficialMedia &shared() {
        static OfficialMedia media;
        return media;
    }
    QString folder() const { return m_dir.path(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // `name` made by `ffmpeg -v error -y <arguments> <path>` unless it exists; empty on failure.
    QString make(const QString &name, const QStringList &arguments) {
        const QString target = path(name);
        if (!QFile::exists(target)) {
            QStringList all{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
            all << arguments << target;
            if (!k5Run(QStringLiteral("ffmpeg"), all))
                return {};
        }
        return target;
    }
    // A test pattern video of `seconds` at `size` and `rate`, encoded by `codec` arguments.
    QString video(const QString &name, const QString &size, const QString &rate, double seconds,
                  const QStringList &codec, const QStringList &audio = {}) {
        QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("testsrc2=size=%1:rate=%2").arg(size, rate)};
        if (!audio.isEmpty())
            arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                      << QStringLiteral("sine=frequency=440");
        arguments << QStringLiteral("-t") << QString::number(seconds) << QStringLiteral("-pix_fmt")
                  << QStringLiteral("yuv420p") << codec << audio;
        return make(name, arguments);
    }

  private:
    QTemporaryDir m_dir;
};
