#include "ui/board/K5ShotList.h"

#include "k5/board/K5Board.h"
#include "ui/board/K5BoardStyle.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

using namespace Qt::Literals::StringLiterals;

void K5ShotListModel::setShots(const QList<K5Shot> &shots, const QHash<QUuid, QString> &statuses,
                               const std::optional<QUuid> &shown) {
    QList<Row> rows;
    rows.reserve(shots.size());
    for (const K5Shot &shot : shots)
        rows.append({shot.id, shot.title, statuses.value(shot.id, u"镜头稿"_s),
                     shot.clipID.has_value(), shown == shot.id});
    if (rows.size() != m_rows.size()) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (!(rows[i] == m_rows[i])) {
            m_rows[i] = rows[i];
            emit dataChanged(index(int(i)), index(int(i)));
        }
}

int K5ShotListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant K5ShotListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return row.title;
    case Qt::AccessibleTextRole:
        return K5BoardLookup::rowAccessibleName(index.row(), row.title);
    case Qt::AccessibleDescriptionRole:
    case statusRole:
        return row.status;
    case ordinalRole:
        return K5BoardLookup::rowOrdinal(index.row());
    case shownRole:
        return row.shown;
    case boundRole:
        return row.bound;
    case idRole:
        return row.id;
    case identifierRole:
        return K5BoardLookup::rowAccessibleID(row.id);
    default:
        return {};
    }
}

namespace {

constexpr int rowPad = 9;
constexpr int rowGap = 9;

QString twoLines(const QString &text, const QFont &font, int width, int *lines) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QString out;
    int count = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        ++count;
        const QString part = text.mid(line.textStart(), line.textLength());
        if (count == 2) {
            const QString rest = text.mid(line.textStart());
            out += QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width);
            break;
        }
        out += part.trimmed() + u'\n';
    }
    layout.endLayout();
    if (out.endsWith(u'\n'))
        out.chop(1);
    *lines = std::max(1, count);
    return out;
}

} // namespace

void K5ShotRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect box = option.rect.adjusted(0, 0, 0, -5);
    const bool shown = index.data(K5ShotListModel::shownRole).toBool();
    if (shown) {
        QColor fill = K5BoardStyle::accent();
        fill.setAlphaF(0.13);
        QPainterPath path;
        path.addRoundedRect(QRectF(box), 6, 6);
        painter->fillPath(path, fill);
    }
    const QRect inner = box.adjusted(rowPad, rowPad, -rowPad, -rowPad);
    const QFont mono = Theme::mono(11);
    const QFont titleFont = Theme::font(13, QFont::Medium);
    const QFont caption = Theme::font(11);
    const QString ordinal = index.data(K5ShotListModel::ordinalRole).toString();
    const int ordinalWidth = QFontMetrics(mono).horizontalAdvance(ordinal);
    painter->setFont(mono);
    painter->setPen(shown ? K5BoardStyle::accent() : Theme::textDim());
    painter->drawText(QRect(inner.left(), inner.top(), ordinalWidth, inner.height()),
                      Qt::AlignVCenter | Qt::AlignLeft, ordinal);
    const bool bound = index.data(K5ShotListModel::boundRole).toBool();
    const int linkSize = 11;
    const int textLeft = inner.left() + ordinalWidth + rowGap;
    const int textRight = inner.right() - (bound ? linkSize + rowGap : 2);
    const int width = std::max(10, textRight - textLeft);
    int lines = 1;
    const QString title =
        twoLines(index.data(Qt::DisplayRole).toString(), titleFont, width, &lines);
    const int titleHeight = QFontMetrics(titleFont).lineSpacing() * lines;
    const int captionHeight = QFontMetrics(caption).lineSpacing();
    const int top = inner.top() + (inner.height() - titleHeight - 3 - captionHeight) / 2;
    painter->setFont(titleFont);
    painter->setPen(Theme::text());
    painter->drawText(QRect(textLeft, top, width, titleHeight), Qt::AlignLeft | Qt::AlignTop,
                      title);
    painter->setFont(caption);
    painter->setPen(Theme::textDim());
    painter->drawText(
        QRect(textLeft, top + titleHeight + 3, width, captionHeight), Qt::AlignLeft | Qt::AlignTop,
        QFontMetrics(caption).elidedText(index.data(K5ShotListModel::statusRole).toString(),
                                         Qt::ElideRight, width));
    if (bound)
        IconSet::paint(*painter,
                       QRectF(inner.right() - linkSize, inner.center().y() - linkSize / 2.0,
                              linkSize, linkSize),
                       u"link"_s, Theme::textDim());
    painter->restore();
}

QSize K5ShotRowDelegate::sizeHint(const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const {
    const QFont titleFont = Theme::font(13, QFont::Medium);
    const QFont caption = Theme::font(11);
    const int width = std::max(60, option.rect.width() - 2 * rowPad - 40);
    int lines = 1;
    twoLines(index.data(Qt::DisplayRole).toString(), titleFont, width, &lines);
    const int height = 2 * rowPad + QFontMetrics(titleFont).lineSpacing() * lines + 3 +
                       QFontMetrics(caption).lineSpacing();
    return {option.rect.width(), height + 5};
}

K5ShotListView::K5ShotListView(QWidget *parent) : QListView(parent) {
    setObjectName(u"shotList"_s);
    setAccessibleName(u"镜头顺序"_s);
    m_rows = new K5ShotListModel(this);
    setModel(m_rows);
    setItemDelegate(new K5ShotRowDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::NoSelection);
    setMouseTracking(true);
    setViewportMargins(10, 0, 10, 10);
    setSpacing(0);
    QPalette p = palette();
    p.setColor(QPalette::Base, Theme::panel());
    p.setColor(QPalette::Window, Theme::panel());
    setPalette(p);
    setAutoFillBackground(true);
    viewport()->setAutoFillBackground(true);
    connect(this, &QListView::clicked, this, [this](const QModelIndex &index) {
        emit shotPicked(index.data(K5ShotListModel::idRole).toUuid());
    });
}
