/*
 * Gives each MagicEdit case its caption, its base animation length and the clips it concerns, by
 * visiting the payload variant with one small callable per case; the static factories only wrap
 * their arguments in the matching case struct. Free helpers cover the grade knobs (title, clamp
 * range, read and write by key), the easing curves, progress clamping and counting text in
 * grapheme clusters, which the Type caption here and the typing step of apply both use, so a
 * half-typed text never splits a user-perceived character.
 */
#include "magic/MagicEdit.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

// Returns an empty string only for a value outside the three enumerators; the switch has no
// default, so a compiler warning can flag a key added later without a case here.
QString title(MagicGradeKey key) {
    switch (key) {
    case MagicGradeKey::exposure:
        return u"Exposure"_s;
    case MagicGradeKey::contrast:
        return u"Contrast"_s;
    case MagicGradeKey::saturation:
        return u"Saturation"_s;
    }
    return {};
}

// Exposure spans ±2, contrast ±50, saturation ±100; a value outside the enum yields the empty
// range {0, 0}, which would clamp any request to 0.
std::pair<double, double> range(MagicGradeKey key) {
    switch (key) {
    case MagicGradeKey::exposure:
        return {-2, 2};
    case MagicGradeKey::contrast:
        return {-50, 50};
    case MagicGradeKey::saturation:
        return {-100, 100};
    }
    return {0, 0};
}

// A grade that is absent reads 0 for every key; a value outside the enum also reads 0.
double value(MagicGradeKey key, const std::optional<ColorGrade> &grade) {
    if (!grade)
        return 0;
    switch (key) {
    case MagicGradeKey::exposure:
        return grade->exposure;
    case MagicGradeKey::contrast:
        return grade->contrast;
    case MagicGradeKey::saturation:
        return grade->saturation;
    }
    return 0;
}

// A value outside the enum writes nothing and leaves the grade as it was.
void set(MagicGradeKey key, double value, ColorGrade &grade) {
    switch (key) {
    case MagicGradeKey::exposure:
        grade.exposure = value;
        break;
    case MagicGradeKey::contrast:
        grade.contrast = value;
        break;
    case MagicGradeKey::saturation:
        grade.saturation = value;
        break;
    }
}

namespace MagicEase {

double inOut(double t) {
    if (t < 0.5)
        return 4 * t * t * t;
    const double u = 2 - 2 * t;
    return 1 - u * u * u / 2;
}

// 1 − (1 − t)³ on the clamped t, fast at first and flat at the end; t = 0.5 gives 1 − 0.125 =
// 0.875.
double out(double t) {
    const double u = 1 - clampProgress(t);
    return 1 - u * u * u;
}

} // namespace MagicEase

// Written as !(t > 0) so that NaN, for which every comparison is false, lands on 0 instead of
// slipping past both tests.
double clampProgress(double t) {
    if (!(t > 0))
        return 0;
    return t > 1 ? 1 : t;
}

namespace {

// Positions of the grapheme boundaries after each user-perceived character.
QList<qsizetype> characterEnds(const QString &text) {
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0)
        ends.append(finder.position());
    return ends;
}

} // namespace

// Builds the whole boundary list just to count it, so each call walks the full text.
qsizetype characterCount(const QString &text) { return characterEnds(text).size(); }

QString leadingCharacters(const QString &text, qsizetype n) {
    if (n <= 0)
        return {};
    const QList<qsizetype> ends = characterEnds(text);
    if (n >= ends.size())
        return text;
    return text.left(ends[n - 1]);
}

// Each factory only builds its case struct; the constructor template accepts it because Payload
// can hold that type.
MagicEdit MagicEdit::place(QList<Clip> clips, std::optional<QUuid> asset) {
    return Place{std::move(clips), asset};
}
MagicEdit MagicEdit::trimHead(QList<QUuid> ids, double from, double to) {
    return TrimHead{std::move(ids), from, to};
}
MagicEdit MagicEdit::trimTail(QList<QUuid> ids, double from, double to) {
    return TrimTail{std::move(ids), from, to};
}
MagicEdit MagicEdit::move(QList<QUuid> ids, double from, double to, QHash<QUuid, QUuid> tracks) {
    return Move{std::move(ids), from, to, std::move(tracks)};
}
MagicEdit MagicEdit::blade(QList<QUuid> ids, double at, QHash<QUuid, QUuid> pieces,
                           std::optional<QUuid> link) {
    return Blade{std::move(ids), at, std::move(pieces), link};
}
MagicEdit MagicEdit::remove(QList<QUuid> ids, bool ripple) {
    return Remove{std::move(ids), ripple};
}
// The action is moved into a shared_ptr to const, so every copy of the edit calls the one callable
// and none can replace it.
MagicEdit MagicEdit::change(std::optional<QUuid> clip, QString label, Action action) {
    return Change{clip, std::move(label), std::make_shared<const Action>(std::move(action))};
}
MagicEdit MagicEdit::type(const QUuid &clip, QString text) { return Type{clip, std::move(text)}; }
MagicEdit MagicEdit::gain(const QUuid &clip, double from, double to) {
    return Gain{clip, from, to};
}
MagicEdit MagicEdit::fadeIn(const QUuid &clip, double to) { return FadeIn{clip, to}; }
MagicEdit MagicEdit::fadeOut(const QUuid &clip, double to) { return FadeOut{clip, to}; }
MagicEdit MagicEdit::look(const QUuid &clip, QString name) { return Look{clip, std::move(name)}; }
MagicEdit MagicEdit::grade(const QUuid &clip, MagicGradeKey key, double to) {
    return Grade{clip, key, to};
}
MagicEdit MagicEdit::transition(const QUuid &clip, Transition transition) {
    return SetTransition{clip, transition};
}

// Only the Type case reads t; every other caption is the same at any progress, which is why
// title() can pass 1.
QString MagicEdit::label(double t) const {
    struct Caption {
        double t;
        // The caption follows the kind of the first placed clip only; the remaining clips do not
        // affect it.
        QString operator()(const Place &e) const {
            if (e.clips.isEmpty())
                return u"Place"_s;
            switch (e.clips.first().kind) {
            case ClipKind::text:
                return u"Title"_s;
            case ClipKind::audio:
                return u"Music"_s;
            default:
                return u"Place"_s;
            }
        }
        QString operator()(const TrimHead &) const { return u"Trim"_s; }
        QString operator()(const TrimTail &) const { return u"Trim"_s; }
        QString operator()(const Move &) const { return u"Move"_s; }
        QString operator()(const Blade &) const { return u"\u2702 Cut"_s; }
        QString operator()(const Remove &) const { return u"Delete"_s; }
        QString operator()(const Change &e) const { return e.label; }
        // Shows floor(t × count) characters and a bar cursor until all are out: a 10-character
        // text at t = 0.35 shows 3 characters and "|", at t = 1 all 10 with no bar. Apply types
        // the clip with the same formula, so caption and clip agree on each frame.
        QString operator()(const Type &e) const {
            const qsizetype c = characterCount(e.text);
            const auto n = qsizetype(std::floor(clampProgress(t) * double(c)));
            QString shown = leadingCharacters(e.text, n);
            if (n < c)
                shown += u'|';
            return shown;
        }
        // Rounds the target to whole decibels and swaps the ASCII hyphen for the minus sign
        // U+2212, so −6.4 becomes "−6 dB".
        QString operator()(const Gain &e) const {
            char text[64];
            std::snprintf(text, sizeof text, "%.0f dB", e.to);
            return QString::fromLatin1(text).replace(u'-', u'\u2212');
        }
        QString operator()(const FadeIn &) const { return u"Fade in"_s; }
        QString operator()(const FadeOut &) const { return u"Fade out"_s; }
        QString operator()(const Look &e) const { return e.name; }
        // Qualified with :: because inside a member function an unqualified title would find
        // MagicEdit::title and hide the free overloads.
        QString operator()(const Grade &e) const { return ::title(e.key); }
        // Same lookup reason: the free title overload taking the transition's kind.
        QString operator()(const SetTransition &e) const { return ::title(e.transition.kind); }
    };
    return std::visit(Caption{t}, m_payload);
}

// Seconds per case before pacing; only Type scales with content, 0.045 s per character on top of
// 0.12 s, so 20 characters last 0.12 + 0.9 = 1.02 s.
double MagicEdit::baseDuration() const {
    struct Length {
        double operator()(const Place &) const { return 0.5; }
        double operator()(const TrimHead &) const { return 0.28; }
        double operator()(const TrimTail &) const { return 0.28; }
        double operator()(const Move &) const { return 0.42; }
        double operator()(const Blade &) const { return 0.16; }
        double operator()(const Remove &) const { return 0.14; }
        double operator()(const Change &) const { return 0.16; }
        double operator()(const Type &e) const {
            return 0.12 + 0.045 * double(characterCount(e.text));
        }
        double operator()(const Gain &) const { return 0.24; }
        double operator()(const FadeIn &) const { return 0.22; }
        double operator()(const FadeOut &) const { return 0.22; }
        double operator()(const Look &) const { return 0.1; }
        double operator()(const Grade &) const { return 0.2; }
        double operator()(const SetTransition &) const { return 0.46; }
    };
    return std::visit(Length{}, m_payload);
}

// Four shapes: Place lists its clips' ids, Change its optional clip, any case with an ids member
// returns it unchanged, and the rest wrap their single clip. A case added with neither ids nor
// clip fails to compile in the last branch instead of silently giving no ids.
QList<QUuid> MagicEdit::clipIDs() const {
    return std::visit(
        [](const auto &e) -> QList<QUuid> {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Place>) {
                QList<QUuid> ids;
                ids.reserve(e.clips.size());
                for (const Clip &c : e.clips)
                    ids.append(c.id);
                return ids;
            } else if constexpr (std::is_same_v<T, Change>) {
                return e.clip ? QList<QUuid>{*e.clip} : QList<QUuid>{};
            } else if constexpr (requires { e.ids; }) {
                return e.ids;
            } else {
                return {e.clip};
            }
        },
        m_payload);
}

// Builds the full id list and keeps the first, so a Place of many clips copies them all to answer;
// none when the list is empty.
std::optional<QUuid> MagicEdit::clipID() const {
    const QList<QUuid> ids = clipIDs();
    if (ids.isEmpty())
        return std::nullopt;
    return ids.first();
}

// True for exactly the Look and Grade cases.
bool MagicEdit::isColor() const {
    return std::holds_alternative<Look>(m_payload) || std::holds_alternative<Grade>(m_payload);
}
