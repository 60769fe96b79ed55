// The downloaded release: its signature check, the listing that refuses unsafe entries, the
// unpacking and the install into the program folder. Nothing is written to disk before the
// signature over the downloaded bytes verifies, and nothing is unpacked before every entry of
// the listing passed. Blocking (it runs `tar`): call it from a worker, one call at a time per
// folder.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace UpdateArchive {

// Empty when `signature` is the Ed25519 signature of `bytes` under the public key (base64 of
// its 32 bytes); else one sentence.
QString verify(const QByteArray &bytes, const QByteArray &signature,
               const QByteArray &publicKeyBase64);

// The paths of a gzip-compressed tar listing, or the sentence that refuses it.
struct Listing {
    QStringList files;
    QString error;
};
// Each line is one entry as `tar -tv` prints it. Only plain files and folders pass; a path that
// is absolute, climbs with "..", or holds a character tar had to escape refuses the archive.
Listing readListing(const QString &tarVerboseOutput);
Listing list(const QString &archivePath);

// Verifies, lists and unpacks the archive into `workDir`/unpacked (`workDir` is a private
// temporary folder). Returns the files to install, relative to that folder, or the error.
Listing prepare(const QByteArray &bytes, const QByteArray &signature,
                const QByteArray &publicKeyBase64, const QString &workDir);
QString unpackedDir(const QString &workDir);

// Copies each unpacked file into the program folder (made folders included), each written
// beside its place and renamed over the old file. Empty on success, else one sentence.
QString install(const QString &fromDir, const QStringList &files, const QString &programDir);

} // namespace UpdateArchive
