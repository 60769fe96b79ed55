/*
 * Builds director plans without writing them anywhere. splitLocally makes one row per
 * blank-line-separated paragraph and matches paragraphs to existing rows by their NFC prompt,
 * which keeps ids, titles and seconds. draft sends the skill system text and a compact JSON
 * request to a Writer, parses the returned shots, and maps their 1-based slots back onto the
 * previous rows by position. review forwards the plan and feedback to a writer as free text. Only
 * draft validates its plan before returning it.
 */
#include "k5/director/K5DirectorDrafting.h"

#include "k5/director/K5PromptSkill.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace {

// Attached when an old row was left unclaimed and at least one paragraph still had to become a new
// row.
const QString splitNote =
    u"部分段落无法唯一对应旧镜头，已作为新镜头草稿。采用前请核对，原镜头、原片和剪辑均保留。"_s;

// QJsonObject keeps its keys sorted, so the output is ordered, e.g.
// {"brief":…,"director_changes":…,"previous_shots":…}.
QString compactSorted(const QJsonObject &object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Whether `text[i]` ends a clause: a full-width comma, full stop, semicolon, exclamation or
// question mark, or their ASCII forms before a space or the end (so "3.5" and "00:03" stay
// whole). Colons and enumeration commas keep a heading such as "开场：雨夜街头" in one piece.
bool endsClause(const QString &text, qsizetype i) {
    switch (text[i].unicode()) {
    case u'，':
    case u'。':
    case u'；':
    case u'！':
    case u'？':
        return true;
    case u',':
    case u'.':
    case u';':
    case u'!':
    case u'?':
        // In "3.5 s" the '.' is followed by '5', so it does not end a clause. In "Rain. Night" it
        // is followed by a space, so it does.
        return i + 1 == text.size() || text[i + 1].isSpace();
    default:
        return false;
    }
}

// A drafted row's title: the paragraph's first line (up to a line break of any kind), up to
// its first clause mark, cut to 32 user-perceived characters; the paragraph is the prompt.
QString splitTitle(const QString &paragraph) {
    // Stops at the first line break of any listed kind, including NEL and the Unicode line and
    // paragraph separators.
    qsizetype end = 0;
    while (end < paragraph.size()) {
        const char16_t c = paragraph[end].unicode();
        if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x85 || c == 0x2028 ||
            c == 0x2029)
            break;
        ++end;
    }
    QString line = paragraph.left(end);
    // Example: "开场：雨夜街头，镜头推进" — '：' does not end a clause, so the title becomes "开场：雨夜街头".
    // trimmed() removes only whitespace, so a leading mark stays inside the clause.
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (endsClause(line, i)) {
            // A line that opens with a mark keeps going to the next one.
            const QString clause = line.left(i).trimmed();
            if (!clause.isEmpty()) {
                line = clause;
                break;
            }
        }
    }
    // Counts grapheme boundaries, and cuts the line at the end of the 32nd cluster. A 40-cluster
    // line keeps its first 32 clusters, and combining sequences are never split.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
    int count = 0;
    while (graphemes.toNextBoundary() >= 0) {
        if (++count == 32)
            return line.left(graphemes.position());
    }
    return line;
}

} // namespace

// The leading newline separates this from the skill text. The requested fields (shots, title,
// prompt, seconds, optional slot) are the ones draft and rowFromItem later read.
QString K5DirectorCommands::directorSuffix() {
    return u"\n你为 Linux 非线性编辑器写镜头板，输出单个 JSON 对象，根键 shots 对应有序数组。\n"
           u"每项有 title（简短中文镜名）、prompt（可执行的 K5 "
           u"单镜提示词，含主体、景别、动作、运镜与声音）"
           u"、seconds（想剪入成片的正秒数），以及可选整数 slot。\n"
           u"用户明确给的品牌、人名、字卡、句子必须原样保留。一个长剧本按叙事变化分镜；一句话创意发"
           u"展为有开头"
           u"、变化和收束的完整小片，镜间保持主体连续。\n"
           u"修订已有镜头时必须在 slot 字段沿用输入的镜头编号，新增的镜头省略 "
           u"slot。不得发起视频生成、请求文件"
           u"或运行工具，只返回镜头草案。"_s;
}

// A failure to load the skill text is returned as it is.
K5Result<QString> K5DirectorCommands::draftSystemText() {
    K5Result<QString> skill =
        K5ReferenceWriter::skillText(K5ReferenceWriter::SkillFormat::multishot);
    if (!skill)
        return skill;
    return skill.value() + directorSuffix();
}

QString K5DirectorCommands::draftRequest(const QString &brief, const QString &changes,
                                         const std::optional<K5DirectorPlan> &current) {
    QJsonArray previous;
    if (current) {
        // Slots are 1-based positions in the current order. rowFromItem maps a reply's slot back
        // with slot-1 onto the same list, so this order must match. seconds is sent only when set.
        for (qsizetype i = 0; i < current->shots.size(); ++i) {
            const K5DirectorPlan::Row &row = current->shots[i];
            QJsonObject shot{
                {"slot"_L1, qint64(i + 1)}, {"title"_L1, row.title}, {"prompt"_L1, row.prompt}};
            if (row.seconds)
                shot.insert("seconds"_L1, *row.seconds);
            previous.append(shot);
        }
    }
    return compactSorted(
        {{"brief"_L1, brief}, {"director_changes"_L1, changes}, {"previous_shots"_L1, previous}});
}

QString K5DirectorCommands::reviewRequest(const K5DirectorPlan &plan, const QString &feedback) {
    QJsonArray shots;
    for (const K5DirectorPlan::Row &row : plan.shots) {
        // Review sends seconds as edit_seconds and sends no slot, since nothing is mapped back
        // from its reply.
        QJsonObject shot{{"title"_L1, row.title}, {"prompt"_L1, row.prompt}};
        if (row.seconds)
            shot.insert("edit_seconds"_L1, *row.seconds);
        shots.append(shot);
    }
    return compactSorted(
        {{"brief"_L1, plan.brief}, {"feedback"_L1, feedback}, {"shots"_L1, shots}});
}

// Example: "```json\n{…}\n```" returns the text after the first newline minus the last three
// characters, i.e. "{…}\n". Text that is on a single line, or shorter than six characters, is
// returned only trimmed.
QString K5DirectorCommands::cleanReply(const QString &reply) {
    const QString text = reply.trimmed();
    const QString fence = u"```"_s;
    const qsizetype newline = text.indexOf(u'\n');
    if (text.size() >= 6 && text.startsWith(fence) && text.endsWith(fence) && newline >= 0)
        return text.mid(newline + 1).chopped(3);
    return text;
}

K5Result<K5DirectorPlan>
K5DirectorCommands::splitLocally(const QString &brief, const QUuid &project,
                                 const std::optional<K5DirectorPlan> &current) {
    QString text = brief;
    // CRLF pairs become LF first, so "\r\n\r\n" also separates paragraphs. A lone CR is left as it
    // is.
    text.replace(u"\r\n"_s, u"\n"_s);
    text = text.trimmed();
    if (text.isEmpty())
        return K5Problem{u"请写下一句话创意，或粘贴剧本。"_s};
    QStringList paragraphs;
    // Paragraphs break only at two consecutive newlines, so a line holding only spaces does not
    // split them. Empty pieces from longer newline runs are dropped after trimming.
    for (const QString &piece : text.split(u"\n\n"_s)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            paragraphs.append(trimmed);
    }

    // Texts compare in NFC: a decomposed paste of the same script is the same script.
    const QList<K5DirectorPlan::Row> rows = current ? current->shots : QList<K5DirectorPlan::Row>();
    // Counts each normalised paragraph. A paragraph that appears twice never claims a row.
    QHash<QString, int> paragraphCount;
    QStringList normalParagraphs;
    for (const QString &paragraph : paragraphs) {
        normalParagraphs.append(paragraph.normalized(QString::NormalizationForm_C));
        ++paragraphCount[normalParagraphs.last()];
    }
    QHash<QString, QList<qsizetype>> rowsByPrompt;
    for (qsizetype i = 0; i < rows.size(); ++i)
        rowsByPrompt[rows[i].prompt.normalized(QString::NormalizationForm_C)].append(i);

    QList<std::optional<qsizetype>> match(paragraphs.size());
    QSet<QUuid> matchedIDs;
    // A paragraph matches only when it is unique and exactly one old row has that prompt. Example:
    // one paragraph "A" and two old rows prompted "A" → no match.
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QList<qsizetype> candidates = rowsByPrompt.value(normalParagraphs[p]);
        if (paragraphCount.value(normalParagraphs[p]) == 1 && candidates.size() == 1) {
            match[p] = candidates.first();
            matchedIDs.insert(rows[candidates.first()].id);
        }
    }
    QList<qsizetype> leftoverRows;
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (!matchedIDs.contains(rows[i].id))
            leftoverRows.append(i);
    QList<qsizetype> unmatched;
    for (qsizetype p = 0; p < paragraphs.size(); ++p)
        if (!match[p])
            unmatched.append(p);

    QHash<qsizetype, K5DirectorPlan::SuggestedShot> suggestions;
    // With exactly one leftover row and one unmatched paragraph, the paragraph is treated as that
    // row edited. A row with an expectedDraft is not taken over; the paragraph stays new with a
    // suggestedShot naming it. Otherwise the paragraph inherits the row.
    if (leftoverRows.size() == 1 && unmatched.size() == 1) {
        const K5DirectorPlan::Row &row = rows[leftoverRows.first()];
        if (row.expectedDraft)
            suggestions.insert(unmatched.first(), K5DirectorPlan::SuggestedShot{
                                                      row.id, row.title, *row.expectedDraft});
        else
            match[unmatched.first()] = leftoverRows.first();
    }

    K5DirectorPlan plan;
    plan.projectID = project;
    plan.brief = text;
    plan.writer = localWriter;
    bool stillUnmatched = false;
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        K5DirectorPlan::Row row;
        row.prompt = paragraphs[p];
        if (match[p]) {
            const K5DirectorPlan::Row &old = rows[*match[p]];
            row.id = old.id;
            // A row inherited through the fallback has a different prompt, so its title is rebuilt
            // from the paragraph. Exact matches keep the old title.
            const bool samePrompt =
                old.prompt.normalized(QString::NormalizationForm_C) == normalParagraphs[p];
            row.title = samePrompt ? old.title : splitTitle(paragraphs[p]);
            row.seconds = old.seconds;
            row.expectedDraft = old.expectedDraft;
            row.reuseSuggestedShot = old.reuseSuggestedShot;
            row.suggestedShot = old.suggestedShot;
        } else {
            stillUnmatched = true;
            row.title = splitTitle(paragraphs[p]);
        }
        if (suggestions.contains(p))
            row.suggestedShot = suggestions.value(p);
        plan.shots.append(row);
    }
    // stillUnmatched is read after the fallback, so a paragraph that inherited the lone leftover
    // row does not trigger the note.
    if (!leftoverRows.isEmpty() && stillUnmatched)
        plan.matchingNote = splitNote;
    return plan;
}

K5Result<K5DirectorPlan::Row>
K5DirectorCommands::rowFromItem(const K5DirectorPlan::Draft::Item &item,
                                const QList<K5DirectorPlan::Row> &previous) {
    K5DirectorPlan::Row row;
    // A slot counts only when previous rows exist; without them it is ignored and the row is new.
    // It must lie in 1..previous.size(): with 3 rows, slot 4 refuses the whole draft.
    if (!previous.isEmpty() && item.slot) {
        if (*item.slot < 1 || *item.slot > previous.size())
            return K5Problem{u"导演返回了不属于本次创意的镜头编号。"_s};
        // Only the id and expectedDraft carry over. Title, prompt and seconds come from the reply,
        // and the other row fields start empty.
        const K5DirectorPlan::Row &revised = previous[*item.slot - 1];
        row.id = revised.id;
        row.expectedDraft = revised.expectedDraft;
    }
    row.title = item.title;
    row.prompt = item.prompt;
    row.seconds = item.seconds;
    return row;
}

QCoro::Task<K5Result<K5DirectorPlan>>
K5DirectorCommands::draft(QString brief, QString feedback, std::optional<K5DirectorPlan> current,
                          QUuid project, Writer writer) {
    // A blank brief is refused before the writer is asked.
    if (brief.trimmed().isEmpty())
        co_return K5Problem{u"请填写创意或剧本。"_s};
    const QString request = draftRequest(brief, feedback, current);
    K5Result<QString> system = draftSystemText();
    if (!system)
        co_return system.error();
    // true asks the writer for a single JSON object.
    QCoro::Task<K5Result<WriterReply>> asking = writer(system.value(), request, true);
    K5Result<WriterReply> reply = co_await std::move(asking);
    if (!reply)
        co_return reply.error();

    // Parse and decode failures share one message. The caller's current plan is never touched.
    const K5Problem unreadable{u"导演返回的镜头格式不完整，原稿已保留。"_s};
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(cleanReply(reply.value().text).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        co_return unreadable;
    const std::optional<K5DirectorPlan::Draft> items =
        decodeRecord<K5DirectorPlan::Draft>(document.object());
    if (!items)
        co_return unreadable;

    const QList<K5DirectorPlan::Row> previous =
        current ? current->shots : QList<K5DirectorPlan::Row>();
    // When revising, at least one item must carry a slot; otherwise every row would be new and all
    // ids lost. Once one item has a slot, items without one become new rows.
    if (!previous.isEmpty() &&
        std::none_of(items->shots.cbegin(), items->shots.cend(),
                     [](const K5DirectorPlan::Draft::Item &item) { return item.slot.has_value(); }))
        co_return K5Problem{u"导演未标明修订稿对应的原镜头，现有分镜已保留。"_s};

    K5DirectorPlan plan;
    plan.projectID = project;
    plan.brief = brief;
    plan.feedback = feedback;
    plan.writer = reply.value().label;
    // The skill revision is recorded for model drafts only; splitLocally leaves it unset.
    plan.skillRevision = K5ReferenceWriter::skillRevision;
    for (const K5DirectorPlan::Draft::Item &item : items->shots) {
        K5Result<K5DirectorPlan::Row> row = rowFromItem(item, previous);
        if (!row)
            co_return row.error();
        plan.shots.append(row.value());
    }
    // Validation runs on the whole plan after every row is built, so one bad row refuses the
    // entire draft.
    if (const std::optional<K5Problem> refused = plan.validate())
        co_return *refused;
    co_return plan;
}

QCoro::Task<K5Result<K5DirectorCommands::WriterReply>>
K5DirectorCommands::review(K5DirectorPlan plan, QString feedback, Writer writer) {
    const QString request = reviewRequest(plan, feedback);
    // false: free text is expected, not JSON.
    QCoro::Task<K5Result<WriterReply>> asking = writer(reviewSystem, request, false);
    K5Result<WriterReply> reply = co_await std::move(asking);
    co_return reply;
}
