// What can be seen in one media file: labels from classifying its sampled frames, each with its
// confidence and the times it was seen, and the rules a typed word matches them by. The words of
// every tag (its name's words and its synonyms, with their singular forms and stems) are worked
// out once when the value is made, so a search compares ready-made words. Any thread.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

class SceneTags {
  public:
    struct Tag {
        QString name;
        double confidence = 0;
        QList<double> times; // seconds
        friend bool operator==(const Tag &, const Tag &) = default;
    };

    // Labels seen at one time, for merge().
    struct Sighting {
        double time = 0; // seconds
        QStringList names;
    };

    SceneTags() = default;
    explicit SceneTags(QList<Tag> tags);

    const QList<Tag> &tags() const { return m_tags; }

    // {"tags":[{"name","confidence","times"}]}; a missing key or a wrong type reads as none.
    static std::optional<SceneTags> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    // The word (lower-cased, made singular) equals a tag word or its singular, or begins one
    // with `prefix`, or shares its stem when both have 5 or more letters. Fewer than 2 letters
    // match nothing.
    bool matches(const QString &word, bool prefix = false) const;

    // The tags the word matches without prefix matching, copied whole, in list order.
    QList<Tag> times(const QString &word) const;
    // The names of the `limit` strongest tags; equal confidences keep list order.
    QStringList topNames(qsizetype limit) const;
    // A name already tagged gains the sighting's time once; a new name is appended with
    // confidence 0.6. Times are neither rounded nor sorted.
    void merge(const QList<Sighting> &sightings);

    // "rides" gives "ride"; "bus" and "glass" stay.
    static QString singular(const QString &word);
    // "laughing" and "laughter" give "laugh"; "dancing" and "dance" give "danc".
    static QString stem(const QString &word);
    static bool sameStem(const QString &a, const QString &b);
    // Extra words of a label, looked up by the whole label name.
    static const QHash<QString, QStringList> &synonyms();
    // The same table as written, row by row, so a repeated label can be found.
    static const QList<std::pair<QString, QStringList>> &synonymRows();

    friend bool operator==(const SceneTags &a, const SceneTags &b) { return a.m_tags == b.m_tags; }

  private:
    struct Word {
        qsizetype tag = 0; // index in m_tags
        QString text;
        QString singular;
        QString stem; // empty under 5 letters
    };
    void indexWords();
    // Whether tag word `w` matches the made query `q` (with its stem, empty under 5 letters).
    static bool wordMatches(const Word &w, const QString &q, const QString &qStem, bool prefix);

    QList<Tag> m_tags;
    std::shared_ptr<const QList<Word>> m_words;
};
