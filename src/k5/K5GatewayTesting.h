// For tests only: the base address and the certificate authority of a loopback member service.
// Nothing outside a test program calls this; no environment variable, setting or switch
// reaches it.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QUrl>

namespace K5GatewayTesting {

// An empty address restores the build's; the certificates are trusted beside the system's.
void setEndpoint(const QUrl &base, const QList<QSslCertificate> &authorities);
// As a build without a member service address, whatever this build names; undone by the next
// `setEndpoint`.
void withoutEndpoint();

} // namespace K5GatewayTesting
