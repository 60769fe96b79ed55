// Reading a plain-language request into a LocalRecipe without any remote service: the phrase
// rules, the media a request names or describes, and the reading itself. The reading asks a
// RecipeReader for the structured answer; the built-in reader is rule-based (no language model
// ships with lumo-k5), and grounding filters whatever a reader says against the request's words.
#pragma once

#include "LocalRecipe.h"
#include "media/SceneTags.h"
#include "model/Project.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace LocalBrain {

// --- Phrase rules ---------------------------------------------------------------------------
bool containsAny(const QStringList &words, const QString &text);
bool wantsImprovement(const QString &request);
bool asksJudgement(const QString &request);
std::optional<int> requestedShots(const QString &request);
bool asksEvery(const QString &request);
bool wantsWholeLibrary(const QString &request);
std::optional<QString> titleText(const QString &request);
std::optional<QString> requestedTitle(const QString &request);
bool asksSoundEffects(const QString &request);
bool asksLevelling(const QString &request);
std::optional<double> requestedSpeed(const QString &request);
QList<MediaAsset> soundEffectFiles(const Project &project);

// --- Words and ratios of the reading ---------------------------------------------------------
// `word` stands in `text` as a word of its own or with an ending ("fast", "faster", "fastest";
// never "breakfast"); a few stems ("energ") take any ending. Both lower case.
bool hasWord(const QString &text, const QString &word);
bool containsWord(const QStringList &words, const QString &text);

// An aspect ratio written in a request: a known ratio ("9:16", "16:9", "4:5", "1:1", "4:3",
// "21:9", ...) or any n:m next to a frame word ("aspect", "ratio", "crop", ...). A ratio names a
// frame, never a length.
struct Ratio {
    qsizetype at = 0;
    qsizetype length = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Ratio &, const Ratio &) = default;
};
QList<Ratio> ratios(const QString &lowerRequest);
// The request with its ratios blanked out, so their digits read as no time.
QString withoutRatios(const QString &lowerRequest);
// The frame a ratio asks for: "vertical" when taller than wide, "horizontal" when wider,
// "square" otherwise.
QString frameOf(const Ratio &ratio);

// --- Media named or described ----------------------------------------------------------------
using TagsFor = std::function<std::optional<SceneTags>(const MediaAsset &)>;

const QSet<QString> &stopWords();
// Lower-cased runs of letters, digits and apostrophes of three or more characters that are not
// stop words, in order, with repeats.
QStringList contentWords(const QString &request);
bool isNamed(const MediaAsset &item, const QString &lowerRequest, const QSet<QString> &tokens);
QList<MediaAsset> namedMedia(const QString &request, const QList<MediaAsset> &media);
bool namedPlainly(const QList<MediaAsset> &items);
bool allMentioned(const QList<MediaAsset> &items, const QSet<QUuid> &mentioned);
void applyMediaAction(LocalRecipe &recipe, const QList<MediaAsset> &named, const QString &action,
                      const QString &request, const QSet<QUuid> &mentioned, bool hasEdit,
                      bool folderMentioned);
QList<MediaAsset> contentMatches(const QStringList &words, const QList<MediaAsset> &media,
                                 const TagsFor &tags);
QString askedPhrase(const QString &request, const QStringList &matched);
QMap<QUuid, QList<double>> moments(const QStringList &words, const QList<MediaAsset> &media,
                                   const TagsFor &tags);

// --- Reading ---------------------------------------------------------------------------------
// The structured answer a reader gives, as texts of the allowed values.
struct RecipeOut {
    int seconds = 0; // 0 when not said
    QString pace = QStringLiteral("unchanged");
    QString look = QStringLiteral("unchanged");
    QString music = QStringLiteral("unchanged");
    QString frame = QStringLiteral("unchanged");
    QString cannotDo;
    QString mediaAction = QStringLiteral("unchanged");
};

struct Failure {
    QString message;
};

class RecipeReader {
  public:
    virtual ~RecipeReader() = default;
    // Why the reader cannot be used, or none when it can.
    virtual std::optional<QString> unavailableReason() const = 0;
    bool isAvailable() const { return !unavailableReason(); }
    // The answer for `request` under `instructions`, or a failure with its description.
    struct Answer {
        std::optional<RecipeOut> out;
        QString error;
    };
    virtual Answer read(const QString &instructions, const QString &request) const = 0;
};

// The built-in reader: fixed word rules, always available, same answer for the same text.
class RuleRecipeReader : public RecipeReader {
  public:
    std::optional<QString> unavailableReason() const override { return std::nullopt; }
    Answer read(const QString &instructions, const QString &request) const override;
};

const RecipeReader &builtInReader();

// The instructions a reader is given, naming the media files in order.
QString instructions(const QList<MediaAsset> &media);
// Keeps only the choices the request's own words support.
LocalRecipe ground(LocalRecipe recipe, const QString &request);

struct Reading {
    std::optional<LocalRecipe> recipe;
    std::optional<Failure> failure;
};
Reading read(const QString &request, const QList<MediaAsset> &media, const QSet<QUuid> &mentioned,
             const TagsFor &tags, bool hasEdit, bool folderMentioned,
             const RecipeReader &reader = builtInReader());

} // namespace LocalBrain
