// The member credential: where it is found (a key file named by TRIVO_API_KEY_FILE, else
// TRIVO_API_KEY, else the secret store's item), how it is saved and removed. A credential is
// a member key (sent as a bearer token) or a stored web session ("session:" + Base64 JSON).
// `lookup()` reads the environment and the store anew every time; a `Reading` reads once for a
// whole polling pass or command and reads again only after a save or removal in this process
// or a change of the key file, except `again()`, which always reads anew: another process may
// have switched the credential in the store. Any thread.
#pragma once

#include "k5/K5Error.h"

#include <QString>

#include <optional>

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

// Moves on with every successful save or removal in this process.
quint64 revision();
// How many real lookups this process has made.
quint64 lookupCount();

// The credential of one polling pass or one command: read at the first `current()`, then
// reused while neither the revision nor the key file's modification time has changed. A save
// made by another process is seen by the next pass or command, which reads anew.
struct KeyFileStamp {
    QString path;
    qint64 modified = 0, inode = 0, size = 0;
    friend bool operator==(const KeyFileStamp &, const KeyFileStamp &) = default;
};

class Reading {
  public:
    K5Result<QString> current();
    // Read anew, for the checks that compare the credential with the one a step began with.
    K5Result<QString> again();

  private:
    std::optional<K5Result<QString>> m_value;
    quint64 m_revision = 0;
    KeyFileStamp m_keyFileStamp;
};

// A credential with a control character (a line break among them) could end the header it is
// put in and start another; such a credential is never stored or sent.
bool hasControlCharacter(const QString &text);

// Reads the key file as UTF-8: only a regular file of at most 64 KiB, also when reached
// through a link (secret mounts often are links); FIFOs, devices and folders are refused.
K5Result<QString> readKeyFile(const QString &path);

// Where an item of the secret store is kept, or would be kept by a save, as a sentence for the
// sheets: the system key ring, or the owner-only file and its folder.
QString placeSentence(const QString &service, const QString &account);

} // namespace K5Credentials
