// The list of mention options under the Magic prompt: a list view over the options with a
// painted row each (an optional tint dot, "@" + name, the detail at the right), the picked row
// highlighted. At most seven and a half rows show; the rest scroll. Main thread only.
#pragma once

#include "magic/MentionOptions.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>

class MentionListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using QAbstractListModel::QAbstractListModel;
    void setOptions(const QList<MentionOption> &options, int picked);
    const QList<MentionOption> &options() const { return m_options; }
    int picked() const { return m_picked; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

  private:
    QList<MentionOption> m_options;
    int m_picked = 0;
};

class MentionListDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class MentionList : public QListView {
    Q_OBJECT
  public:
    static constexpr int rowHeight = 24;
    static constexpr int rowGap = 1;

    explicit MentionList(QWidget *parent = nullptr);

    // Shows `options` with `picked` highlighted and scrolled into view.
    void show(const QList<MentionOption> &options, int picked);
    const QList<MentionOption> &options() const { return m_model->options(); }
    // min(rows, 7.5) × 25 + 6.
    static int heightFor(qsizetype rows);

    std::function<void(const MentionOption &)> onPick;

  private:
    MentionListModel *m_model;
};
