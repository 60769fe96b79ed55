// Fetches one music or sound file from a direct https link into a "Downloaded Music" folder and
// keeps a plain-text record ("Sources.txt") of where each file came from and its licence.
// The transfer runs on a thread of its own, streamed into a hidden file in the target folder
// and cut off as soon as it passes the size cap; the finished file takes a free name without
// ever replacing one ("Song", "Song 2", ...), then must prove to be playable sound.
// `fetch` may be called from the main thread; its answer comes back there.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace MediaDownload {

inline constexpr qint64 maxBytes = 209715200; // 200 MiB
const QStringList &audioExtensions();

struct Request {
    QString link; // as given: the scheme is compared as written

    QString folder;
    std::optional<QString> name;
    std::optional<QString> source;
    std::optional<QString> licence;
    bool allowFile = false; // "file" links too (the self-test's local check)
};

// The saved file's path, or the sentence of the refusal.
struct Outcome {
    std::optional<QString> savedPath;
    QString message;
};

// "Downloaded Music" beside the document, else in the data folder; not made here.
QString folder(const std::optional<QString> &documentPath);
// Forbidden characters (/ \ : ? % * | " < >, line breaks, controls) become blanks; trimmed;
// the first 80 characters; "Music" when nothing is left.
QString safeFileName(const QString &name);
// The extension to save under: the link's, the suggested name's, else one by MIME type.
QString extensionFor(const QUrl &url, const QString &suggestedName, const QString &mimeType);
// The link read strictly; invalid when it is not a URL.
QUrl linkURL(const QString &link);
// One "Sources.txt" record. The link loses any user name and password; line breaks in the
// agent's texts become blanks, so a record stays six lines.
QString record(const QString &fileName, const QUrl &url, const std::optional<QString> &source,
               const std::optional<QString> &licence, const QDateTime &when);

// Downloads and checks; `done` runs once on `context`'s thread, unless the context has gone.
void fetch(const Request &request, QObject *context, std::function<void(Outcome)> done);

// Certificates a test's loopback server is signed with, trusted beside the system's.
void trustForTesting(const QList<QSslCertificate> &certificates);

} // namespace MediaDownload
