// Version order for updates: dotted numbers compared part by part ("1.10" is after "1.9",
// "1.4" equals "1.4.0"); a part that is not a number compares as text after all numbers.
#pragma once

#include <QString>

namespace UpdateVersion {

// Negative, zero or positive as `a` is before, equal to or after `b`.
int compare(const QString &a, const QString &b);

// The candidate (version, build) is after the installed one: a later version, or the same
// version with a later build. An empty build counts as before any build.
bool isNewer(const QString &version, const QString &build, const QString &installedVersion,
             const QString &installedBuild);

} // namespace UpdateVersion
