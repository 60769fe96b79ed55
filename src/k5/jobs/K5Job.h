// One generation job: the record of one intent (one confirmed, paid-at-most-once request for a
// video of one shot of one project), stored whole as "job.json" in the intent's ledger folder
// and rewritten every time the job advances. The same record carries member recipe runs
// (provider "trivo", or none) and jobs of the official video API (provider "minimax", with its
// query schedule). Plain values; any thread.
#pragma once

#include "k5/K5Error.h"
#include "k5/orlo/K5OrloRequest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// When and whether the official video flow queries a task again.
struct K5OfficialQuerySchedule {
    std::optional<double> receiptTime; // seconds since 2001
    std::optional<QString> receiptRegion;
    qint64 failures = 0;
    std::optional<double> retryAt; // seconds since 2001; none: at once
    bool paused = false;

    // Never when paused; else when there is no retry time or it has come (`now` in seconds
    // since 2001).
    bool isDue(double now) const;
    // Failures, retry time and pause cleared; the receipt kept.
    void reset();

    friend bool operator==(const K5OfficialQuerySchedule &,
                           const K5OfficialQuerySchedule &) = default;
};

struct K5Job {
    QUuid id;
    QUuid projectID;
    QUrl wickURL;
    QUuid shotID;
    QString prompt;
    std::optional<QUrl> referenceURL;
    qint64 duration = 0;
    QString workflowID;
    double createdAt = 0; // seconds since 2001
    QString phase;
    std::optional<QUuid> draftVersionID;
    std::optional<QString> draftRevision;
    std::optional<K5OrloRequest> orloRequest;
    std::optional<QMap<QString, QString>> orloAssetIDs;
    std::optional<QString> recoveredWorkflowVersion;
    std::optional<bool> cancelRequested;
    std::optional<bool> localCancellation;
    std::optional<bool> cancellationNeedsCheck;
    // The take's download or its check failed: passes leave the job until the user asks for
    // the take again, so a bad or blocked take is never fetched over and over.
    std::optional<bool> downloadStopped;
    std::optional<QString> memberID;
    std::optional<QString> provider;
    std::optional<QMap<QString, QString>> providerSettings;
    std::optional<K5OfficialQuerySchedule> officialQuerySchedule;
    std::optional<qint64> queuePosition;
    std::optional<double> estimatedSeconds;
    std::optional<double> startedAt;   // seconds since 2001
    std::optional<double> finishedAt;  // seconds since 2001
    std::optional<double> submittedAt; // seconds since 2001: marked "submitting"
    double progress = 0;
    std::optional<QString> runID;
    std::optional<QString> assetID;
    std::optional<QString> referenceSHA256;
    std::optional<QUrl> fileURL;
    std::optional<QString> sha256;
    std::optional<QString> message;

    // "ready", "failed" or "cancelled", exactly.
    bool isTerminal() const;
    // "stopped_before_submission", "cancelled", "finished", "accepted", "requested_locally",
    // or none when no cancellation is in play.
    std::optional<QString> cancellationStage() const;
    // The request's version, else the recovered one, else the quick profiles' "1.0.0".
    QString workflowVersion() const;
    // The folder beside the document that receives the take:
    // <document folder>/lumo-k5-media/<PROJECT>/<INTENT>/ (ids upper-case). Creates nothing.
    QString mediaFolder() const;
    // "trivo" when absent or empty: any provider but "minimax" is a member job, and the
    // binding must always name one.
    QString providerName() const {
        return provider && !provider->isEmpty() ? *provider : QStringLiteral("trivo");
    }
    // The member run's idempotency key: "lumo-k5-" + the intent in lower case.
    QString idempotencyKey() const;

    // None for a non-finite number.
    std::optional<QJsonObject> toJson() const;
    std::optional<QByteArray> encode() const;
    // No defaults, no partial record: a missing required key or a value of another form fails.
    static K5Result<K5Job> fromJson(const QJsonObject &object);
    static K5Result<K5Job> decode(const QByteArray &bytes);

    friend bool operator==(const K5Job &, const K5Job &) = default;
};

// Seconds since 2001-01-01 UTC of an instant, and back.
double k5ReferenceSeconds(const QDateTime &when);
QDateTime k5DateFromReferenceSeconds(double seconds);
