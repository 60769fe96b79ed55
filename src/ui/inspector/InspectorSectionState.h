// Inspector-wide pieces shared by every section: the discard-focus signal that Paste, Reset
// and Remove Effect send before they edit, so a half-typed value is dropped rather than
// committed. Main thread only.
#pragma once

#include <QObject>
#include <QString>

class InspectorSectionState : public QObject {
    Q_OBJECT

  public:
    // The application-wide name of the signal, as other parts of the program refer to it.
    static inline const QString discardFocusName = QStringLiteral("lumo.inspectorDiscardFocus");

    static InspectorSectionState &shared();
    // Sends the signal, then takes the focus from the active window's focused widget.
    static void discardFocus();

  signals:
    void discardFocusRequested();
};
