// A JSON writer that streams into one buffer, for answers built from a large project without
// first making a QJsonObject tree (on 2,000 clips the tree and its toJson cost several times the
// bytes themselves). Callers write each object's keys in sorted order; the writer notes when
// they don't (`keysInOrder`), so tests can hold every builder to it. The layout is JsonText's.
//
// Numbers go through std::to_chars, never the C locale. A number that is not finite is written
// as null. Any thread; one writer per thread.
#pragma once

#include "model/JsonText.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>

#include <string_view>

class JsonWriter {
  public:
    explicit JsonWriter(JsonText::Layout layout = JsonText::Layout::pretty);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The next member's name; keys of one object must come in increasing order. Names given
    // as std::string_view are plain ASCII and are written as they are.
    void key(std::string_view ascii);
    void key(QStringView name);

    void string(QStringView text);
    void string(std::string_view latin1);
    // A string given as UTF-8 bytes (JSON text written elsewhere, say), escaped as it goes.
    void stringUtf8(QByteArrayView utf8);
    void boolean(bool value);
    void null();
    void integer(qint64 value);
    // The shortest text that reads back to the same double.
    void number(double value);
    // A measured value as answers give it: rounded to three places as "%.3f" would, then
    // written without trailing zeros or exponent (12.5, 3, 0.001).
    void decimal(double value);
    // A value from a QJsonValue tree (its objects' keys are already sorted).
    void value(const QJsonValue &value);

    bool keysInOrder() const { return m_inOrder; }
    bool sawNonFinite() const { return m_sawNonFinite; }
    QByteArray take();

    // The text `decimal` writes, for sentences.
    static QByteArray decimalText(double value);

  private:
    struct Level {
        bool isObject = false;
        bool first = true;
        QByteArray lastKey;
        bool hasKey = false;
    };
    void beforeValue();
    void open(char bracket, bool isObject);
    void close(char bracket);
    void keyBytes(QByteArrayView utf8, bool plain);
    void appendEscapedUtf8(QByteArrayView utf8);

    JsonText::Layout m_layout;
    QByteArray m_out;
    QList<Level> m_levels;
    bool m_afterKey = false;
    bool m_inOrder = true;
    bool m_sawNonFinite = false;
};
