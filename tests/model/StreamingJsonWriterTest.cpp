/*
 * Checks the streaming JsonWriter against JsonText's tree writer. Each test builds text through
 * beginObject/key/value calls and take(), then compares the bytes with what JsonText::write gives
 * for the same QJson values, in pretty and compact layouts. Two side flags are checked as well:
 * keysInOrder() notes a key that does not sort after the key before it in the same object, and
 * sawNonFinite() notes an infinite or NaN number that was written as null. After take() the writer
 * starts a new document, which the last test relies on.
 */
#include "model/JsonText.h"
#include "model/JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Used with its negation and with NaN in the non-finite test; every one of them must come out as
// null.
constexpr double jwInf = std::numeric_limits<double>::infinity();

// Values whose text the tree writer already settles; the streaming writer must match it byte for
// byte in both layouts.
QJsonObject jwSampleTree() {
    // Empty containers and a mix of integer, fractional and exponent-sized numbers, so each form
    // is compared with the tree writer's text.
    QJsonArray nested;
    nested.append(QJsonObject{});
    nested.append(QJsonArray{});
    nested.append(QJsonArray{1, 2.5, -0.125, 1e21});
    QJsonObject inner{{"a", true}, {"b", QJsonValue()}, {"c", nested}};
    return QJsonObject{
        {"ascii", "plain"},
        {"escapes", QString::fromUtf16(u"q\"b\\n\nr\rt\tb\bf\fc\x01\x1f.")},
        {"wide", QString::fromUtf16(u"Æ café 片 \U0001F3AC end")},
        {"inner", inner},
        {"big", 9007199254740993.0},
        {"negative", -3},
    };
}

TEST(JsonWriter, TreeValuesMatchTheTreeWriterInBothLayouts) {
    for (const auto layout : {JsonText::Layout::pretty, JsonText::Layout::compact}) {
        QByteArray expected = JsonText::write(jwSampleTree(), layout);
        if (layout == JsonText::Layout::pretty)
            expected.chop(1); // the document writer ends with a line break
        // A starting buffer of 1 makes the buffer grow again and again while the tree is written.
        JsonWriter out(layout, 1);
        // value() writes a whole QJsonObject in one call, nested values included.
        out.value(jwSampleTree());
        EXPECT_EQ(out.take(), expected) << int(layout);
    }
}

// Each value kind written by hand inside an object and an array, against the same values as a
// tree: small starting buffers force many growths on the way.
TEST(JsonWriter, BuiltTextMatchesTheTreeAcrossGrowth) {
    for (const auto layout : {JsonText::Layout::pretty, JsonText::Layout::compact}) {
        QJsonArray rows;
        JsonWriter out(layout, 1);
        out.beginObject();
        out.key("rows");
        out.beginArray();
        // Each row goes both into the tree and into the writer, with keys in sorted order so the
        // two texts match and keysInOrder() stays true.
        for (int i = 0; i < 3000; ++i) {
            // The name holds a quote and a non-ASCII letter, so escaping and UTF-8 output run on
            // every row.
            const QString name = QStringLiteral("clip \"%1\" é").arg(i);
            rows.append(QJsonObject{{"id", i},
                                    {"name", name},
                                    {"on", i % 2 == 0},
                                    {"speed", i * 0.25},
                                    {"tag", "t"},
                                    {"z", QJsonValue()}});
            out.beginObject();
            out.key("id");
            out.integer(i);
            // The key and string calls mix const char*, QStringView, QString and std::string_view,
            // so each overload is compared.
            out.key(QStringView(u"name"));
            out.string(name);
            out.key("on");
            out.boolean(i % 2 == 0);
            out.key("speed");
            out.number(i * 0.25);
            out.key("tag");
            out.string(std::string_view("t"));
            out.key("z");
            out.null();
            out.endObject();
        }
        out.endArray();
        // "tail" sorts after "rows", and it checks an empty object written right after a large
        // array.
        out.key("tail");
        out.beginObject();
        out.endObject();
        out.endObject();
        QByteArray expected =
            JsonText::write(QJsonObject{{"rows", rows}, {"tail", QJsonObject{}}}, layout);
        if (layout == JsonText::Layout::pretty)
            expected.chop(1);
        EXPECT_EQ(out.take(), expected) << int(layout);
        EXPECT_TRUE(out.keysInOrder());
    }
}

// Values round to three places: 0.0005 goes up to 0.001, while ±0.0004 becomes a plain 0 with no
// sign. The exact tie 1234567.0625 gives .062. Large values are written in full digits, with no
// exponent.
TEST(JsonWriter, DecimalsRoundToThreePlacesWithoutTrailingZeros) {
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {0.0005, "0.001"},
        {0.0004, "0"},
        {-0.0004, "0"},
        {12.5, "12.5"},
        {3, "3"},
        {-2.25, "-2.25"},
        {1234567.0625, "1234567.062"},
        {0.1 + 0.2, "0.3"},
        {1e20, "100000000000000000000"},
        {-1180591620717411303424.0, "-1180591620717411303424"},
    };
    for (const auto &c : cases) {
        // decimalText is checked on its own and again inside an array, so both paths must give the
        // same text.
        EXPECT_EQ(JsonWriter::decimalText(c.value), QByteArray(c.text)) << c.value;
        JsonWriter out(JsonText::Layout::compact, 1);
        out.beginArray();
        out.decimal(c.value);
        out.endArray();
        EXPECT_EQ(out.take(), "[" + QByteArray(c.text) + "]") << c.value;
    }
}

TEST(JsonWriter, NonFiniteNumbersBecomeNullAndAreNoted) {
    // decimal() and number() both write null for a non-finite value instead of failing, and both
    // set the flag.
    for (const double bad : {jwInf, -jwInf, std::nan("")}) {
        JsonWriter out(JsonText::Layout::compact);
        out.beginArray();
        out.number(1);
        out.decimal(bad);
        out.number(bad);
        out.endArray();
        EXPECT_EQ(out.take(), "[1,null,null]");
        EXPECT_TRUE(out.sawNonFinite());
    }
    // A writer that only saw finite values leaves the flag off; a bare number at top level is
    // accepted here.
    JsonWriter clean(JsonText::Layout::compact);
    clean.number(0.5);
    EXPECT_FALSE(clean.sawNonFinite());
}

TEST(JsonWriter, KeysOutOfOrderAreNotedPerObject) {
    const struct {
        std::vector<const char *> outer;
        bool inOrder;
    } cases[] = {
        {{"a", "b", "c"}, true}, {{"b", "a"}, false},
        {{"a", "a"}, false},     {{"Z", "a"}, true}, // byte order: capitals first
        {{"ab", "a"}, false},
    };
    // Each outer key opens an object holding "z"; if nested keys were compared with outer ones,
    // the in-order cases would fail.
    for (const auto &c : cases) {
        JsonWriter out(JsonText::Layout::compact);
        out.beginObject();
        for (const char *k : c.outer) {
            out.key(std::string_view(k));
            // A nested object's keys start afresh.
            out.beginObject();
            out.key("z");
            out.null();
            out.endObject();
        }
        out.endObject();
        EXPECT_EQ(out.keysInOrder(), c.inOrder) << c.outer.front();
    }
    JsonWriter named(JsonText::Layout::compact);
    named.beginObject();
    named.key(QStringView(u"é"));
    named.null();
    named.key("z"); // "z" sorts before "é" in code point order
    named.null();
    named.endObject();
    EXPECT_FALSE(named.keysInOrder());
    // Out-of-order keys are only noted: both members are still written, and the text parses back
    // to two of them.
    EXPECT_EQ(QJsonDocument::fromJson(named.take()).object().size(), 2);
}

TEST(JsonWriter, EscapedUtf8AndRawTextGoInAsGiven) {
    JsonWriter out(JsonText::Layout::compact, 1);
    out.beginObject();
    out.key("raw");
    out.raw("{\"k\":[1,2]}");
    out.key("text");
    out.stringUtf8("{\n  \"a\": \"\\\\\"\t\x02\"\n}");
    out.endObject();
    const QByteArray text = out.take();
    EXPECT_EQ(text, R"({"raw":{"k":[1,2]},"text":"{\n  \"a\": \"\\\\\"\t\u0002\"\n}"})");
    // Parsing the text back gives the input string again, so the escapes round-trip.
    const QJsonObject back = QJsonDocument::fromJson(text).object();
    EXPECT_EQ(back.value("text").toString(), QString::fromUtf8("{\n  \"a\": \"\\\\\"\t\x02\"\n}"));
}

// take() empties the writer each round. Pretty layout indents by four spaces and puts a space
// after the colon.
TEST(JsonWriter, WriterStartsAfreshAfterTake) {
    JsonWriter out(JsonText::Layout::pretty, 1);
    for (int round = 0; round < 3; ++round) {
        out.beginObject();
        out.key("n");
        out.integer(round);
        out.endObject();
        EXPECT_EQ(out.take(), "{\n    \"n\": " + QByteArray::number(round) + "\n}");
    }
}

} // namespace
