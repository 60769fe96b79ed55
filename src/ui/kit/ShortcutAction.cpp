/*
 * Keeps one static table with a row for each action: the action, its stored name, its title, its
 * group and its default key combinations. Every look-up by action indexes the table by the enum's
 * value, so the rows must stay in the enum's order. fromRaw goes the other way, scanning the
 * stored names one by one. The table and the ordered action list are each built once, on first
 * use, as function-local statics.
 */
#include "ui/kit/ShortcutAction.h"

using namespace Qt::StringLiterals;

namespace {

// raw is the stored name and title the text people see. defaults holds every default combination
// of the action, in order; new_ and selectTool each list two.
struct Entry {
    ShortcutAction action;
    const char *raw;
    const char *title;
    ShortcutGroup group;
    QList<KeyCombo> defaults;
};

// Built on the first call; C++ runs a local static's initialisation once, even when two threads
// arrive together. Being a function static, the table is ready before any other file's static code
// can reach it. The array's size is count, so one row too many fails to compile. A key may recur
// with different flags, as "=" does three times over two rows.
const std::array<Entry, ShortcutActions::count> &entries() {
    // clang-format off
    static const std::array<Entry, ShortcutActions::count> table{{
    {ShortcutAction::new_, "new", "New", ShortcutGroup::file, {{u"n"_s, true, false, false, false}, {u"t"_s, true, false, false, false}}},
    {ShortcutAction::open, "open", "Open…", ShortcutGroup::file, {{u"o"_s, true, false, false, false}}},
    {ShortcutAction::save, "save", "Save", ShortcutGroup::file, {{u"s"_s, true, false, false, false}}},
    {ShortcutAction::saveAs, "saveAs", "Save As…", ShortcutGroup::file, {{u"s"_s, true, true, false, false}}},
    {ShortcutAction::importMedia, "importMedia", "Import Media…", ShortcutGroup::file, {{u"i"_s, true, false, false, false}}},
    {ShortcutAction::export_, "export", "Export…", ShortcutGroup::file, {{u"e"_s, true, false, false, false}}},
    {ShortcutAction::closeTab, "closeTab", "Close", ShortcutGroup::tabs, {{u"w"_s, true, false, false, false}}},
    {ShortcutAction::previousTab, "previousTab", "Show Previous Tab", ShortcutGroup::tabs, {{u"["_s, true, true, false, false}}},
    {ShortcutAction::nextTab, "nextTab", "Show Next Tab", ShortcutGroup::tabs, {{u"]"_s, true, true, false, false}}},
    {ShortcutAction::undo, "undo", "Undo", ShortcutGroup::edit, {{u"z"_s, true, false, false, false}}},
    {ShortcutAction::redo, "redo", "Redo", ShortcutGroup::edit, {{u"z"_s, true, true, false, false}}},
    {ShortcutAction::playPause, "playPause", "Play / Pause", ShortcutGroup::playback, {{u"space"_s, false, false, false, false}}},
    {ShortcutAction::stepBack, "stepBack", "Back One Frame", ShortcutGroup::playback, {{u"left"_s, false, false, false, false}}},
    {ShortcutAction::stepForward, "stepForward", "Forward One Frame", ShortcutGroup::playback, {{u"right"_s, false, false, false, false}}},
    {ShortcutAction::previousEdit, "previousEdit", "Previous Edit", ShortcutGroup::playback, {{u"up"_s, false, false, false, false}, {u"left"_s, false, true, false, false}}},
    {ShortcutAction::nextEdit, "nextEdit", "Next Edit", ShortcutGroup::playback, {{u"down"_s, false, false, false, false}, {u"right"_s, false, true, false, false}}},
    {ShortcutAction::goToStart, "goToStart", "Go to Start", ShortcutGroup::playback, {{u"home"_s, false, false, false, false}}},
    {ShortcutAction::goToEnd, "goToEnd", "Go to End", ShortcutGroup::playback, {{u"end"_s, false, false, false, false}}},
    {ShortcutAction::loop, "loop", "Loop Playback", ShortcutGroup::playback, {{u"l"_s, false, false, false, false}}},
    {ShortcutAction::fullScreenViewer, "fullScreenViewer", "Full Screen Viewer", ShortcutGroup::playback, {{u"f"_s, false, false, false, false}}},
    {ShortcutAction::selectTool, "selectTool", "Select Tool", ShortcutGroup::tools, {{u"v"_s, false, false, false, false}, {u"a"_s, false, false, false, false}}},
    {ShortcutAction::cutTool, "cutTool", "Cut Tool", ShortcutGroup::tools, {{u"c"_s, false, false, false, false}}},
    {ShortcutAction::split, "split", "Split at Playhead", ShortcutGroup::clip, {{u"k"_s, true, false, false, false}}},
    {ShortcutAction::addDissolve, "addDissolve", "Add Dissolve", ShortcutGroup::clip, {{u"d"_s, true, false, false, false}}},
    {ShortcutAction::detachAudio, "detachAudio", "Detach Audio", ShortcutGroup::clip, {{u"l"_s, true, true, false, false}}},
    {ShortcutAction::duplicate, "duplicate", "Duplicate", ShortcutGroup::clip, {{u"d"_s, true, true, false, false}}},
    {ShortcutAction::freezeFrame, "freezeFrame", "Freeze Frame", ShortcutGroup::clip, {{u"f"_s, false, false, true, false}}},
    {ShortcutAction::reverse, "reverse", "Reverse", ShortcutGroup::clip, {{u"r"_s, false, false, true, false}}},
    {ShortcutAction::copyProperties, "copyProperties", "Copy Properties", ShortcutGroup::clip, {{u"c"_s, true, false, true, false}}},
    {ShortcutAction::pasteProperties, "pasteProperties", "Paste Properties", ShortcutGroup::clip, {{u"v"_s, true, false, true, false}}},
    {ShortcutAction::copyGrade, "copyGrade", "Copy Grade", ShortcutGroup::clip, {{u"c"_s, true, true, false, false}}},
    {ShortcutAction::pasteGrade, "pasteGrade", "Paste Grade", ShortcutGroup::clip, {{u"v"_s, true, true, false, false}}},
    {ShortcutAction::delete_, "delete", "Delete", ShortcutGroup::clip, {{u"delete"_s, false, false, false, false}, {u"forwardDelete"_s, false, false, false, false}}},
    {ShortcutAction::rippleDelete, "rippleDelete", "Ripple Delete", ShortcutGroup::clip, {{u"delete"_s, false, true, false, false}, {u"forwardDelete"_s, false, true, false, false}}},
    {ShortcutAction::rippleTrimStart, "rippleTrimStart", "Ripple Trim Start to Playhead", ShortcutGroup::clip, {{u"q"_s, false, false, false, false}}},
    {ShortcutAction::rippleTrimEnd, "rippleTrimEnd", "Ripple Trim End to Playhead", ShortcutGroup::clip, {{u"w"_s, false, false, false, false}}},
    {ShortcutAction::addText, "addText", "Add Text", ShortcutGroup::clip, {{u"t"_s, false, false, false, true}}},
    {ShortcutAction::revealInMedia, "revealInMedia", "Reveal in Media", ShortcutGroup::clip, {{u"f"_s, false, true, false, false}}},
    {ShortcutAction::addMarker, "addMarker", "Add Marker", ShortcutGroup::mark, {{u"m"_s, false, false, false, false}}},
    {ShortcutAction::setIn, "setIn", "Set In", ShortcutGroup::mark, {{u"i"_s, false, false, false, false}}},
    {ShortcutAction::setOut, "setOut", "Set Out", ShortcutGroup::mark, {{u"o"_s, false, false, false, false}}},
    {ShortcutAction::clearInOut, "clearInOut", "Clear In and Out", ShortcutGroup::mark, {{u"x"_s, false, true, false, false}}},
    {ShortcutAction::zoomIn, "zoomIn", "Zoom In", ShortcutGroup::view, {{u"="_s, true, false, false, false}, {u"="_s, false, false, false, false}, {u"+"_s, false, true, false, false}}},
    {ShortcutAction::zoomOut, "zoomOut", "Zoom Out", ShortcutGroup::view, {{u"-"_s, true, false, false, false}, {u"-"_s, false, false, false, false}}},
    {ShortcutAction::zoomToFit, "zoomToFit", "Zoom to Fit", ShortcutGroup::view, {{u"0"_s, true, false, false, false}, {u"z"_s, false, true, false, false}, {u"\\"_s, false, false, false, false}}},
    {ShortcutAction::snapping, "snapping", "Snapping", ShortcutGroup::view, {{u"s"_s, false, false, false, false}}},
    {ShortcutAction::sticky, "sticky", "Sticky Edges", ShortcutGroup::view, {{u"r"_s, false, false, false, false}}},
    {ShortcutAction::skimming, "skimming", "Skimming", ShortcutGroup::view, {{u"k"_s, false, false, false, false}}},
    {ShortcutAction::audioScrubbing, "audioScrubbing", "Audio Scrubbing", ShortcutGroup::view, {{u"s"_s, false, true, false, false}}},
    }};
    // clang-format on
    return table;
}

// Indexes by the enum's value: save is 2 and reads the third row. This holds only while row i
// describes the i-th enumerator.
const Entry &entry(ShortcutAction action) { return entries()[size_t(action)]; }

} // namespace

namespace ShortcutActions {

const std::array<ShortcutAction, count> &all() {
    // Copies each row's action field, so the list follows the table's order, which is the enum's
    // while the rows are kept in order.
    static const std::array<ShortcutAction, count> actions = [] {
        std::array<ShortcutAction, count> list{};
        for (size_t i = 0; i < list.size(); ++i)
            list[i] = entries()[i].action;
        return list;
    }();
    return actions;
}

// Every stored name is plain ASCII, so Latin-1 decoding gives it unchanged.
QString rawValue(ShortcutAction action) { return QString::fromLatin1(entry(action).raw); }

// Exact, case-sensitive match over all rows: "export" gives export_, while "export_" or "Export"
// gives nullopt.
std::optional<ShortcutAction> fromRaw(const QString &raw) {
    for (const Entry &e : entries())
        if (raw == QLatin1String(e.raw))
            return e.action;
    return std::nullopt;
}

// Titles are decoded as UTF-8 because some hold the ellipsis character, as in "Open…".
QString title(ShortcutAction action) { return QString::fromUtf8(entry(action).title); }

ShortcutGroup group(ShortcutAction action) { return entry(action).group; }

// Returns a reference into the static table, valid for the rest of the run; zoomToFit, for one,
// has three defaults.
const QList<KeyCombo> &defaults(ShortcutAction action) { return entry(action).defaults; }

bool hasMenuItem(ShortcutAction action) {
    // playPause is in Playback and gets no menu item, while split is in Clip and gets one.
    const ShortcutGroup g = group(action);
    return g != ShortcutGroup::playback && g != ShortcutGroup::tools;
}

QString groupTitle(ShortcutGroup group) {
    switch (group) {
    case ShortcutGroup::file:
        return u"File"_s;
    case ShortcutGroup::tabs:
        return u"Tabs"_s;
    case ShortcutGroup::edit:
        return u"Edit"_s;
    case ShortcutGroup::playback:
        return u"Playback"_s;
    case ShortcutGroup::tools:
        return u"Tools"_s;
    case ShortcutGroup::clip:
        return u"Clip"_s;
    case ShortcutGroup::mark:
        return u"Mark"_s;
    case ShortcutGroup::view:
        return u"View"_s;
    }
    // Reached only for a value outside the eight enumerators, such as one cast from an int, and
    // gives an empty string.
    return {};
}

} // namespace ShortcutActions
