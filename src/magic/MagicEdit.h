// The one edit command of Magic: every route that changes the timeline through Magic (the
// choreographer, the local planners and direct commands, outside agents' tools) says what it
// does as a list of these, and one routine applies an edit at any point of its animation.
//
// An edit is a value; the action of a `change` is an immutable function shared between copies.
// Edits have no equality and no JSON form. Main thread, like every other change of a project.
#pragma once

#include "model/Project.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// The grade knob a `grade` edit moves.
enum class MagicGradeKey { exposure, contrast, saturation };

constexpr std::array<MagicGradeKey, 3> allMagicGradeKeys{
    MagicGradeKey::exposure, MagicGradeKey::contrast, MagicGradeKey::saturation};

QString title(MagicGradeKey key);
// The closed range callers clamp a requested value into.
std::pair<double, double> range(MagicGradeKey key);
// The key's field of the grade; 0 without a grade.
double value(MagicGradeKey key, const std::optional<ColorGrade> &grade);
// Writes the key's field and nothing else.
void set(MagicGradeKey key, double value, ColorGrade &grade);

// The easing curves of the Magic animations.
namespace MagicEase {
// Cubic ease-in-out; does not clamp.
double inOut(double t);
// Cubic ease-out of t clamped to 0...1.
double out(double t);
} // namespace MagicEase

class MagicEdit {
  public:
    using Action = std::function<void(Project &)>;

    struct Place {
        QList<Clip> clips;
        std::optional<QUuid> asset;
    };
    struct TrimHead {
        QList<QUuid> ids;
        double from = 0;
        double to = 0;
    };
    struct TrimTail {
        QList<QUuid> ids;
        double from = 0;
        double to = 0;
    };
    struct Move {
        QList<QUuid> ids;
        double from = 0;
        double to = 0;
        QHash<QUuid, QUuid> tracks; // clip id -> track id
    };
    struct Blade {
        QList<QUuid> ids;
        double at = 0;
        QHash<QUuid, QUuid> pieces; // clip id -> id of its right-hand piece
        std::optional<QUuid> link;
    };
    struct Remove {
        QList<QUuid> ids;
        bool ripple = false;
    };
    struct Change {
        std::optional<QUuid> clip;
        QString label;
        std::shared_ptr<const Action> action;
    };
    struct Type {
        QUuid clip;
        QString text;
    };
    struct Gain {
        QUuid clip;
        double from = 0;
        double to = 0;
    };
    struct FadeIn {
        QUuid clip;
        double to = 0;
    };
    struct FadeOut {
        QUuid clip;
        double to = 0;
    };
    struct Look {
        QUuid clip;
        QString name;
    };
    struct Grade {
        QUuid clip;
        MagicGradeKey key = MagicGradeKey::exposure;
        double to = 0;
    };
    struct SetTransition {
        QUuid clip;
        Transition transition;
    };

    // The cases in their fixed order.
    using Payload = std::variant<Place, TrimHead, TrimTail, Move, Blade, Remove, Change, Type, Gain,
                                 FadeIn, FadeOut, Look, Grade, SetTransition>;

    template <class Case>
    requires std::is_constructible_v<Payload, Case> MagicEdit(Case edit)
        : m_payload(std::move(edit)) {}

    static MagicEdit place(QList<Clip> clips, std::optional<QUuid> asset = {});
    static MagicEdit trimHead(QList<QUuid> ids, double from, double to);
    static MagicEdit trimTail(QList<QUuid> ids, double from, double to);
    static MagicEdit move(QList<QUuid> ids, double from, double to,
                          QHash<QUuid, QUuid> tracks = {});
    static MagicEdit blade(QList<QUuid> ids, double at, QHash<QUuid, QUuid> pieces,
                           std::optional<QUuid> link = {});
    static MagicEdit remove(QList<QUuid> ids, bool ripple = false);
    static MagicEdit change(std::optional<QUuid> clip, QString label, Action action);
    static MagicEdit type(const QUuid &clip, QString text);
    static MagicEdit gain(const QUuid &clip, double from, double to);
    static MagicEdit fadeIn(const QUuid &clip, double to);
    static MagicEdit fadeOut(const QUuid &clip, double to);
    static MagicEdit look(const QUuid &clip, QString name);
    static MagicEdit grade(const QUuid &clip, MagicGradeKey key, double to);
    static MagicEdit transition(const QUuid &clip, Transition transition);

    const Payload &payload() const { return m_payload; }
    template <class T> const T *as() const { return std::get_if<T>(&m_payload); }

    // The caption at progress t (0 the start of the animation, 1 its end).
    QString label(double t) const;
    // The caption of the finished edit.
    QString title() const { return label(1); }
    // Seconds the animation lasts before the show's own pacing.
    double baseDuration() const;
    // The clips the edit concerns, in payload order.
    QList<QUuid> clipIDs() const;
    std::optional<QUuid> clipID() const;
    // Look and grade edits: drawn on a card of their own and applied when it closes.
    bool isColor() const;

    // Changes `project` so that it shows this edit at progress t; below 0 (or NaN) counts as
    // 0, above 1 as 1. Meant for the project as it stood before the edit: the show rebuilds
    // from its base every frame. A change holding a number that is not finite is skipped, so
    // the project stays savable; ids that name no clip are passed over.
    // `hints`, when given, say where clips were seen (id -> index in `clips`); each is checked
    // before it is used, so a stale hint only costs the search it would have saved.
    using ClipHints = QHash<QUuid, qsizetype>;
    // At its end an edit that places, trims or moves clips overwrites what lies under them,
    // which reads every clip. A caller that knows where the other clips lie may answer
    // whether the clips named (`ids`, written at the positions `at`) reach any other clip;
    // on false the overwrite, which would change nothing, is skipped.
    using SettleCheck = std::function<bool(const Project &project, const QList<QUuid> &ids,
                                           const QList<qsizetype> &at)>;
    void apply(Project &project, double t, const ClipHints *hints = nullptr,
               const SettleCheck *mayCut = nullptr) const;

  private:
    Payload m_payload;
};

// Clamps a progress into 0...1; NaN counts as 0.
double clampProgress(double t);

// The first `n` user-perceived characters of `text`, and how many it has.
QString leadingCharacters(const QString &text, qsizetype n);
qsizetype characterCount(const QString &text);
