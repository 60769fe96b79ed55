// One editable row of a reference review: a segment of the reference with the title, prompt
// and intents of the shot to be made from it and, when it revises a shot written earlier from
// the same file, that shot's id. Never stored; rows are rebuilt after every scan.
//
// Pure values and functions, any thread; nothing here reads a file.
#pragma once

#include "k5/reference/K5ReferenceScan.h"
#include "model/K5Reference.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

struct K5ReferenceDraft {
    static inline const QString localMethod = QStringLiteral("本地模板");

    QUuid id;         // also the new shot's id when the row is written without a target
    double start = 0; // its end is the next row's start, or the scan's duration
    QString title;
    QString prompt;
    QString keep;
    QString replace;
    QString method;
    std::optional<QUuid> target; // the project shot the row revises

    bool operator==(const K5ReferenceDraft &) const = default;

    // What the rows need of a project shot.
    struct Shot {
        QUuid id;
        QString title;
        QString prompt;
        std::optional<K5ReferenceOrigin> referenceReview;
    };

    // The rows of a scan: rebuilt from the last complete write of the same unchanged file
    // among `shots` (in project order), each pointing at its shot; else fresh rows at the
    // scan's cuts with the local template's prompt.
    static QList<K5ReferenceDraft> drafts(const K5ReferenceScan &scan, const QList<Shot> &shots,
                                          const QString &keep, const QString &replace);

    // The positions in `shots` of the last complete write from the scanned file, in the order
    // of their segments; empty when there is none.
    static QList<qsizetype> lastCompleteWrite(const K5ReferenceScan &scan,
                                              const QList<Shot> &shots);
    // "参考镜头 01"; numbers from 100 on in full.
    static QString freshTitle(int number);
};
