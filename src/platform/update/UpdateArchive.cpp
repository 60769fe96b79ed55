/*
 * Checks, lists, unpacks and installs a signed update archive with libsodium and the system tar.
 * prepare verifies the Ed25519 signature before writing the bytes to the work folder. It lists the
 * archive with tar, refusing it on any entry it can't parse or whose path is absolute or climbs,
 * then extracts it and checks that each listed file came out as a plain file. install copies those
 * relative paths into the program folder, each through a side file renamed over its target.
 */
#include "platform/update/UpdateArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <sodium.h>

#include <cstdio>
#include <unistd.h>

namespace {

const QString refusedArchive = QStringLiteral("The update archive holds entries that can't be "
                                              "installed safely; nothing was installed.");

struct UpdateTarRun {
    bool ok = false;
    QString output;
};

UpdateTarRun runTar(const QStringList &arguments) {
    QProcess tar;
    tar.setProgram(QStringLiteral("tar"));
    tar.setArguments(arguments);
    tar.setStandardInputFile(QProcess::nullDevice());
    // Its own process group, so stopping it stops what it started.
    tar.setChildProcessModifier([] { ::setpgid(0, 0); });
    tar.start();
    // A tar that can't start gives the default run, with ok false.
    if (!tar.waitForStarted(-1))
        return {};
    // Standard error is not read; only standard output, the listing, is kept, and success needs a
    // normal exit with code 0.
    tar.waitForFinished(-1);
    UpdateTarRun run;
    run.output = QString::fromUtf8(tar.readAllStandardOutput());
    run.ok = tar.exitStatus() == QProcess::NormalExit && tar.exitCode() == 0;
    return run;
}

bool isSafePath(const QString &path) {
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\') || path.contains(u'\0'))
        return false;
    // Empty parts from repeated slashes are skipped, so "a//b" passes; any ".." part, as in
    // "a/../b", refuses the path.
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    return !parts.isEmpty() && !parts.contains(QStringLiteral(".."));
}

} // namespace

namespace UpdateArchive {

QString verify(const QByteArray &bytes, const QByteArray &signature,
               const QByteArray &publicKeyBase64) {
    const QByteArray key = QByteArray::fromBase64(publicKeyBase64.trimmed());
    // sodium_init must succeed before any signing call; a key that doesn't decode to exactly
    // crypto_sign_PUBLICKEYBYTES bytes is reported as the build's key, not as the download.
    if (sodium_init() < 0 || key.size() != crypto_sign_PUBLICKEYBYTES)
        return QStringLiteral("This build's update key is not valid; nothing was installed.");
    // A signature of the wrong length is refused before the verify call, which reads exactly
    // crypto_sign_BYTES from it.
    if (signature.size() != crypto_sign_BYTES ||
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.data()),
                                    reinterpret_cast<const unsigned char *>(bytes.data()),
                                    size_t(bytes.size()),
                                    reinterpret_cast<const unsigned char *>(key.data())) != 0)
        return QStringLiteral("The update's signature doesn't match its download; nothing was "
                              "installed.");
    return {};
}

// Group 1 is the type letter, d or -; group 2 is everything after the time and one space, so a
// path may hold spaces. Links and other entry types don't match and refuse the archive.
Listing readListing(const QString &tarVerboseOutput) {
    // "-rw-r--r-- user/group 12 2026-01-02 03:04 path": type, rights, owner, size, date, time.
    static const QRegularExpression line(
        QStringLiteral(R"(^([-d])[-rwxsStT]{9}\s+\S+\s+\d+\s+\S+\s+\S+\s(.+)$)"));
    Listing listing;
    for (const QString &text : tarVerboseOutput.split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = line.match(text);
        QString path = m.hasMatch() ? m.captured(2) : QString();
        // Strips every leading "./", so "././bin/x" becomes "bin/x".
        while (path.startsWith(QStringLiteral("./")))
            path.remove(0, 2);
        // The archive's own top folder ("./").
        if (m.hasMatch() && m.captured(1) == u"d" && (path.isEmpty() || path == u"."))
            continue;
        // One unparsed line or unsafe path empties the list and refuses the whole archive, not
        // just that entry.
        if (!m.hasMatch() || !isSafePath(path)) {
            listing.files.clear();
            listing.error = refusedArchive;
            return listing;
        }
        // Folders pass the checks but are not listed to install; only "-" entries are returned.
        if (m.captured(1) == u"-")
            listing.files.append(path);
    }
    // An archive holding only folders ends here too.
    if (listing.files.isEmpty())
        listing.error = QStringLiteral("The update archive is empty; nothing was installed.");
    return listing;
}

Listing list(const QString &archivePath) {
    const UpdateTarRun run =
        runTar({QStringLiteral("--list"), QStringLiteral("--verbose"), QStringLiteral("--gzip"),
                QStringLiteral("--numeric-owner"), QStringLiteral("--file"), archivePath});
    // Any failed tar run refuses before the output is parsed, even when part of it was listed.
    if (!run.ok)
        return {{}, QStringLiteral("The update archive could not be read; nothing was installed.")};
    return readListing(run.output);
}

QString unpackedDir(const QString &workDir) { return workDir + QStringLiteral("/unpacked"); }

Listing prepare(const QByteArray &bytes, const QByteArray &signature,
                const QByteArray &publicKeyBase64, const QString &workDir) {
    if (const QString error = verify(bytes, signature, publicKeyBase64); !error.isEmpty())
        return {{}, error};
    const QString archive = workDir + QStringLiteral("/update.tar.gz");
    QFile file(archive);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return {{}, QStringLiteral("The update could not be saved; nothing was installed.")};
    file.close();
    Listing listing = list(archive);
    if (!listing.error.isEmpty())
        return listing;
    const QString into = unpackedDir(workDir);
    if (!QDir().mkpath(into))
        return {{}, QStringLiteral("The update could not be unpacked; nothing was installed.")};
    // With these flags the extracted files belong to this process's user and their modes are
    // filtered by its umask.
    const UpdateTarRun run =
        runTar({QStringLiteral("--extract"), QStringLiteral("--gzip"),
                QStringLiteral("--no-same-owner"), QStringLiteral("--no-same-permissions"),
                QStringLiteral("--file"), archive, QStringLiteral("--directory"), into});
    if (!run.ok)
        return {{}, QStringLiteral("The update could not be unpacked; nothing was installed.")};
    // QFileInfo::isFile follows links, so the separate isSymLink test is what refuses a listed
    // path that came out as a link.
    for (const QString &path : listing.files)
        if (!QFileInfo(into + u'/' + path).isFile() || QFileInfo(into + u'/' + path).isSymLink())
            return {{}, refusedArchive};
    return listing;
}

QString install(const QString &fromDir, const QStringList &files, const QString &programDir) {
    const QFileInfo program(programDir);
    // The folder must exist and be writable before anything is copied.
    if (!program.isDir() || !program.isWritable())
        return QStringLiteral("lumo-k5 can't update itself in %1: the folder isn't writable. "
                              "Install the update with your package manager.")
            .arg(programDir);
    for (const QString &path : files) {
        // install takes any list, so each path is checked again here.
        if (!isSafePath(path))
            return refusedArchive;
        const QString target = programDir + u'/' + path;
        const QString part = target + QStringLiteral(".update-part");
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            return QStringLiteral("lumo-k5 couldn't make the folder of %1.").arg(path);
        // A side file left from an earlier try is removed first, since QFile::copy does not
        // overwrite an existing file.
        QFile::remove(part);
        if (!QFile::copy(fromDir + u'/' + path, part) ||
            std::rename(QFile::encodeName(part).constData(),
                        QFile::encodeName(target).constData()) != 0) {
            QFile::remove(part);
            return QStringLiteral("lumo-k5 couldn't replace %1.").arg(path);
        }
    }
    return {};
}

} // namespace UpdateArchive
