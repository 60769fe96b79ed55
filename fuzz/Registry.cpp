// The targets a program holds, by name.
#include "FuzzTarget.h"

#include <QMap>

namespace Fuzz {

QMap<QString, Target> &targets() {
    static QMap<QString, Target> table;
    return table;
}

bool enroll(const char *name, Target target) {
    targets().insert(QString::fromLatin1(name), target);
    return true;
}

} // namespace Fuzz
