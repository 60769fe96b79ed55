/*
 * Reads a free-text editing request with fixed rules and turns it into a LocalRecipe. Word tests
 * such as hasWord accept a listed word with a few endings and no letters glued to it. Other
 * helpers pick out aspect ratios, shot counts, speeds, titles and files named by name or digits.
 * RuleRecipeReader maps the words onto RecipeOut fields. read() gathers the named and tag-matched
 * media and asks a reader for a RecipeOut, then converts that to a recipe. It then runs ground,
 * which drops every field and cannotDo item the request's own words don't support, and
 * applyMediaAction, which sets keepOnly or takeOut. Compiled patterns live in one mutex-guarded
 * cache shared by all calls.
 */
#include "LocalBrain.h"

#include "platform/TextTrim.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace LocalBrain {
namespace {

// With Unicode properties on, \d, \w and \b in the patterns follow Unicode classes, so digits of
// other scripts match and need asciiDigits before conversion.
constexpr auto unicode = QRegularExpression::UseUnicodePropertiesOption;

// Every pattern here is a fixed text, so each is compiled once and kept: compiling one costs far
// more than matching it against a request.
QRegularExpression compiled(const QString &pattern, QRegularExpression::PatternOptions options) {
    // The cache and its mutex are function statics shared by every caller; the lock is held across
    // the lookup and the insert so one key is never compiled into two entries.
    static QMutex mutex;
    // The key pairs the pattern with its options, so the same text compiled with NoPatternOption
    // and with unicode gives two separate entries.
    static QHash<std::pair<QString, int>, QRegularExpression> cache;
    const std::pair<QString, int> key{pattern, int(options)};
    const QMutexLocker lock(&mutex);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, QRegularExpression(pattern, options));
    return *it;
}

QRegularExpressionMatch firstMatch(const QString &pattern, const QString &text,
                                   QRegularExpression::PatternOptions options = unicode) {
    // An invalid pattern yields an empty QRegularExpressionMatch, so callers only ever see
    // hasMatch() false rather than an error.
    const QRegularExpression re = compiled(pattern, options);
    return re.isValid() ? re.match(text) : QRegularExpressionMatch();
}

// Any script's digits as ASCII, so "１２" reads as 12.
QString asciiDigits(const QString &s) {
    // The output keeps the input's length: each character whose digitValue is 0 to 9 becomes the
    // ASCII digit, and every other character is copied as it is.
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        const int d = c.digitValue();
        out.append(d >= 0 ? QChar(u'0' + d) : c);
    }
    return out;
}

// Returns the prefix made of digits, plus dots when withDots is set: "2.5x" gives "2.5" with dots
// and "2" without. isDigit is Unicode-aware, so callers pass the result through asciiDigits.
QString leadingRun(const QString &s, bool withDots) {
    qsizetype n = 0;
    while (n < s.size() && (s[n].isDigit() || (withDots && s[n] == u'.')))
        ++n;
    return s.left(n);
}

QString stemOf(const QString &name) {
    // QFileInfo's suffix is the text after the last dot, so "clip.final.mp4" gives "clip.final";
    // the extra 1 also removes the dot. A name with no dot comes back unchanged.
    const QString suffix = QFileInfo(name).suffix();
    return suffix.isEmpty() ? name : name.chopped(suffix.size() + 1);
}

// Runs of letters of `text`.
QStringList letterRuns(const QString &text) {
    // Digits, blanks and punctuation all end a run: "re-edit 2x" gives "re", "edit", "x".
    QStringList out;
    QString run;
    for (const QChar c : text) {
        if (c.isLetter()) {
            run.append(c);
        } else if (!run.isEmpty()) {
            out.append(run);
            run.clear();
        }
    }
    if (!run.isEmpty())
        out.append(run);
    return out;
}

// These lists are evidence for ground: a field the reader set survives only when one of its words
// stands in the request. They are also dropped from cannotDo items once that field is handled. "s
// " keeps its blank so it only stands for a lone "s" after a number.
const QStringList lengthWords = {u"second"_s, u"sec"_s,   u"minute"_s, u"min"_s,
                                 u"long"_s,   u"short"_s, u"length"_s, u"s "_s};
const QStringList durationWords = {u"long"_s, u"length"_s, u"duration"_s};
const QStringList paceWords = {u"pace"_s,   u"pacing"_s, u"calm"_s,   u"slow"_s,  u"relax"_s,
                               u"chill"_s,  u"gentle"_s, u"fast"_s,   u"quick"_s, u"punch"_s,
                               u"snappy"_s, u"energ"_s,  u"rhythm"_s, u"tempo"_s};
const QStringList lookWords = {
    u"look"_s,   u"grade"_s,     u"colour"_s, u"color"_s,           u"film"_s,
    u"warm"_s,   u"cool"_s,      u"mono"_s,   u"black and white"_s, u"b&w"_s,
    u"bw"_s,     u"vintage"_s,   u"fade"_s,   u"pastel"_s,          u"teal"_s,
    u"orange"_s, u"golden"_s,    u"night"_s,  u"bleach"_s,          u"filter"_s,
    u"tone"_s,   u"cinematic"_s, u"moody"_s,  u"natural"_s,         u"lut"_s};
const QStringList musicWords = {u"music"_s, u"song"_s,  u"soundtrack"_s, u"track"_s,
                                u"tune"_s,  u"audio"_s, u"beat"_s};
const QStringList musicOffWords = {u"no "_s,  u"without"_s, u"remove"_s, u"off"_s,
                                   u"mute"_s, u"silent"_s,  u"drop"_s,   u"take out"_s};
const QStringList frameWords = {
    u"vertical"_s, u"portrait"_s, u"tiktok"_s,    u"tik tok"_s,    u"reel"_s,      u"shorts"_s,
    u"story"_s,    u"stories"_s,  u"phone"_s,     u"horizontal"_s, u"landscape"_s, u"widescreen"_s,
    u"youtube"_s,  u"square"_s,   u"instagram"_s, u"9:16"_s,       u"16:9"_s,      u"1:1"_s};

} // namespace

// --- Phrase rules ---------------------------------------------------------------------------

bool containsAny(const QStringList &words, const QString &text) {
    // A plain substring test with no word bounds, so "slow" is found in "slower" and "clean" in
    // "unclean".
    return std::any_of(words.begin(), words.end(),
                       [&](const QString &w) { return text.contains(w); });
}

namespace {

bool isWordChar(QChar c) { return c.isLetterOrNumber(); }

// Endings a word may take and still be the word: "faster", "calmly", "punchy", "relaxed".
bool takesEnding(const QString &word, const QString &ending) {
    // Words shorter than four characters accept only s, ed and ing. So "off" followed by "er"
    // ("offer") is not a hit, while "fast" followed by "er" ("faster") is.
    static const QStringList shortEndings = {u"s"_s, u"ed"_s, u"ing"_s};
    static const QStringList endings = {
        u"s"_s,   u"es"_s, u"d"_s, u"ed"_s,  u"r"_s,    u"er"_s,  u"ers"_s, u"st"_s,  u"est"_s,
        u"ing"_s, u"ly"_s, u"y"_s, u"ier"_s, u"iest"_s, u"ily"_s, u"ies"_s, u"ied"_s, u"ness"_s};
    return (word.size() < 4 ? shortEndings : endings).contains(ending);
}

// Word pieces meant as the start of several words ("energy", "energetic").
bool isStem(const QString &word) {
    // A stem stands as a word whatever letters follow it, so "energ" covers "energy" and
    // "energetic".
    static const QStringList stems = {u"energ"_s, u"equaliz"_s, u"equalis"_s, u"normaliz"_s,
                                      u"normalis"_s};
    return stems.contains(word);
}

} // namespace

namespace {

// The hit of `word` at `at` in `text` stands as a word (see hasWord).
bool standsAt(const QString &text, qsizetype at, const QString &word) {
    // A word that begins with a letter or digit must not have one right before it, so "cool" is
    // not found inside "precool".
    if (isWordChar(word.front()) && at > 0 && isWordChar(text[at - 1]))
        return false;
    const qsizetype end = at + word.size();
    // The hit stands when the word ends in a non-word character such as "s " or "no ", when it
    // runs to the end of the text, or when a non-word character follows.
    if (!isWordChar(word.back()) || end >= text.size() || !isWordChar(text[end]))
        return true;
    // Digits never join a word: "1:1" inside "1:10" is not a hit.
    if (word.back().isDigit() || text[end].isDigit())
        return false;
    if (isStem(word))
        return true;
    // Otherwise the trailing letters must form an allowed ending and be followed by a non-word
    // character or the end. With "calm", "calmly" passes with "ly", but "calm2" (a digit after)
    // and "fasten" (ending "en") fail.
    qsizetype stop = end;
    while (stop < text.size() && text[stop].isLetter())
        ++stop;
    return (stop >= text.size() || !isWordChar(text[stop])) &&
           takesEnding(word, text.mid(end, stop - end));
}

// Where `word` first stands as a word in `text`; -1 when nowhere.
qsizetype wordIndex(const QString &text, const QString &word) {
    // The empty word is refused because indexOf would find it at every position.
    if (word.isEmpty())
        return -1;
    // Every occurrence is tried, stepping one character on, so an early hit glued to other letters
    // doesn't hide a later one that stands alone.
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1))
        if (standsAt(text, at, word))
            return at;
    return -1;
}

} // namespace

bool hasWord(const QString &text, const QString &word) { return wordIndex(text, word) >= 0; }

bool containsWord(const QStringList &words, const QString &text) {
    return std::any_of(words.begin(), words.end(),
                       [&](const QString &w) { return hasWord(text, w); });
}

QList<Ratio> ratios(const QString &lowerRequest) {
    // Ratios in this list count on their own. Any other n:m match counts only when a ratio word
    // sits next to it.
    static const QList<std::pair<double, double>> known = {
        {9, 16}, {16, 9}, {4, 5}, {5, 4}, {1, 1},    {4, 3},    {3, 4},
        {21, 9}, {9, 21}, {2, 3}, {3, 2}, {2.39, 1}, {2.35, 1}, {1.85, 1}};
    static const QStringList ratioWords = {u"aspect"_s, u"ratio"_s,   u"frame"_s,
                                           u"framed"_s, u"framing"_s, u"format"_s,
                                           u"crop"_s,   u"cropped"_s, u"shape"_s};
    static const QStringList joiners = {u"to"_s, u"of"_s, u"at"_s, u"in"_s, u"as"_s, u"is"_s};
    // The word that ends right before `at` (only blanks, dashes and brackets between), and the
    // word that starts right after `end`.
    const auto isGap = [](QChar c) { return c.isSpace() || QStringView(u"-()\"'").contains(c); };
    const auto wordBefore = [&](qsizetype at) {
        while (at > 0 && isGap(lowerRequest[at - 1]))
            --at;
        qsizetype from = at;
        while (from > 0 && lowerRequest[from - 1].isLetter())
            --from;
        return std::pair{lowerRequest.mid(from, at - from), from};
    };
    const auto wordAfter = [&](qsizetype end) {
        while (end < lowerRequest.size() && isGap(lowerRequest[end]))
            ++end;
        qsizetype to = end;
        while (to < lowerRequest.size() && lowerRequest[to].isLetter())
            ++to;
        return lowerRequest.mid(end, to - end);
    };
    QList<Ratio> out;
    // Width has one or two digits with up to two decimals, and height has one or two digits. The
    // lookarounds refuse a digit, dot or colon before and a digit, colon or decimal after. So
    // "12:30:45" and "123:4" give no match, while "2.39:1" does.
    const QRegularExpression re =
        compiled(u"(?<![\\d.:])(\\d{1,2}(?:\\.\\d{1,2})?):(\\d{1,2})(?![\\d:]|\\.\\d)"_s, unicode);
    for (auto it = re.globalMatch(lowerRequest); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const double w = asciiDigits(m.captured(1)).toDouble();
        const double h = asciiDigits(m.captured(2)).toDouble();
        // Zero and negative sides are skipped; writing !(w > 0) also rejects NaN.
        if (!(w > 0) || !(h > 0))
            continue;
        bool isRatio = std::any_of(known.begin(), known.end(), [&](const auto &k) {
            return std::abs(k.first - w) < 1e-9 && std::abs(k.second - h) < 1e-9;
        });
        if (!isRatio) {
            // For "aspect ratio of 5:7", the word before is "of", a joiner, so the word before
            // that, "ratio", is tested and the ratio counts. "1:30 long" is not a known ratio and
            // has no ratio word nearby, so it stays a time.
            const auto [last, lastAt] = wordBefore(m.capturedStart(0));
            const QString beforeJoiner =
                joiners.contains(last) ? wordBefore(lastAt).first : QString();
            isRatio = ratioWords.contains(last) || ratioWords.contains(beforeJoiner) ||
                      ratioWords.contains(wordAfter(m.capturedEnd(0)));
        }
        if (isRatio)
            out.append({m.capturedStart(0), m.capturedLength(0), w, h});
    }
    return out;
}

QString withoutRatios(const QString &lowerRequest) {
    QString out = lowerRequest;
    // Each ratio is overwritten with the same number of blanks, so every other match keeps its
    // position. Without this, the m:ss pattern would read "9:16" as 9 × 60 + 16 = 556 seconds.
    for (const Ratio &r : ratios(lowerRequest))
        out.replace(r.at, r.length, QString(r.length, u' '));
    return out;
}

QString frameOf(const Ratio &ratio) {
    // Only width against height decides, so 9:16 is vertical, 2.39:1 horizontal and 1:1 square.
    if (ratio.width < ratio.height)
        return u"vertical"_s;
    if (ratio.width > ratio.height)
        return u"horizontal"_s;
    return u"square"_s;
}

bool wantsImprovement(const QString &request) {
    static const QStringList words = {
        u"improve"_s,     u"better"_s,       u"tighten"_s, u"tidy"_s,  u"clean"_s,   u"polish"_s,
        u"fix"_s,         u"best"_s,         u"nicer"_s,   u"good"_s,  u"shorter"_s, u"trim"_s,
        u"cut it down"_s, u"make it work"_s, u"edit it"_s, u"magic"_s, u"beat"_s,    u"rhythm"_s,
        u"recut"_s,       u"re-cut"_s,       u"re-edit"_s};
    // The test is on substrings, so any of these phrases inside a longer word also counts.
    return containsAny(words, request.toLower());
}

bool asksJudgement(const QString &request) {
    static const QStringList phrases = {
        u"?"_s,          u"do you think"_s,  u"should i"_s,  u"should we"_s, u"would it"_s,
        u"if so"_s,      u"if you think"_s,  u"worth"_s,     u"any good"_s,  u"makes sense"_s,
        u"if it fits"_s, u"where it fits"_s, u"if needed"_s, u"only if"_s};
    // Any question mark counts as a request for judgement.
    return containsAny(phrases, request.toLower());
}

std::optional<int> requestedShots(const QString &request) {
    static const QList<std::pair<QString, int>> numberWords = {
        {u"two"_s, 2},     {u"three"_s, 3},   {u"four"_s, 4},    {u"five"_s, 5},
        {u"six"_s, 6},     {u"seven"_s, 7},   {u"eight"_s, 8},   {u"nine"_s, 9},
        {u"ten"_s, 10},    {u"eleven"_s, 11}, {u"twelve"_s, 12}, {u"fifteen"_s, 15},
        {u"twenty"_s, 20}, {u"thirty"_s, 30}};
    // Number words become digits first, inside \b bounds, so "eight" is not replaced inside
    // "eighteen" and "five quick clips" reads as "5 quick clips".
    QString text = request.toLower();
    for (const auto &[word, value] : numberWords)
        text.replace(compiled(u"\\b"_s + word + u"\\b"_s, unicode), QString::number(value));
    // The count must be followed by a plural noun, with an optional "+" and at most one listed
    // adjective between, so "1 clip" and "5 big clips" never match.
    const auto m = firstMatch(u"(\\d+)\\s*(\\+\\s*)?(different |unique |separate |short |quick "
                              u"|fast )?(clips|shots|cuts|scenes|videos)"_s,
                              text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    // leadingRun keeps the count's digits from the start of the match. A digit string too long for
    // a long long fails to convert and gives nullopt. Counts outside 2 to 200 are refused.
    const qlonglong n = asciiDigits(leadingRun(m.captured(0), false)).toLongLong(&ok);
    if (!ok || n < 2 || n > 200)
        return std::nullopt;
    return int(n);
}

bool asksEvery(const QString &request) {
    const QString text = request.toLower();
    // The first pattern takes plural forms such as "all the clips" or "each of my videos". The
    // second takes singular ones such as "every single clip".
    return firstMatch(u"\\b(all|every one of|each of)\\s+(of\\s+)?(the\\s+|my\\s+|our\\s+)?"
                      u"(clips|videos|shots|footage|media|files)"_s,
                      text)
               .hasMatch() ||
           firstMatch(u"\\b(every|each)\\s+(single\\s+)?(clip|video|shot|file)\\b"_s, text)
               .hasMatch();
}

bool wantsWholeLibrary(const QString &request) {
    static const QStringList phrases = {
        u"most of the clips"_s, u"most clips"_s,   u"all the clips"_s, u"all clips"_s,
        u"all of the clips"_s,  u"all my clips"_s, u"every clip"_s,    u"more clips"_s,
        u"more shots"_s,        u"other clips"_s,  u"other shots"_s,   u"the rest of the clips"_s,
        u"whole library"_s,     u"all my media"_s, u"media folder"_s,  u"all the media"_s,
        u"all of my"_s,         u"from scratch"_s, u"start over"_s,    u"make a new"_s,
        u"create a new"_s,      u"new video"_s,    u"new cut"_s,       u"new edit"_s,
        u"create "_s,           u"montage"_s};
    // These are substrings, and "create " keeps its blank, so "create a" counts while "created"
    // alone does not.
    return containsAny(phrases, request.toLower());
}

std::optional<QString> titleText(const QString &request) {
    // The patterns are tried in order: straight double quotes, curly double quotes, then single
    // quotes of either kind. A single quote must open after the start or a blank and close before
    // the end, a blank or punctuation, so the apostrophe in "don't" never opens a title. The lazy
    // match takes the shortest quoted span.
    static const QStringList patterns = {
        u"\"([^\"]{1,120})\""_s,
        u"\u201c([^\u201d]{1,120})\u201d"_s,
        u"(?:^|\\s)'(.{1,120}?)'(?=$|\\s|[.,!?;:])"_s,
        u"(?:^|\\s)\u2018(.{1,120}?)\u2019(?=$|\\s|[.,!?;:])"_s,
    };
    for (const QString &p : patterns) {
        const auto m = firstMatch(p, request, QRegularExpression::NoPatternOption);
        if (!m.hasMatch())
            continue;
        // A quote holding only blanks and tabs trims to empty, so the next quote style is tried.
        const QString t = trimmedSpacesAndTabs(m.captured(1));
        if (!t.isEmpty())
            return t;
    }
    return std::nullopt;
}

std::optional<QString> requestedTitle(const QString &request) {
    static const QStringList titleWords = {u"title"_s,       u"heading"_s,       u"text on"_s,
                                           u"words on"_s,    u"add text"_s,      u"put text"_s,
                                           u"some text"_s,   u"call it"_s,       u"name it"_s,
                                           u"text saying"_s, u"text that says"_s};
    static const QStringList noTitle = {
        u"no title"_s,     u"without a title"_s,  u"without title"_s,     u"no text"_s,
        u"without text"_s, u"remove the title"_s, u"take out the title"_s};
    const QString lower = request.toLower();
    const std::optional<QString> quoted = titleText(request);
    // Quoted text alone asks for a title only with "caption" in the request. So 'caption "Day
    // one"' gives "Day one", and a bare quote is ignored.
    const bool asked = (quoted && lower.contains(u"caption"_s)) || containsAny(titleWords, lower);
    // A negating phrase wins over any title word.
    if (!asked || containsAny(noTitle, lower))
        return std::nullopt;
    // An empty string means a title was asked for with no wording given, as in "add a title";
    // nullopt means none was asked for.
    return quoted.value_or(QString(u""_s));
}

bool asksSoundEffects(const QString &request) {
    static const QStringList words = {u"sfx"_s,     u"sound effect"_s, u"sound fx"_s,
                                      u"soundfx"_s, u"fx sound"_s,     u"whoosh"_s,
                                      u"swoosh"_s,  u"foley"_s,        u"sound design"_s};
    return containsAny(words, request.toLower());
}

bool asksLevelling(const QString &request) {
    static const QStringList audioWords = {u"audio"_s, u"sound"_s, u"volume"_s,
                                           u"loud"_s,  u"level"_s, u"clip"_s,
                                           u"voice"_s, u"music"_s, u"db"_s};
    static const QStringList phrases = {
        u"equaliz"_s,     u"equalis"_s,    u"normaliz"_s,        u"normalis"_s,
        u"even out"_s,    u"same level"_s, u"same volume"_s,     u"same loudness"_s,
        u"same output"_s, u"consistent"_s, u"match"_s,           u"balance"_s,
        u"level out"_s,   u"level the"_s,  u"levels the same"_s, u"too quiet and"_s};
    const QString lower = request.toLower();
    // Both an audio word and a levelling phrase are needed: "balance the music" counts, "balance
    // the colours" does not.
    return containsAny(audioWords, lower) && containsAny(phrases, lower);
}

std::optional<double> requestedSpeed(const QString &request) {
    static const QStringList speedWords = {u"speed"_s,     u"faster"_s,     u"slower"_s,
                                           u"fast"_s,      u"slow"_s,       u"sped"_s,
                                           u"timelapse"_s, u"time lapse"_s, u"playback"_s};
    static const QList<std::pair<QString, double>> fixed = {
        {u"slow motion"_s, 0.5},  {u"slow-mo"_s, 0.5},     {u"slowmo"_s, 0.5},
        {u"double speed"_s, 2},   {u"twice as fast"_s, 2}, {u"half speed"_s, 0.5},
        {u"half as fast"_s, 0.5}, {u"normal speed"_s, 1},  {u"real time"_s, 1},
        {u"realtime"_s, 1}};
    const QString lower = request.toLower();
    // Fixed phrases are checked before anything else and need no speed word, so "half speed at
    // 200%" gives 0.5.
    for (const auto &[phrase, value] : fixed)
        if (lower.contains(phrase))
            return value;
    // Without a speed word, neither a percentage nor a multiplier is read.
    if (!containsAny(speedWords, lower))
        return std::nullopt;
    std::optional<double> value;
    // A percentage wins over a multiplier. Only its digits and dots are kept, so "150 %" gives
    // 1.5.
    if (const auto m = firstMatch(u"(\\d+(\\.\\d+)?)\\s*%"_s, lower); m.hasMatch()) {
        QString kept;
        for (const QChar c : m.captured(0))
            if (c.isDigit() || c == u'.')
                kept.append(c);
        bool ok = false;
        const double v = asciiDigits(kept).toDouble(&ok);
        if (ok)
            value = v / 100;
    }
    if (!value) {
        // A multiplier such as "2x", "1.5x" or "3 times" is used only when no percentage was read.
        const auto m = firstMatch(u"(\\d+(\\.\\d+)?)\\s*(x|times)\\b"_s, lower);
        if (!m.hasMatch())
            return std::nullopt;
        bool ok = false;
        const double v = asciiDigits(leadingRun(m.captured(0), true)).toDouble(&ok);
        if (!ok)
            return std::nullopt;
        value = v;
    }
    // A non-finite value gives nullopt; finite values are clamped, so "1000x" becomes 100 and "1%"
    // becomes 0.05.
    if (!std::isfinite(*value))
        return std::nullopt;
    return std::clamp(*value, 0.05, 100.0);
}

QList<MediaAsset> soundEffectFiles(const Project &project) {
    QList<MediaAsset> out;
    // Only audio assets whose duration lies strictly between 0.05 and 10 are kept.
    for (const MediaAsset &a : project.assets)
        if (a.kind == MediaKind::audio && a.duration > 0.05 && a.duration < 10)
            out.append(a);
    return out;
}

// --- Media named or described ----------------------------------------------------------------

const QSet<QString> &stopWords() {
    // Built once and shared. These words are too common in requests to say anything about what a
    // shot shows.
    static const QSet<QString> words = {
        u"make"_s,     u"the"_s,    u"and"_s,      u"use"_s,     u"using"_s,     u"only"_s,
        u"just"_s,     u"clip"_s,   u"clips"_s,    u"shot"_s,    u"shots"_s,     u"video"_s,
        u"videos"_s,   u"cut"_s,    u"edit"_s,     u"fast"_s,    u"slow"_s,      u"with"_s,
        u"out"_s,      u"take"_s,   u"remove"_s,   u"keep"_s,    u"all"_s,       u"some"_s,
        u"more"_s,     u"less"_s,   u"seconds"_s,  u"second"_s,  u"minute"_s,    u"music"_s,
        u"song"_s,     u"look"_s,   u"vertical"_s, u"square"_s,  u"from"_s,      u"into"_s,
        u"this"_s,     u"that"_s,   u"these"_s,    u"show"_s,    u"shows"_s,     u"showing"_s,
        u"see"_s,      u"want"_s,   u"give"_s,     u"put"_s,     u"add"_s,       u"where"_s,
        u"who"_s,      u"any"_s,    u"little"_s,   u"big"_s,     u"footage"_s,   u"media"_s,
        u"file"_s,     u"files"_s,  u"folder"_s,   u"folders"_s, u"subfolder"_s, u"subfolders"_s,
        u"directly"_s, u"inside"_s, u"nested"_s,   u"level"_s};
    return words;
}

QStringList contentWords(const QString &request) {
    QStringList out;
    QString run;
    const QString lower = request.toLower();
    // A run is kept only with three or more characters and when it is not a stop word, so "show
    // the dog's ball" gives "dog's" and "ball".
    const auto flush = [&] {
        if (run.size() >= 3 && !stopWords().contains(run))
            out.append(run);
        run.clear();
    };
    for (const QChar c : lower) {
        if (c.isLetterOrNumber() || c == u'\'')
            run.append(c);
        else
            flush();
    }
    flush();
    return out;
}

namespace {

// The code point that ends just before `at`, or 0 at the start.
char32_t codePointBefore(const QString &text, qsizetype at) {
    // A low surrogate preceded by its high surrogate is joined into one code point, so a letter
    // outside the basic plane counts as a letter. Position 0 returns 0, which isWordPoint treats
    // as a boundary.
    if (at <= 0)
        return 0;
    const QChar low = text[at - 1];
    if (low.isLowSurrogate() && at >= 2 && text[at - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[at - 2], low);
    return low.unicode();
}

char32_t codePointAt(const QString &text, qsizetype at) {
    // The mirror of codePointBefore: a high surrogate followed by its low half forms one code
    // point, and the end of the text returns 0.
    if (at >= text.size())
        return 0;
    const QChar high = text[at];
    if (high.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(high, text[at + 1]);
    return high.unicode();
}

bool isWordPoint(char32_t c) { return c != 0 && QChar::isLetterOrNumber(c); }

// `word` appears in `text` with no letter or digit touching either end. A plain scan: a pattern
// compiled per asset cost most of a run at thousands of clips.
bool containsWholeWord(const QString &text, const QString &word) {
    // "cat" is found in "cat." and "a cat" but not in "cats" or "bobcat"; a later clean hit is
    // still found after a glued one.
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        // A hit starting inside a surrogate pair is not a hit on code points.
        if (text[at].isLowSurrogate() && at > 0 && text[at - 1].isHighSurrogate())
            continue;
        if (!isWordPoint(codePointBefore(text, at)) &&
            !isWordPoint(codePointAt(text, at + word.size())))
            return true;
    }
    return false;
}

QSet<QString> requestTokens(const QString &lowerRequest) {
    QSet<QString> tokens;
    QString piece;
    for (const QChar c : lowerRequest) {
        // Underscores and dashes stay inside a token, so "clip_07" and "b-roll" each remain one
        // piece. The set removes duplicates.
        if (c.isLetterOrNumber() || c == u'_' || c == u'-') {
            piece.append(c);
        } else if (!piece.isEmpty()) {
            tokens.insert(piece);
            piece.clear();
        }
    }
    if (!piece.isEmpty())
        tokens.insert(piece);
    return tokens;
}

} // namespace

bool isNamed(const MediaAsset &item, const QString &lowerRequest, const QSet<QString> &tokens) {
    // Two ways to name a file. One is its lower-cased stem, at least three characters long,
    // standing as a whole word in the request. The other is a run of three or more digits in the
    // stem that equals a whole request token.
    const QString name = stemOf(item.name.toLower());
    if (name.size() >= 3 && containsWholeWord(lowerRequest, name))
        return true;
    QString run;
    // Tests the digit run gathered so far against the tokens and always empties it, so each run is
    // tested once. For "IMG_0423.MOV" and the request "use 0423", the run "0423" is a token and
    // the file is named.
    const auto runNamed = [&] {
        const bool hit = run.size() > 2 && tokens.contains(run);
        run.clear();
        return hit;
    };
    for (const QChar c : name) {
        if (c.isDigit())
            run.append(c);
        else if (runNamed())
            return true;
    }
    // A digit run at the very end of the stem is tested here.
    return runNamed();
}

QList<MediaAsset> namedMedia(const QString &request, const QList<MediaAsset> &media) {
    const QString lower = request.toLower();
    const QSet<QString> tokens = requestTokens(lower);
    QList<MediaAsset> out;
    // Matches come back in the library's order.
    for (const MediaAsset &m : media)
        if (isNamed(m, lower, tokens))
            out.append(m);
    return out;
}

bool namedPlainly(const QList<MediaAsset> &items) {
    // True when every stem holds only letters and blanks, as for "beach.mp4" but not "IMG_0423".
    // An empty list gives true.
    return std::all_of(items.begin(), items.end(), [](const MediaAsset &m) {
        const QString s = stemOf(m.name);
        return std::all_of(s.begin(), s.end(), [](QChar c) { return c.isLetter() || c == u' '; });
    });
}

bool allMentioned(const QList<MediaAsset> &items, const QSet<QUuid> &mentioned) {
    // An empty list gives true.
    return std::all_of(items.begin(), items.end(),
                       [&](const MediaAsset &m) { return mentioned.contains(m.id); });
}

void applyMediaAction(LocalRecipe &recipe, const QList<MediaAsset> &named, const QString &action,
                      const QString &request, const QSet<QUuid> &mentioned, bool hasEdit,
                      bool folderMentioned) {
    static const QStringList onlyCues = {u"only"_s,        u"just "_s,    u"nothing else"_s,
                                         u"nothing but"_s, u"except"_s,   u"solely"_s,
                                         u"keep "_s,       u"use the "_s, u"using the "_s};
    static const QStringList removeCues = {u"remove"_s,  u"take out"_s, u"without"_s,
                                           u"delete"_s,  u"drop"_s,     u"get rid"_s,
                                           u"cut out"_s, u"no more"_s,  u"lose "_s};
    static const QStringList inclusiveWords = {u"also"_s,    u" too"_s,     u"include"_s,
                                               u"as well"_s, u"most"_s,     u"all "_s,
                                               u"every"_s,   u"the rest"_s, u"other"_s};
    static const QStringList clearRestPhrases = {u"nothing else"_s, u"everything else"_s,
                                                 u"anything else"_s, u"on the timeline"_s,
                                                 u"on timeline"_s};
    if (named.isEmpty())
        return;
    const QString lower = request.toLower();
    const bool onlyCue = containsAny(onlyCues, lower);
    const bool removeCue = containsAny(removeCues, lower);
    const bool everyMentioned = allMentioned(named, mentioned);
    // Files whose names are plain words like "beach" may only be matched by ordinary speech. Such
    // a match changes nothing unless the request carries a cue or the user mentioned every one of
    // them.
    if (!removeCue && !everyMentioned && !onlyCue && namedPlainly(named))
        return;
    // Any inclusive word, such as "also" or "the rest", makes the request add to the edit rather
    // than narrow it.
    const bool exclusive = !containsAny(inclusiveWords, lower);
    QString act = action;
    // The reader's action is first tempered. A remove without a remove cue, for files not all
    // mentioned, becomes unchanged over an existing edit or only otherwise. Any other action over
    // an edit becomes unchanged. Without an edit, mentioned files give only when the request is
    // exclusive and the action isn't remove.
    if (!everyMentioned && act == u"remove"_s && !removeCue)
        act = hasEdit ? u"unchanged"_s : u"only"_s;
    else if (hasEdit)
        act = u"unchanged"_s;
    else if (everyMentioned)
        act = exclusive && act != u"remove"_s ? u"only"_s : u"unchanged"_s;
    // The request's own cues then override. A mentioned folder or an only cue gives only, and a
    // remove cue gives remove, each when the other kind of cue is absent. With both cues present
    // the tempered action stands. Example: with an edit, "only use beach" is first unchanged, then
    // only.
    if (folderMentioned && !removeCue)
        act = u"only"_s;
    else if (onlyCue && !removeCue)
        act = u"only"_s;
    else if (removeCue && !onlyCue)
        act = u"remove"_s;

    QList<MediaAsset> items;
    // With a mentioned folder, the mentioned ids narrow the set. This drops files matched merely
    // by name or tags.
    if (folderMentioned && !mentioned.isEmpty()) {
        for (const MediaAsset &m : named)
            if (mentioned.contains(m.id))
                items.append(m);
    } else {
        items = named;
    }
    QSet<QUuid> ids;
    for (const MediaAsset &m : items)
        ids.insert(m.id);
    if (act == u"only"_s)
        recipe.keepOnly = ids;
    else if (act == u"remove"_s)
        recipe.takeOut = ids;
    else
        return;
    recipe.mediaNames.clear();
    for (const MediaAsset &m : items)
        recipe.mediaNames.append(m.name);
    // Everything else is cleared only for an only action with a phrase such as "nothing else".
    recipe.clearRest = act == u"only"_s && containsAny(clearRestPhrases, lower);
    const QString cannot = recipe.cannotDo.toLower();
    // When cannotDo mentions a chosen file's name, it is emptied, because naming files is
    // something the editor can do.
    if (std::any_of(named.begin(), named.end(),
                    [&](const MediaAsset &m) { return cannot.contains(m.name.toLower()); }))
        recipe.cannotDo.clear();
}

QList<MediaAsset> contentMatches(const QStringList &words, const QList<MediaAsset> &media,
                                 const TagsFor &tags) {
    static const QStringList genericTags = {u"people"_s, u"person"_s, u"adult"_s};
    QList<double> scores;
    for (const MediaAsset &m : media) {
        // Each request word the asset's tags match adds 1 + 0.5 × bonus. The bonus is 1 when the
        // word has no timed tags, otherwise the best confidence among its non-generic tags (0 when
        // all are generic). Example: "dog" at 0.8 and "beach" at 0.6 score 1.4 + 1.3 = 2.7.
        // Another asset with an untimed "dog" scores 1.5.
        double score = 0;
        if (const auto t = tags ? tags(m) : std::nullopt) {
            for (const QString &w : words) {
                if (!t->matches(w, false))
                    continue;
                const QList<SceneTags::Tag> hit = t->times(w);
                double bonus = hit.isEmpty() ? 1 : 0;
                for (const SceneTags::Tag &tag : hit)
                    if (!genericTags.contains(tag.name))
                        bonus = std::max(bonus, tag.confidence);
                score += 1 + 0.5 * bonus;
            }
        }
        scores.append(score);
    }
    // Only assets scoring exactly the best positive score are returned, ties included. With no
    // tags lookup every score is 0, and the list comes back empty.
    const double best = scores.isEmpty() ? 0 : *std::max_element(scores.begin(), scores.end());
    QList<MediaAsset> out;
    if (best > 0)
        for (qsizetype i = 0; i < media.size(); ++i)
            if (scores[i] == best)
                out.append(media[i]);
    return out;
}

QString askedPhrase(const QString &request, const QStringList &matched) {
    static const QStringList modifierWords = {
        u"little"_s, u"small"_s, u"big"_s,   u"young"_s, u"old"_s,   u"baby"_s, u"red"_s,
        u"blue"_s,   u"white"_s, u"black"_s, u"happy"_s, u"funny"_s, u"cute"_s};
    QStringList words;
    QString piece;
    // The request splits into words of letters, hyphens and apostrophes; digits separate words
    // here.
    for (const QChar c : request.toLower()) {
        if (c.isLetter() || c == u'-' || c == u'\'') {
            piece.append(c);
        } else if (!piece.isEmpty()) {
            words.append(piece);
            piece.clear();
        }
    }
    if (!piece.isEmpty())
        words.append(piece);
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < words.size(); ++i)
        if (matched.contains(words[i])) {
            if (first < 0)
                first = i;
            last = i;
        }
    // The span runs from the first matched word to the last, plus one descriptive word just
    // before. For "show the little dog on the beach" with "dog" and "beach" matched, the span is
    // "little dog on the beach". With no matched word the result is empty.
    if (first < 0)
        return {};
    if (first > 0 && modifierWords.contains(words[first - 1]))
        --first;
    return words.mid(first, last - first + 1).join(u' ');
}

QMap<QUuid, QList<double>> moments(const QStringList &words, const QList<MediaAsset> &media,
                                   const TagsFor &tags) {
    QMap<QUuid, QList<double>> out;
    // Only video assets among the best content matches get moments, taken as the times of the tags
    // every request word finds.
    for (const MediaAsset &m : contentMatches(words, media, tags)) {
        if (m.kind != MediaKind::video)
            continue;
        const auto t = tags ? tags(m) : std::nullopt;
        if (!t)
            continue;
        QList<double> times;
        for (const QString &w : words)
            for (const SceneTags::Tag &tag : t->times(w))
                times += tag.times;
        // Sorting before std::unique is needed, since unique only removes neighbouring duplicates.
        // An asset left with no times gets no entry.
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        if (!times.isEmpty())
            out.insert(m.id, times);
    }
    return out;
}

// --- Reading ---------------------------------------------------------------------------------

RecipeReader::Answer RuleRecipeReader::read(const QString &, const QString &request) const {
    // The instructions argument is ignored: this reader works from the request alone and never
    // returns an error.
    const QString lower = request.toLower();
    // Ratios are frames: their digits must not read as a time.
    const QList<Ratio> frames = ratios(lower);
    const QString timed = withoutRatios(lower);
    RecipeOut out;
    // Length: the first number with a unit, or an m:ss time; whole seconds from 1 to 900.
    const auto length = firstMatch(
        u"(\\d+(?:\\.\\d+)?)\\s*(s|sec|secs|second|seconds|m|min|mins|minute|minutes)\\b|"
        u"(\\d+):(\\d\\d)"_s,
        timed);
    if (length.hasMatch()) {
        double s = 0;
        if (length.hasCaptured(1)) {
            s = asciiDigits(length.captured(1)).toDouble();
            if (length.captured(2).startsWith(u'm'))
                s *= 60;
        } else {
            s = asciiDigits(length.captured(3)).toDouble() * 60 +
                asciiDigits(length.captured(4)).toDouble();
        }
        if (std::isfinite(s) && s >= 0.5)
            out.seconds = int(std::clamp(std::round(s), 1.0, 900.0));
    }
    // The place of the first of `words` standing as a word; -1 when none does.
    const auto firstAt = [&](const QStringList &words) {
        // Earliest position over all the words, not list order, so "slow start then fast" counts
        // calm first.
        qsizetype at = -1;
        for (const QString &w : words)
            if (const qsizetype i = wordIndex(lower, w); i >= 0 && (at < 0 || i < at))
                at = i;
        return at;
    };
    // Pace: whichever kind of pace word comes first.
    const qsizetype calmAt = firstAt({u"calm"_s, u"slow"_s, u"relax"_s, u"chill"_s, u"gentle"_s});
    const qsizetype fastAt = firstAt({u"fast"_s, u"quick"_s, u"snappy"_s, u"punch"_s, u"energ"_s});
    // Each pace kind is found through hasWord, so "slowly" and "faster" count through their
    // endings.
    if (calmAt >= 0 && (fastAt < 0 || calmAt < fastAt))
        out.pace = u"calm"_s;
    else if (fastAt >= 0)
        out.pace = u"fast"_s;
    // Look: a look's own name, or looks taken off.
    if (containsWord({u"no look"_s, u"remove the look"_s, u"take the look"_s, u"looks off"_s,
                      u"look off"_s, u"without a look"_s, u"without looks"_s},
                     lower)) {
        out.look = u"none"_s;
    } else {
        // Looks are tested in the order looks() gives, and the first one standing in the request
        // wins, wherever it sits in the text.
        for (const QString &name : looks())
            if (hasWord(lower, name.toLower())) {
                out.look = name;
                break;
            }
    }
    // Music: off with an off word, else added when asked to add.
    if (containsWord(musicWords, lower)) {
        // An off word wins over "add". "no " with its blank only stands after a non-letter, so "no
        // music" is off but "know music" is not.
        if (containsWord(musicOffWords, lower))
            out.music = u"off"_s;
        else if (hasWord(lower, u"add"_s))
            out.music = u"add"_s;
    }
    // Frame: a written ratio, else the words.
    if (!frames.isEmpty())
        out.frame = frameOf(frames.first());
    else if (containsWord({u"vertical"_s, u"portrait"_s, u"tiktok"_s, u"tik tok"_s, u"reel"_s,
                           u"shorts"_s, u"story"_s, u"stories"_s, u"phone"_s},
                          lower))
        out.frame = u"vertical"_s;
    else if (containsWord({u"horizontal"_s, u"landscape"_s, u"widescreen"_s, u"youtube"_s}, lower))
        out.frame = u"horizontal"_s;
    else if (hasWord(lower, u"square"_s))
        out.frame = u"square"_s;
    return {out, {}};
}

const RecipeReader &builtInReader() {
    // One shared reader; it has no state of its own.
    static const RuleRecipeReader reader;
    return reader;
}

QString instructions(const QList<MediaAsset> &media) {
    QStringList names;
    for (const MediaAsset &m : media)
        names.append(m.name);
    // The prompt names each library file so a reader can set mediaAction; RuleRecipeReader never
    // reads it.
    return u"You turn a person's request for editing their video into settings. Set a field "
           u"ONLY if their words ask for it; every other field stays \"unchanged\" (seconds "
           u"stays 0). Most requests change one or two fields. The editor can only: set a "
           u"length, make the pacing calm or fast, put one colour look on every shot or take "
           u"looks off, turn music off or add music from their library, and make the frame "
           u"vertical, horizontal or square. If they ask for something else (sound effects, a "
           u"title or text, a particular story, effects), write just that in cannotDo, in their "
           u"words; otherwise leave cannotDo empty. Never mention anything they didn't ask for. "
           u"Their media files are: "_s +
           names.join(u", "_s) +
           u". If they name files to use only those, mediaAction is \"only\"; to take them out, "
           u"\"remove\". Naming files isn't something to put in cannotDo."_s;
}

LocalRecipe ground(LocalRecipe recipe, const QString &request) {
    const QString lower = request.toLower();
    // A ratio supports a frame and never a length.
    const QString timed = withoutRatios(lower);
    // The fact that a reader set a length is noted before grounding, so length words only count as
    // evidence when a length was asked for and kept.
    const bool hadSeconds = recipe.seconds.has_value();
    if (recipe.seconds) {
        // A length stays only when the request holds a number with a unit, an m:ss time, or a
        // duration word plus any digit. All of these are tested on the ratio-blanked text.
        // Example: for "make it 9:16" a reader's length is dropped, since the blanked text has no
        // digits left.
        const bool said =
            firstMatch(u"\\d+(\\.\\d+)?\\s*(s|sec|secs|second|seconds|m|min|mins|minute|"
                       u"minutes)\\b|\\d+:\\d\\d"_s,
                       timed)
                .hasMatch() ||
            (containsWord(durationWords, timed) &&
             std::any_of(timed.begin(), timed.end(), [](QChar c) { return c.isDigit(); }));
        if (!said)
            recipe.seconds.reset();
    }
    if (recipe.pace != LocalRecipe::Pace::unchanged && !containsWord(paceWords, lower))
        recipe.pace = LocalRecipe::Pace::unchanged;
    if (recipe.look && !containsWord(lookWords, lower))
        recipe.look.reset();
    if (recipe.music != LocalRecipe::Music::unchanged) {
        // Music off also needs an off word next to the music word; adding needs only the music
        // word.
        const bool kept =
            containsWord(musicWords, lower) &&
            (recipe.music == LocalRecipe::Music::add || containsWord(musicOffWords, lower));
        if (!kept)
            recipe.music = LocalRecipe::Music::unchanged;
    }
    if (recipe.frame != LocalRecipe::Frame::unchanged && !containsWord(frameWords, lower) &&
        ratios(lower).isEmpty())
        recipe.frame = LocalRecipe::Frame::unchanged;

    // Words of each field still set count as evidence. A cannotDo item holding one of them is
    // already handled and is dropped below.
    QStringList evidence;
    if (recipe.music != LocalRecipe::Music::unchanged)
        evidence += musicWords;
    if (recipe.look)
        evidence += lookWords;
    if (recipe.frame != LocalRecipe::Frame::unchanged)
        evidence += frameWords;
    if (recipe.pace != LocalRecipe::Pace::unchanged)
        evidence += paceWords;
    if (hadSeconds && recipe.seconds)
        evidence += lengthWords;

    QStringList items;
    // cannotDo is split at commas and at " and " into separate items, each trimmed.
    for (const QString &piece : recipe.cannotDo.split(u',', Qt::SkipEmptyParts))
        for (const QString &part : piece.split(u" and "_s)) {
            const QString t = part.trimmed();
            if (!t.isEmpty())
                items.append(t);
        }
    QStringList requestWords;
    for (const QString &w : letterRuns(lower))
        if (w.size() > 3)
            requestWords.append(w);
    QStringList kept;
    for (const QString &item : items) {
        const QString itemLower = item.toLower();
        bool grounded = false;
        for (const QString &w : letterRuns(itemLower)) {
            if (w.size() <= 3)
                continue;
            // An item is grounded when one of its words longer than three letters has a first five
            // letters that begin some request word of the same length rule. Example: request "add
            // a whoosh sound" keeps the item "whoosh sound effects", since "whoos" starts
            // "whoosh". The item "fireworks" is dropped.
            const QString head = w.left(5);
            if (std::any_of(requestWords.begin(), requestWords.end(),
                            [&](const QString &r) { return r.startsWith(head); })) {
                grounded = true;
                break;
            }
        }
        if (grounded && !containsWord(evidence, itemLower))
            kept.append(item);
    }
    recipe.cannotDo = kept.join(u", "_s);
    return recipe;
}

Reading read(const QString &request, const QList<MediaAsset> &media, const QSet<QUuid> &mentioned,
             const TagsFor &askTags, bool hasEdit, bool folderMentioned,
             const RecipeReader &reader) {
    // Matching and the moments both look at every item's tags; the store may go to disk for each
    // look, so each item is asked once.
    QHash<QUuid, std::optional<SceneTags>> seenTags;
    // The tags lambda refers to the local seenTags, so it must not be used after read returns.
    // Content matching, the asked phrase and the moments all go through it, so askTags runs once
    // per asset.
    TagsFor tags;
    if (askTags)
        tags = [&](const MediaAsset &m) {
            auto it = seenTags.constFind(m.id);
            if (it == seenTags.cend())
                it = seenTags.insert(m.id, askTags(m));
            return *it;
        };
    const QStringList words = contentWords(request);
    const QList<MediaAsset> matches = contentMatches(words, media, tags);
    const QString lower = request.toLower();
    const QSet<QString> tokens = requestTokens(lower);
    QList<MediaAsset> named;
    QSet<QUuid> namedIDs;
    // Mentioned or named files come first, in library order, then best content matches not already
    // listed.
    for (const MediaAsset &m : media)
        if (mentioned.contains(m.id) || isNamed(m, lower, tokens)) {
            named.append(m);
            namedIDs.insert(m.id);
        }
    for (const MediaAsset &m : matches)
        if (!namedIDs.contains(m.id))
            named.append(m);

    // A reader that reports itself unavailable gives a Failure carrying its reason, and no recipe.
    if (const auto reason = reader.unavailableReason())
        return {std::nullopt, Failure{*reason}};
    const RecipeReader::Answer answer = reader.read(instructions(media), request);
    // A read without output gives a Failure carrying the reader's error text.
    if (!answer.out)
        return {std::nullopt, Failure{u"Couldn't read that: "_s + answer.error}};
    const RecipeOut &out = *answer.out;

    LocalRecipe recipe;
    // A seconds value below 1 means no length was asked for.
    if (out.seconds >= 1)
        recipe.seconds = double(out.seconds);
    recipe.pace = out.pace == u"calm"_s   ? LocalRecipe::Pace::calm
                  : out.pace == u"fast"_s ? LocalRecipe::Pace::fast
                                          : LocalRecipe::Pace::unchanged;
    if (out.look != u"unchanged"_s)
        recipe.look = out.look;
    recipe.music = out.music == u"off"_s   ? LocalRecipe::Music::off
                   : out.music == u"add"_s ? LocalRecipe::Music::add
                                           : LocalRecipe::Music::unchanged;
    // A frame text frameFromRaw can't read leaves the frame unchanged.
    recipe.frame = LocalRecipe::frameFromRaw(out.frame).value_or(LocalRecipe::Frame::unchanged);
    recipe.cannotDo = out.cannotDo.trimmed();
    // ground runs before applyMediaAction, so the media step sees the already-grounded cannotDo
    // and can empty it when it names a chosen file.
    recipe = ground(recipe, request);
    applyMediaAction(recipe, named, out.mediaAction, request, mentioned, hasEdit, folderMentioned);
    // The best content matches are listed as the media the request wants shown.
    for (const MediaAsset &m : matches)
        recipe.shown.append(m.id);
    // The asked phrase uses the words the first best match's tags match.
    if (!matches.isEmpty() && tags) {
        if (const auto t = tags(matches.first())) {
            QStringList matched;
            for (const QString &w : words)
                if (t->matches(w, false))
                    matched.append(w);
            recipe.asked = askedPhrase(request, matched);
        }
    }
    // Moments are computed over the whole library. contentMatches runs again here, and its tag
    // lookups come from the cache.
    recipe.moments = moments(words, media, tags);
    return {recipe, std::nullopt};
}

} // namespace LocalBrain
