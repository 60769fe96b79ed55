// The check of a recipe request against the version it names, and the building of a request
// from a generation tool's arguments (the outside agent names a version, a mode, a length, a
// ratio and local files by role and absolute path). The check is pure and any thread; the
// building probes the files one after another and runs on the main thread.
#pragma once

#include "k5/K5Error.h"
#include "k5/orlo/K5OrloRequest.h"
#include "k5/orlo/K5OrloWorkflow.h"

#include <QJsonObject>

#include <qcoro/qcorotask.h>

namespace K5OrloCheck {

// Nothing when the request fits the version; otherwise the first failing rule's sentence.
K5Result<K5Done> validate(const K5OrloRequest &request, const K5OrloWorkflow &workflow);

// A checked request whose inputs are probed local files. Every material object's shape and
// count is checked before any file is read.
QCoro::Task<K5Result<K5OrloRequest>> fromArguments(QJsonObject arguments, K5OrloWorkflow workflow);

// Seconds as the sentences show them: the shortest text that reads back exactly, a whole
// number with one decimal ("16.0").
QString secondsText(double seconds);

} // namespace K5OrloCheck
