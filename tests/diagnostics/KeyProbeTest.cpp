/*
 * Checks two self-test helpers. keyCombo turns a character, a key code and modifiers into the
 * shortcut store's KeyCombo, or into nothing. storeShortcuts writes shortcut JSON under the
 * store's defaults key, or removes that entry.
 */
#include "diagnostics/selftest/KeyProbe.h"
#include "diagnostics/selftest/PrivateRun.h"
#include "platform/UserDefaults.h"
#include "ui/kit/ShortcutStore.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Each row is checked on its own. The key code, not the character, decides space and escape, and
// escape never becomes a combo, even with shift. A shifted letter is stored lower-case with the
// second flag set, and a null character gives nothing. ControlModifier lands in the first flag,
// and Alt with Meta in the last two.
TEST(KeyProbe, KeyCodesBecomeTheStoresCombinations) {
    const struct {
        const char *name;
        QChar character;
        quint16 code;
        Qt::KeyboardModifiers modifiers;
        std::optional<KeyCombo> expected;
    } rows[] = {
        {"space whatever the character", u'x', 49, Qt::NoModifier, KeyCombo{u"space"_s}},
        {"S", u's', 1, Qt::NoModifier, KeyCombo{u"s"_s}},
        {"delete with command", u'\b', 51, Qt::ControlModifier,
         KeyCombo{u"delete"_s, true, false, false, false}},
        {"escape", u'a', 53, Qt::NoModifier, std::nullopt},
        {"escape with shift", u'\x1b', 53, Qt::ShiftModifier, std::nullopt},
        {"a letter with shift", u'K', 40, Qt::ShiftModifier,
         KeyCombo{u"k"_s, false, true, false, false}},
        {"option and control", u'b', 11, Qt::AltModifier | Qt::MetaModifier,
         KeyCombo{u"b"_s, false, false, true, true}},
        {"no character", QChar(), 40, Qt::NoModifier, std::nullopt},
    };
    for (const auto &row : rows)
        EXPECT_EQ(SelfTest::keyCombo(row.character, row.code, row.modifiers), row.expected)
            << row.name;
}

// Stored bytes come back unchanged under the defaults key. Storing nullopt removes the entry, so
// value() is then invalid rather than empty.
TEST(KeyProbe, StoringNothingRestoresTheDefaults) {
    const PrivateRun run;
    const QString key = QString::fromLatin1(ShortcutStore::defaultsKey);
    const QByteArray json = R"({"split":[{"key":"j","command":false,"shift":false,)"
                            R"("option":false,"control":false}]})";
    SelfTest::storeShortcuts(json);
    EXPECT_EQ(UserDefaults::value(key).toByteArray(), json);
    SelfTest::storeShortcuts(std::nullopt);
    EXPECT_FALSE(UserDefaults::value(key).isValid());
}

} // namespace
