// What lumo-k5 keeps of a Renoise analysis: the texts the pane shows and a self-contained
// report document (pretty JSON, keys sorted) that names the exact file, range and clip it
// describes next to the service's reply. Timeline times in the reply count from the clip's
// start; the report turns them into times of the source and marks those it cannot trust.
#pragma once

#include "k5/reference/K5ReferenceCancel.h"
#include "k5/renoise/K5RenoiseSelection.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

struct K5RenoiseReport {
    QString summary;
    QString prompt;
    QString model;
    QStringList timeline;
    QByteArray document;

    static inline const QString unusable = QStringLiteral("Renoise 未返回可核对的分析报告。");

    static K5ReferenceOutcome<K5RenoiseReport> make(const QJsonObject &reply,
                                                    const K5RenoiseSelection &selection,
                                                    const QString &sentClipSHA256);

    // RFC 3339 in UTC with whole seconds and "Z", from seconds since 2001-01-01 UTC.
    static QString internetDate(double referenceSeconds);
};
