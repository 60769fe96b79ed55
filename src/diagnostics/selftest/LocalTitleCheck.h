// LOCAL TITLE: which requests the on-device title command takes, where it puts the title and
// the title text it reads out of a request (straight, curly and single quotes). Pure.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"

#include <QList>
#include <QString>

#include <optional>

namespace SelfTest {

// A 10 s video clip on V1.
Project localTitleProject();

struct TitleTextRow {
    QString request;
    std::optional<QString> title; // none: no title asked for
};
// The quoted-title rows, asked in order; the first miss ends the probe.
const QList<TitleTextRow> &titleTextRows();

CheckLine localTitleCheck();

} // namespace SelfTest
