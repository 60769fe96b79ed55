/*
 * Drives a bare EditorModel through prompt recording, one edit and an undo. It then reads the
 * history back in three ways: through a JSON round trip of the project, from a fresh project, and
 * after a burst of prompts. Each probe becomes one flag in a single HISTORY line, and all of them
 * must hold for a pass. The remember and undo steps come in as functions that default to the
 * model's own.
 */
#include "diagnostics/selftest/HistoryCheck.h"

#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/FixtureBuilders.h"
#include "diagnostics/selftest/ProbeLookup.h"
#include "editor/EditorModel.h"

#include <QJsonDocument>
#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace {

// Keeps only the texts, in the history's order.
QStringList historyTextsOf(const QList<MagicHistory::Entry> &entries) {
    QStringList texts;
    for (const MagicHistory::Entry &e : entries)
        texts.append(e.text);
    return texts;
}

// Compact JSON of the project, in the form decodeProject reads back.
QByteArray historyEncoded(const Project &project) {
    return QJsonDocument(project.toJson()).toJson(QJsonDocument::Compact);
}

} // namespace

namespace SelfTest {

RememberPrompt modelRemembersPrompt() {
    return [](EditorModel &model, const QString &text, const QString &tab) {
        model.recordMagicRequest(text, tab);
    };
}

TakeBack modelUndoes() {
    return [](EditorModel &model) { model.undo(); };
}

CheckLine historyCheck(const RememberPrompt &remember, const TakeBack &undo) {
    EditorModel model(QString(), false);
    remember(model, u"make a quick cut"_s, u"local"_s);
    const qint64 widthBefore = model.project().width;
    model.commitEdit(setWidth1280);
    const bool edited = model.project().width == 1280 && widthBefore != 1280;
    remember(model, u"slow-mo moment"_s, u"chatgpt"_s);
    // This repeats the first prompt with spaces around it and a new tab. A trimmed repeat moves to
    // the front, leaving two entries, newest first, with the first one tagged "claude".
    remember(model, u" make a quick cut "_s, u"claude"_s);
    undo(model);
    // An undo that does nothing would leave the order probe true: the edit must be gone too.
    const bool undone = edited && model.project().width == widthBefore;

    const QList<MagicHistory::Entry> history = model.magicHistory();
    // The history is read after the undo, so this also shows that undo leaves it alone.
    const bool order =
        historyTextsOf(history) == QStringList{u"make a quick cut"_s, u"slow-mo moment"_s} &&
        history.first().tab == u"claude"_s;

    const std::optional<Project> reread = decodeProject(historyEncoded(model.project()));
    const bool file = reread && reread->magicHistory &&
                      historyTextsOf(QList<MagicHistory::Entry>(reread->magicHistory->begin(),
                                                                reread->magicHistory->end())) ==
                          historyTextsOf(history);

    // The JSON of a default project must decode with no history at all.
    const std::optional<Project> fresh = decodeProject(historyEncoded(Project()));
    const EditorModel newModel(QString(), false);
    const bool opensOld = fresh && !fresh->magicHistory && newModel.magicHistory().isEmpty();

    // 25 prompts is more than the limit. Only the newest MagicHistory::limit stay, and "prompt 24"
    // comes first.
    for (int i = 0; i < 25; ++i)
        remember(model, u"prompt "_s + QString::number(i), u"local"_s);
    const QList<MagicHistory::Entry> capped = model.magicHistory();
    const bool cappedOK =
        capped.size() == MagicHistory::limit && capped.first().text == u"prompt 24"_s;

    const bool passed = order && file && opensOld && cappedOK && undone;
    return {passed, u"HISTORY "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" order="_s +
                        ReportText::flag(order) + u" file="_s + ReportText::flag(file) +
                        u" opensOld="_s + ReportText::flag(opensOld) + u" capped="_s +
                        ReportText::flag(cappedOK) + u" undo="_s + ReportText::flag(undone)};
}

} // namespace SelfTest
