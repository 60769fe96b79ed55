/*
 * Publishes, withdraws and reads the file that records the editor's loopback MCP URL, and picks
 * the URL the command line uses. `publish` and `withdraw` serve the listening editor, while
 * `published` and `editorURL` serve the caller. `forward` combines `editorURL` with an ownership
 * check on the listening port before handing the tool to EditorClient::call. Reads go through
 * `readOwnFile`, and both reads and writes go through `isEditorURL`, so an unsuitable file or
 * address is treated as absent.
 */
#include "mcp/EditorAddress.h"

#include "mcp/EditorClient.h"
#include "mcp/MCPBridge.h"
#include "mcp/MCPServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace EditorAddress {

namespace {

const QString noEditor = QStringLiteral("没有可用的本机编辑会话，请打开目标工程并启用 Agent。");

bool isEditorURL(const QUrl &url) {
    return url.isValid() && url.scheme() == QStringLiteral("http") &&
           url.host() == QStringLiteral("127.0.0.1") && url.port() > 0 &&
           url.path() == QStringLiteral("/mcp") && !url.hasQuery() && !url.hasFragment() &&
           url.userInfo().isEmpty();
}

// The file's text when it is this user's own regular file that nobody else may read or write.
std::optional<QByteArray> readOwnFile(const QString &path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<QByteArray> text;
    // Only 1 to 256 bytes are accepted, and a single read must return all of them or the text is
    // dropped.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 077) == 0 && st.st_size > 0 && st.st_size <= 256) {
        QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
        if (::read(fd, bytes.data(), size_t(bytes.size())) == ssize_t(bytes.size()))
            text = bytes;
    }
    ::close(fd);
    return text;
}

} // namespace

QString filePath() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // A relative or unset runtime folder gives no path, and every caller then does nothing.
    if (runtime.isEmpty() || !runtime.startsWith('/'))
        return {};
    return QFile::decodeName(runtime) + QStringLiteral("/lumo-k5/editor-mcp-url");
}

bool publish(const QUrl &url) {
    const QString path = filePath();
    if (path.isEmpty() || !isEditorURL(url))
        return false;
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray encoded = QFile::encodeName(folder);
    // An existing folder is accepted, but lstat then requires it to be a real directory, not a
    // link, owned by this user.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(encoded.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    // QSaveFile writes a temporary file and renames it on commit, so readers see either the old
    // URL or the whole new one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Owner-only before a byte is written; the rename keeps the mode.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(url.toString(QUrl::FullyEncoded).toUtf8());
    return file.commit();
}

void withdraw(const QUrl &url) {
    const QString path = filePath();
    if (path.isEmpty())
        return;
    // Another editor may have published since; its address stays.
    if (const auto text = readOwnFile(path); text && QUrl(QString::fromUtf8(*text)) == url)
        QFile::remove(path);
}

std::optional<QUrl> published() {
    const QString path = filePath();
    if (path.isEmpty())
        return std::nullopt;
    const auto text = readOwnFile(path);
    if (!text)
        return std::nullopt;
    // Surrounding whitespace, such as a trailing newline, is trimmed before strict parsing.
    const QUrl url(QString::fromUtf8(text->trimmed()), QUrl::StrictMode);
    if (!isEditorURL(url))
        return std::nullopt;
    return url;
}

QUrl editorURL() {
    // A port in the environment wins over the published file even when the file exists.
    if (const auto port = MCPBridge::portNumber(qEnvironmentVariable("LUMO_K5_MCP_PORT")))
        return QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(*port));
    return published().value_or(QUrl(MCPServer::url()));
}

EditorClient::Outcome forward(const QString &tool, const QJsonObject &arguments,
                              const OwnerLookup &owner) {
    const QUrl url = editorURL();
    // A non-empty `owner` replaces the socket lookup. If nothing listens, or another user's
    // program does, the no-editor sentence is returned and nothing is sent.
    const std::optional<uid_t> listener =
        owner ? owner(quint16(url.port())) : EditorClient::listenerOwner(quint16(url.port()));
    if (!listener || *listener != ::getuid())
        return EditorClient::Outcome{std::nullopt, noEditor};
    return EditorClient::call(tool, arguments, url);
}

} // namespace EditorAddress
