// The member route of the analysis: the two exchanges it needs of the member service (a JSON
// call and a raw chunk upload) behind `K5AnalysisTransport`, the one that goes over the
// member client, and the service operations built on them. Tests put a transport of their
// own in. Tasks answer on the caller's thread and keep the transport alive while they run;
// file reading and hashing run on the work pool.
#pragma once

#include "k5/K5Error.h"
#include "k5/K5Gateway.h"
#include "k5/analysis/K5AnalysisJobs.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>
#include <optional>

class K5AnalysisTransport {
  public:
    virtual ~K5AnalysisTransport() = default;
    virtual QCoro::Task<K5Result<QJsonObject>> json(QString path, QByteArray method,
                                                    std::optional<QJsonObject> body) = 0;
    virtual QCoro::Task<K5Result<QJsonObject>> upload(QString path, QByteArray data) = 0;
};

class K5AnalysisMemberTransport final : public K5AnalysisTransport {
  public:
    explicit K5AnalysisMemberTransport(K5Gateway gateway = K5Gateway()) : m_gateway(gateway) {}
    QCoro::Task<K5Result<QJsonObject>> json(QString path, QByteArray method,
                                            std::optional<QJsonObject> body) override;
    // A PUT of raw bytes as "application/octet-stream"; the reply must be a JSON object.
    QCoro::Task<K5Result<QJsonObject>> upload(QString path, QByteArray data) override;

  private:
    K5Gateway m_gateway;
};

class K5AnalysisService {
  public:
    using Cancel = std::shared_ptr<std::atomic<bool>>;

    explicit K5AnalysisService(std::shared_ptr<K5AnalysisTransport> transport =
                                   std::make_shared<K5AnalysisMemberTransport>())
        : m_transport(std::move(transport)) {}

    // Sends the local video as a managed asset, only the chunks the service still lacks, each
    // read and hashed again before it leaves; answers the asset id.
    QCoro::Task<K5Result<QString>> upload(QString path, Cancel cancel = nullptr) const;

    // The usable model connections with their capability labels. The runtime's model list is
    // asked for at the same time; its failure only leaves the local connection unusable.
    QCoro::Task<K5Result<QList<K5AnalysisModel>>> models() const;
    // Refused before any request without consent for a remote or unusable model.
    QCoro::Task<K5Result<QJsonObject>> createJob(QString asset, K5AnalysisModel model,
                                                 QString focus, bool confirmed, QString key) const;
    // The job, or with `report` its report; the id is checked before any request.
    QCoro::Task<K5Result<QJsonObject>> job(QString id, bool report = false) const;
    // The member's jobs with a job id, in the service's order.
    QCoro::Task<K5Result<QList<QJsonObject>>> history() const;

  private:
    std::shared_ptr<K5AnalysisTransport> m_transport;
};
