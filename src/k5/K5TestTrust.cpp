// The test authorities' check of a certificate chain, for views that verify TLS themselves
// (the web login's browser): OpenSSL's own chain and host verification over the chain's DER.
#include "k5/K5Network.h"

#include <QHostAddress>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// Deleter, so each parsed certificate is freed with X509_free when its owner goes out of scope.
struct K5X509Free {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
using K5X509 = std::unique_ptr<X509, K5X509Free>;

// Parses the certificate's DER into an OpenSSL X509; a parse failure gives a null pointer.
K5X509 k5X509(const QSslCertificate &certificate) {
    const QByteArray der = certificate.toDer();
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    return K5X509(d2i_X509(nullptr, &bytes, long(der.size())));
}

} // namespace

// Builds a store from the test authorities and verifies the leaf against it, with the rest of the
// chain as untrusted intermediates, checking both the server purpose and the host; false when
// there are no authorities, no chain or no host.
bool K5Network::verifiesForTesting(const QList<QSslCertificate> &chain, const QString &host) {
    const QList<QSslCertificate> authorities = trustedForTesting();
    if (authorities.isEmpty() || chain.isEmpty() || host.isEmpty())
        return false;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  X509_STORE_free);
    for (const QSslCertificate &authority : authorities) {
        K5X509 x509 = k5X509(authority);
        // One unreadable authority fails the whole check.
        if (!x509 || X509_STORE_add_cert(store.get(), x509.get()) != 1)
            return false;
    }
    K5X509 leaf = k5X509(chain.first());
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509) *)> intermediates(
        sk_X509_new_null(), [](STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); });
    // Intermediates that fail to parse are skipped; the stack takes ownership of the rest and
    // frees them along with itself.
    for (qsizetype i = 1; i < chain.size(); ++i)
        if (K5X509 x509 = k5X509(chain[i]))
            sk_X509_push(intermediates.get(), x509.release());
    if (!leaf)
        return false;
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                            X509_STORE_CTX_free);
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1)
        return false;
    X509_VERIFY_PARAM *parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
    const QByteArray name = host.toUtf8();
    if (QHostAddress(host).isNull())
        X509_VERIFY_PARAM_set1_host(parameters, name.constData(), size_t(name.size()));
    else
        X509_VERIFY_PARAM_set1_ip_asc(parameters, name.constData());
    // X509_verify_cert returns 1 only when the chain, the purpose and the host all check.
    return X509_verify_cert(context.get()) == 1;
}
