// The half of handing a project off that needs the open tab: the derived sounds the package
// carries are made first (the tab stays editable meanwhile), then the tab is checked again and
// what the package needs is gathered (K5Handoff::gather). Main thread only.
#pragma once

#include "k5/handoff/K5Handoff.h"

#include <qcoro/qcorotask.h>

class EditorModel;

namespace K5HandoffPreparation {

QCoro::Task<K5Result<K5Handoff::Source>> prepare(EditorModel &model, QList<K5Job> jobs,
                                                 bool includeAll, bool includeFonts);

// The received takes the sheet offers to carry: ready jobs of this project and document, and
// the takes already in its archive.
qsizetype receivedTakeCount(const EditorModel &model, const QList<K5Job> &jobs);

} // namespace K5HandoffPreparation
