#include "editor/EditLease.h"

#include "editor/EditorModel.h"

void EditorModel::settleLease() {
    if (!m_editLease || m_editLease->acting())
        return;
    EditLease *holder = m_editLease;
    holder->settle();
    // A holder that failed to let go must not hold every later edit back.
    if (m_editLease == holder)
        m_editLease = nullptr;
}
