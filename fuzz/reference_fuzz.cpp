// What a reference review keeps and reads back: the provenance of a shot written from a
// reference, a reviewed range, and the evidence measured on the file (text read on a picture,
// timed-text cues, audio levels), each a record that writes back and reads again equal, with
// every number it took written back as it was read; and one stored timed-text sample as the
// file holds it.
#include "FuzzTarget.h"

#include "k5/reference/K5ReferenceEvidence.h"
#include "model/JsonCoding.h"
#include "model/K5Reference.h"
#include "model/K5ReferenceREAShot.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Numbers a record wrote back are the numbers it read; a recognition confidence is kept in
// single precision, so it is compared there.
void numbersKept(const QJsonValue &read, const QJsonValue &written, bool single) {
    if (read.isDouble() && written.isDouble()) {
        if (single)
            FUZZ_CHECK(float(read.toDouble()) == float(written.toDouble()));
        else
            FUZZ_CHECK(read.toDouble() == written.toDouble());
    } else if (read.isObject() && written.isObject()) {
        const QJsonObject in = read.toObject(), out = written.toObject();
        for (auto it = out.begin(); it != out.end(); ++it)
            if (in.contains(it.key()))
                numbersKept(in.value(it.key()), it.value(),
                            it.key() == QLatin1String("confidence"));
    } else if (read.isArray() && written.isArray() &&
               read.toArray().size() == written.toArray().size()) {
        for (qsizetype i = 0; i < read.toArray().size(); ++i)
            numbersKept(read.toArray().at(i), written.toArray().at(i), false);
    }
}

template <class Record> void recordWritesBack(const QJsonObject &object) {
    QString error;
    const std::optional<Record> read = decodeRecord<Record>(object, &error);
    if (!read) {
        FUZZ_CHECK(!error.isEmpty());
        return;
    }
    // A record read holds only finite numbers, so it always writes back.
    const std::optional<QJsonObject> written = encodeRecord(*read, &error);
    FUZZ_CHECK(written.has_value());
    numbersKept(object, *written, false);
    const QByteArray bytes = QJsonDocument(*written).toJson(QJsonDocument::Compact);
    const std::optional<Record> again =
        decodeRecord<Record>(QJsonDocument::fromJson(bytes).object(), &error);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *read);
}

} // namespace

LUMO_FUZZ_TARGET(reference) {
    const QByteArray bytes = Fuzz::bytes(data, size);
    QString text;
    switch (K5ReferenceEvidence::decodeTextSample(bytes, &text)) {
    case K5ReferenceEvidence::TextSample::cue:
        // At most one character a stored byte.
        FUZZ_CHECK(text.size() <= bytes.size());
        break;
    case K5ReferenceEvidence::TextSample::empty:
    case K5ReferenceEvidence::TextSample::damaged:
        FUZZ_CHECK(text.isEmpty());
        break;
    }
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return 0;
    const QJsonObject object = document.object();
    recordWritesBack<K5ReferenceOrigin>(object);
    recordWritesBack<K5REAShot>(object);
    recordWritesBack<K5OCRResult>(object);
    recordWritesBack<K5TextCue>(object);
    recordWritesBack<K5PCMLevel>(object);
    return 0;
}
