// The marker popover's content: renames, recolours and deletes the marker being edited and
// lists every marker to jump between them. Shown by the canvas while the model's
// editingMarker is set; it keeps no project state, only the text being typed.
//
// Main thread only.
#pragma once

#include <QFrame>
#include <QUuid>

#include <functional>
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

    // Where a popover of `size` goes for a marker whose foot is at `anchor`: centred under
    // it, kept `margin` inside `bounds` (all in one coordinate system).
    static constexpr int margin = 8;
    static QPoint placement(QPoint anchor, QSize size, QRect bounds);
    // As a popover: where a marker's time lies on screen. The panel then sits under its
    // marker inside the window, and moves when it switches marker or the marker moves.
    void setAnchor(std::function<QPoint(double time)> anchor);

  private:
    void refresh();
    void place();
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
    std::function<QPoint(double)> m_anchor;
};
