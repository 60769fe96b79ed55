/*
 * Holds one Magic note at a time. setNote stamps a changing note with its tab's undo depth and
 * project, so that canUndo and undo can later confirm the run's step is still the newest before
 * taking it back. Setting or closing a note emits noteChanged, and the two static helpers build
 * the note's short status line.
 */
#include "magic/MagicOutcome.h"

#include "editor/EditorModel.h"

#include <cmath>

using namespace Qt::StringLiterals;

MagicOutcome::MagicOutcome(QObject *parent) : QObject(parent) {}

MagicOutcome &MagicOutcome::shared() {
    // Created on first use and never deleted, so every caller shares the same instance.
    static MagicOutcome *instance = new MagicOutcome;
    return *instance;
}

void MagicOutcome::setNote(Note note) {
    if (note.id.isNull())
        note.id = QUuid::createUuid();
    // Only a note whose depth is still -1 is stamped, so a depth the caller set is kept. The depth
    // and project must be read right after the run's step lands, because any later edit makes
    // canUndo refuse.
    if (note.changed && note.model && note.undoDepth < 0) {
        note.undoDepth = note.model->undoStack().size();
        note.after = note.model->project();
    }
    m_note = std::move(note);
    emit noteChanged();
}

void MagicOutcome::setLocalNote(const QString &text, bool changed, const QString &detail,
                                EditorModel *model) {
    Note note;
    note.text = text;
    note.changed = changed;
    note.detail = detail;
    note.model = model;
    setNote(std::move(note));
}

void MagicOutcome::clearNote() {
    if (!m_note)
        return;
    m_note.reset();
    emit noteChanged();
}

bool MagicOutcome::canUndo() const {
    if (!m_note || !m_note->changed || !m_note->model || !m_note->after)
        return false;
    const EditorModel &model = *m_note->model;
    // A matching depth alone would also pass after an undo followed by a new edit on the same tab,
    // so the project comparison confirms the newest step is still the run's.
    return model.canUndo() && model.undoStack().size() == m_note->undoDepth &&
           model.project() == *m_note->after;
}

bool MagicOutcome::undo() {
    const bool can = canUndo();
    // The tab pointer is copied first because clearNote destroys the note that holds it.
    QPointer<EditorModel> model = m_note ? m_note->model : nullptr;
    // The note closes even when nothing can be undone.
    clearNote();
    if (!can || !model)
        return false;
    model->undo();
    return true;
}

QString MagicOutcome::detail(const QStringList &parts) {
    QStringList kept;
    for (const QString &p : parts)
        if (!p.isEmpty())
            kept.append(p);
    return kept.join(u" \u00B7 "_s);
}

QStringList MagicOutcome::localDetail(std::optional<double> started, double now) {
    QStringList parts{u"On this computer"_s};
    if (started) {
        const double seconds = now - *started;
        // For example, started 3.6 and now 10 give 6.4, shown as "6s". A clock that went backwards
        // shows "0s", and a NaN or infinite difference adds no part.
        if (std::isfinite(seconds))
            parts.append(QString::number(qint64(std::round(std::max(seconds, 0.0)))) + u"s"_s);
    }
    return parts;
}
