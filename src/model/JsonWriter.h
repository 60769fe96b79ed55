// A JSON writer that streams into one buffer, for answers built from a large project without
// first making a QJsonObject tree (on 2,000 clips the tree and its toJson cost several times the
// bytes themselves). Callers write each object's keys in sorted order; the writer notes when
// they don't (`keysInOrder`), so tests can hold every builder to it. The layout is JsonText's.
//
// Numbers go through std::to_chars, never the C locale. A number that is not finite is written
// as null. Any thread; one writer per thread.
//
// Bytes go in through a pointer into an array sized ahead by doubling (a QByteArray append per
// piece, and an allocation per key or number, were most of a large description's time).
#pragma once

#include "model/JsonEscape.h"
#include "model/JsonText.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <cstring>
#include <string_view>
#include <vector>

class JsonWriter {
  public:
    // `expectedBytes` sizes the buffer ahead when the caller knows roughly what is coming.
    explicit JsonWriter(JsonText::Layout layout = JsonText::Layout::pretty,
                        qsizetype expectedBytes = 4096);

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
    // JSON text written elsewhere, put in as it stands where a value goes.
    void raw(QByteArrayView json);

    bool keysInOrder() const { return m_inOrder; }
    bool sawNonFinite() const { return m_sawNonFinite; }
    QByteArray take();

    // The text `decimal` writes, for sentences.
    static QByteArray decimalText(double value);

  private:
    struct Level {
        bool isObject = false;
        bool first = true;
        bool hasKey = false;
        // The last key's bytes: in the output itself for a plain key, else in `ownKey`.
        qsizetype keyAt = -1;
        qsizetype keyLength = 0;
        QByteArray ownKey;
    };
    char *room(qsizetype n) {
        if (m_used + n > m_out.size())
            grow(n);
        return m_data + m_used;
    }
    void put(const char *text, qsizetype n) {
        std::memcpy(room(n), text, size_t(n));
        m_used += n;
    }
    void put(char c) {
        *room(1) = c;
        ++m_used;
    }
    void advance(qsizetype n) { m_used += n; }
    template <class Out> friend void JsonEscape::appendString(Out &out, QStringView text);
    void grow(qsizetype n);
    void newline(int depth);
    void beforeValue();
    void open(char bracket, bool isObject);
    void close(char bracket);
    void keyBytes(QByteArrayView utf8, bool plain);
    void appendEscapedUtf8(QByteArrayView utf8);
    void appendString(QStringView text);
    // Hands the array to a JsonText function and takes it back.
    template <class Write> void throughArray(Write write);

    JsonText::Layout m_layout;
    QByteArray m_out;
    qsizetype m_used = 0;
    char *m_data = nullptr;
    std::vector<Level> m_levels;
    int m_depth = 0;
    bool m_afterKey = false;
    bool m_inOrder = true;
    bool m_sawNonFinite = false;
};
