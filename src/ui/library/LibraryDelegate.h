// Paints the library's tiles and rows; the view supplies what is picked, hovered and scrubbing.
// Main thread only.
#pragma once

#include "media/Transcript.h"

#include <QStyledItemDelegate>

class LibraryView;
struct MediaAsset;

class LibraryDelegate : public QStyledItemDelegate {
  public:
    explicit LibraryDelegate(LibraryView &view);

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
        return m_size;
    }
    void setSize(QSize s) { m_size = s; }

    // Where a cell's thumbnail sits, in the tile or the row layout the view shows.
    QRectF thumbRect(const QRect &cell) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    // The busy wheel of an import, in the header and on an incoming tile.
    static void paintSpinner(QPainter &p, const QRectF &box, QColor color);

  private:
    static QColor blend(const QColor &a, const QColor &b, double t);
    static void fill(QPainter &p, const QRectF &r, double radius, const QColor &c);
    void paintAsset(QPainter &p, const QRectF &thumb, double radius, const MediaAsset &asset,
                    int row, bool compact) const;
    static void paintFolder(QPainter &p, const QRectF &thumb, double radius, bool missing,
                            bool compact);
    // “before match after”: only the match bold, at most two lines.
    static void paintSaid(QPainter &p, const QRectF &box, const Transcript::Snippet &s);

    LibraryView &m_view;
    QSize m_size{100, 100};
};
