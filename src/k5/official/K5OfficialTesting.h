// For tests only: the two regions' base addresses and the certificate authority of a loopback
// official service. Nothing outside a test program calls this; no environment variable,
// setting or switch reaches it.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QUrl>

namespace K5OfficialTesting {

// Empty addresses restore the built ones; the authorities are trusted beside the system's
// (and beside any a member test trusts).
void setEndpoints(const QUrl &china, const QUrl &international,
                  const QList<QSslCertificate> &authorities);

} // namespace K5OfficialTesting
