// The marker popover's content: renames, recolours and deletes the marker being edited and
// lists every marker to jump between them. Shown by the canvas while the model's
// editingMarker is set; it keeps no project state, only the text being typed.
//
// Main thread only.
#pragma once

#include <QFrame>
#include <QUuid>

#include <optional>

class EditorModel;
class QLabel;
class QLineEdit;
class QListWidget;
class QToolButton;
struct Marker;

class MarkerPanel : public QFrame {
    Q_OBJECT
  public:
    static constexpr int panelWidth = 270;
    static constexpr int rowHeight = 26;
    static constexpr int rowSpacing = 2;
    static constexpr int maxListHeight = 196;

    MarkerPanel(EditorModel &model, QUuid id, QWidget *parent = nullptr);

    QUuid id() const { return m_id; }
    // Retargets the panel: the name field reloads the new marker's name.
    void setID(QUuid id);
    std::optional<Marker> marker() const;
    QLineEdit *nameField() const { return m_name; }
    QListWidget *list() const { return m_list; }
    QList<QToolButton *> swatches() const { return m_swatches; }
    QToolButton *deleteButton() const { return m_delete; }
    // The list's height for n markers: none below two, 28 points a row up to seven.
    static int listHeight(int count);

  private:
    void refresh();
    void nameEdited(const QString &text);

    EditorModel &m_model;
    QUuid m_id;
    QLabel *m_time = nullptr;
    QLineEdit *m_name = nullptr;
    QList<QToolButton *> m_swatches;
    QToolButton *m_delete = nullptr;
    QFrame *m_line = nullptr;
    QListWidget *m_list = nullptr;
    bool m_loading = false;
};
