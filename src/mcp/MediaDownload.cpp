/*
 * Downloads one audio file on a thread of its own and reports back on the main thread. fetch
 * checks the link's scheme, then moves a DownloadWorker to a new QThread along with the request
 * and an answer callback. That callback queues the outcome to the application object and drops it
 * if the caller's context is gone. The worker streams the body into a hidden .part file and
 * refuses on a bad status, a web-page type or too many bytes. It then renames the file to a free
 * name, checks that it opens as sound and appends a Sources.txt record. Finally it deletes itself
 * and stops its thread.
 */
#include "mcp/MediaDownload.h"

#include "platform/AppPaths.h"
#include "platform/TextTrim.h"
#include "platform/av/AvAsset.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QThread>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace MediaDownload {

namespace {

const QString webPage = u"That link is a web page, not an audio file. Find the direct link to "
                        u"the file (it usually ends in .mp3 or .wav)."_s;
const QString tooBig = u"That file is over 200 MB, too big for a music track."_s;
const QString notAudio =
    u"That file isn't audio lumo-k5 can play. Find the direct link to an .mp3 or .wav."_s;

// Function-local statics, built on first use. The lock guards the list, which trustForTesting
// writes and each worker reads while building its request.
QMutex &trustLock() {
    static QMutex lock;
    return lock;
}
QList<QSslCertificate> &trusted() {
    static QList<QSslCertificate> list;
    return list;
}

// Appends the system's text for the errno value to the given sentence and ends it with a full
// stop.
QString systemError(const QString &what, int error) {
    return what + u": "_s + QString::fromLocal8Bit(std::strerror(error)) + u'.';
}

bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) ||
           c == QChar(0x2028) || c == QChar(0x2029);
}

QString oneLine(const QString &text) {
    QString out = text;
    for (QChar &c : out)
        if (isLineBreak(c))
            c = u' ';
    return out;
}

// The file name a Content-Disposition header suggests, or empty.
QString dispositionName(const QByteArray &header) {
    static const QRegularExpression extended(uR"re(filename\*\s*=\s*[^']*'[^']*'([^;]+))re"_s,
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression plain(uR"re(filename\s*=\s*("([^"]*)"|[^;]+))re"_s,
                                          QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromLatin1(header);
    // The filename*=charset'lang'value form is tried first and percent-decoded; otherwise the
    // plain form, quoted or not. QFileInfo::fileName keeps only the last path component of
    // whatever the header names.
    if (const auto m = extended.match(text); m.hasMatch())
        return QFileInfo(QUrl::fromPercentEncoding(m.captured(1).trimmed().toLatin1())).fileName();
    if (const auto m = plain.match(text); m.hasMatch())
        return QFileInfo(m.captured(2).isNull() ? m.captured(1).trimmed() : m.captured(2))
            .fileName();
    return {};
}

// dot > 0 keeps a name such as ".mp3" whole, so a leading dot is not taken for an extension.
QString downloadWithoutExtension(const QString &name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// One download on its own thread: the manager, the reply and the hidden file it streams into.
class DownloadWorker : public QObject {
  public:
    DownloadWorker(Request request, std::function<void(Outcome)> finish)
        : m_request(std::move(request)), m_url(linkURL(m_request.link)),
          m_finish(std::move(finish)) {}

    // Runs on the worker's thread once that thread starts. The .part file is opened with O_CREAT |
    // O_EXCL, so it is always a new file. The manager is created here with the worker as parent,
    // so it lives on this thread too.
    void run() {
        if (!QDir().mkpath(m_request.folder))
            return fail(systemError(u"Couldn't make the folder “"_s + m_request.folder + u"”"_s,
                                    errno ? errno : EACCES));
        m_partPath = m_request.folder + u"/.lumo-download-"_s +
                     QUuid::createUuid().toString(QUuid::WithoutBraces) + u".part"_s;
        m_fd = ::open(QFile::encodeName(m_partPath).constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0)
            return fail(systemError(u"Couldn't write in “"_s + m_request.folder + u"”"_s, errno));

        m_manager = new QNetworkAccessManager(this);
        QNetworkRequest request(m_url);
        request.setHeader(QNetworkRequest::UserAgentHeader, u"lumo-k5"_s);
        request.setTransferTimeout(120000);
        // Redirects are followed, but not from https down to http.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        {
            QMutexLocker lock(&trustLock());
            // Extra certificates are added only when a test has set some; otherwise the request
            // keeps the default SSL configuration.
            if (!trusted().isEmpty()) {
                QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
                ssl.addCaCertificates(trusted());
                request.setSslConfiguration(ssl);
            }
        }
        m_reply = m_manager->get(request);
        // Held to a few megabytes ahead of the file, so the cap stops the transfer itself.
        m_reply->setReadBufferSize(qint64(4) << 20);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { checkHead(); });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { take(); });
        connect(m_reply, &QNetworkReply::finished, this, [this] { finished(); });
    }

  private:
    int status() const {
        return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    QString mimeType() const {
        return QString::fromLatin1(m_reply->rawHeader("Content-Type"))
            .section(u';', 0, 0)
            .trimmed()
            .toLower();
    }

    // Status, type and announced length, refused before the body comes.
    bool headRefusal() {
        // Called on metaDataChanged and again at the end. A true result means fail() has already
        // run.
        const int code = status();
        // Code 0, meaning no HTTP status as with file links, goes on to the type and length
        // checks.
        if (code >= 300 && code < 400)
            return false; // a redirect the manager follows
        if (code != 0 && (code < 200 || code > 299)) {
            fail(u"The site answered "_s + QString::number(code) +
                 u"; that link didn't give a file."_s);
            return true;
        }
        const QString mime = mimeType();
        if (mime.startsWith(u"text/"_s) || mime.contains(u"html"_s) || mime.contains(u"json"_s)) {
            fail(webPage);
            return true;
        }
        bool known = false;
        const qint64 length = m_reply->rawHeader("Content-Length").toLongLong(&known);
        // A missing or unreadable length is not refused here; take() still enforces the cap as
        // bytes arrive.
        if (known && length > maxBytes) {
            fail(tooBig);
            return true;
        }
        return false;
    }

    void checkHead() {
        // Aborting inside the reply's own signal reports its error twice; the next turn is soon
        // enough, and take() drops what comes meanwhile.
        if (!m_done && headRefusal())
            QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }

    void take() {
        if (m_done)
            return;
        const QByteArray bytes = m_reply->readAll();
        // The total is checked before writing, so the .part file never grows past maxBytes. The
        // loop below retries interrupted writes and carries on after short ones.
        if (m_written + bytes.size() > maxBytes) {
            fail(tooBig);
            m_reply->abort();
            return;
        }
        qsizetype at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::write(m_fd, bytes.constData() + at, size_t(bytes.size() - at));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail(systemError(u"Couldn't save the download"_s, errno));
                m_reply->abort();
                return;
            }
            at += n;
        }
        m_written += bytes.size();
    }

    // Order matters. take() drains the last bytes, and the head is checked again in case
    // metaDataChanged never refused. Network errors and an empty body come next, and only after
    // all of these is the .part file closed.
    void finished() {
        if (m_done)
            return;
        take();
        if (m_done)
            return;
        if (headRefusal())
            return;
        if (m_reply->error() != QNetworkReply::NoError)
            return fail(u"Couldn't download it: "_s + m_reply->errorString());
        if (m_written <= 0)
            return fail(u"The download was empty."_s);
        ::close(m_fd);
        m_fd = -1;

        const QString suggested = dispositionName(m_reply->rawHeader("Content-Disposition"));
        const QString extension = extensionFor(m_url, suggested, mimeType());
        // A requested name wins; otherwise the header's name, else the link's last path part, is
        // used without its extension, since the extension is chosen separately.
        const QString base = safeFileName(
            m_request.name
                ? *m_request.name
                : downloadWithoutExtension(suggested.isEmpty() ? QFileInfo(m_url.path()).fileName()
                                                               : suggested));
        QString target;
        const QByteArray part = QFile::encodeName(m_partPath);
        // RENAME_NOREPLACE makes the rename fail with EEXIST instead of overwriting, so two
        // downloads cannot end in the same file. E.g. with "Song.mp3" taken, the file becomes
        // "Song 2.mp3". Any other error, or running past 100000 tries, fails the download.
        for (int n = 1;; ++n) {
            const QString candidate = m_request.folder + u'/' + base +
                                      (n > 1 ? u' ' + QString::number(n) : QString()) + u'.' +
                                      extension;
            if (::renameat2(AT_FDCWD, part.constData(), AT_FDCWD,
                            QFile::encodeName(candidate).constData(), RENAME_NOREPLACE) == 0) {
                target = candidate;
                break;
            }
            if (errno != EEXIST || n > 100000)
                return fail(
                    systemError(u"Couldn't save “"_s + base + u'.' + extension + u"”"_s, errno));
        }
        // Cleared so that a later fail() does not unlink the renamed path; the unplayable case
        // removes the target itself.
        m_partPath.clear();

        const AvAsset::Opened opened = AvAsset::open(target);
        // Playable means it opens, has an audio stream and lasts at least one second.
        const bool playable =
            opened.asset && opened.asset->audioStream() && opened.asset->duration() >= 1;
        if (!playable) {
            QFile::remove(target);
            return fail(notAudio);
        }
        // The record is written before the outcome is sent, so it exists when the caller hears of
        // success; a failure to write it is not reported.
        appendRecord(target);
        m_done = true;
        m_finish(Outcome{target, {}});
        end();
    }

    void appendRecord(const QString &target) {
        const QByteArray bytes = record(QFileInfo(target).fileName(), m_url, m_request.source,
                                        m_request.licence, QDateTime::currentDateTimeUtc())
                                     .toUtf8();
        // One write on an appending descriptor: records of downloads finishing together don't
        // interleave.
        const int fd = ::open(QFile::encodeName(m_request.folder + u"/Sources.txt"_s).constData(),
                              O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return;
        const ssize_t n = ::write(fd, bytes.constData(), size_t(bytes.size()));
        Q_UNUSED(n);
        ::close(fd);
    }

    // Reports once: m_done stops a second failure or a late success. The descriptor is closed and
    // the .part file removed before the answer goes out.
    void fail(const QString &message) {
        if (m_done)
            return;
        m_done = true;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (!m_partPath.isEmpty())
            ::unlink(QFile::encodeName(m_partPath).constData());
        m_partPath.clear();
        m_finish(Outcome{std::nullopt, message});
        end();
    }

    // Disconnecting keeps queued reply signals from reaching the worker after it is scheduled for
    // deletion. Quitting the thread lets its finished signal delete the thread as well.
    void end() {
        if (m_reply)
            m_reply->disconnect(this);
        deleteLater();
        thread()->quit();
    }

    Request m_request;
    QUrl m_url;
    std::function<void(Outcome)> m_finish;
    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
    QString m_partPath;
    int m_fd = -1;
    qint64 m_written = 0;
    bool m_done = false;
};

} // namespace

// Only these suffixes are taken from a link or a suggested name; any other falls through to the
// MIME type, and an unknown type gives mp3.
const QStringList &audioExtensions() {
    static const QStringList list{u"mp3"_s, u"m4a"_s,  u"aac"_s, u"wav"_s,
                                  u"aif"_s, u"aiff"_s, u"caf"_s, u"flac"_s};
    return list;
}

QString folder(const std::optional<QString> &documentPath) {
    if (documentPath)
        return QFileInfo(*documentPath).absolutePath() + u"/Downloaded Music"_s;
    return AppPaths::folder(AppPaths::Kind::data, u"Downloaded Music"_s);
}

QString safeFileName(const QString &name) {
    static const QString forbidden = u"/\\:?%*|\"<>"_s;
    QString out = name;
    for (QChar &c : out)
        if (forbidden.contains(c) || isLineBreak(c) || c.category() == QChar::Other_Control)
            c = u' ';
    out = trimmedSpacesAndTabs(out);
    if (out.isEmpty())
        return u"Music"_s;
    // 80 characters, never splitting a surrogate pair.
    qsizetype end = 0;
    // Counts characters rather than code units, stepping over both halves of a surrogate pair, so
    // a character outside the basic plane counts once.
    for (int kept = 0; kept < 80 && end < out.size(); ++kept)
        end += out[end].isHighSurrogate() && end + 1 < out.size() ? 2 : 1;
    return out.left(end);
}

QString extensionFor(const QUrl &url, const QString &suggestedName, const QString &mimeType) {
    const QString fromLink = QFileInfo(url.path()).suffix().toLower();
    if (audioExtensions().contains(fromLink))
        return fromLink;
    const QString fromName = QFileInfo(suggestedName).suffix().toLower();
    if (audioExtensions().contains(fromName))
        return fromName;
    static const QHash<QString, QString> byType{
        {u"audio/mpeg"_s, u"mp3"_s},  {u"audio/mp3"_s, u"mp3"_s},
        {u"audio/mp4"_s, u"m4a"_s},   {u"audio/x-m4a"_s, u"m4a"_s},
        {u"audio/aac"_s, u"m4a"_s},   {u"audio/wav"_s, u"wav"_s},
        {u"audio/x-wav"_s, u"wav"_s}, {u"audio/wave"_s, u"wav"_s},
        {u"audio/aiff"_s, u"aiff"_s}, {u"audio/x-aiff"_s, u"aiff"_s},
        {u"audio/flac"_s, u"flac"_s}, {u"audio/x-flac"_s, u"flac"_s}};
    return byType.value(mimeType, u"mp3"_s);
}

QString record(const QString &fileName, const QUrl &url, const std::optional<QString> &source,
               const std::optional<QString> &licence, const QDateTime &when) {
    const QString link = url.adjusted(QUrl::RemoveUserInfo).toString(QUrl::FullyEncoded);
    const auto given = [](const std::optional<QString> &text) {
        return text ? oneLine(*text) : u"not given"_s;
    };
    return oneLine(fileName) + u"\n  Downloaded: "_s + when.toUTC().toString(Qt::ISODate) +
           u"\n  File: "_s + oneLine(link) + u"\n  Found on: "_s + given(source) +
           u"\n  Licence: "_s + given(licence) + u"\n\n"_s;
}

// StrictMode leaves malformed link text invalid instead of repairing it.
QUrl linkURL(const QString &link) { return QUrl(link, QUrl::StrictMode); }

// Each answer is queued to the application object, so done runs on the main thread whichever
// thread answers. The QPointer drops the answer if the context was destroyed in the meantime. A
// refused link is answered through the same queue, never directly.
void fetch(const Request &request, QObject *context, std::function<void(Outcome)> done) {
    QPointer<QObject> target(context);
    auto answer = [target, done](Outcome outcome) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, done, outcome = std::move(outcome)] {
                if (target)
                    done(outcome);
            },
            Qt::QueuedConnection);
    };
    // QUrl lower-cases the scheme; the rule takes it as written.
    const QString scheme = request.link.section(u':', 0, 0);
    const QUrl url = linkURL(request.link);
    if (!url.isValid() || url.isRelative() ||
        !(scheme == u"https"_s || (request.allowFile && scheme == u"file"_s))) {
        answer(Outcome{std::nullopt, u"Use an https link to the audio file."_s});
        return;
    }
    auto *thread = new QThread;
    thread->setObjectName(u"Music download"_s);
    auto *worker = new DownloadWorker(request, answer);
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, [worker] { worker->run(); });
    // The thread deletes itself once the worker's end() quits it.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void trustForTesting(const QList<QSslCertificate> &certificates) {
    QMutexLocker lock(&trustLock());
    trusted() = certificates;
}

} // namespace MediaDownload
