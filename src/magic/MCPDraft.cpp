/*
 * Holds agent drafts in a process-wide registry keyed by token and keeps each draft's steps
 * replayable on its base. apply tests a step on a copy and records it only when the result is
 * savable, clearing redo. undo and redo move steps between the two lists and rebuild from the
 * base. addAsset writes to both projects so that rebuilds keep the asset.
 */
#include "magic/MCPDraft.h"

#include "editor/EditorModel.h"

#include <QUuid>

namespace {

// A single function-local table of shared pointers, so a registered draft lives at least until it
// is closed or replaced under the same token.
QHash<QString, std::shared_ptr<MCPDraft>> &registry() {
    static QHash<QString, std::shared_ptr<MCPDraft>> drafts;
    return drafts;
}

// One step applied as a live edit is committed: each edit at full progress, then normalised.
// False when the result could not be saved.
bool applyStep(Project &project, const MCPDraft::Step &edits) {
    // The step runs on a copy, so a refused step leaves the project untouched; isSavable is also
    // given the project from before the step.
    Project next = project;
    for (const MagicEdit &edit : edits)
        edit.apply(next, 1.0);
    next.normalize();
    if (!next.isSavable(&project))
        return false;
    project = std::move(next);
    return true;
}

} // namespace

MCPDraft::MCPDraft(const Project &base, EditorModel *model)
    : m_token(newToken()), m_base(base), m_project(base), m_model(model),
      m_hadModel(model != nullptr) {}

std::shared_ptr<MCPDraft> MCPDraft::make(const Project &base, EditorModel *model) {
    auto draft = std::make_shared<MCPDraft>(base, model);
    registry().insert(draft->m_token, draft);
    return draft;
}

QString MCPDraft::newToken() { return QUuid::createUuid().toString(QUuid::Id128).toLower(); }

std::shared_ptr<MCPDraft> MCPDraft::find(const QString &token) { return registry().value(token); }

void MCPDraft::close() {
    const auto it = registry().constFind(m_token);
    // Removes the entry only when it is this draft, so closing never drops a different draft
    // registered under the same token.
    if (it != registry().constEnd() && it->get() == this)
        registry().erase(it);
}

EditorModel *MCPDraft::model() const { return m_model.data(); }

void MCPDraft::note(const QString &tool) {
    ++m_calls;
    m_lastTool = tool;
}

bool MCPDraft::apply(const Step &edits) {
    if (edits.isEmpty())
        return true;
    if (!applyStep(m_project, edits))
        return false;
    m_steps.append(edits);
    m_undone.clear();
    return true;
}

QList<MagicEdit> MCPDraft::edits() const {
    QList<MagicEdit> all;
    for (const Step &step : m_steps)
        all += step;
    return all;
}

void MCPDraft::undo() {
    if (m_steps.isEmpty())
        return;
    // Undone steps stack up: after undoing C and then B, redo brings back B first.
    m_undone.append(m_steps.takeLast());
    rebuild();
}

void MCPDraft::redo() {
    if (m_undone.isEmpty())
        return;
    m_steps.append(m_undone.takeLast());
    rebuild();
}

void MCPDraft::rebuild() {
    Project project = m_base;
    // Steps were savable when recorded on the same base, so none is refused here.
    for (const Step &step : m_steps)
        applyStep(project, step);
    m_project = std::move(project);
}

// An asset whose id the working project already knows is ignored.
void MCPDraft::addAsset(const MediaAsset &asset) {
    if (m_project.findAsset(asset.id))
        return;
    m_base.assets.append(asset);
    m_project.assets.append(asset);
}
