/*
 * Turns the board's shots into list rows, paints each row with its own delegate and animates the
 * tint of the shown row. setShots builds one Row per shot, then either resets the model when the
 * count changes or emits dataChanged only for rows that differ. Either signal runs the view's
 * followTints, which aims one MotionValue per shot id at 1 or 0. The delegate both measures and
 * paints against the view's rowWidth and the shared K5ShotRowLayout sums, so the title breaks the
 * same way in sizeHint and in paint. resizeEvent asks for a new layout only when that width really
 * changes.
 */
#include "ui/board/K5ShotList.h"

#include "k5/board/K5Board.h"
#include "ui/board/K5BoardStyle.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

// A shot missing from `statuses` gets "镜头稿". Comparing the optional `shown` with each id marks at
// most the matching rows, and none when it is empty.
void K5ShotListModel::setShots(const QList<K5Shot> &shots, const QHash<QUuid, QString> &statuses,
                               const std::optional<QUuid> &shown) {
    QList<Row> rows;
    rows.reserve(shots.size());
    for (const K5Shot &shot : shots)
        rows.append({shot.id, shot.title, statuses.value(shot.id, u"镜头稿"_s),
                     shot.clipID.has_value(), shown == shot.id});
    // A change in the number of shots resets the whole model instead of inserting or removing
    // rows. For example, going from 5 shots to 6 takes this path.
    if (rows.size() != m_rows.size()) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    // When the count is the same, rows are compared position by position, so swapping two shots
    // announces both positions. A refresh that changes nothing emits no signal, and followTints
    // does not run.
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (!(rows[i] == m_rows[i])) {
            m_rows[i] = rows[i];
            emit dataChanged(index(int(i)), index(int(i)));
        }
}

int K5ShotListModel::rowCount(const QModelIndex &parent) const {
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant K5ShotListModel::data(const QModelIndex &index, int role) const {
    // Rows out of range and unknown roles give an invalid QVariant.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return row.title;
    case Qt::AccessibleTextRole:
        return K5BoardLookup::rowAccessibleName(index.row(), row.title);
    // The accessible description and statusRole both return the status text.
    case Qt::AccessibleDescriptionRole:
    case statusRole:
        return row.status;
    case ordinalRole:
        // The ordinal comes from the row's position rather than being stored, so it follows the
        // order after every setShots.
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

// One line as drawn: a CJK fallback face may stand taller than the font's own line.
int shotRowLineHeight(const QFont &font) {
    const QFontMetrics metrics(font);
    // The 1000×1000 box only needs to be large enough for one unwrapped line of the sample text.
    return std::max(
        metrics.lineSpacing(),
        metrics
            .boundingRect(QRect(0, 0, 1000, 1000), int(Qt::AlignLeft | Qt::AlignTop), u"镜头Ag"_s)
            .height());
}

} // namespace

QFont K5ShotRowLayout::titleFont() { return Theme::font(13, QFont::Medium); }
QFont K5ShotRowLayout::statusFont() { return Theme::font(11); }
QFont K5ShotRowLayout::ordinalFont() { return Theme::mono(11); }

QStringList K5ShotRowLayout::titleLines(const QString &title, int width) {
    // A title is one run of words: line breaks typed into it read as spaces.
    return K5BoardStyle::clampLines(title.simplified(), titleFont(), std::max(1, width), 2)
        .split(u'\n');
}

int K5ShotRowLayout::textWidth(int rowWidth, const QString &ordinal, bool bound) {
    const int ordinalWidth = QFontMetrics(ordinalFont()).horizontalAdvance(ordinal);
    // Example: with rowWidth 240 and an ordinal 14 px wide, an unbound row gets 240 − 18 − 14 − 9
    // − 2 = 197. A bound row reserves 11 + 9 instead of 2 and gets 179. The result is never below
    // 10.
    return std::max(10, rowWidth - 2 * pad - ordinalWidth - gap - (bound ? linkSize + gap : 2));
}

int K5ShotRowLayout::height(int titleLines) {
    // Zero lines count as one. Example: with title and status lines of 18 and 15 px, two title
    // lines give 18 + 36 + 3 + 15 + 5 = 77.
    return 2 * pad + shotRowLineHeight(titleFont()) * std::max(1, titleLines) + 3 +
           shotRowLineHeight(statusFont()) + rowGap;
}

K5ShotRowDelegate::K5ShotRowDelegate(K5ShotListView *view)
    : QStyledItemDelegate(view), m_view(view) {}

void K5ShotRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const {
    namespace L = K5ShotRowLayout;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The rowGap strip at the bottom is left unpainted, so the rounded tint sits above the space
    // between rows.
    const QRect box = option.rect.adjusted(0, 0, 0, -L::rowGap);
    const bool shown = index.data(K5ShotListModel::shownRole).toBool();
    // Without a view there is no animation, so the tint jumps to 1 or 0 from shownRole.
    const double tint =
        m_view ? m_view->tint(index.data(K5ShotListModel::idRole).toUuid()) : (shown ? 1 : 0);
    if (tint > 0) {
        QColor fill = K5BoardStyle::accent();
        // At full tint the fill is the accent at 13% alpha.
        fill.setAlphaF(0.13 * tint);
        QPainterPath path;
        path.addRoundedRect(QRectF(box), 6, 6);
        painter->fillPath(path, fill);
    }
    const QRect inner = box.adjusted(L::pad, L::pad, -L::pad, -L::pad);
    const QString ordinal = index.data(K5ShotListModel::ordinalRole).toString();
    const bool bound = index.data(K5ShotListModel::boundRole).toBool();
    const int ordinalWidth = QFontMetrics(L::ordinalFont()).horizontalAdvance(ordinal);
    const QColor dim = Theme::textDim();
    const QColor accent = K5BoardStyle::accent();
    // Blends each channel from dim to accent by tint. For example, at tint 0.5 a channel of 100
    // and one of 200 give 150.
    const auto mix = [tint](int a, int b) { return int(std::lround(a + (b - a) * tint)); };
    painter->setFont(L::ordinalFont());
    painter->setPen(QColor(mix(dim.red(), accent.red()), mix(dim.green(), accent.green()),
                           mix(dim.blue(), accent.blue()), mix(dim.alpha(), accent.alpha())));
    painter->drawText(QRect(inner.left(), inner.top(), ordinalWidth, inner.height()),
                      Qt::AlignVCenter | Qt::AlignLeft, ordinal);
    // The same width the row's height was measured for.
    const int rowWidth = m_view ? m_view->rowWidth() : option.rect.width();
    // Uses the view's rowWidth rather than option.rect, so the lines match those counted in
    // sizeHint.
    const int width = L::textWidth(rowWidth, ordinal, bound);
    const int textLeft = inner.left() + ordinalWidth + L::gap;
    const QStringList lines = L::titleLines(index.data(Qt::DisplayRole).toString(), width);
    const QFontMetrics titleMetrics(L::titleFont());
    const QFontMetrics statusMetrics(L::statusFont());
    const int titleHeight = titleMetrics.lineSpacing() * int(lines.size());
    // The text is centred using lineSpacing, while the row height was measured with the possibly
    // taller shotRowLineHeight, so any surplus is split above and below. max(0, …) stops the text
    // from starting above the inner box.
    const int top =
        inner.top() +
        std::max(0, (inner.height() - titleHeight - 3 - statusMetrics.lineSpacing()) / 2);
    painter->setFont(L::titleFont());
    painter->setPen(Theme::text());
    // TextDontClip lets a glyph taller than the line's rect draw past it instead of being cut off.
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter->drawText(QRect(textLeft, top + int(i) * titleMetrics.lineSpacing(), width,
                                titleMetrics.lineSpacing()),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
                          lines[i]);
    painter->setFont(L::statusFont());
    painter->setPen(dim);
    // The status always takes a single line and is elided at the same width as the title.
    painter->drawText(QRect(textLeft, top + titleHeight + 3, width, statusMetrics.lineSpacing()),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      statusMetrics.elidedText(index.data(K5ShotListModel::statusRole).toString(),
                                               Qt::ElideRight, width));
    // The link mark sits at the right edge, centred vertically, in the space textWidth reserved
    // for it.
    if (bound)
        IconSet::paint(*painter,
                       QRectF(inner.right() - L::linkSize, inner.center().y() - L::linkSize / 2.0,
                              L::linkSize, L::linkSize),
                       u"link"_s, dim);
    painter->restore();
}

QSize K5ShotRowDelegate::sizeHint(const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const {
    namespace L = K5ShotRowLayout;
    // The row is as wide as rowWidth, whatever the text is.
    const int rowWidth = m_view ? m_view->rowWidth() : option.rect.width();
    const int width = L::textWidth(rowWidth, index.data(K5ShotListModel::ordinalRole).toString(),
                                   index.data(K5ShotListModel::boundRole).toBool());
    const QStringList lines = L::titleLines(index.data(Qt::DisplayRole).toString(), width);
    // Never wider than the viewport: the list would scroll sideways.
    return {std::max(1, rowWidth), L::height(int(lines.size()))};
}

// Selection is off, because the tint from shownRole marks the shown row. A click only reports the
// shot's id through shotPicked. Item sizes vary, since rows hold one or two title lines.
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
    // A reset or a changed row both run followTints, so every change of rows or of the shown shot
    // retargets the tints.
    connect(m_rows, &QAbstractItemModel::modelReset, this, &K5ShotListView::followTints);
    connect(m_rows, &QAbstractItemModel::dataChanged, this, &K5ShotListView::followTints);
}

double K5ShotListView::tint(const QUuid &shot) const {
    const MotionValue *value = m_tints.value(shot);
    // A shot without a MotionValue reads as 0.
    return value ? value->value() : 0;
}

bool K5ShotListView::tintMoving(const QUuid &shot) const {
    const MotionValue *value = m_tints.value(shot);
    return value && value->isAnimating();
}

int K5ShotListView::rowWidth() const {
    // Subtracts the bar's extent only while the bar is hidden, because a visible bar already
    // narrows the viewport. Example: a 260 px viewport with a 15 px extent gives 245 before the
    // bar shows. Once it shows, the viewport is 245, so rowWidth stays 245 and the rows are not
    // laid out again.
    const int bar = verticalScrollBar()->isVisible()
                        ? 0
                        : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return std::max(1, viewport()->width() - bar);
}

void K5ShotListView::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    // Asks for a new layout only when the row width changed; scheduleDelayedItemsLayout makes the
    // view ask sizeHint again.
    if (rowWidth() != m_laidOutWidth) {
        m_laidOutWidth = rowWidth();
        scheduleDelayedItemsLayout();
    }
}

void K5ShotListView::followTints() {
    // Builds a new id-to-value map from the current rows. Each existing value is taken out of
    // m_tints as it is reused.
    QHash<QUuid, MotionValue *> kept;
    for (int row = 0; row < m_rows->rowCount(); ++row) {
        const QModelIndex index = m_rows->index(row);
        const QUuid id = index.data(K5ShotListModel::idRole).toUuid();
        const double target = index.data(K5ShotListModel::shownRole).toBool() ? 1 : 0;
        MotionValue *value = m_tints.take(id);
        if (!value) {
            // A row that just appeared shows its state at once.
            value = new MotionValue(MotionCue::selection, viewport());
            // With reduced motion switched on, the first target is reached at once. Switching it
            // off afterwards lets later targets animate.
            value->setReducedMotion(true);
            value->setTarget(target);
            value->setReducedMotion(false);
        } else {
            value->setTarget(target);
        }
        kept.insert(id, value);
    }
    // What is still left in m_tints belongs to shots no longer in the list, and is deleted here.
    qDeleteAll(m_tints);
    m_tints = std::move(kept);
}
