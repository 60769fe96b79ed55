// The board's left column: the project's shots in order as a list view, one row per shot with
// its ordinal ("01"), title (two lines at most, the second elided with "…"; the row is as
// tall as the lines it holds), status (the phase of its newest job on the route, else
// "镜头稿") and a link mark when the shot is bound to a clip. The shown shot's row is tinted
// with the board's accent; the tint follows the selection with the selection cue's ease-out
// (none with reduced motion). Main thread only.
#pragma once

#include "model/K5Shot.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QStyledItemDelegate>
#include <QUuid>

class MotionValue;
class K5ShotListView;

// How a row lays out. Pure.
namespace K5ShotRowLayout {
inline constexpr int pad = 9;
inline constexpr int gap = 9;
inline constexpr int linkSize = 11;
// Space under each row.
inline constexpr int rowGap = 5;
QFont titleFont();
QFont statusFont();
QFont ordinalFont();
// The title in at most two lines at `width`; the second ends in "…" when more is left.
QStringList titleLines(const QString &title, int width);
// The width the title and status get in a row `rowWidth` wide.
int textWidth(int rowWidth, const QString &ordinal, bool bound);
// The row's height, the gap under it included, for that many title lines.
int height(int titleLines);
} // namespace K5ShotRowLayout

class K5ShotListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role {
        ordinalRole = Qt::UserRole + 1,
        statusRole,
        shownRole,
        boundRole,
        idRole,
        identifierRole
    };

    using QAbstractListModel::QAbstractListModel;
    // Replaces the rows; rows whose content is unchanged are not announced.
    void setShots(const QList<K5Shot> &shots, const QHash<QUuid, QString> &statuses,
                  const std::optional<QUuid> &shown);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

  private:
    struct Row {
        QUuid id;
        QString title;
        QString status;
        bool bound = false;
        bool shown = false;
        bool operator==(const Row &) const = default;
    };
    QList<Row> m_rows;
};

class K5ShotRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    explicit K5ShotRowDelegate(K5ShotListView *view);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

  private:
    K5ShotListView *m_view;
};

// The list itself; the column puts the heading "镜头顺序" above it.
class K5ShotListView : public QListView {
    Q_OBJECT
  public:
    explicit K5ShotListView(QWidget *parent = nullptr);
    K5ShotListModel *rows() const { return m_rows; }
    // How far a row's tint is in (0 to 1), and whether it is on its way.
    double tint(const QUuid &shot) const;
    bool tintMoving(const QUuid &shot) const;
    // The width rows are laid out for: the viewport's, less a scroll bar's even before one
    // shows, so a row never needs more lines than it was given.
    int rowWidth() const;

  signals:
    void shotPicked(const QUuid &shot);

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    void followTints();

    K5ShotListModel *m_rows;
    QHash<QUuid, MotionValue *> m_tints;
    int m_laidOutWidth = -1;
};
