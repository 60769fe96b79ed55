// The Renoise command-line client. lumo-k5 never talks to the Renoise service itself: it runs
// Renoise's own tool, `renoise`, once per operation with a machine-readable contract (one JSON
// object, read from a private reply file), and turns exit states and error objects into short
// sentences. A key typed by the user reaches the tool only through its environment, and only in
// the account and analyze runs; it is never put on the command line, stored or logged.
//
// Blocking: call everything but the pure helpers from a worker thread. A run is a child in a
// process group of its own; a cancel or the time limit stops the whole group (TERM, KILL a
// second later), and nothing it started outlives the run.
#pragma once

#include "k5/reference/K5ReferenceCancel.h"
#include "k5/renoise/K5RenoiseReport.h"
#include "k5/renoise/K5RenoiseSelection.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

class K5RenoiseClient {
  public:
    enum class Operation { analyze, contract, account };

    // "https://" + the service's host (a build setting) + "/api/public/v1".
    static const QString defaultBase;
    static inline const QStringList passedEnvironmentNames{
        QStringLiteral("HOME"),           QStringLiteral("PATH"),
        QStringLiteral("LANG"),           QStringLiteral("LC_ALL"),
        QStringLiteral("TMPDIR"),         QStringLiteral("USER"),
        QStringLiteral("LOGNAME"),        QStringLiteral("XDG_CONFIG_HOME"),
        QStringLiteral("RENOISE_API_KEY")};
    static constexpr qint64 replyLimit = 4194304;
    static constexpr int keyLimit = 4096;

    static inline const QString replyNotOpened = QStringLiteral("无法打开 Renoise 回执文件。");
    static inline const QString replyTooLarge = QStringLiteral("Renoise 回执超过读取上限。");
    static inline const QString replyInvalid =
        QStringLiteral("Renoise 未返回有效回执，请核对客户端版本和网络。");
    static inline const QString unauthorized = QStringLiteral("Renoise 身份失效或没有云分析权限。");
    static inline const QString noCredits = QStringLiteral("Renoise 分析积分不足。");
    static inline const QString rateLimited =
        QStringLiteral("Renoise 当前限流。请先核对云端状态。");
    static inline const QString failed =
        QStringLiteral("Renoise 操作没有成功回执。已发送的分析请先核对积分记录。");
    static inline const QString badKey = QStringLiteral("API Key 含无效字符或过长。");
    static inline const QString badContract =
        QStringLiteral("Renoise CLI 未提供已支持的机器可读契约。");
    static inline const QString noConsent =
        QStringLiteral("请先确认本次将发送的视频范围和云分析费用。");
    static inline const QString notSignedIn = QStringLiteral("Renoise 尚未登录或缺少 API Key。");

    explicit K5RenoiseClient(QString executable, QString base = defaultBase)
        : m_executable(std::move(executable)), m_base(std::move(base)) {}
    const QString &executable() const { return m_executable; }
    const QString &base() const { return m_base; }

    // Where to look, in order: lumo-k5's own "Tools" data folder, ~/.local/bin,
    // /opt/homebrew/bin, /usr/local/bin, then the PATH entries; only absolute folders count.
    struct Places {
        QString tools;
        QString home;
        QByteArray path;
    };
    static Places currentPlaces();
    static QStringList candidateFolders(const Places &places);
    // The first executable regular file named "renoise"; none when there is none.
    static std::optional<QString> locate(const Places &places = currentPlaces());

    // "--base-url", the base, "--json", "--no-color", then the operation's words.
    QStringList arguments(Operation operation, const QString &clip = {}) const;
    // Seconds before a run is stopped: 250 for analyze, 20 for the others.
    static double timeLimit(Operation operation);

    // "NAME=value" entries of `environment` whose names are passed; a non-empty key replaces an
    // inherited RENOISE_API_KEY.
    static QStringList childEnvironment(const QStringList &environment,
                                        const std::optional<QString> &key);
    // True when a byte lies outside 0x21..0x7E; the empty key passes.
    static bool keyHasInvalidCharacters(const QByteArray &key);
    // Too long or with a wrong byte.
    static bool keyRefused(const QString &key);

    // The contract, then the account with the key: whether the account is signed in.
    K5ReferenceOutcome<bool> check(const std::optional<QString> &key,
                                   const K5ReferenceCancelPtr &cancel = {}) const;
    // Consent, the check again, the clip exported into a fresh work folder, the tool's analysis
    // of it and the report. The work folder is gone on every way out.
    K5ReferenceOutcome<K5RenoiseReport> analyze(const K5RenoiseSelection &selection,
                                                const std::optional<QString> &key, bool consent,
                                                const K5ReferenceCancelPtr &cancel = {}) const;
    // One operation: the tool's reply object.
    K5ReferenceOutcome<QJsonObject> run(Operation operation, const QString &clip,
                                        const std::optional<QString> &key,
                                        const K5ReferenceCancelPtr &cancel = {}) const;
    K5ReferenceOutcome<QJsonObject> runBlocking(const QStringList &arguments,
                                                const std::optional<QString> &key, double timeout,
                                                const K5ReferenceCancelPtr &cancel = {}) const;

    // Tests: the time limits in seconds (0 restores them); the folder the run folders are made
    // in (empty: the system's temporary folder); the environment the child's is taken from
    // (empty: the program's own).
    static void setTimeLimitsForTesting(double analyze, double other);
    static void setTemporaryForTesting(const QString &folder);
    static void setEnvironmentForTesting(const QStringList &environment);

  private:
    QString m_executable;
    QString m_base;
};
