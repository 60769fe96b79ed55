// The base address: the build setting LUMO_K5_BASE_URL, or a test's loopback service.
#include "k5/K5Gateway.h"
#include "k5/K5GatewayTesting.h"

#include <QMutex>
#include <QMutexLocker>

#ifndef LUMO_K5_BASE_URL
#define LUMO_K5_BASE_URL ""
#endif

namespace {

// One lock guards both test overrides, so `baseURL` never reads a test address and its "without"
// flag while a test is halfway through changing them.
QMutex &k5BaseLock() {
    static QMutex lock;
    return lock;
}

QUrl &k5TestBase() {
    static QUrl base;
    return base;
}

bool &k5TestWithoutBase() {
    static bool without = false;
    return without;
}

// Only "https", a host and no path count; anything else leaves the address empty.
QUrl k5CheckedBase(const QUrl &url) {
    // Any scheme other than https, a missing host, a path other than empty or "/", a query, a
    // fragment or user info each turns the address into an empty QUrl.
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
        !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() ||
        url.hasFragment() || !url.userInfo().isEmpty())
        return {};
    return url;
}

} // namespace

QUrl K5Gateway::baseURL() {
    // The build setting is parsed in strict mode and checked once, on the first call; the
    // overrides are read under the lock on every call, "without" wins over a test address, and an
    // empty test address falls back to the built one.
    static const QUrl built =
        k5CheckedBase(QUrl(QStringLiteral(LUMO_K5_BASE_URL), QUrl::StrictMode));
    QMutexLocker lock(&k5BaseLock());
    if (k5TestWithoutBase())
        return {};
    return k5TestBase().isEmpty() ? built : k5TestBase();
}

void K5GatewayTesting::setEndpoint(const QUrl &base, const QList<QSslCertificate> &authorities) {
    {
        QMutexLocker lock(&k5BaseLock());
        // The test address goes through the same check, so an unacceptable one becomes empty and
        // therefore restores the build's address.
        k5TestBase() = k5CheckedBase(base);
        k5TestWithoutBase() = false;
    }
    K5Network::trustForTesting(authorities);
}

void K5GatewayTesting::withoutEndpoint() {
    QMutexLocker lock(&k5BaseLock());
    k5TestBase() = QUrl();
    k5TestWithoutBase() = true;
}
