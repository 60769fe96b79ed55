// The member credential: where it is found (a key file named by TRIVO_API_KEY_FILE, else
// TRIVO_API_KEY, else the secret store's item), how it is saved and removed. A credential is
// a member key (sent as a bearer token) or a stored web session ("session:" + Base64 JSON).
// Nothing is cached: every lookup reads the environment and the store anew, so a request
// built after a save uses the new credential. Any thread.
#pragma once

#include "k5/K5Error.h"

#include <QString>

namespace K5Credentials {

inline const QString service = QStringLiteral("lumo-k5 TRIVO");
inline const QString account = QStringLiteral("member");
inline constexpr qsizetype maxBytes = 4096;
inline constexpr qint64 maxKeyFileBytes = 65536;

K5Result<QString> lookup();
// The same lookup, under the name the generation features call.
inline K5Result<QString> current() { return lookup(); }
// Trims, checks and stores; a refused credential is never written and a failed save leaves the
// stored one as it was.
K5Result<K5Done> save(const QString &credential);
// Removing when nothing is stored succeeds.
K5Result<K5Done> remove();

// A credential with a control character (a line break among them) could end the header it is
// put in and start another; such a credential is never stored or sent.
bool hasControlCharacter(const QString &text);

// Reads the key file as UTF-8: only a regular file of at most 64 KiB, never through a link.
K5Result<QString> readKeyFile(const QString &path);

} // namespace K5Credentials
