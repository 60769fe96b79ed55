/*
 * Lists the installed font families for picking. fontCatalogue builds the list once. FontList
 * filters it through FontFilter as the search text changes, rebuilding a plain item model that a
 * custom delegate draws, and reports a click or a Return through its callback. FontPicker is the
 * field that opens one FontList at a time as a popup window below itself. It forwards a pick to
 * onPick and then closes the list, which deletes itself on close; the field forgets it at that
 * point.
 */
#include "FontPicker.h"

#include "editor/inspector/graphs/FontFilter.h"
#include "ui/kit/Callback.h"
#include "ui/kit/Glyph.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

const QStringList &fontCatalogue() {
    // Built on the first call as a function-local static, so later calls reuse it. The leading
    // empty string stands for the system font.
    static const QStringList catalogue = [] {
        QStringList list{QString()};
        list.append(QFontDatabase::families());
        return list;
    }();
    return catalogue;
}

namespace {

// familyRole keeps the raw family name, which may be empty, while the item text is only the
// display name. selectedRole marks the row that matches the current selection.
constexpr int familyRole = Qt::UserRole + 1;
constexpr int selectedRole = Qt::UserRole + 2;

// A row 28 points high: the name in its own face at 14 points, a checkmark when selected.
class FontRowDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
        return {240, 28};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(option.rect);
        if (option.state & QStyle::State_MouseOver) {
            p->setPen(Qt::NoPen);
            p->setBrush(Theme::hover());
            p->drawRoundedRect(r, 6, 6);
        }
        const QString family = index.data(familyRole).toString();
        // The empty family draws in the theme's own face. The pixel size is then forced to 14 for
        // every row, named or not.
        QFont face = family.isEmpty() ? Theme::font(14) : QFont(family);
        face.setPixelSize(14);
        p->setFont(face);
        p->setPen(Theme::text());
        // 8 points of padding on the left and 26 on the right leave room for the checkmark centred
        // 14 points from the right edge. Long names are cut with an ellipsis to fit.
        const QRectF text = r.adjusted(8, 0, -26, 0);
        p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetricsF(face).elidedText(FontFilter::displayName(family), Qt::ElideRight,
                                                   text.width()));
        if (index.data(selectedRole).toBool())
            Glyph{QStringLiteral("checkmark"), 10, QFont::Bold}.paint(
                *p, QPointF(r.right() - 14, r.center().y()), Theme::accent());
        p->restore();
    }
};

} // namespace

FontList::FontList(const QString &selection, std::function<void(const QString &)> onPick,
                   QWidget *parent)
    : QWidget(parent), m_selection(selection), m_onPick(std::move(onPick)),
      m_catalogue(fontCatalogue()) {
    setFixedSize(260, 360);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(10, 0, 10, 0);
    searchRow->setSpacing(6);
    auto *glass = new QLabel(this);
    // Painted once per list at twice the resolution: 28 × 28 pixels for a 14-point icon.
    const QIcon glassIcon = [] {
        QPixmap pixmap(QSize(14, 14) * 2);
        pixmap.setDevicePixelRatio(2);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        Glyph{QStringLiteral("magnifyingglass"), 11}.paint(p, QPointF(7, 7), Theme::textFaint());
        return QIcon(pixmap);
    }();
    glass->setPixmap(glassIcon.pixmap(14, 14));
    m_search = new QLineEdit(this);
    m_search->setFrame(false);
    m_search->setPlaceholderText(QStringLiteral("Search fonts"));
    m_search->setFont(Theme::font(11.5));
    // A transparent base lets the panel colour painted by this widget show through the search
    // field.
    QPalette plain = m_search->palette();
    plain.setColor(QPalette::Base, Qt::transparent);
    m_search->setPalette(plain);
    ThemeStore::setColor(m_search, QPalette::Text, &Theme::text);
    ThemeStore::setColor(m_search, QPalette::PlaceholderText, &Theme::textFaint);
    // The filter catches Return and Enter before the line edit handles them.
    m_search->installEventFilter(this);
    searchRow->addWidget(glass);
    searchRow->addWidget(m_search, 1);
    auto *searchBox = new QWidget(this);
    searchBox->setFixedHeight(34);
    searchBox->setLayout(searchRow);
    column->addWidget(searchBox);
    column->addWidget(new Hairline(false, false, this));
    m_model = new QStandardItemModel(this);
    m_list = new QListView(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new FontRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->setUniformItemSizes(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The current family is shown by the checkmark role, not by view selection, and a click only
    // reports the family.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setSpacing(0);
    m_list->setContentsMargins(4, 4, 4, 4);
    m_list->viewport()->setAutoFillBackground(false);
    m_empty = new QLabel(QStringLiteral("No fonts match"), this);
    m_empty->setFont(Theme::font(11.5));
    m_empty->setMargin(12);
    m_empty->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    ThemeStore::setColor(m_empty, QPalette::WindowText, &Theme::textFaint);
    // The list and the empty label both take the stretch; refill keeps exactly one of them
    // visible.
    column->addWidget(m_list, 1);
    column->addWidget(m_empty, 1);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (m_onPick)
            m_onPick(index.data(familyRole).toString());
    });
    // Every edit of the search text rebuilds the rows.
    connect(m_search, &QLineEdit::textChanged, this, [this] { refill(); });
    refill();
}

void FontList::setCatalogue(const QStringList &catalogue) {
    m_catalogue = catalogue;
    refill();
}

QStringList FontList::shownFamilies() const {
    QStringList families;
    for (int row = 0; row < m_model->rowCount(); ++row)
        families.append(m_model->item(row)->data(familyRole).toString());
    return families;
}

void FontList::refill() {
    // The model is cleared and rebuilt on each call, so the rows and checkmarks always follow the
    // current search and selection. With no match, the list hides and "No fonts match" shows.
    const QStringList families = FontFilter::filtered(m_catalogue, m_search->text());
    m_model->clear();
    for (const QString &family : families) {
        auto *item = new QStandardItem(FontFilter::displayName(family));
        item->setData(family, familyRole);
        item->setData(family == m_selection, selectedRole);
        m_model->appendRow(item);
    }
    m_list->setVisible(!families.isEmpty());
    m_empty->setVisible(families.isEmpty());
}

bool FontList::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // returnPick may find nothing; Return is swallowed anyway, so the line edit never acts
            // on it.
            if (const auto family = FontFilter::returnPick(m_catalogue, m_search->text());
                family && m_onPick)
                m_onPick(*family);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FontList::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Theme::panel());
}

void FontList::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Focus goes to the search so typing filters at once. The selection is scrolled to the centre
    // only while the search is blank, using its index in the catalogue as the row.
    m_search->setFocus(Qt::PopupFocusReason);
    const int row = static_cast<int>(m_catalogue.indexOf(m_selection));
    if (row >= 0 && m_search->text().trimmed().isEmpty())
        m_list->scrollTo(m_model->index(row, 0), QAbstractItemView::PositionAtCenter);
}

FontPicker::FontPicker(QWidget *parent)
    : QAbstractButton(parent), m_hover(new MotionValue(MotionCue::hover, this)) {
    setFixedHeight(28);
    connect(this, &QAbstractButton::clicked, this, &FontPicker::open);
}

void FontPicker::setSelection(const QString &family) {
    m_selection = family;
    setToolTip({});
    update();
}

void FontPicker::open() {
    // A second click while the list is open does nothing, so each field has at most one list.
    if (m_popup)
        return;
    // A pick tells the owner, then closes the list.
    m_popup = new FontList(
        m_selection,
        [this](const QString &family) {
            callKept(onPick, family);
            // Closing is skipped when the list is already gone.
            if (m_popup)
                m_popup->close();
        },
        this);
    // The Popup flag makes the child a separate window that closes on a click outside; with
    // delete-on-close, closing also frees it.
    m_popup->setWindowFlags(Qt::Popup);
    m_popup->setAttribute(Qt::WA_DeleteOnClose);
    FontList *popup = m_popup;
    // The popup pointer is captured so that a late destroyed signal from an older list cannot
    // clear a newer one.
    connect(popup, &QObject::destroyed, this, [this, popup] {
        if (m_popup == popup)
            m_popup = nullptr;
    });
    // Placed at the field's bottom-left corner, in screen coordinates.
    popup->move(mapToGlobal(QPoint(0, height())));
    popup->show();
}

void FontPicker::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the 1-pixel border falls on whole pixels.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = Theme::field();
    const QColor hover = Theme::hover();
    const double t = m_hover->value();
    // Blends toward the hover colour by t times the hover alpha. With t = 1 and an alpha of 0.5,
    // each channel moves halfway from the field colour to the hover colour.
    fill = QColor::fromRgbF(fill.redF() + (hover.redF() - fill.redF()) * t * hover.alphaF(),
                            fill.greenF() + (hover.greenF() - fill.greenF()) * t * hover.alphaF(),
                            fill.blueF() + (hover.blueF() - fill.blueF()) * t * hover.alphaF());
    p.setPen(QPen(Theme::ink(0.05), 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, 8, 8);
    p.setFont(Theme::font(11.5));
    p.setPen(Theme::text());
    // 30 points on the right stay free for the chevron drawn at width − 16.
    const QRectF text = QRectF(rect()).adjusted(11, 0, -30, 0);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(p.font()).elidedText(FontFilter::displayName(m_selection),
                                                  Qt::ElideRight, text.width()));
    Glyph{QStringLiteral("chevron.down"), 8.5, QFont::Bold}.paint(
        p, QPointF(width() - 16, height() / 2.0), Theme::textDim());
}

// The hover value animates toward 1 here and toward 0 on leave; paintEvent reads it.
void FontPicker::enterEvent(QEnterEvent *) { m_hover->setTarget(1); }

void FontPicker::leaveEvent(QEvent *) { m_hover->setTarget(0); }
