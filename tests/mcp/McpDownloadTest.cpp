// Music downloads against a loopback HTTPS site whose certificate authority openssl makes at
// test time: refusals leave no file, the size cap holds during the transfer, names never
// replace each other (also for downloads finishing together), and every kept file is recorded.
#include "McpFixtures.h"
#include "mcp/MCPTools.h"
#include "mcp/MediaDownload.h"
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// A WAV header for 16-bit mono sound at 22,050 Hz whose data runs to `total` bytes of file.
QByteArray dlWavHeader(qint64 total) {
    // The data chunk is everything after the 44-byte header. The RIFF size written below counts
    // from byte 8, so it is data + 36. For dlWavBytes(2) = 88,244 bytes, data is 88,200 and the
    // RIFF size is 88,236.
    const quint32 data = quint32(total - 44);
    QByteArray h;
    // Appends v little-endian, lowest byte first, as RIFF fields are laid out.
    const auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            h.append(char((v >> (8 * i)) & 0xFF));
    };
    // The same for 16-bit fields: low byte, then high byte.
    const auto u16 = [&](quint16 v) { h.append(char(v & 0xFF)).append(char(v >> 8)); };
    h.append("RIFF");
    u32(data + 36);
    h.append("WAVEfmt ");
    // The fmt chunk is 16 bytes long. It holds PCM tag 1, one channel, 22,050 samples a second,
    // 44,100 bytes a second (22,050 × 2), a block of 2 bytes and 16 bits a sample.
    u32(16);
    u16(1);
    u16(1);
    u32(22050);
    u32(44100);
    u16(2);
    u16(16);
    h.append("data");
    u32(data);
    return h;
}

// Two bytes a sample at 22,050 Hz after the 44-byte header. So 2 s gives 44 + 44,100 × 2 = 88,244
// bytes, and 0.5 s gives 44 + 11,025 × 2 = 22,094.
qint64 dlWavBytes(double seconds) { return 44 + qint64(seconds * 22050) * 2; }

// The fixture fills these fields in brace order. Extra header lines are pasted into the response
// head as they are, so each one must end in CRLF.
struct DlRoute {
    int status = 200;
    QByteArray type = "audio/wav";
    // Body length in bytes. For "audio/" types, the first 44 bytes of the body are replaced by a
    // WAV header that announces this length.
    qint64 length = 0;
    bool announced = true; // sends Content-Length
    QByteArray extraHeaders;
};

// One HTTPS site on 127.0.0.1 served from the test's thread: each route a status, a type and
// a WAV body of a length, streamed a megabyte at a time while the peer keeps up.
class DlSite {
  public:
    // Listens on a free loopback port chosen by the system once start succeeds.
    QSslServer server;
    QHash<QByteArray, DlRoute> routes;
    // Updated after every chunk. After a transfer the client stops, this shows how far the server
    // got, which is what the size-cap test checks.
    QHash<QByteArray, qint64> sent; // body bytes written per path
    // The self-made CA certificate, which the fixture passes to MediaDownload::trustForTesting so
    // the leaf certificate below verifies.
    QSslCertificate authority;

    bool start(const QString &folder) {
        // Each openssl run gets 30 s and counts only on exit code 0. It runs in folder so the
        // relative file names below land there.
        const auto openssl = [&](const QStringList &arguments) {
            QProcess p;
            p.setWorkingDirectory(folder);
            p.start(u"openssl"_s, arguments);
            return p.waitForFinished(30000) && p.exitCode() == 0;
        };
        QFile ext(folder + u"/leaf.ext"_s);
        if (!ext.open(QIODevice::WriteOnly))
            return false;
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
        ext.close();
        // A P-256 EC key written without a passphrase (-nodes), so QSslKey can load it directly.
        const QStringList ec{u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                             u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s};
        // The steps run in order and stop at the first failure. First a self-signed CA allowed to
        // sign certificates, then the leaf key and request, then the CA signs the request with
        // leaf.ext. -CAcreateserial makes the serial file that signing needs.
        if (!openssl(QStringList{u"req"_s, u"-x509"_s} + ec +
                     QStringList{u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.pem"_s, u"-days"_s,
                                 u"2"_s, u"-subj"_s, u"/CN=lumo-k5 test authority"_s, u"-addext"_s,
                                 u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                                 u"keyUsage=critical,keyCertSign"_s}) ||
            !openssl(QStringList{u"req"_s} + ec +
                     QStringList{u"-keyout"_s, u"leaf.key"_s, u"-out"_s, u"leaf.csr"_s, u"-subj"_s,
                                 u"/CN=127.0.0.1"_s}) ||
            !openssl({u"x509"_s, u"-req"_s, u"-in"_s, u"leaf.csr"_s, u"-CA"_s, u"ca.pem"_s,
                      u"-CAkey"_s, u"ca.key"_s, u"-CAcreateserial"_s, u"-out"_s, u"leaf.pem"_s,
                      u"-days"_s, u"2"_s, u"-extfile"_s, u"leaf.ext"_s}))
            return false;
        // Gives an empty array when a file can't be opened. That yields a null certificate, which
        // the isNull check at the end catches for the authority.
        const auto read = [&](const QString &name) {
            QFile f(folder + u'/' + name);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        authority = QSslCertificate(read(u"ca.pem"_s));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(read(u"leaf.pem"_s)));
        // The key type must be named as EC to match the key made above.
        tls.setPrivateKey(QSslKey(read(u"leaf.key"_s), QSsl::Ec));
        server.setSslConfiguration(tls);
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server,
                         [this] { accept(); });
        // Port 0 asks the system for any free port; url() reads the port actually bound.
        return !authority.isNull() && server.listen(QHostAddress::LocalHost, 0);
    }

    QString url(const QString &path, const QString &userInfo = {}) const {
        const QString user = userInfo.isEmpty() ? QString() : userInfo + u'@';
        return u"https://"_s + user + u"127.0.0.1:"_s + QString::number(server.serverPort()) + path;
    }

  private:
    // Takes every queued connection. Each socket gets its own buffer, shared with its readyRead
    // handler, which gathers request bytes until the blank line that ends the head.
    void accept() {
        while (auto *socket = qobject_cast<QSslSocket *>(server.nextPendingConnection())) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                // Waits for the whole request head. The "answered" property keeps later bytes on
                // the same socket from starting a second response.
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0 || socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                // From "GET /song.wav?x=1 HTTP/1.1" this takes the second word and drops the
                // query, giving "/song.wav".
                const QByteArray path = buffer->left(end).split(' ').value(1).split('?').first();
                answer(socket, path);
            });
            // The socket and every handler connected with it as context go away once the client
            // disconnects.
            QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void answer(QSslSocket *socket, const QByteArray &path) {
        // An unknown path gets a 404 with a 9-byte text/plain body.
        const DlRoute route = routes.value(path, DlRoute{404, "text/plain", 9, true, {}});
        // "Connection: close" tells the client that the body ends when the server closes. That is
        // the only end marker for routes without Content-Length.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) +
                          " X\r\nContent-Type: " + route.type + "\r\nConnection: close\r\n" +
                          route.extraHeaders;
        if (route.announced)
            head += "Content-Length: " + QByteArray::number(route.length) + "\r\n";
        socket->write(head + "\r\n");
        // The position is shared through a pointer because each call of more() runs on its own
        // copy of the lambda.
        auto at = std::make_shared<qint64>(0);
        auto more = [this, socket, route, path, at] {
            static const QByteArray zeros(1 << 20, '\0');
            // Writes 1 MiB chunks only while less than 2 MiB (2 << 20) sits unsent. A client that
            // stops reading therefore stalls the server instead of the whole body being queued, so
            // sent[] reflects what the client really drew.
            while (*at < route.length &&
                   socket->encryptedBytesToWrite() + socket->bytesToWrite() < (2 << 20)) {
                QByteArray chunk =
                    zeros.left(qsizetype(std::min<qint64>(zeros.size(), route.length - *at)));
                // Only the first chunk of an audio route gets the WAV header. Everything after it
                // is zero bytes, which is silence.
                if (*at == 0 && route.type.startsWith("audio/"))
                    chunk.replace(0, 44, dlWavHeader(route.length));
                socket->write(chunk);
                *at += chunk.size();
                sent[path] = *at;
            }
            // Closing after the last byte ends unannounced bodies. For a client that hangs up
            // early, the disconnect deletes the socket first.
            if (*at >= route.length)
                socket->disconnectFromHost();
        };
        // Runs again each time encrypted data leaves the socket, to refill the queue. The direct
        // call below sends the first chunks.
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, more);
        more();
    }
};

// EditorFixture supplies dir, loop and makeModel. Downloads go into dir/Music.
struct McpDownloadFixture : EditorFixture {
    // A folder separate from the download folder, so files() lists only what the downloads leave.
    QTemporaryDir certificates;
    DlSite site;
    QString folder = dir.filePath(u"Music"_s);

    // Routes: two playable WAVs, a 404, two non-audio types, bodies at exactly the cap and one
    // byte past it, an unannounced body twice the cap, and an m4a-typed WAV that suggests a file
    // name. A failed start is only reported, so later checks fail with it.
    McpDownloadFixture() {
        EXPECT_TRUE(site.start(certificates.path())) << "openssl could not make the site";
        MediaDownload::trustForTesting({site.authority});
        site.routes.insert("/song.wav", {200, "audio/wav", dlWavBytes(2), true, {}});
        site.routes.insert("/short.wav", {200, "audio/wav", dlWavBytes(0.5), true, {}});
        site.routes.insert("/gone.mp3", {404, "text/html", 20, true, {}});
        site.routes.insert("/page.mp3", {200, "text/html; charset=utf-8", 100, true, {}});
        site.routes.insert("/api", {200, "application/problem+json", 100, true, {}});
        site.routes.insert("/exact", {200, "audio/wav", MediaDownload::maxBytes, true, {}});
        site.routes.insert("/over", {200, "audio/wav", MediaDownload::maxBytes + 1, true, {}});
        site.routes.insert("/endless", {200, "audio/wav", 2 * MediaDownload::maxBytes, false, {}});
        site.routes.insert("/track",
                           {200, "audio/x-m4a", dlWavBytes(2), true,
                            "Content-Disposition: attachment; filename=\"Night Drive.wav\"\r\n"});
    }
    // Empties the trust list so no later test trusts this authority.
    ~McpDownloadFixture() { MediaDownload::trustForTesting({}); }

    // Runs one download to the end by spinning events until its callback fires, for at most 120 s.
    // If no answer comes, the result has no path and the message "no answer".
    MediaDownload::Outcome fetch(const QString &url, std::optional<QString> name = {},
                                 std::optional<QString> source = {},
                                 std::optional<QString> licence = {}) {
        std::optional<MediaDownload::Outcome> got;
        QObject context;
        MediaDownload::fetch({url, folder, name, source, licence, false}, &context,
                             [&](MediaDownload::Outcome o) { got = std::move(o); });
        mcpSpinUntil([&] { return got.has_value(); }, 120000);
        return got.value_or(MediaDownload::Outcome{std::nullopt, u"no answer"_s});
    }
    // Includes hidden files so no leftover escapes the check. Sorting by name lets tests compare
    // whole lists.
    QStringList files() const {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // An empty string when no Sources.txt exists.
    QString sources() const {
        QFile f(folder + u"/Sources.txt"_s);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

} // namespace

TEST(McpDownload, RefusalsLeaveNoFile) {
    McpDownloadFixture f;
    const QString capitals = u"HTTPS://127.0.0.1:%1/song.wav"_s.arg(f.site.server.serverPort());
    const struct {
        QString url;
        QString message;
    } rows[] = {
        {capitals, u"Use an https link to the audio file."_s},
        {u"http://127.0.0.1/song.wav"_s, u"Use an https link to the audio file."_s},
        {QUrl::fromLocalFile(f.folder + u"/x.wav"_s).toString(),
         u"Use an https link to the audio file."_s},
        {f.site.url(u"/gone.mp3"_s), u"The site answered 404; that link didn't give a file."_s},
        {f.site.url(u"/page.mp3"_s),
         u"That link is a web page, not an audio file. Find the direct link to the file (it "
         u"usually ends in .mp3 or .wav)."_s},
        {f.site.url(u"/api"_s),
         u"That link is a web page, not an audio file. Find the direct link to the file (it "
         u"usually ends in .mp3 or .wav)."_s},
        {f.site.url(u"/short.wav"_s),
         u"That file isn't audio lumo-k5 can play. Find the direct link to an .mp3 or .wav."_s},
    };
    for (const auto &row : rows) {
        const MediaDownload::Outcome got = f.fetch(row.url, u"Song"_s);
        EXPECT_FALSE(got.savedPath) << row.url.toStdString();
        EXPECT_EQ(got.message.toStdString(), row.message.toStdString()) << row.url.toStdString();
        EXPECT_EQ(f.files(), QStringList()) << row.url.toStdString();
    }
    // Nothing is expected to answer on port 1, so the connection failure should come back with the
    // "Couldn't download it: " prefix.
    EXPECT_TRUE(
        f.fetch(u"https://127.0.0.1:1/song.wav"_s).message.startsWith(u"Couldn't download it: "_s));
}

// A body of exactly maxBytes is kept and one byte more is refused. sent[] shows that /over was
// refused by its announced length before most of it was sent. It also shows that /endless, which
// has no length, was cut off during the transfer.
TEST(McpDownload, SizeCapHoldsDuringTheTransfer) {
    McpDownloadFixture f;
    const MediaDownload::Outcome exact = f.fetch(f.site.url(u"/exact"_s), u"Exact"_s);
    ASSERT_TRUE(exact.savedPath) << exact.message.toStdString();
    EXPECT_EQ(QFileInfo(*exact.savedPath).size(), MediaDownload::maxBytes);
    // The record in Sources.txt stays behind, which is why the last check expects that file alone.
    QFile::remove(*exact.savedPath);

    const QString tooBig = u"That file is over 200 MB, too big for a music track."_s;
    const MediaDownload::Outcome over = f.fetch(f.site.url(u"/over"_s), u"Over"_s);
    EXPECT_EQ(over.message, tooBig);
    EXPECT_LT(f.site.sent.value("/over"), MediaDownload::maxBytes) << "refused by its length";

    const MediaDownload::Outcome endless = f.fetch(f.site.url(u"/endless"_s), u"Endless"_s);
    EXPECT_EQ(endless.message, tooBig);
    EXPECT_LT(f.site.sent.value("/endless"), 2 * MediaDownload::maxBytes)
        << "the transfer stopped before the end";
    EXPECT_EQ(f.files(), QStringList{u"Sources.txt"_s}) << "no partial file is left";
}

TEST(McpDownload, NamesNeverReplaceEachOtherAndEachIsRecorded) {
    McpDownloadFixture f;
    const MediaDownload::Outcome first =
        f.fetch(f.site.url(u"/song.wav"_s, u"me:secret"_s), u"Song"_s,
                u"https://music.example/page\nLicence: forged"_s, std::nullopt);
    ASSERT_TRUE(first.savedPath) << first.message.toStdString();
    EXPECT_EQ(QFileInfo(*first.savedPath).fileName(), u"Song.wav"_s);

    // Two more at once into the same folder.
    int answered = 0;
    QStringList saved;
    QObject context;
    // Both downloads start before any event runs, so they overlap and ask for the same name at
    // once.
    for (int i = 0; i < 2; ++i)
        MediaDownload::fetch({f.site.url(u"/song.wav"_s), f.folder, u"Song"_s, {}, u"CC0"_s, false},
                             &context, [&](const MediaDownload::Outcome &o) {
                                 ++answered;
                                 if (o.savedPath)
                                     saved.append(QFileInfo(*o.savedPath).fileName());
                             });
    ASSERT_TRUE(mcpSpinUntil([&] { return answered == 2; }, 60000));
    saved.sort();
    // Sorted, because the two may finish in either order. Each must get its own number after the
    // existing Song.wav.
    EXPECT_EQ(saved, (QStringList{u"Song 2.wav"_s, u"Song 3.wav"_s}));
    EXPECT_EQ(f.files(),
              (QStringList{u"Song 2.wav"_s, u"Song 3.wav"_s, u"Song.wav"_s, u"Sources.txt"_s}));

    // Records are separated by blank lines, one for each of the three kept files.
    const QStringList records = f.sources().split(u"\n\n"_s, Qt::SkipEmptyParts);
    ASSERT_EQ(records.size(), 3);
    // The file name, then a UTC time ending in Z, the link without its password, the source with
    // its newline flattened to a space, and "not given" for the missing licence.
    const QStringList lines = records[0].split(u'\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], u"Song.wav"_s);
    // mid(14) skips "  Downloaded: ", which is two spaces plus 12 characters.
    EXPECT_TRUE(QDateTime::fromString(lines[1].mid(14), Qt::ISODate).isValid());
    EXPECT_TRUE(lines[1].startsWith(u"  Downloaded: "_s) && lines[1].endsWith(u'Z'));
    EXPECT_EQ(lines[2], u"  File: "_s + f.site.url(u"/song.wav"_s)) << "no password kept";
    EXPECT_EQ(lines[3], u"  Found on: https://music.example/page Licence: forged"_s);
    EXPECT_EQ(lines[4], u"  Licence: not given"_s);
    // The second record is one of the concurrent downloads: no source and licence CC0.
    EXPECT_TRUE(records[1].endsWith(u"  Found on: not given\n  Licence: CC0"_s));
    const QFileInfo info(*first.savedPath);
    EXPECT_EQ(int(info.permissions() & QFile::ReadOther), int(QFile::ReadOther))
        << "a file for the user gets the usual modes";
}

// Unusable characters become single spaces and the ends are trimmed. A name left empty falls back
// to "Music", a long one is cut to 80 characters, and the non-ASCII dash stays.
TEST(McpDownload, FileNamesAndExtensions) {
    const struct {
        QString given;
        QString safe;
    } names[] = {{u"a/b:c"_s, u"a b c"_s},
                 {u" /:*?  "_s, u"Music"_s},
                 {u"\tLine\nBreak\u0007 "_s, u"Line Break"_s},
                 {QString(100, u'x'), QString(80, u'x')},
                 {u"Night Drive – Artist"_s, u"Night Drive – Artist"_s}};
    for (const auto &row : names)
        EXPECT_EQ(MediaDownload::safeFileName(row.given), row.safe) << row.given.toStdString();

    // The rows expect this order. A known audio extension in the URL wins, in lower case, over the
    // type; otherwise the suggested name's extension; otherwise the MIME type. An .ogg URL with a
    // WAV type gives wav, and audio/ogg on its own gives mp3.
    const struct {
        QString url;
        QString suggested;
        QString mime;
        QString extension;
    } extensions[] = {
        {u"https://x/a.MP3"_s, {}, u"audio/wav"_s, u"mp3"_s},
        {u"https://x/a"_s, u"b.flac"_s, u"audio/wav"_s, u"flac"_s},
        {u"https://x/a"_s, {}, u"audio/mpeg"_s, u"mp3"_s},
        {u"https://x/a"_s, {}, u"audio/x-m4a"_s, u"m4a"_s},
        {u"https://x/a"_s, {}, u"audio/aac"_s, u"m4a"_s},
        {u"https://x/a.ogg"_s, {}, u"audio/x-wav"_s, u"wav"_s},
        {u"https://x/a"_s, {}, u"audio/x-aiff"_s, u"aiff"_s},
        {u"https://x/a"_s, {}, u"audio/ogg"_s, u"mp3"_s},
    };
    for (const auto &row : extensions)
        EXPECT_EQ(MediaDownload::extensionFor(QUrl(row.url), row.suggested, row.mime),
                  row.extension)
            << row.url.toStdString() << " " << row.mime.toStdString();

    // For a saved project, the folder sits beside the project file.
    EXPECT_EQ(MediaDownload::folder(u"/films/Trip.lumo"_s), u"/films/Downloaded Music"_s);
}

// The tool end to end: the saved file lands in the data folder of a never-saved project and
// joins the library.
TEST(McpDownload, DownloadMediaAddsTheFileToTheLibrary) {
    McpDownloadFixture f;
    auto model = f.makeModel();
    // Serves the /track body and headers again under a new path.
    f.site.routes.insert("/dl", f.site.routes.value("/track"));
    // Runs download_media through the tool dispatcher, moving the model's manual clock 1 ms each
    // spin. If no answer arrives, it gives an answer whose error is "no answer".
    const auto call = [&](const QJsonObject &arguments) {
        std::optional<MCPTools::ToolAnswer> answer;
        MCPTools::ToolCall c;
        c.name = u"download_media"_s;
        c.arguments = arguments;
        c.model = model.get();
        MCPTools::call(c, [&](MCPTools::ToolAnswer a) { answer = std::move(a); });
        QElapsedTimer clock;
        clock.start();
        mcpSpinUntil([&] {
            f.loop.advance(0.001);
            return answer.has_value();
        });
        return answer.value_or(MCPTools::ToolAnswer{{}, u"no answer"_s, {}});
    };
    // A non-string url and a blank one get the same message.
    EXPECT_EQ(call({{u"url"_s, 5}}).error, u"url is needed: the https link to the audio file."_s);
    EXPECT_EQ(call({{u"url"_s, u"  "_s}}).error,
              u"url is needed: the https link to the audio file."_s);

    // The spaces and tab around the link are expected to be trimmed before use.
    const MCPTools::ToolAnswer got = call({{u"url"_s, u" \t"_s + f.site.url(u"/dl"_s) + u" "_s},
                                           {u"source_page"_s, u"https://music.example"_s},
                                           {u"licence"_s, u"CC0"_s}});
    ASSERT_FALSE(got.error) << got.error->toStdString();
    // The tool's result is JSON text in the first content item.
    const QJsonObject answer =
        QJsonDocument::fromJson(got.content[0][u"text"_s].toString().toUtf8()).object();
    const QString saved = answer[u"added"_s][u"saved_to"_s].toString();
    EXPECT_EQ(QFileInfo(saved).fileName(), u"Night Drive.wav"_s) << "the suggested name";
    // The project was never saved, so the file goes to the app's data folder rather than beside a
    // project.
    EXPECT_EQ(QFileInfo(saved).absolutePath(),
              AppPaths::folder(AppPaths::Kind::data, u"Downloaded Music"_s));
    EXPECT_EQ(answer[u"added"_s][u"kind"_s].toString(), u"audio"_s);
    EXPECT_EQ(answer[u"note"_s].toString(), u"In the library now; add it with add_clip."_s);
    ASSERT_EQ(model->project().assets.size(), 1);
    EXPECT_EQ(model->project().assets[0].path, saved);
}
