/*
 * Checks JsonText::write against Qt's own parser and against exact bytes. The first test builds an
 * object with escapes, non-ASCII text, nested empty values and hard-to-print doubles. It writes
 * the object in each layout, parses it back, and requires an equal object and exactly equal
 * doubles. The second test pins the output itself: whole numbers have no exponent or fraction, and
 * keys come out in sorted order.
 */
#include "model/JsonText.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

TEST(JsonText, ReadsBackToTheSameValuesInBothLayouts) {
    QJsonObject inner;
    // The key needs escapes for the quote and the backslash. The value holds a newline, a tab and
    // the control characters U+0001 and U+001F, which JSON text can only carry escaped.
    inner.insert(QStringLiteral("quote\"back\\slash"), QStringLiteral("line\nfeed\ttab\x01\x1f"));
    inner.insert(QStringLiteral("unicode"), QStringLiteral("镜头 — ½ 𝄞 é"));
    inner.insert(QStringLiteral("empty"), QJsonObject());
    // These doubles survive only with round-trip formatting. For example, 0.30000000000000004
    // needs 17 significant digits and -0.0 has a sign to keep. The last three entries are not
    // numbers.
    const QJsonArray numbers{0.1,
                             -0.0,
                             1e-300,
                             1e21,
                             9007199254740993.0,
                             1920,
                             -12,
                             0.30000000000000004,
                             123456789.125,
                             true,
                             false,
                             QJsonValue()};
    QJsonObject root;
    root.insert(QStringLiteral("numbers"), numbers);
    root.insert(QStringLiteral("inner"), inner);
    root.insert(QStringLiteral("list"),
                QJsonArray{QJsonArray(), QJsonObject(), QStringLiteral("")});

    for (auto layout : {JsonText::Layout::pretty, JsonText::Layout::compact}) {
        const QByteArray text = JsonText::write(root, layout);
        QJsonParseError error;
        const QJsonDocument back = QJsonDocument::fromJson(text, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << text.constData();
        EXPECT_EQ(back.object(), root);
        // Every double survives exactly, not just to QJsonValue's equality.
        const QJsonArray readNumbers = back.object()[QStringLiteral("numbers")].toArray();
        // Only indexes 0 to 8 hold doubles. The booleans and the null at the end are covered by
        // the object comparison above.
        for (qsizetype i = 0; i < 9; ++i)
            EXPECT_EQ(readNumbers[i].toDouble(), numbers[i].toDouble()) << i;
    }
}

TEST(JsonText, WholeNumbersHaveNoExponentAndPrettyKeysAreSorted) {
    QJsonObject o;
    o.insert(QStringLiteral("width"), 1920);
    o.insert(QStringLiteral("fps"), 30.0);
    o.insert(QStringLiteral("assets"), QJsonArray());
    EXPECT_EQ(JsonText::write(o, JsonText::Layout::compact),
              QByteArray(R"({"assets":[],"fps":30,"width":1920})"));
    // Pretty output uses four-space indents, a space after each colon, [] for an empty array and a
    // newline after the closing brace.
    EXPECT_EQ(JsonText::write(o, JsonText::Layout::pretty),
              QByteArray("{\n    \"assets\": [],\n    \"fps\": 30,\n    \"width\": 1920\n}\n"));
}
