/*
 * Checks the shortcut catalogue, key combinations and ShortcutStore, which keeps per-action
 * overrides as JSON text in UserDefaults. actionRows is the expected catalogue, and the first test
 * walks it index by index against ShortcutActions. KeyCombo is checked for its display text, for
 * how it is built from key events and for its JSON form. The store tests show that changes persist
 * by building a second ShortcutStore, which reads back what the first one wrote. Damaged stored
 * values are rejected as a whole, and the store then falls back to the defaults.
 */
#include "KitFixtures.h"

#include "ui/kit/ShortcutStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>

using namespace Qt::StringLiterals;

namespace {

// Each modifier letter is found with contains, so the order of letters in mods and any repeats
// make no difference: "cs" and "sc" give the same combination. The four flags follow the key in
// the order c, s, o, m.
KeyCombo combo(const char *key, const char *mods = "") {
    const QString m = QString::fromLatin1(mods);
    return {QString::fromUtf8(key), m.contains(u'c'), m.contains(u's'), m.contains(u'o'),
            m.contains(u'm')};
}

// Every action: its stored name, title, group, menu item and defaults ("c" Ctrl/Command, "s"
// Shift, "o" Alt/Option, "m" Meta/Control).
struct ActionRow {
    ShortcutAction action;
    // The name ShortcutActions::rawValue must return, which fromRaw must also accept.
    const char *raw;
    const char *title;
    ShortcutGroup group;
    // Compared as an ordered list, so the first entry here must also be the first default. Only
    // that first combination counts for menu shortcuts and plain menu keys.
    std::vector<KeyCombo> defaults;
};

// The rows must follow ShortcutActions::all() index by index. There are 49 of them: 6 File, 3
// Tabs, 2 Edit, 9 Playback, 2 Tools, 16 Clip, 4 Mark and 7 View.
std::vector<ActionRow> actionRows() {
    using A = ShortcutAction;
    using G = ShortcutGroup;
    // The stored names of new_, export_ and delete_ have no trailing underscore, so those enum
    // spellings are not what is persisted.
    return {
        {A::new_, "new", "New", G::file, {combo("n", "c"), combo("t", "c")}},
        {A::open, "open", "Open…", G::file, {combo("o", "c")}},
        {A::save, "save", "Save", G::file, {combo("s", "c")}},
        {A::saveAs, "saveAs", "Save As…", G::file, {combo("s", "cs")}},
        {A::importMedia, "importMedia", "Import Media…", G::file, {combo("i", "c")}},
        {A::export_, "export", "Export…", G::file, {combo("e", "c")}},
        {A::closeTab, "closeTab", "Close", G::tabs, {combo("w", "c")}},
        {A::previousTab, "previousTab", "Show Previous Tab", G::tabs, {combo("[", "cs")}},
        {A::nextTab, "nextTab", "Show Next Tab", G::tabs, {combo("]", "cs")}},
        {A::undo, "undo", "Undo", G::edit, {combo("z", "c")}},
        {A::redo, "redo", "Redo", G::edit, {combo("z", "cs")}},
        {A::playPause, "playPause", "Play / Pause", G::playback, {combo("space")}},
        {A::stepBack, "stepBack", "Back One Frame", G::playback, {combo("left")}},
        {A::stepForward, "stepForward", "Forward One Frame", G::playback, {combo("right")}},
        {A::previousEdit,
         "previousEdit",
         "Previous Edit",
         G::playback,
         {combo("up"), combo("left", "s")}},
        {A::nextEdit, "nextEdit", "Next Edit", G::playback, {combo("down"), combo("right", "s")}},
        {A::goToStart, "goToStart", "Go to Start", G::playback, {combo("home")}},
        {A::goToEnd, "goToEnd", "Go to End", G::playback, {combo("end")}},
        {A::loop, "loop", "Loop Playback", G::playback, {combo("l")}},
        {A::fullScreenViewer, "fullScreenViewer", "Full Screen Viewer", G::playback, {combo("f")}},
        {A::selectTool, "selectTool", "Select Tool", G::tools, {combo("v"), combo("a")}},
        {A::cutTool, "cutTool", "Cut Tool", G::tools, {combo("c")}},
        {A::split, "split", "Split at Playhead", G::clip, {combo("k", "c")}},
        {A::addDissolve, "addDissolve", "Add Dissolve", G::clip, {combo("d", "c")}},
        {A::detachAudio, "detachAudio", "Detach Audio", G::clip, {combo("l", "cs")}},
        {A::duplicate, "duplicate", "Duplicate", G::clip, {combo("d", "cs")}},
        {A::freezeFrame, "freezeFrame", "Freeze Frame", G::clip, {combo("f", "o")}},
        {A::reverse, "reverse", "Reverse", G::clip, {combo("r", "o")}},
        {A::copyProperties, "copyProperties", "Copy Properties", G::clip, {combo("c", "co")}},
        {A::pasteProperties, "pasteProperties", "Paste Properties", G::clip, {combo("v", "co")}},
        {A::copyGrade, "copyGrade", "Copy Grade", G::clip, {combo("c", "cs")}},
        {A::pasteGrade, "pasteGrade", "Paste Grade", G::clip, {combo("v", "cs")}},
        {A::delete_, "delete", "Delete", G::clip, {combo("delete"), combo("forwardDelete")}},
        {A::rippleDelete,
         "rippleDelete",
         "Ripple Delete",
         G::clip,
         {combo("delete", "s"), combo("forwardDelete", "s")}},
        {A::rippleTrimStart,
         "rippleTrimStart",
         "Ripple Trim Start to Playhead",
         G::clip,
         {combo("q")}},
        {A::rippleTrimEnd, "rippleTrimEnd", "Ripple Trim End to Playhead", G::clip, {combo("w")}},
        {A::addText, "addText", "Add Text", G::clip, {combo("t", "m")}},
        {A::revealInMedia, "revealInMedia", "Reveal in Media", G::clip, {combo("f", "s")}},
        {A::addMarker, "addMarker", "Add Marker", G::mark, {combo("m")}},
        {A::setIn, "setIn", "Set In", G::mark, {combo("i")}},
        {A::setOut, "setOut", "Set Out", G::mark, {combo("o")}},
        {A::clearInOut, "clearInOut", "Clear In and Out", G::mark, {combo("x", "s")}},
        {A::zoomIn, "zoomIn", "Zoom In", G::view, {combo("=", "c"), combo("="), combo("+", "s")}},
        {A::zoomOut, "zoomOut", "Zoom Out", G::view, {combo("-", "c"), combo("-")}},
        {A::zoomToFit,
         "zoomToFit",
         "Zoom to Fit",
         G::view,
         {combo("0", "c"), combo("z", "s"), combo("\\")}},
        {A::snapping, "snapping", "Snapping", G::view, {combo("s")}},
        {A::sticky, "sticky", "Sticky Edges", G::view, {combo("r")}},
        {A::skimming, "skimming", "Skimming", G::view, {combo("k")}},
        {A::audioScrubbing, "audioScrubbing", "Audio Scrubbing", G::view, {combo("s", "s")}},
    };
}

TEST(ShortcutActionTest, TheFortyNineActionsInOrder) {
    const auto rows = actionRows();
    // ASSERT rather than EXPECT, so that all()[i] is never indexed past its end when the counts
    // differ.
    ASSERT_EQ(rows.size(), size_t(ShortcutActions::count));
    // Holds every default of every action seen so far. A repeat fails the test, whether two
    // actions share a combination or one action lists it twice.
    QSet<KeyCombo> seen;
    for (size_t i = 0; i < rows.size(); ++i) {
        const ActionRow &row = rows[i];
        EXPECT_EQ(ShortcutActions::all()[i], row.action) << row.raw;
        EXPECT_EQ(ShortcutActions::rawValue(row.action), QString::fromLatin1(row.raw));
        EXPECT_EQ(ShortcutActions::fromRaw(QString::fromLatin1(row.raw)), row.action);
        EXPECT_EQ(ShortcutActions::title(row.action), QString::fromUtf8(row.title)) << row.raw;
        EXPECT_EQ(ShortcutActions::group(row.action), row.group) << row.raw;
        EXPECT_EQ(ShortcutActions::defaults(row.action),
                  QList<KeyCombo>(row.defaults.begin(), row.defaults.end()))
            << row.raw;
        // An action has a menu item exactly when its group is neither Playback nor Tools.
        const bool menu = row.group != ShortcutGroup::playback && row.group != ShortcutGroup::tools;
        EXPECT_EQ(ShortcutActions::hasMenuItem(row.action), menu) << row.raw;
        for (const KeyCombo &c : row.defaults) {
            EXPECT_FALSE(seen.contains(c)) << "shared default " << c.display().toStdString();
            seen.insert(c);
        }
    }
    // fromRaw matches exactly, so a different case ("Save") or the enum spelling ("delete_") is
    // not accepted.
    EXPECT_EQ(ShortcutActions::fromRaw(u"Save"_s), std::nullopt);
    EXPECT_EQ(ShortcutActions::fromRaw(u"delete_"_s), std::nullopt);
    QStringList groups;
    for (ShortcutGroup g : ShortcutActions::groups)
        groups << ShortcutActions::groupTitle(g);
    // The group titles come out in the order of ShortcutActions::groups.
    EXPECT_EQ(groups.join(u','), u"File,Tabs,Edit,Playback,Tools,Clip,Mark,View"_s);
}

TEST(KeyComboTest, DisplayFormsAreTheLinuxOnes) {
    // Letters are upper-cased and modifiers come before the key, Ctrl ahead of Shift. The "delete"
    // key shows as Backspace and "forwardDelete" as Del.
    const std::pair<KeyCombo, const char *> rows[] = {
        {combo("=", "c"), "Ctrl+="},        {combo("t", "m"), "Meta+T"},
        {combo("d", "cs"), "Ctrl+Shift+D"}, {combo("pageDown"), "PgDown"},
        {combo("space"), "Space"},          {combo("delete", "s"), "Shift+Backspace"},
        {combo("forwardDelete"), "Del"},    {combo("left", "s"), "Shift+Left"},
        {combo("return"), "Return"},        {combo("tab"), "Tab"},
        {combo("f", "o"), "Alt+F"},         {combo("\\"), "\\"},
        {combo("k", "c"), "Ctrl+K"},
    };
    for (const auto &[c, shown] : rows)
        EXPECT_EQ(c.display(), QString::fromUtf8(shown)) << shown;
}

TEST(KeyComboTest, FromKeyPresses) {
    struct Row {
        const char *what;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        std::optional<KeyCombo> expected;
    };
    // Escape never becomes a combination, with or without modifiers, and neither does a modifier
    // key pressed alone or F5, which carries no text. Ctrl+K carries a control character as its
    // text yet gives "k". Shift+= arrives as Key_Plus and keeps Shift, giving "+" with Shift,
    // which is one of Zoom In's defaults. Backtab becomes Shift+Tab, and the keypad modifier on
    // Enter is dropped.
    const Row rows[] = {
        {"Escape", Qt::Key_Escape, Qt::NoModifier, u"\x1b"_s, std::nullopt},
        {"Escape with Ctrl", Qt::Key_Escape, Qt::ControlModifier, {}, std::nullopt},
        {"Shift alone", Qt::Key_Shift, Qt::ShiftModifier, {}, std::nullopt},
        {"Ctrl alone", Qt::Key_Control, Qt::ControlModifier, {}, std::nullopt},
        {"Shift+A", Qt::Key_A, Qt::ShiftModifier, u"A"_s, combo("a", "s")},
        {"Ctrl+K", Qt::Key_K, Qt::ControlModifier, u"\x0b"_s, combo("k", "c")},
        {"Shift+=", Qt::Key_Plus, Qt::ShiftModifier, u"+"_s, combo("+", "s")},
        {"Meta+T", Qt::Key_T, Qt::MetaModifier, u"t"_s, combo("t", "m")},
        {"Alt+R", Qt::Key_R, Qt::AltModifier, u"r"_s, combo("r", "o")},
        {"Backspace", Qt::Key_Backspace, Qt::NoModifier, u"\b"_s, combo("delete")},
        {"Delete", Qt::Key_Delete, Qt::ShiftModifier, {}, combo("forwardDelete", "s")},
        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, {}, combo("tab", "s")},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, u"\r"_s, combo("return")},
        {"Space", Qt::Key_Space, Qt::NoModifier, u" "_s, combo("space")},
        {"PageDown", Qt::Key_PageDown, Qt::NoModifier, {}, combo("pageDown")},
        {"F5 has no characters", Qt::Key_F5, Qt::NoModifier, {}, std::nullopt},
        {"ä", Qt::Key_Adiaeresis, Qt::NoModifier, u"ä"_s, combo("ä")},
    };
    for (const Row &row : rows) {
        // Each event carries the text that a real key press would attach, so fromEvent receives
        // both the key code and the text.
        const QKeyEvent event(QEvent::KeyPress, row.key, row.modifiers, row.text);
        EXPECT_EQ(KeyCombo::fromEvent(event), row.expected) << row.what;
    }
}

TEST(KeyComboTest, JsonNeedsAllFiveMembers) {
    // Two of the four flags are on and two are off, so the round trip covers both values.
    const KeyCombo c = combo("k", "cm");
    EXPECT_EQ(KeyCombo::fromJson(c.toJson()), c);
    QJsonObject missing = c.toJson();
    missing.remove(u"control"_s);
    // Every member is required: dropping one member, or giving a flag a number instead of a
    // Boolean, rejects the whole combination.
    EXPECT_EQ(KeyCombo::fromJson(missing), std::nullopt);
    QJsonObject wrongType = c.toJson();
    wrongType.insert(u"shift"_s, 1);
    EXPECT_EQ(KeyCombo::fromJson(wrongType), std::nullopt);
}

class ShortcutStoreTest : public KitTest {};

TEST_F(ShortcutStoreTest, DefaultsAnswerEveryQuestion) {
    // With nothing stored, a store gives every action its defaults and counts none of them as
    // changed.
    ShortcutStore store;
    for (ShortcutAction a : ShortcutActions::all()) {
        EXPECT_EQ(store.combos(a), ShortcutActions::defaults(a));
        EXPECT_FALSE(store.isChanged(a));
    }
    using A = ShortcutAction;
    // Actions without a menu item get no menu shortcut, even though they have defaults.
    EXPECT_EQ(store.menuShortcut(A::playPause), std::nullopt);
    EXPECT_EQ(store.menuShortcut(A::stepBack), std::nullopt);
    EXPECT_EQ(store.menuShortcut(A::save), QKeySequence(Qt::CTRL | Qt::Key_S));
    // The "delete" key maps to Qt::Key_Backspace, and Shift carries over for Ripple Delete.
    EXPECT_EQ(store.menuShortcut(A::delete_), QKeySequence(Qt::Key_Backspace));
    EXPECT_EQ(store.menuShortcut(A::rippleDelete), QKeySequence(Qt::SHIFT | Qt::Key_Backspace));
    EXPECT_EQ(store.menuShortcut(A::addMarker), QKeySequence(Qt::Key_M));
    EXPECT_EQ(store.menuShortcut(A::addText), QKeySequence(Qt::META | Qt::Key_T));

    // action() looks through every combination of every action, not just the first one. Shift+Left
    // is Previous Edit's second default and Shift++ is Zoom In's third. Shift separates Snapping
    // ("s") from Audio Scrubbing (Shift+S), while Alt+S belongs to no action.
    const std::pair<KeyCombo, std::optional<A>> lookups[] = {
        {combo("space"), A::playPause},
        {combo("s", "s"), A::audioScrubbing},
        {combo("s", "c"), A::save},
        {combo("delete", "s"), A::rippleDelete},
        {combo("left", "s"), A::previousEdit},
        {combo("+", "s"), A::zoomIn},
        {combo("p"), std::nullopt},
        {combo("s", "o"), std::nullopt},
    };
    for (const auto &[c, expected] : lookups)
        EXPECT_EQ(store.action(c), expected) << c.display().toStdString();
}

TEST_F(ShortcutStoreTest, PlainMenuKeys) {
    // A combination is a plain menu key when it is the first combination of an action with a menu
    // item and has neither Ctrl nor Meta. Shift and Alt are allowed.
    ShortcutStore store;
    const std::pair<KeyCombo, bool> rows[] = {
        {combo("m"), true},              // Add Marker
        {combo("s"), true},              // Snapping
        {combo("s", "s"), true},         // Audio Scrubbing
        {combo("delete"), true},         // Delete
        {combo("f", "o"), true},         // Freeze Frame
        {combo("space"), false},         // Play / Pause has no menu item
        {combo("l"), false},             // Loop Playback: Playback group
        {combo("v"), false},             // Select Tool: Tools group
        {combo("s", "c"), false},        // Ctrl never counts
        {combo("t", "m"), false},        // nor Meta
        {combo("-"), false},             // Zoom Out's first combination has Ctrl
        {combo("forwardDelete"), false}, // only first combinations count
    };
    for (const auto &[c, plain] : rows)
        EXPECT_EQ(store.isPlainMenuKey(c), plain) << c.display().toStdString();
}

TEST_F(ShortcutStoreTest, AssignStealsAndTheStoredFormRoundTrips) {
    using A = ShortcutAction;
    {
        // This store goes out of scope before "again" is built, so "again" sees only what was
        // written to UserDefaults.
        ShortcutStore store;
        // assign replaces the action's whole list with the one combination and returns the action
        // it took that combination from, if any. Snapping's "s" is dropped here.
        EXPECT_EQ(store.assign(combo("p"), A::snapping), std::nullopt);
        EXPECT_EQ(store.combos(A::snapping), QList<KeyCombo>{combo("p")});
        // "s" was freed when Snapping moved to "p", so nothing is taken.
        EXPECT_EQ(store.assign(combo("s"), A::loop), std::nullopt);
        // Loop's list is replaced again, from ["s"] to [Shift+S]. Audio Scrubbing loses its only
        // combination and is left with an empty override.
        EXPECT_EQ(store.assign(combo("s", "s"), A::loop), A::audioScrubbing);
        EXPECT_EQ(store.combos(A::audioScrubbing), QList<KeyCombo>{});
        EXPECT_TRUE(store.isChanged(A::audioScrubbing));
        EXPECT_EQ(store.combos(A::loop), QList<KeyCombo>{combo("s", "s")});
        // One of two combinations taken: the rest stays, as an override.
        EXPECT_EQ(store.assign(combo("up"), A::goToStart), A::previousEdit);
        EXPECT_EQ(store.combos(A::previousEdit), QList<KeyCombo>{combo("left", "s")});
    }
    ShortcutStore again;
    EXPECT_EQ(again.combos(A::snapping), QList<KeyCombo>{combo("p")});
    EXPECT_EQ(again.combos(A::audioScrubbing), QList<KeyCombo>{});
    EXPECT_EQ(again.combos(A::loop), QList<KeyCombo>{combo("s", "s")});
    // The five changed actions are Snapping, Loop, Audio Scrubbing, Go to Start and Previous Edit.
    EXPECT_EQ(again.changed().size(), 5);
    const auto stored = QJsonDocument::fromJson(
        UserDefaults::value(QString::fromLatin1(ShortcutStore::defaultsKey)).toString().toUtf8());
    // An emptied action is stored as an empty array rather than left out, while an action that was
    // never changed has no entry at all.
    EXPECT_EQ(stored.object().value(u"audioScrubbing"_s), QJsonArray());
    EXPECT_FALSE(stored.object().contains(u"save"_s));

    // resetAll removes the stored value entirely, so a new store starts again from the defaults.
    again.resetAll();
    EXPECT_FALSE(UserDefaults::open()->contains(u"shortcuts"_s));
    ShortcutStore fresh;
    EXPECT_TRUE(fresh.changed().isEmpty());
    EXPECT_EQ(fresh.combos(A::snapping), QList<KeyCombo>{combo("s")});
}

TEST_F(ShortcutStoreTest, AssigningAnOwnDefaultRecordsAnOverride) {
    ShortcutStore store;
    // Assigning an action's own first default still replaces its list with that single
    // combination. Split has just one default, so the list comes out equal to the defaults.
    EXPECT_EQ(store.assign(combo("k", "c"), ShortcutAction::split), std::nullopt);
    EXPECT_EQ(store.combos(ShortcutAction::split),
              ShortcutActions::defaults(ShortcutAction::split));
    // isChanged reports that an override is recorded, not that the combinations differ from the
    // defaults, and the override is written even though nothing changed.
    EXPECT_TRUE(store.isChanged(ShortcutAction::split));
    EXPECT_TRUE(UserDefaults::open()->contains(u"shortcuts"_s));
}

TEST_F(ShortcutStoreTest, ResetDoesNotResolveCollisionsAndClearLeavesAnEmptyOverride) {
    using A = ShortcutAction;
    ShortcutStore store;
    // Loop takes "s" from Snapping.
    store.assign(combo("s"), A::loop);
    // reset gives Snapping back its default without taking "s" away from Loop, so the two now
    // share it.
    store.reset(A::snapping);
    EXPECT_EQ(store.combos(A::snapping), QList<KeyCombo>{combo("s")});
    EXPECT_EQ(store.combos(A::loop), QList<KeyCombo>{combo("s")});
    EXPECT_EQ(store.action(combo("s")), A::loop) << "the earlier action in declaration order";

    // clear records an empty list as an override, so Save loses its menu shortcut and is stored as
    // an empty array.
    store.clear(A::save);
    EXPECT_TRUE(store.combos(A::save).isEmpty());
    EXPECT_TRUE(store.isChanged(A::save));
    EXPECT_EQ(store.menuShortcut(A::save), std::nullopt);
    const auto stored =
        QJsonDocument::fromJson(UserDefaults::value(u"shortcuts"_s).toString().toUtf8());
    EXPECT_EQ(stored.object().value(u"save"_s), QJsonArray());
}

TEST_F(ShortcutStoreTest, DamagedStoredValuesNeverCrash) {
    const QString good =
        uR"({"key":"p","command":false,"shift":false,"option":false,"control":false})"_s;
    struct Row {
        const char *what;
        QVariant stored;
        // An entry of -1 expects the stored value to be ignored completely, so no override at all
        // is loaded.
        int overrides; // -1: rejected as a whole
    };
    // A single bad part rejects the whole value, even one under a name the store does not know. A
    // well-formed list under an unknown name is dropped and the rest is kept. A QByteArray is read
    // just like text.
    const Row rows[] = {
        {"not JSON", u"{nope"_s, -1},
        {"empty text", u""_s, -1},
        {"an array", u"[]"_s, -1},
        {"a number", 42, -1},
        {"a Boolean", true, -1},
        {"a member that is not a list", uR"({"snapping":{"key":"p"}})"_s, -1},
        {"a combination without control",
         uR"({"snapping":[{"key":"p","command":false,"shift":false,"option":false}]})"_s, -1},
        {"a combination with a number for a flag",
         uR"({"snapping":[{"key":"p","command":0,"shift":false,"option":false,"control":false}]})"_s,
         -1},
        {"a key that is not text",
         uR"({"snapping":[{"key":7,"command":false,"shift":false,"option":false,"control":false}]})"_s,
         -1},
        {"a combination that is not an object", uR"({"snapping":["p"]})"_s, -1},
        {"a damaged member under an unknown name",
         uR"({"snapping":[)"_s + good + uR"(],"bogus":[{"key":"q"}]})"_s, -1},
        {"unknown names are dropped",
         uR"({"snapping":[)"_s + good + uR"(],"bogus":[)"_s + good + u"]}"_s, 1},
        {"an empty list is an override", uR"({"snapping":[]})"_s, 1},
        {"stored as bytes", QByteArray(R"({"loop":[]})"), 1},
        {"an empty object", u"{}"_s, 0},
    };
    for (const Row &row : rows) {
        UserDefaults::setValue(u"shortcuts"_s, row.stored);
        ShortcutStore store;
        // Rejected rows expect zero overrides, since max(-1, 0) is 0.
        EXPECT_EQ(int(store.changed().size()), std::max(row.overrides, 0)) << row.what;
        if (row.overrides < 0) {
            EXPECT_EQ(store.combos(ShortcutAction::snapping),
                      ShortcutActions::defaults(ShortcutAction::snapping))
                << row.what;
            // Left in place until the next save.
            EXPECT_EQ(UserDefaults::value(u"shortcuts"_s), row.stored) << row.what;
        }
    }
    // The next save writes only what was understood.
    UserDefaults::setValue(u"shortcuts"_s, uR"({"snapping":[)"_s + good + uR"(],"bogus":[]})"_s);
    ShortcutStore store;
    // Any change makes the store write its own overrides, and the unknown name is not carried
    // over.
    store.clear(ShortcutAction::loop);
    const auto stored =
        QJsonDocument::fromJson(UserDefaults::value(u"shortcuts"_s).toString().toUtf8());
    // QJsonObject keeps its keys sorted, so the order here does not follow the order in which they
    // were written.
    EXPECT_EQ(stored.object().keys(), (QStringList{u"loop"_s, u"snapping"_s}));
}

} // namespace
