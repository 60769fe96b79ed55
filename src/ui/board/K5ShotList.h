// The board's left column: the project's shots in order as a list view, one row per shot with
// its ordinal ("01"), title (two lines at most), status (the phase of its newest job on the
// route, else "镜头稿") and a link mark when the shot is bound to a clip. The shown shot's row
// is tinted with the board's accent. Main thread only.
#pragma once

#include "model/K5Shot.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QStyledItemDelegate>
#include <QUuid>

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
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The list itself; the column puts the heading "镜头顺序" above it.
class K5ShotListView : public QListView {
    Q_OBJECT
  public:
    explicit K5ShotListView(QWidget *parent = nullptr);
    K5ShotListModel *rows() const { return m_rows; }

  signals:
    void shotPicked(const QUuid &shot);

  private:
    K5ShotListModel *m_rows;
};
