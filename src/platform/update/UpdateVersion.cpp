/*
 * Orders dotted version strings part by part and decides whether a candidate version and build are
 * newer than the installed ones.
 */
#include "platform/update/UpdateVersion.h"

#include <QStringList>

namespace UpdateVersion {

int compare(const QString &a, const QString &b) {
    const QStringList pa = a.trimmed().split(u'.');
    const QStringList pb = b.trimmed().split(u'.');
    const qsizetype n = std::max(pa.size(), pb.size());
    for (qsizetype i = 0; i < n; ++i) {
        // A missing part counts as "0", so "1.4" against "1.4.beta" compares 0 with text, and the
        // number comes first: "1.4" is before.
        const QString x = i < pa.size() ? pa[i] : QStringLiteral("0");
        const QString y = i < pb.size() ? pb[i] : QStringLiteral("0");
        bool xNumber = false;
        bool yNumber = false;
        const qulonglong xv = x.toULongLong(&xNumber);
        const qulonglong yv = y.toULongLong(&yNumber);
        if (xNumber && yNumber) {
            if (xv != yv)
                return xv < yv ? -1 : 1;
            continue;
        }
        if (xNumber != yNumber)
            return xNumber ? -1 : 1;
        // Two text parts compare case-sensitively by UTF-16 code, so "B" is before "a".
        if (const int c = x.compare(y); c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

bool isNewer(const QString &version, const QString &build, const QString &installedVersion,
             const QString &installedBuild) {
    if (const int c = compare(version, installedVersion); c != 0)
        return c > 0;
    // An empty candidate build never beats an equal version; an empty installed build loses to any
    // non-empty one.
    if (build.isEmpty())
        return false;
    return installedBuild.isEmpty() || compare(build, installedBuild) > 0;
}

} // namespace UpdateVersion
