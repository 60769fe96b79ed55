// One usable recipe version of the member catalogue (`K5OrloWorkflow`) with its media mediaSlots,
// read from the version's contract only when every rule holds and its final-video node is
// verified for that exact version; the table of verified final-video nodes; the choice of the
// one final video among a finished run's artifacts; and the catalogue download. Plain values
// and pure functions apart from the download; any thread.
#pragma once

#include "k5/K5Error.h"
#include "k5/K5Gateway.h"
#include "k5/orlo/K5OrloRequest.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

struct K5Job;

struct K5OrloMediaSlot {
    K5OrloRole role = K5OrloRole::first;
    QString label;
    qint64 minimum = 0; // 0: optional
    qint64 maximum = 0;
    QMap<QString, double> limits; // the six limit names, pixels and seconds
    friend bool operator==(const K5OrloMediaSlot &, const K5OrloMediaSlot &) = default;
};

struct K5OrloWorkflow {
    QString workflowID;
    QString version;
    QString label;
    qint64 secondsMinimum = 0, secondsMaximum = 0; // both allowed
    qint64 defaultSeconds = 0;
    qint64 seedMinimum = 0, seedMaximum = 0; // both allowed
    QStringList ratios;
    QString defaultRatio;
    // The media slots, at most one per role ("slots" is a Qt keyword).
    QMap<K5OrloRole, K5OrloMediaSlot> mediaSlots;
    std::optional<qint64> totalItems;

    // workflowID + "@" + version.
    QString id() const { return workflowID + u'@' + version; }
    // The generation modes this version allows, in mode order.
    QList<K5OrloMode> modes() const;
    // The description of the version for the generation tools.
    QJsonObject toolDescription() const;

    // The contract reader: a version, or none when any rule fails (the first failing rule
    // ends the reading).
    static std::optional<K5OrloWorkflow> fromContract(const QJsonObject &contract);
    // GET "/v1/workflows": every accepted version, sorted by `id()` (stable), not cached.
    static QCoro::Task<K5Result<QList<K5OrloWorkflow>>> fetchCatalogue(K5Gateway gateway);
    // Catalogue order: by `id()` as text ("a@10" before "a@9"), equal ids in reply order.
    static void sortCatalogue(QList<K5OrloWorkflow> &catalogue);
    // The catalogue reply as `fetchCatalogue` reads it.
    static K5Result<QList<K5OrloWorkflow>> readCatalogue(const QJsonObject &reply);

    friend bool operator==(const K5OrloWorkflow &, const K5OrloWorkflow &) = default;
};

// The verified final-video node of a recipe version, or none.
std::optional<QString> verifiedFinalVideoNode(const QString &workflowID, const QString &version);
// The version of the maker's four recipes.
inline const QString makerRecipeVersion = QStringLiteral("1.3.0");
// The maker's recipe table a build setting names: exactly four different ids, comma-separated
// (each trimmed, none empty), the first two ending at node "521", the last two at node "36".
// Anything else (an empty setting included) names none: the table is empty.
QList<QPair<QString, QString>> makerRecipeTable(const QString &setting);
// How many of the maker's recipe ids the build names (0 or 4).
int makerRecipeCount();
// The position of the one final video of the job's run among `artifacts`.
K5Result<qint64> finalVideoArtifactIndex(const K5Job &job, const QJsonArray &artifacts);
