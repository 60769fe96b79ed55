/*
 * Checks a video prompt against the layout that a prompt-skill text declares, and reports each
 * departure as a finding rather than an error. `check` loads the skill text for the mode and takes
 * the declared field names from its headings. It splits the prompt into those fields with
 * `reviewParse`, then tests in turn: field order, blank fields, the preamble or first line, shot
 * numbering, dialogue tag balance, reference tags and timecodes. `call` reads tool arguments, runs
 * `check` and answers JSON. `Report` and `Finding` round-trip through `toJson` and `fromJson`.
 */
#include "k5/official/K5PromptReview.h"

#include "k5/director/K5PromptSkill.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

using namespace Qt::StringLiterals;

// Every expression here takes Unicode properties: \d, \b and \s then treat CJK and full-width
// characters as letters and digits do, so "镜头00:01.000开始" holds no timecode.
namespace {

constexpr auto reviewOptions = QRegularExpression::UseUnicodePropertiesOption;

// A whole number written in ASCII digits only; none when empty, foreign or too large.
std::optional<qint64> reviewWholeNumber(QStringView text) {
    // The Unicode-aware `\d` in the expressions also matches non-ASCII digits. This accepts only
    // '0' to '9', so such matches are skipped by the callers.
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // The overflow test runs before multiplying. "9223372036854775807" is accepted, while
        // "9223372036854775808" fails on its last digit.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A decimal in ASCII digits with at most one point ("02.500").
std::optional<double> reviewDecimal(QStringView text) {
    // Both sides of the point must be non-empty ASCII digits. "02.500" gives 2.5, while "2.", ".5"
    // and "1.2.3" give none.
    const qsizetype point = text.indexOf(u'.');
    const QStringView whole = point < 0 ? text : text.left(point);
    if (!reviewWholeNumber(whole))
        return std::nullopt;
    if (point >= 0 && !reviewWholeNumber(text.mid(point + 1)))
        return std::nullopt;
    bool ok = false;
    const double value = text.toString().toDouble(&ok); // QString reads in the C locale
    return ok ? std::optional<double>(value) : std::nullopt;
}

QList<qint64> reviewShotNumbers(const QString &text) {
    // Markers whose number is not plain ASCII digits, or that overflow, are dropped from the list.
    static const QRegularExpression marker(u"\\[Shot (\\d+)\\]"_s, reviewOptions);
    QList<qint64> numbers;
    for (const QRegularExpressionMatch &match : marker.globalMatch(text))
        if (const std::optional<qint64> number = reviewWholeNumber(match.capturedView(1)))
            numbers.append(*number);
    return numbers;
}

// A field is blank when it holds only spaces, tabs, line feeds and carriage returns.
bool reviewBlank(const QString &text) {
    for (const QChar c : text)
        if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
    return true;
}

// Applied to single lines before the first field, so an indented blank line is no preamble.
bool reviewHorizontalBlank(const QString &text) {
    for (const QChar c : text)
        if (c != u' ' && c != u'\t')
            return false;
    return true;
}

// `opened` lists field names in the order met, repeats kept. `pieces` holds, per field, the text
// after its colon and every later line until the next field. `preamble` holds the non-blank lines
// before the first field.
struct ReviewParse {
    QStringList opened;
    QHash<QString, QStringList> pieces;
    QStringList preamble;
};

ReviewParse reviewParse(const QString &prompt, const QStringList &declared) {
    ReviewParse parse;
    QString current;
    for (const QString &line : prompt.split(u'\n')) {
        const qsizetype colon = line.indexOf(u':');
        // A line opens a field only when the text before its first colon is exactly a declared
        // name. "summary :" with a space, or an undeclared name, is treated as content.
        if (colon >= 0 && declared.contains(line.left(colon))) {
            current = line.left(colon);
            parse.opened.append(current);
            parse.pieces[current].append(line.mid(colon + 1));
        } else if (!current.isEmpty()) {
            // After the first field, every line belongs to the current field, blank ones included.
            parse.pieces[current].append(line);
        } else if (!reviewHorizontalBlank(line)) {
            parse.preamble.append(line);
        }
    }
    return parse;
}

} // namespace

QJsonObject K5PromptReview::Finding::toJson() const {
    return {{"field"_L1, field}, {"message"_L1, message}};
}

QJsonObject K5PromptReview::Report::toJson() const {
    QJsonArray list;
    for (const Finding &finding : issues)
        list.append(finding.toJson());
    return {{"revision"_L1, revision}, {"mode"_L1, mode}, {"issues"_L1, list}};
}

// One malformed issue rejects the whole report, not just that entry.
std::optional<K5PromptReview::Report> K5PromptReview::Report::fromJson(const QJsonObject &object) {
    const QJsonValue revision = object.value("revision"_L1);
    const QJsonValue mode = object.value("mode"_L1);
    const QJsonValue issues = object.value("issues"_L1);
    if (!revision.isString() || !mode.isString() || !issues.isArray())
        return std::nullopt;
    Report report{revision.toString(), mode.toString(), {}};
    for (const QJsonValue &element : issues.toArray()) {
        const QJsonValue field = element.toObject().value("field"_L1);
        const QJsonValue message = element.toObject().value("message"_L1);
        if (!element.isObject() || !field.isString() || !message.isString())
            return std::nullopt;
        report.issues.append({field.toString(), message.toString()});
    }
    return report;
}

K5Result<K5PromptReview::Report> K5PromptReview::check(const QString &prompt, K5SemanticMode mode,
                                                       double seconds, const QString &pack) {
    // NaN, infinities, zero and negative durations are refused before the skill is loaded.
    if (!std::isfinite(seconds) || seconds <= 0)
        return K5Problem{Text::badDuration};

    const bool references = mode == K5SemanticMode::references;
    K5Result<QString> loaded =
        K5ReferenceWriter::skillText(references ? K5ReferenceWriter::SkillFormat::references
                                                : K5ReferenceWriter::SkillFormat::multishot,
                                     pack.isEmpty() ? K5ReferenceWriter::packResource : pack);
    if (!loaded)
        return loaded.error();
    const QString &format = loaded.value();

    // Captures the final lower-case snake_case word of a section heading, before an optional
    // parenthesis. Example: "## SECTION 2 Scene subject_definitions (who)" yields
    // "subject_definitions".
    static const QRegularExpression sectionHeading(
        u"(?m)^## SECTION \\d+ [^\\n]*?\\b([a-z]+(?:_[a-z]+)*)\\s*(?:\\([^\\n]*\\))?\\s*$"_s,
        reviewOptions);
    static const QRegularExpression fieldHeading(u"(?m)^### `([a-z_]+)`\\s*$"_s, reviewOptions);
    QStringList declared;
    for (const QRegularExpressionMatch &match :
         (references ? sectionHeading : fieldHeading).globalMatch(format))
        declared.append(match.captured(1));
    // A skill text with the wrong count of headings is an error, not a finding: references need 6,
    // the other modes 3.
    if (declared.size() != (references ? 6 : 3))
        return K5Problem{Text::noFieldOrder};

    const ReviewParse parse = reviewParse(prompt, declared);
    const QString shotField =
        references ? u"detailed_description"_s : u"integrated_multimodal_description"_s;
    const QString shotText = parse.pieces.value(shotField).join(u'\n');

    Report report{K5ReferenceWriter::skillRevision, code(mode), {}};
    auto find = [&report](const QString &field, const QString &message) {
        report.issues.append({field, message});
    };

    // The whole sequence is compared, so a missing, repeated or moved field gives one "sections"
    // finding.
    if (parse.opened != declared)
        find(u"sections"_s, u"字段顺序应为 "_s + declared.join(u" → "_s) + u"。"_s);

    for (const QString &field : declared)
        if (reviewBlank(parse.pieces.value(field).join(QString())))
            find(field, u"请补充 "_s + field + u"。"_s);

    // For text and references, any line before the first field is a finding. Other modes instead
    // need one exact first line taken from the skill's fenced block for the mode.
    if (mode == K5SemanticMode::text || references) {
        if (!parse.preamble.isEmpty())
            find(u"preamble"_s, u"第一个字段前含额外文字。"_s);
    } else {
        const QString marker = u"### "_s + code(mode).toLower() + u"\n```\n"_s;
        const qsizetype open = format.indexOf(marker);
        const qsizetype close = open < 0 ? -1 : format.indexOf(u"\n```"_s, open + marker.size());
        if (close < 0)
            return K5Problem{Text::noFirstLine};
        const QString cutMark = u"integrated_multimodal_description:"_s;
        // Shot markers are counted only after the last "integrated_multimodal_description:". The
        // highest number is used, or 1 when none appear.
        const qsizetype cut = prompt.lastIndexOf(cutMark);
        const QList<qint64> numbers =
            reviewShotNumbers(cut < 0 ? prompt : prompt.mid(cut + cutMark.size()));
        const qint64 count =
            numbers.isEmpty() ? 1 : *std::max_element(numbers.begin(), numbers.end());
        // Example: the highest marker is 3 and seconds is 10. "Shot N" becomes "Shot 3" and "S.SS"
        // becomes "10.00", so the preamble must be exactly that one line.
        QString expected = format.mid(open + marker.size(), close - open - marker.size());
        expected.replace(u"Shot N"_s, u"Shot "_s + QString::number(count));
        expected.replace(u"S.SS"_s, QString::number(seconds, 'f', 2)); // no locale reaches it
        if (parse.preamble != QStringList{expected})
            find(u"first_line"_s, u"本模式首行应为："_s + expected);
    }

    // The markers must read 1, 2, 3 and so on. [1, 3] fails at the second marker, and only one
    // finding is recorded.
    const QList<qint64> shots = reviewShotNumbers(shotText);
    for (qsizetype i = 0; i < shots.size(); ++i)
        if (shots[i] != i + 1) {
            find(u"shots"_s, u"镜头标记应从 [Shot 1] 连续递增。"_s);
            break;
        }

    // Only the counts are compared, so "</d><d>" passes.
    if (shotText.count(u"<d>"_s) != shotText.count(u"</d>"_s))
        find(u"dialogue"_s, u"对白标记 <d> 与 </d> 数量不匹配。"_s);

    if (references) {
        // Each tag used in the shot text but absent from `subject_definitions` is reported once,
        // in sorted order (`std::set`).
        static const QRegularExpression tag(u"<(?:Subject|Picture|Video|Audio) [0-9]+>"_s,
                                            reviewOptions);
        const QString definitions = parse.pieces.value(u"subject_definitions"_s).join(u'\n');
        std::set<QString> declaredTags;
        for (const QRegularExpressionMatch &match : tag.globalMatch(definitions))
            declaredTags.insert(match.captured(0));
        std::set<QString> undeclared;
        for (const QRegularExpressionMatch &match : tag.globalMatch(shotText))
            if (!declaredTags.contains(match.captured(0)))
                undeclared.insert(match.captured(0));
        for (const QString &name : undeclared)
            find(u"reference_roles"_s, name + u" 未在 subject_definitions 声明。"_s);
    }

    // Times must be under 60 in the seconds part, no later than the duration, and strictly
    // increasing. With 10 seconds, "00:04.000" then "00:03.500" fails on the second. Only the
    // first failure is reported.
    static const QRegularExpression timecode(u"\\b\\d{2,}:\\d{2}\\.\\d{3}\\b"_s, reviewOptions);
    double previous = -1;
    for (const QRegularExpressionMatch &match : timecode.globalMatch(shotText)) {
        const QStringList parts = match.captured(0).split(u':');
        if (parts.size() != 2)
            continue;
        const std::optional<qint64> minutes = reviewWholeNumber(parts[0]);
        const std::optional<double> secondsPart = reviewDecimal(parts[1]);
        // Timecodes with non-ASCII digits are skipped, not judged.
        if (!minutes || !secondsPart)
            continue;
        const double time = double(*minutes) * 60 + *secondsPart;
        if (*secondsPart >= 60 || time > seconds || time <= previous) {
            find(u"timeline"_s, match.captured(0) + u" 超出时长或没有按时间递增。"_s);
            break;
        }
        previous = time;
    }
    return report;
}

K5Result<QJsonObject> K5PromptReview::call(const QJsonObject &arguments, const QString &pack) {
    const QJsonValue prompt = arguments.value("prompt"_L1);
    const QJsonValue modeCode = arguments.value("mode"_L1);
    const QJsonValue duration = arguments.value("duration"_L1);
    const std::optional<K5SemanticMode> mode =
        modeCode.isString() ? semanticModeFromRaw(modeCode.toString()) : std::nullopt;
    // `mode` must be a known mode code and `duration` a JSON number. Otherwise no check runs.
    if (!prompt.isString() || !mode || !duration.isDouble())
        return K5Problem{Text::badArguments};
    K5Result<Report> report = check(prompt.toString(), *mode, duration.toDouble(), pack);
    if (!report)
        return report.error();
    QJsonArray findings;
    for (const Finding &finding : report.value().issues)
        findings.append(finding.toJson());
    return QJsonObject{{"valid"_L1, report.value().isValid()},
                       {"mode"_L1, report.value().mode},
                       {"skill_revision"_L1, report.value().revision},
                       {"findings"_L1, findings}};
}
