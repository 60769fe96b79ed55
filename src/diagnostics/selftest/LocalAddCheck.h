// LOCAL ADD: the on-device command that adds library clips to the edit: which requests it
// takes, how many clips a request asks for, and where the added clip lands (end, beginning,
// after the selection, before a numbered clip, at a typed time), always with its sound in sync.
// Pure.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace SelfTest {

// Library A, B, C, D (8 s each, with sound); on the edit A 0–3 then D 3–6, each picture linked
// to its sound on A1.
struct LetterProject {
    Project project;
    QUuid firstPicture; // A's picture
    QUuid firstSound;   // A's sound
};
LetterProject letterProject();

struct AddReadRow {
    QString request;
    bool handled = false;
};
struct AddCountRow {
    QString request;
    int count = 0;
};
struct AddPlaceRow {
    QString request;
    bool selectFirst = false; // A's picture and sound selected
    QString order;
};
// Each table is asked in order; the first miss ends its probe.
const QList<AddReadRow> &addReadRows();
const QList<AddCountRow> &addCountRows();
const QList<AddPlaceRow> &addPlaceRows();

// The order text of one placing row on the letter project.
QString addOrderText(const AddPlaceRow &row, const LetterProject &fixture);

CheckLine localAddCheck();

} // namespace SelfTest
