// The official pane's key sheet: the region's headline, a masked field for the key, where the
// key goes, and close, remove (while a key is stored) and save. The typed text lives in the
// pane's state only while the sheet is up; whichever way the sheet goes away, it is emptied.
// Main thread only.
#pragma once

#include "k5/official/K5OfficialRequest.h"

#include <QDialog>

#include <optional>
#include <utility>

class K5OfficialPaneModel;
class QLabel;
class QLineEdit;
class QPushButton;

class K5OfficialKeySheet : public QDialog {
    Q_OBJECT
  public:
    K5OfficialKeySheet(K5OfficialPaneModel &state, QWidget *parent);

    QLineEdit *keyField() const { return m_field; }
    QPushButton *closeButton() const { return m_close; }
    QPushButton *removeButton() const { return m_remove; }
    QPushButton *saveButton() const { return m_save; }

    // Shows the state as it is now, in place.
    void render();

  private:
    K5OfficialPaneModel &m_state;
    QLabel *m_title = nullptr;
    QLineEdit *m_field = nullptr;
    QLabel *m_note = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_save = nullptr;
    // The region and stored state the note was written for.
    std::optional<std::pair<K5OfficialRegion, bool>> m_placeShown;
};
