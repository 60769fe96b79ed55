/*
 * Reads text through a separate worker process over pipes: recognize encodes the picture as PNG,
 * writes a four-byte big-endian length and the bytes to the worker's stdin, then reads one JSON
 * line back. Impl keeps the process and its loaded languages, and under a mutex the pid and
 * cancelled flag, so cancel and workerId can run on other threads while recognize blocks. The
 * worker starts at the first picture, a dead one is restarted, and one that gives no reply in time
 * is killed.
 */
#include "TextRecognizer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <mutex>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Starting the engine reads its language data: seconds on a slow disk.
constexpr int workerStartMs = 60000;
// One picture of at most 1280 × 1280 takes well under a second; a minute means it is stuck.
constexpr int pictureMs = 60000;

// Returns empty when the picture can't be encoded.
QByteArray pngOf(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // Stored, not squeezed: the pipe is cheaper than deflate on a 1280 × 720 frame.
    writer.setQuality(100);
    if (!writer.write(image.convertToFormat(QImage::Format_RGB888)))
        return {};
    return bytes;
}

// Waits until a whole line is buffered; none when the process stops, a single wait times out, or
// the line is not a JSON object. Each wait has the full timeout, so the total can be longer.
std::optional<QJsonObject> readLine(QProcess &process, int timeoutMs) {
    while (!process.canReadLine()) {
        if (process.state() != QProcess::Running || !process.waitForReadyRead(timeoutMs))
            return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(process.readLine());
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

struct TextRecognizer::Impl {
    Options options;
    std::unique_ptr<QProcess> process;
    QStringList languages;

    mutable std::mutex lock; // guards pid and cancelled, which other threads reach
    qint64 pid = 0;
    bool cancelled = false;

    void stop() {
        {
            // Only a process QProcess has not reaped yet: its id cannot have been reused.
            std::lock_guard guard(lock);
            if (pid > 0 && process && process->state() != QProcess::NotRunning)
                ::kill(pid_t(pid), SIGKILL);
            pid = 0;
        }
        if (process) {
            // A bounded wait to reap the killed process.
            process->waitForFinished(5000);
            process.reset();
        }
        languages.clear();
    }

    bool start() {
        // Languages without a mapping are dropped: {"zh-Hans", "fr"} gives the argument list
        // ["chi_sim"].
        QStringList arguments;
        for (const QString &language : options.languages) {
            const QString code = tesseractLanguage(language);
            if (!code.isEmpty())
                arguments.append(code);
        }
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
        if (!options.dataFolder.isEmpty())
            environment.insert(QStringLiteral("TESSDATA_PREFIX"), options.dataFolder);
        p->setProcessEnvironment(environment);
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->setStandardErrorFile(QProcess::nullDevice());
        // The worker gets a process group of its own.
        p->setChildProcessModifier([] { ::setpgid(0, 0); });
        {
            // Starting under the lock means cancel either sets the flag before the start or finds
            // the recorded pid to kill.
            std::lock_guard guard(lock);
            if (cancelled)
                return false;
            p->start(options.program, arguments);
            if (!p->waitForStarted(workerStartMs))
                return false;
            pid = p->processId();
        }
        process = std::move(p);
        const std::optional<QJsonObject> ready = readLine(*process, workerStartMs);
        // The first line must list languages; a {"status": "unavailable"} line fails here and the
        // worker is ended.
        if (!ready || !ready->contains(QStringLiteral("languages"))) {
            stop();
            return false;
        }
        for (const QJsonValue &v : ready->value(QStringLiteral("languages")).toArray())
            languages.append(v.toString());
        return true;
    }
};

TextRecognizer::TextRecognizer() : TextRecognizer(Options{}) {}

TextRecognizer::TextRecognizer(Options options) : d(std::make_unique<Impl>()) {
    d->options = std::move(options);
}

TextRecognizer::~TextRecognizer() {
    if (d->process) {
        d->process->closeWriteChannel();
        d->stop();
    }
}

std::optional<QList<TextRecognizer::Line>> TextRecognizer::recognize(const QImage &image) {
    {
        std::lock_guard guard(d->lock);
        if (d->cancelled)
            return std::nullopt;
    }
    if (image.isNull())
        return std::nullopt;
    const QByteArray png = pngOf(image);
    if (png.isEmpty())
        return std::nullopt;
    // With no running worker, remnants are cleared and a new one started.
    if ((!d->process || d->process->state() != QProcess::Running) && !(d->stop(), d->start()))
        return std::nullopt;
    const quint32 size = quint32(png.size());
    // Big-endian: a size of 70000 (0x00011170) is sent as 00 01 11 70.
    const char head[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    d->process->write(head, 4);
    d->process->write(png);
    const std::optional<QJsonObject> reply = readLine(*d->process, pictureMs);
    if (!reply) {
        // No reply in time: the worker is killed so the next picture starts a fresh one.
        d->stop();
        return std::nullopt;
    }
    if (reply->value(QStringLiteral("status")).toString() != QStringLiteral("measured"))
        return std::nullopt;
    QList<Line> lines;
    for (const QJsonValue &v : reply->value(QStringLiteral("lines")).toArray()) {
        const QJsonObject o = v.toObject();
        Line line;
        line.text = o.value(QStringLiteral("text")).toString();
        line.confidence = float(o.value(QStringLiteral("confidence")).toDouble());
        line.x = o.value(QStringLiteral("x")).toDouble();
        line.y = o.value(QStringLiteral("y")).toDouble();
        line.width = o.value(QStringLiteral("width")).toDouble();
        line.height = o.value(QStringLiteral("height")).toDouble();
        lines.append(line);
    }
    return lines;
}

void TextRecognizer::cancel() {
    std::lock_guard guard(d->lock);
    d->cancelled = true;
    // Killing the worker also ends a readLine blocked in recognize on another thread.
    if (d->pid > 0)
        ::kill(pid_t(d->pid), SIGKILL);
}

qint64 TextRecognizer::workerId() const {
    std::lock_guard guard(d->lock);
    return d->pid;
}

QStringList TextRecognizer::loadedLanguages() const { return d->languages; }

QString TextRecognizer::defaultProgram() {
    // Without an application object the executable's own folder comes from /proc/self/exe.
    const QString folder = QCoreApplication::instance()
                               ? QCoreApplication::applicationDirPath()
                               : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    return QDir(folder).filePath(QStringLiteral("lumo-k5-ocr"));
}

QString TextRecognizer::tesseractLanguage(const QString &language) {
    if (language == QLatin1String("zh-Hans"))
        return QStringLiteral("chi_sim");
    if (language == QLatin1String("en-US"))
        return QStringLiteral("eng");
    return {};
}
