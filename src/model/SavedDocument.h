// The project document file: {"version": 1, "project": {...}}, read strictly, written
// atomically, never written with a number it couldn't read back.
#pragma once

#include "Project.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

struct SavedDocument {
    qint64 version = 1;
    Project project;

    enum class Layout { pretty, compact }; // pretty has sorted keys, as the Save command writes

    // Decodes a whole document; none with the reason in `error` when it fails anywhere.
    static std::optional<SavedDocument> decode(const QByteArray &bytes, QString *error = nullptr);
    // Encodes the envelope; none with the reason when the project holds a non-finite number.
    std::optional<QByteArray> encode(Layout layout, QString *error = nullptr) const;
    // The same text in pieces to be written one after another, so a large document is
    // never held twice.
    std::optional<QByteArrayList> encodePieces(Layout layout, QString *error = nullptr) const;

    // No document is this large; a bigger file is refused before it is read. Opening one
    // into a tab peaks at about 2.9 times its size plus 50 MB (editor bench: a 579 MB
    // document of 500,000 clips peaked at 1.72 GB resident, a 116 MB one at 383 MB), so this
    // one stays near 1.8 GB, under 2 GB with the window around it.
    static constexpr qint64 maxBytes = qint64(600) << 20;
    // Documents up to this size read and decode in a few tens of milliseconds; the editor
    // reads larger ones on a worker.
    static constexpr qint64 readInCallBytes = qint64(4) << 20;
    // The bytes of a document file, at most maxBytes; none with the reason in `detail`.
    static std::optional<QByteArray> readBytes(const QString &path, QString *detail = nullptr);
    // Why bytes that did not decode are no document this program opens, in the user's words:
    // not a project file, cut short, saved in a newer format, or a project that breaks a rule
    // (then with `decodeError`, the reason decode() gave).
    static QString refusal(const QByteArray &bytes, const QString &decodeError);
    // The format version this program writes; a later one is told apart when it fails to read.
    static constexpr qint64 currentVersion = 1;
    // Reads and decodes a file; on failure `error` is "Couldn't open <name>." and
    // `detail` says why (for a file that was read, refusal()).
    static std::optional<SavedDocument> read(const QString &path, QString *error = nullptr,
                                             QString *detail = nullptr);
    // Writes aside, flushes and renames into place, so the file is either the old one or
    // the whole new one. On failure `error` is "Couldn't save to <name>." and the file on
    // disk is unchanged.
    bool write(const QString &path, Layout layout, QString *error = nullptr) const;

    // Project documents are told by extension alone: "wick", or the older "spoolet", in
    // any letter case.
    static bool isProjectDocument(const QString &path);
    static constexpr const char *extension = "wick";
};

// Hands bytes on to a file being written; false once a write has failed.
using ByteWriter = std::function<bool(QByteArrayView)>;
// Atomic durable write of bytes to a local file; false with a reason on failure. The
// producer form writes what `produce` hands its writer, in order; when it returns false the
// file is left as it was.
bool writeFileAtomically(const QString &path,
                         const std::function<bool(const ByteWriter &)> &produce,
                         QString *reason = nullptr);
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *reason = nullptr);
bool writeFileAtomically(const QString &path, const QByteArrayList &pieces,
                         QString *reason = nullptr);
