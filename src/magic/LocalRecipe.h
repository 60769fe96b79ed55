// What one plain-language editing request asks of the local planners. Every choice has a value
// that leaves the edit untouched; a recipe with all of them at that value asks for nothing.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

struct LocalRecipe {
    enum class Pace { unchanged, calm, fast };
    enum class Music { unchanged, off, add };
    enum class Frame { unchanged, vertical, horizontal, square };

    std::optional<double> seconds;
    Pace pace = Pace::unchanged;
    std::optional<QString> look;
    Music music = Music::unchanged;
    Frame frame = Frame::unchanged;
    QString cannotDo;
    QSet<QUuid> keepOnly;
    QSet<QUuid> takeOut;
    QStringList mediaNames;
    bool clearRest = false;
    QMap<QUuid, QList<double>> moments;
    QList<QUuid> shown;
    QString asked;
    bool wholeLibrary = false;
    std::optional<int> shots;
    bool every = false;
    bool onlyAsked = false;
    std::optional<double> speed;
    bool soundEffects = false;
    bool askedJudgement = false;
    std::optional<QString> title;
    bool titleAtEnd = false;
    bool levelAudio = false;
    QMap<QUuid, double> levelGains;
    QStringList levelSilent;

    static LocalRecipe empty();
    bool asksNothing() const;
    bool onlyLevels() const;
    bool isFocused() const;
    // The improver's word for the same test: the request narrows the footage it works on.
    bool narrowsFootage() const { return isFocused(); }
    QString summary() const;

    // Case names as raw text; text that is not a case name gives none.
    static QString rawValue(Pace pace);
    static QString rawValue(Music music);
    static QString rawValue(Frame frame);
    static std::optional<Pace> paceFromRaw(const QString &raw);
    static std::optional<Music> musicFromRaw(const QString &raw);
    static std::optional<Frame> frameFromRaw(const QString &raw);

    friend bool operator==(const LocalRecipe &, const LocalRecipe &) = default;
};

namespace LocalBrain {
// The nine colour looks the reading may choose, in order.
const QStringList &looks();
} // namespace LocalBrain
