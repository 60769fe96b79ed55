#include "WorkPool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

QThreadPool &workPool() {
    // Never destroyed: jobs may still run while the program exits.
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        made->setObjectName(QStringLiteral("lumo.work"));
        // The application waits for its jobs as it would for the global pool's, so none runs
        // on while the program's statics are torn down.
        qAddPostRoutine([] { workPool().waitForDone(); });
        return made;
    }();
    return *pool;
}
