// The preview sheet of a take that arrived inside a handoff package: the take's label, "关闭"
// (also Escape) and the take player over the take's file, labelled "随包本地原片". When the
// shot holds another packaged take, it plays beside it in step, so the copy's takes can be
// compared where they are listed. Window-modal over the board's window; deletes itself when
// closed. Main thread only.
#pragma once

#include "model/K5PortableArchive.h"

#include <QList>

class QDialog;
class QWidget;

namespace K5HandoffTakePreview {

// `shotTakes`: the shot's packaged takes in archive order (the first other than `take` is the
// comparison).
QDialog *open(const K5PortableArchive::Take &take, const QList<K5PortableArchive::Take> &shotTakes,
              QWidget *window);

} // namespace K5HandoffTakePreview
