/*
 * Keeps one InspectorSectionState for the process, made on first use and never deleted, and drops
 * keyboard focus after announcing it.
 */
#include "ui/inspector/InspectorSectionState.h"

#include <QApplication>
#include <QWidget>

InspectorSectionState &InspectorSectionState::shared() {
    static InspectorSectionState *state = new InspectorSectionState;
    return *state;
}

void InspectorSectionState::discardFocus() {
    emit shared().discardFocusRequested();
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
}
