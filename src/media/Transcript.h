// What speech recognition heard in one media file: its words with their times and the language.
// The tokens a phrase search compares (of the whole text, and the first of each word) are cut
// once when the value is made. Any thread.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Transcript {
  public:
    struct Word {
        double start = 0; // seconds
        double end = 0;
        QString text;
        friend bool operator==(const Word &, const Word &) = default;
    };
    // The words around a phrase: `match` as written in the transcript.
    struct Snippet {
        QString before;
        QString match;
        QString after;
        friend bool operator==(const Snippet &, const Snippet &) = default;
    };
    // Where a phrase is said: seconds of the file and the words around it.
    struct Place {
        double start = 0;
        double end = 0;
        QString context;
        friend bool operator==(const Place &, const Place &) = default;
    };
    struct Sentence {
        double start = 0;
        double end = 0;
        QString text;
        friend bool operator==(const Sentence &, const Sentence &) = default;
    };
    struct Range {
        double start = 0;
        double end = 0;
        friend bool operator==(const Range &, const Range &) = default;
    };

    // What a cache file or a handed-over document may hold at most.
    static constexpr qsizetype maxJsonBytes = qsizetype(64) << 20;

    Transcript() = default;
    Transcript(QList<Word> words, QString language);

    const QList<Word> &words() const { return m_words; }
    const QString &language() const { return m_language; }
    bool isEmpty() const { return m_words.isEmpty(); }
    // The words joined by single spaces.
    QString text() const;

    // {"words":[{"start","end","text"}],"language"}; a missing key or a wrong type reads as none.
    // Words from outside are made safe to lay out: non-finite times and empty texts are
    // dropped, an end before its start is moved to it, and the words are sorted by start.
    static std::optional<Transcript> fromJson(const QJsonObject &object);
    // The same from a document's bytes; more than maxJsonBytes reads as none.
    static std::optional<Transcript> fromJson(const QByteArray &bytes);
    QJsonObject toJson() const;

    // A text lower-cased and cut at every character that is not a letter, a number or "'".
    static QStringList tokens(const QString &text);

    // The phrase's tokens occur one after another in the text, the last equal or, with
    // `prefix`, a beginning of the text's token. A phrase without tokens is never found.
    bool contains(const QString &phrase, bool prefix = false) const;
    bool says(const QString &phrase, bool prefix = false) const { return contains(phrase, prefix); }
    // The first run of words whose first tokens match the phrase's tokens, with up to 3 words
    // before it and 4 after ("…" where more words go on).
    std::optional<Snippet> snippet(const QString &phrase, bool prefix = false) const;
    // Every run of words whose first tokens are the phrase's tokens (overlapping runs too), with
    // 4 words before and 5 after as context.
    QList<Place> find(const QString &phrase) const;
    // Words grouped while each follows the last within `maxGap` and the last text does not end
    // a sentence with ".", "?" or "!".
    QList<Sentence> sentences(double maxGap = 0.8) const;
    // Stretches of speech: a word starting within `maxGap` of the stretch's end extends it.
    QList<Range> spokenRanges(double maxGap = 0.45) const;

    friend bool operator==(const Transcript &a, const Transcript &b) {
        return a.m_words == b.m_words && a.m_language == b.m_language;
    }

  private:
    // A token list kept as numbers, one per distinct token, with where each occurs (ascending)
    // and the distinct tokens in text order: a phrase looks up the places of its first token
    // and compares numbers after it instead of reading the whole text, and a last word typed in
    // part matches one run of the sorted tokens.
    struct Places {
        QStringList distinct; // in order of first use; a token's number is its index
        QHash<QString, int> ids;
        QList<int> sequence;  // the tokens as numbers
        QList<QList<int>> at; // per number, its places in `sequence`
        QList<int> rank;      // per number, its place in text order
        QList<int> sorted;    // numbers in text order
        void append(const QString &token);
        void finish();
        qsizetype findRun(const QStringList &needle, bool prefix) const;
        QList<qsizetype> findAll(const QStringList &needle) const;
    };
    struct Index {
        Places tokens;      // of the whole text
        Places firstTokens; // one per word, empty for a word without tokens
    };
    QList<Word> m_words;
    QString m_language;
    std::shared_ptr<const Index> m_index;
};
