// lumo-k5-ocr: the text recognition worker. Tesseract runs only here, one engine serving every
// picture of a run, so its threads and its memory never reach the program itself; the program
// starts it with OMP_THREAD_LIMIT=1 (libgomp reads that before main).
//
// Arguments: the Tesseract languages wanted, in order of preference. The first line written
// is {"languages": [...]} (the engine is ready) or {"status": "unavailable"} (no engine, and
// the worker ends). Then for each picture read from stdin as a 4-byte big-endian length and
// the PNG bytes, one line: {"status": "measured", "lines": [{text, confidence, x, y, width,
// height}, ...]} with the box as fractions of the picture from its top left, or
// {"status": "unavailable"}. A length of 0 or the end of stdin ends it.
#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr quint32 largestPicture = 64u << 20;

bool readExactly(char *out, size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(STDIN_FILENO, out, size);
        if (got <= 0)
            return false;
        out += got;
        size -= size_t(got);
    }
    return true;
}

void writeLine(const QJsonObject &object) {
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QJsonObject unavailable() { return {{QStringLiteral("status"), QStringLiteral("unavailable")}}; }

QJsonObject recognise(tesseract::TessBaseAPI &engine, const QByteArray &png) {
    QImage image = QImage::fromData(png, "PNG");
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return unavailable();
    image = image.convertToFormat(QImage::Format_RGB888);
    engine.SetImage(image.constBits(), image.width(), image.height(), 3, int(image.bytesPerLine()));
    if (engine.Recognize(nullptr) != 0)
        return unavailable();
    QJsonArray lines;
    const double width = image.width();
    const double height = image.height();
    std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!raw)
                continue;
            QString text = QString::fromUtf8(raw.get());
            while (text.endsWith(u'\n'))
                text.chop(1);
            if (text.isEmpty())
                continue;
            int left = 0, top = 0, right = 0, bottom = 0;
            it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
            lines.append(QJsonObject{
                {QStringLiteral("text"), text},
                {QStringLiteral("confidence"), it->Confidence(tesseract::RIL_TEXTLINE) / 100.0},
                {QStringLiteral("x"), left / width},
                {QStringLiteral("y"), top / height},
                {QStringLiteral("width"), (right - left) / width},
                {QStringLiteral("height"), (bottom - top) / height},
            });
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    engine.Clear();
    return {{QStringLiteral("status"), QStringLiteral("measured")},
            {QStringLiteral("lines"), lines}};
}

} // namespace

int main(int argc, char **argv) {
    // The languages the data folder holds, asked of an engine started on English.
    std::vector<std::string> available;
    {
        tesseract::TessBaseAPI probe;
        probe.Init(nullptr, "eng");
        probe.GetAvailableLanguagesAsVector(&available);
        probe.End();
    }
    std::string chosen;
    QJsonArray chosenList;
    for (int i = 1; i < argc; ++i) {
        const std::string wanted = argv[i];
        bool present = false;
        for (const std::string &language : available)
            present = present || language == wanted;
        if (!present || chosenList.contains(QString::fromStdString(wanted)))
            continue;
        chosen += (chosen.empty() ? "" : "+") + wanted;
        chosenList.append(QString::fromStdString(wanted));
    }
    tesseract::TessBaseAPI engine;
    // None of those present: the engine's own default language.
    if (available.empty() || engine.Init(nullptr, chosen.empty() ? nullptr : chosen.c_str()) != 0) {
        writeLine(unavailable());
        return 1;
    }
    writeLine({{QStringLiteral("languages"), chosenList}});

    for (;;) {
        unsigned char head[4];
        if (!readExactly(reinterpret_cast<char *>(head), sizeof head))
            return 0;
        const quint32 size = quint32(head[0]) << 24 | quint32(head[1]) << 16 |
                             quint32(head[2]) << 8 | quint32(head[3]);
        if (size == 0)
            return 0;
        if (size > largestPicture)
            return 1;
        QByteArray png(qsizetype(size), Qt::Uninitialized);
        if (!readExactly(png.data(), size))
            return 0;
        writeLine(recognise(engine, png));
    }
}
