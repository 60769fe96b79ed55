#include "editor/CloseQuestions.h"

#include "editor/EditorModel.h"

CloseQuestions &CloseQuestions::shared() {
    static CloseQuestions questions;
    return questions;
}

CloseQuestions::State CloseQuestions::state(const EditorModel *model) const {
    return m_states.value(model, State::none);
}

void CloseQuestions::set(EditorModel *model, State state) {
    if (this->state(model) == state)
        return;
    if (state == State::none) {
        m_states.remove(model);
    } else {
        if (!m_states.contains(model))
            // A gone tab leaves no entry that a later tab at the same address would inherit.
            connect(
                model, &QObject::destroyed, this, [this, model] { m_states.remove(model); },
                Qt::DirectConnection);
        m_states.insert(model, state);
    }
    emit changed(model);
}
