// One editable row of a reference review: a segment of the reference with the title, prompt
// and intents of the shot to be made from it and, when it revises a shot written earlier from
// the same file, that shot's id and a copy of it as it was. Never stored; rows are rebuilt
// after every scan. write() turns reviewed rows into the project's shots.
//
// Pure values and functions, any thread; nothing here reads a file.
#pragma once

#include "k5/reference/K5ReferenceCancel.h"
#include "k5/reference/K5ReferenceScan.h"
#include "model/K5Reference.h"
#include "model/K5Shot.h"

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
    std::optional<QUuid> target;    // the project shot the row revises
    std::optional<K5Shot> baseline; // that shot as it was when the row was made

    bool operator==(const K5ReferenceDraft &) const = default;

    // The rows of a scan: rebuilt from the last complete write of the same unchanged file
    // among `shots` (in project order), each pointing at its shot with the shot as baseline;
    // else fresh rows at the scan's cuts with the local template's prompt.
    static QList<K5ReferenceDraft> drafts(const K5ReferenceScan &scan, const QList<K5Shot> &shots,
                                          const QString &keep, const QString &replace);

    // The positions in `shots` of the last complete write from the scanned file, in the order
    // of their segments; empty when there is none.
    static QList<qsizetype> lastCompleteWrite(const K5ReferenceScan &scan,
                                              const QList<K5Shot> &shots);

    // The reviewed rows written into `shots` (project order): a row with a target revises
    // that shot (only while it still equals the row's baseline, through the guarded draft
    // save), a row without one appends a new shot with the row's id. Every shot written gets
    // a provenance record with one new batch id and time. Fails as a whole on the first bad
    // row; a write that changes nothing returns `shots` as passed, with no new stamp.
    static K5ReferenceOutcome<QList<K5Shot>> write(const QList<K5ReferenceDraft> &rows,
                                                   const K5ReferenceScan &scan,
                                                   const QList<K5Shot> &shots);

    // The sentences of write().
    static inline const QString notFromStart = QStringLiteral("镜头必须从原片起点开始。");
    static inline const QString sharedTarget =
        QStringLiteral("多个草稿指向同一个镜头，请重新选择写入目标。");
    static inline const QString targetDeleted = QStringLiteral("选中的工程镜头已删除。");
    static inline const QString targetChanged =
        QStringLiteral("目标镜头已被修改，请重新选定目标并核对内容。");
    // "请核对第 3 镜的时码、名称和镜头稿。" for the third row.
    static QString badRow(qsizetype number);
    // "参考镜头 01"; numbers from 100 on in full.
    static QString freshTitle(int number);
};
