// Between a confirmed recipe request and its paid run: staged copies of every input in the
// intent's own ledger folder (checked against the confirmed digest, never rewritten), the
// re-reading of the request's recipe version, and the mapping of the inputs to member asset
// ids (ids recorded in the job first, then unassigned assets the member already has, only
// then an upload of the staged copy, each new id saved at once).
#pragma once

#include "k5/K5Error.h"
#include "k5/K5Gateway.h"
#include "k5/jobs/K5Job.h"
#include "k5/orlo/K5OrloRequest.h"
#include "k5/orlo/K5OrloWorkflow.h"

#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

class K5Jobs;

namespace K5OrloStaging {

// <intent folder>/orlo-<index>.<lower-case extension of the input's source>.
QString stagingPath(const K5OrloRequest &request, const QUuid &intent, qsizetype index);

// Copies `source` to `destination` (a reflink where the file system can) through a unique
// temporary name and a move that never replaces a file; answers the staged bytes' digest. An
// identical copy already there is reused; a different one is refused and kept. Only regular
// files are read. Runs on the calling thread.
K5Result<QString> stage(const QString &source, const std::optional<QString> &expected,
                        const QString &destination);
// The same on the work pool.
QCoro::Task<K5Result<QString>> stageOnWorker(QString source, std::optional<QString> expected,
                                             QString destination);

// Stages every input in order, each against its own digest; the first failure ends it and
// copies made so far stay for a retry.
QCoro::Task<K5Result<K5Done>> stageInputs(K5OrloRequest request, QUuid intent);

// The version the service now publishes for exactly the request's recipe and version.
QCoro::Task<K5Result<K5OrloWorkflow>> verifiedDetail(K5OrloRequest request, K5Gateway gateway);

// One member asset id per input, in input order; `job` (its request, its recorded ids) is
// updated in place and saved through `store` after every new id.
QCoro::Task<K5Result<QStringList>> memberAssetIDs(K5Job *job, K5Gateway gateway, K5Jobs *store);

} // namespace K5OrloStaging
