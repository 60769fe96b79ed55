/*
 * Answers questions about a LocalRecipe: whether it asks for nothing, whether it asks only for
 * audio levelling, and whether it narrows the footage. It also builds a comma-separated summary of
 * what the recipe asks. Its three choice enums map to raw names and back. Each FromRaw function
 * tries every listed case through rawValue, so a name is accepted exactly when rawValue gives it
 * for one of those cases. The file also holds the fixed list of colour looks.
 */
#include "LocalRecipe.h"

using namespace Qt::StringLiterals;

// One default-built recipe, made on first use and returned by copy. Every choice sits at its
// leave-alone value, so asksNothing() is true for it.
LocalRecipe LocalRecipe::empty() {
    static const LocalRecipe shared;
    return shared;
}

// cannotDo, moments, every, onlyAsked, clearRest and the level tables are not tested, so a recipe
// that carries only those still asks nothing.
bool LocalRecipe::asksNothing() const {
    return !seconds && pace == Pace::unchanged && !look && music == Music::unchanged &&
           frame == Frame::unchanged && keepOnly.isEmpty() && takeOut.isEmpty() && !speed &&
           !soundEffects && !levelAudio && !title && !wholeLibrary && !shots;
}

// True when levelling audio is the only change asked. Look, title, shots and wholeLibrary are not
// tested, so levelAudio together with a look still counts.
bool LocalRecipe::onlyLevels() const {
    return levelAudio && !seconds && pace == Pace::unchanged && music == Music::unchanged &&
           frame == Frame::unchanged && keepOnly.isEmpty() && takeOut.isEmpty() && !speed &&
           !soundEffects;
}

// Named or removed media make a recipe focused on their own; otherwise the reading's onlyAsked
// flag decides.
bool LocalRecipe::isFocused() const {
    if (!keepOnly.isEmpty() || !takeOut.isEmpty())
        return true;
    return onlyAsked;
}

// Items come in a fixed order. For example, seconds 30 with pace fast and music off gives "30s,
// fast, no music". Seconds are cast to an integer first, so 29.9 reads "29s".
QString LocalRecipe::summary() const {
    QStringList items;
    if (seconds)
        items.append(QString::number(static_cast<long long>(*seconds)) + u's');
    if (pace != Pace::unchanged)
        items.append(rawValue(pace));
    if (look)
        items.append(*look == u"none"_s ? u"no look"_s : *look);
    if (music == Music::add)
        items.append(u"music added"_s);
    else if (music == Music::off)
        items.append(u"no music"_s);
    if (frame != Frame::unchanged)
        items.append(rawValue(frame));
    // %g keeps it short: 2 gives "speed ×2", 0.5 gives "speed ×0.5".
    if (speed)
        items.append(QString::asprintf("speed \u00d7%g", *speed));
    if (shots)
        items.append(QString::number(*shots) + u"+ shots"_s);
    if (soundEffects)
        items.append(u"sound effects"_s);
    if (levelAudio)
        items.append(u"audio levelled"_s);
    // The keep item and the take-out item both print the same mediaNames; the id sets only decide
    // whether each item appears.
    if (!keepOnly.isEmpty())
        items.append(u"only "_s + mediaNames.join(u", "_s));
    if (!takeOut.isEmpty())
        items.append(mediaNames.join(u", "_s) + u" out"_s);
    return items.join(u", "_s);
}

QString LocalRecipe::rawValue(Pace pace) {
    switch (pace) {
    case Pace::calm:
        return u"calm"_s;
    case Pace::fast:
        return u"fast"_s;
    default:
        return u"unchanged"_s;
    }
}

QString LocalRecipe::rawValue(Music music) {
    switch (music) {
    case Music::off:
        return u"off"_s;
    case Music::add:
        return u"add"_s;
    default:
        return u"unchanged"_s;
    }
}

QString LocalRecipe::rawValue(Frame frame) {
    switch (frame) {
    case Frame::vertical:
        return u"vertical"_s;
    case Frame::horizontal:
        return u"horizontal"_s;
    case Frame::square:
        return u"square"_s;
    default:
        return u"unchanged"_s;
    }
}

// The comparison is case-sensitive, so "Fast" matches no case and gives nullopt.
std::optional<LocalRecipe::Pace> LocalRecipe::paceFromRaw(const QString &raw) {
    for (Pace p : {Pace::unchanged, Pace::calm, Pace::fast})
        if (rawValue(p) == raw)
            return p;
    return std::nullopt;
}

std::optional<LocalRecipe::Music> LocalRecipe::musicFromRaw(const QString &raw) {
    for (Music m : {Music::unchanged, Music::off, Music::add})
        if (rawValue(m) == raw)
            return m;
    return std::nullopt;
}

std::optional<LocalRecipe::Frame> LocalRecipe::frameFromRaw(const QString &raw) {
    for (Frame f : {Frame::unchanged, Frame::vertical, Frame::horizontal, Frame::square})
        if (rawValue(f) == raw)
            return f;
    return std::nullopt;
}

// Built once on first use and returned by reference, so every caller shares the one list.
const QStringList &LocalBrain::looks() {
    static const QStringList list = {
        u"Warm film"_s, u"Golden hour"_s,   u"Film print"_s, u"Teal and orange"_s,
        u"Pastel"_s,    u"Bleach bypass"_s, u"Mono"_s,       u"Cool night"_s,
        u"Faded"_s};
    return list;
}
