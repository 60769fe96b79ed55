/*
 * A model, a delegate and a view for the mention options. MentionListModel holds the options and
 * the picked row, and setOptions replaces both together under a model reset. The delegate reads
 * each option back from the model by row and paints it with the picked highlight. MentionList owns
 * the model, sizes itself from the option count in show(), and passes clicked options to onPick.
 */
#include "MentionList.h"

#include "ui/kit/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>

namespace {
enum Roles { optionRole = Qt::UserRole + 1, pickedRole };
} // namespace

void MentionListModel::setOptions(const QList<MentionOption> &options, int picked) {
    // The list and the picked row change together, so a reset rather than row signals makes views
    // drop every cached row.
    beginResetModel();
    m_options = options;
    m_picked = picked;
    endResetModel();
}

int MentionListModel::rowCount(const QModelIndex &parent) const {
    // The list is flat: no valid index has children.
    return parent.isValid() ? 0 : int(m_options.size());
}

QVariant MentionListModel::data(const QModelIndex &index, int role) const {
    // Guards against indexes from before the last reset.
    if (!index.isValid() || index.row() >= m_options.size())
        return {};
    const MentionOption &o = m_options[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return QStringLiteral("@") + o.name;
    case Qt::ToolTipRole:
        // The text is escaped because Qt renders tooltip text that looks like rich text as HTML.
        return QString(QStringLiteral("@") + o.name).toHtmlEscaped();
    case pickedRole:
        return index.row() == m_picked;
    default:
        return {};
    }
}

Qt::ItemFlags MentionListModel::flags(const QModelIndex &index) const {
    if (!index.isValid() || index.row() >= m_options.size())
        return Qt::NoItemFlags;
    // A disabled option reports no flags at all, so views treat its row as disabled.
    return m_options[index.row()].enabled ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void MentionListDelegate::paint(QPainter *p, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
    // The static_cast requires this delegate to be used only with MentionListModel.
    const auto *model = static_cast<const MentionListModel *>(index.model());
    const MentionOption &o = model->options()[index.row()];
    const bool picked = index.data(pickedRole).toBool();
    // The bottom rowGap pixels of each row are left unpainted as the gap between rows; sizeHint
    // adds them back.
    const QRectF r = QRectF(option.rect).adjusted(0, 0, 0, -MentionList::rowGap);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // A picked row that is disabled gets no highlight and is drawn in the faint colour.
    if (picked && o.enabled) {
        p->setPen(Qt::NoPen);
        p->setBrush(Theme::ink(0.08));
        p->drawRoundedRect(r, 5, 5);
    }
    double x = r.left() + 8;
    if (o.tint) {
        p->setPen(Qt::NoPen);
        p->setBrush(Theme::hex(*o.tint));
        p->drawEllipse(QRectF(x, r.center().y() - 3.5, 7, 7));
        // The dot is 7 wide, followed by a 7-pixel gap.
        x += 7 + 7;
    }
    const QFont detailFont = Theme::font(11);
    const double detailWidth = QFontMetricsF(detailFont).horizontalAdvance(o.detail);
    const double right = r.right() - 8;
    const QFont nameFont = Theme::font(12, QFont::Medium);
    // The name gets the room between x and the detail, less an 8-pixel gap, clamped at zero. For a
    // 200-wide row with no tint and a 40-wide detail: right = 192, so nameRoom = 192 − 40 − 8 − 8
    // = 136.
    const double nameRoom = std::max(0.0, right - detailWidth - 8 - x);
    const QString name =
        QFontMetricsF(nameFont).elidedText(QStringLiteral("@") + o.name, Qt::ElideMiddle, nameRoom);
    p->setFont(nameFont);
    p->setPen(!o.enabled ? Theme::textFaint() : picked ? Theme::text() : Theme::textDim());
    p->drawText(QRectF(x, r.top(), nameRoom, r.height()), Qt::AlignVCenter | Qt::AlignLeft, name);
    p->setFont(detailFont);
    p->setPen(Theme::textFaint());
    // The box is one pixel wider than the measured advance, and right-aligned, so its right edge
    // stays at `right`.
    p->drawText(QRectF(right - detailWidth - 1, r.top(), detailWidth + 1, r.height()),
                Qt::AlignVCenter | Qt::AlignRight, o.detail);
    p->restore();
}

QSize MentionListDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
    // Each row's height is 24 plus a 1-pixel gap. The width of 100 is nominal.
    return {100, MentionList::rowHeight + MentionList::rowGap};
}

MentionList::MentionList(QWidget *parent) : QListView(parent) {
    m_model = new MentionListModel(this);
    setModel(m_model);
    setItemDelegate(new MentionListDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(true);
    // The highlight comes from the model's picked row, not from Qt's selection, and the list never
    // takes keyboard focus.
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    connect(this, &QListView::clicked, this, [this](const QModelIndex &index) {
        // Only rows inside the current options are passed to onPick.
        if (onPick && index.isValid() && index.row() < m_model->options().size())
            onPick(m_model->options()[index.row()]);
    });
}

// Each row takes 25 (rowHeight + rowGap), plus 6 extra. For 3 rows: 3 × 25 + 6 = 81. For 10 rows:
// 7.5 × 25 + 6 = 193.5, stored as 193.
int MentionList::heightFor(qsizetype rows) { return int(std::min(double(rows), 7.5) * 25 + 6); }

void MentionList::show(const QList<MentionOption> &options, int picked) {
    m_model->setOptions(options, picked);
    // Up to 7 rows fit the height, so no scroll bar appears. From 8 rows on, the height caps at
    // 7.5 rows and the bar shows as needed.
    setVerticalScrollBarPolicy(options.size() < 8 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setFixedHeight(heightFor(options.size()));
    // A negative picked row means none is picked, so nothing is scrolled.
    if (picked >= 0 && picked < options.size())
        scrollTo(m_model->index(picked), QAbstractItemView::EnsureVisible);
    // An empty list hides the view but keeps its zero-row height of 6.
    setVisible(!options.isEmpty());
}
