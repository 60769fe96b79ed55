/*
 * Shows the export queue as a rounded pill that stays hidden while the queue has no items: a
 * progress bar with progress text while an export runs, otherwise an outcome glyph with its text,
 * followed by the waiting text when there is one. Clicking the pill toggles a popup list placed
 * under it, and while the list is open the queue is told to hold open. The list rebuilds its rows
 * whenever the queue's items change, showing the last item at the top, and only repaints on
 * progress. Hiding the list by any means emits closed, which sets the pill back to not open.
 */
#include "ui/export/ExportProgressPill.h"

#include "export/ExportQueue.h"
#include "export/ExportSheetModel.h"
#include "ui/kit/FileReveal.h"
#include "ui/kit/Glyph.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using ExportSheetModel::PillOutcome;

namespace {

// Inner padding on each side of the pill; sizeHint and paintEvent must use the same values, or the
// text gets clipped or leaves a gap.
constexpr double pillPadding = 11;
constexpr double barWidth = 72;
// Shared by the popup and every row, so rows fill the list exactly.
constexpr int listWidth = 300;

QColor successColor() { return Theme::hex(0x3DDC97); }
QColor errorColor() { return Theme::hex(0xFF7A6B); }

// Failed is shown red and done green; every other outcome falls back to the faint text colour.
QColor outcomeColor(PillOutcome outcome) {
    switch (outcome) {
    case PillOutcome::failed:
        return errorColor();
    case PillOutcome::done:
        return successColor();
    default:
        return Theme::textFaint();
    }
}

// Running falls to the default colour, but running rows draw a progress ring instead of a glyph,
// so that colour is not used for them.
QColor statusColor(ExportQueue::Status status) {
    switch (status) {
    case ExportQueue::Status::waiting:
        return Theme::textDim();
    case ExportQueue::Status::done:
        return successColor();
    case ExportQueue::Status::failed:
        return errorColor();
    default:
        return Theme::textFaint();
    }
}

// One export in the list: its mark, its name over its detail line, and its button.
class ExportListRow : public QWidget {
  public:
    // The row keeps a copy of the item, so it shows the state at build time; the list rebuilds on
    // itemsChanged to stay current.
    ExportListRow(const ExportQueue::Item &item, const ExportQueue *queue, QWidget *parent)
        : QWidget(parent), m_item(item), m_queue(queue) {
        setMinimumHeight(46);
        setFixedWidth(listWidth);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 0, 12, 0);
        layout->addStretch(1);
        using St = ExportQueue::Status;
        // Waiting and running rows get a cancel button, done rows a reveal button, and any other
        // status gets none.
        if (item.status == St::waiting || item.status == St::running) {
            button = new IconButton(u"xmark"_s, false, 22, u"Cancel"_s, 0, this);
        } else if (item.status == St::done) {
            button = new IconButton(u"magnifyingglass"_s, false, 22, u"Show in Files"_s, 0, this);
        }
        if (button)
            layout->addWidget(button);
        // The width left for text is the list width minus the 12+12 margins, the 16 mark, a 10
        // gap, 8 spacing, and the 22 button when present: 300−24−16−10−8−22 = 220, or 242 with no
        // button.
        const int textWidth = listWidth - 24 - 16 - 10 - 8 - (button ? 22 : 0);
        const QFontMetrics detail(Theme::font(10));
        const QRect lines =
            detail.boundingRect(QRect(0, 0, textWidth, 400), Qt::TextWordWrap, detailText());
        // The wrapped detail is measured in a tall box, then capped at two lines so a long detail
        // cannot stretch the row.
        m_detailHeight = std::min(lines.height(), 2 * detail.lineSpacing());
        // The height is the 16 of margin, a 15 name line, a 2 gap and the detail, with at least
        // 46; a one-line detail of about 12 gives 45, so the row stays at 46.
        setMinimumHeight(std::max(46, 16 + 15 + 2 + m_detailHeight));
        m_textWidth = textWidth;
    }

    // Reads the queue's overall progress, or 0 once the queue is gone, because the QPointer then
    // reads null.
    double progress() const { return m_queue ? m_queue->progress() : 0; }
    QString detailText() const { return ExportSheetModel::listDetail(m_item, progress()); }
    const ExportQueue::Item &item() const { return m_item; }
    IconButton *button = nullptr;

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double cy = height() / 2.0;
        const QPointF mark(12 + 8, cy);
        if (m_item.status == ExportQueue::Status::running) {
            const QRectF ring(mark.x() - 7, cy - 7, 14, 14);
            p.setPen(QPen(Theme::ink(0.15), 2));
            p.drawEllipse(ring);
            p.setPen(QPen(Theme::accent(), 2, Qt::SolidLine, Qt::RoundCap));
            // Arc angles are in sixteenths of a degree: the arc starts at 90*16, the top, and a
            // negative span runs clockwise, so progress 0.25 gives −1440, a quarter turn.
            p.drawArc(ring, 90 * 16, -int(std::clamp(progress(), 0.0, 1.0) * 360 * 16));
        } else {
            Glyph{ExportSheetModel::listSymbol(m_item.status), 13}.paint(
                p, mark, statusColor(m_item.status));
        }
        const double x = 12 + 16 + 10;
        const QFont nameFont = Theme::font(11.5, QFont::Medium);
        const QFontMetrics nameMetrics(nameFont);
        // Centres the block of name, 2-pixel gap and detail vertically in the row.
        const double textTop = cy - (nameMetrics.height() + 2 + m_detailHeight) / 2.0;
        p.setFont(nameFont);
        p.setPen(Theme::text());
        p.drawText(QRectF(x, textTop, m_textWidth, nameMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   nameMetrics.elidedText(m_item.name(), Qt::ElideMiddle, m_textWidth));
        p.setFont(Theme::font(10));
        p.setPen(Theme::textFaint());
        p.drawText(QRectF(x, textTop + nameMetrics.height() + 2, m_textWidth, m_detailHeight),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, detailText());
    }

  private:
    ExportQueue::Item m_item;
    QPointer<const ExportQueue> m_queue;
    int m_detailHeight = 12;
    int m_textWidth = 200;
};

class ClearFinishedButton : public QAbstractButton {
  public:
    explicit ClearFinishedButton(QWidget *parent) : QAbstractButton(parent) {
        setText(u"Clear Finished"_s);
        setCursor(Qt::ArrowCursor);
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(Theme::font(11.5, QFont::Medium));
        // Adds 12 on each side, matching the 12-pixel inset the text is painted with.
        return {fm.horizontalAdvance(text()) + 24, fm.height() + 24};
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setFont(Theme::font(11.5, QFont::Medium));
        p.setPen(Theme::textDim());
        p.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

} // namespace

// The pill starts hidden; setQueue shows it only once the queue has items.
ExportProgressPill::ExportProgressPill(QWidget *parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    setToolTip(u"Exports"_s);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_list = new ExportList(this);
    connect(m_list, &ExportList::closed, this, [this] { setOpen(false); });
    connect(this, &QAbstractButton::clicked, this, [this] { setOpen(!m_open); });
    hide();
}

// Releases the hold on the queue if the list is still open when the pill goes away.
ExportProgressPill::~ExportProgressPill() {
    if (m_queue && m_open)
        m_queue->setHoldOpen(false);
}

void ExportProgressPill::setQueue(ExportQueue *queue) {
    if (queue == m_queue)
        return;
    // Closes the list before switching, so setHoldOpen(false) reaches the old queue and not the
    // new one.
    if (m_open)
        setOpen(false);
    disconnect(m_itemsWatch);
    disconnect(m_progressWatch);
    m_queue = queue;
    m_list->setQueue(queue);
    if (queue) {
        m_itemsWatch =
            connect(queue, &ExportQueue::itemsChanged, this, &ExportProgressPill::queueChanged);
        m_progressWatch =
            connect(queue, &ExportQueue::progressChanged, this, &ExportProgressPill::progressMoved);
    }
    // Recomputes visibility and size for the new queue, or for none.
    queueChanged();
}

void ExportProgressPill::queueChanged() {
    const bool shows = m_queue && !m_queue->items().isEmpty();
    if (!shows && m_open)
        setOpen(false);
    setVisible(shows);
    updateGeometry();
    update();
}

void ExportProgressPill::progressMoved() {
    // The text grows once the time left is known (and again past an hour); a fixed-size
    // button keeps its first width until told.
    if (sizeHint() != size())
        updateGeometry();
    update();
}

void ExportProgressPill::setOpen(bool open) {
    // The early return also stops re-entry: hiding the list emits closed, which calls
    // setOpen(false) again, and m_open is already false by then.
    if (open == m_open)
        return;
    m_open = open;
    if (m_queue)
        m_queue->setHoldOpen(open);
    if (open) {
        m_list->adjustSize();
        // Centres the list 6 pixels below the pill. The clamp keeps it on screen, and std::max
        // keeps the upper bound at or above the lower when the list is wider than the screen.
        // Example: an area of 0..1919 with a 300-wide list caps x at 1619.
        QPoint at = mapToGlobal(QPoint(width() / 2 - m_list->width() / 2, height() + 6));
        if (QScreen *screen = this->screen()) {
            const QRect area = screen->availableGeometry();
            at.setX(std::clamp(at.x(), area.left(),
                               std::max(area.left(), area.right() - m_list->width())));
        }
        m_list->move(at);
        m_list->show();
    } else if (m_list->isVisible()) {
        m_list->hide();
    }
    update();
}

QString ExportProgressPill::statusText() const {
    if (!m_queue)
        return {};
    const PillOutcome outcome =
        ExportSheetModel::pillOutcome(m_queue->items(), m_queue->running().has_value());
    if (outcome == PillOutcome::running)
        return ExportSheetModel::pillProgressText(m_queue->progress(), m_queue->timeLeft());
    return ExportSheetModel::pillOutcomeText(outcome);
}

QSize ExportProgressPill::sizeHint() const {
    if (!m_queue || m_queue->items().isEmpty())
        return {0, 0};
    const bool running = m_queue->running().has_value();
    // Must follow the same layout as paintEvent: a running pill uses bar + 8 + mono text, any
    // other uses glyph 14 + 6 + text, then 8 + the waiting text. The extra 6 is the strip
    // paintEvent leaves to the right of the pill.
    double w = 2 * pillPadding;
    if (running) {
        w += barWidth + 8 + QFontMetrics(Theme::mono(10)).horizontalAdvance(statusText());
    } else {
        w +=
            14 + 6 + QFontMetrics(Theme::font(11.5, QFont::Medium)).horizontalAdvance(statusText());
    }
    const QString waiting = ExportSheetModel::pillWaitingText(m_queue->waiting());
    if (!waiting.isEmpty())
        w += 8 + QFontMetrics(Theme::mono(10)).horizontalAdvance(waiting);
    return {int(std::ceil(w)) + 6, 28};
}

void ExportProgressPill::paintEvent(QPaintEvent *) {
    if (!m_queue || m_queue->items().isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pill is 28 tall, centred vertically, and drawn 6 narrower than the widget; a radius of
    // 14, half the height, gives fully round ends.
    const QRectF pill(0, (height() - 28) / 2.0, width() - 6, 28);
    p.setPen(Qt::NoPen);
    p.setBrush(m_hovering || m_open ? Theme::hover() : Theme::field());
    p.drawRoundedRect(pill, 14, 14);

    double x = pill.left() + pillPadding;
    const double cy = pill.center().y();
    const PillOutcome outcome =
        ExportSheetModel::pillOutcome(m_queue->items(), m_queue->running().has_value());
    const QString text = statusText();
    if (outcome == PillOutcome::running) {
        p.setBrush(Theme::ink(0.12));
        p.drawRoundedRect(QRectF(x, cy - 2, barWidth, 4), 2, 2);
        p.setBrush(Theme::accent());
        p.drawRoundedRect(QRectF(x, cy - 2, ExportSheetModel::pillBarWidth(m_queue->progress()), 4),
                          2, 2);
        x += barWidth + 8;
        p.setFont(Theme::mono(10));
        p.setPen(Theme::text());
        const double w = p.fontMetrics().horizontalAdvance(text);
        // One extra pixel so rounding of the measured advance does not clip the last glyph.
        p.drawText(QRectF(x, pill.top(), w + 1, pill.height()), Qt::AlignVCenter, text);
        x += w;
    } else {
        // Centres the 12-point glyph in the 14-wide slot that follows.
        Glyph{ExportSheetModel::pillOutcomeSymbol(outcome), 12}.paint(p, QPointF(x + 7, cy),
                                                                      outcomeColor(outcome));
        x += 14 + 6;
        p.setFont(Theme::font(11.5, QFont::Medium));
        p.setPen(outcome == PillOutcome::cancelled ? Theme::textDim() : Theme::text());
        const double w = p.fontMetrics().horizontalAdvance(text);
        p.drawText(QRectF(x, pill.top(), w + 1, pill.height()), Qt::AlignVCenter, text);
        x += w;
    }
    const QString waiting = ExportSheetModel::pillWaitingText(m_queue->waiting());
    if (!waiting.isEmpty()) {
        x += 8;
        p.setFont(Theme::mono(10));
        p.setPen(Theme::textDim());
        // Painted into a fixed 40-wide box.
        p.drawText(QRectF(x, pill.top(), 40, pill.height()), Qt::AlignVCenter, waiting);
    }
}

void ExportProgressPill::enterEvent(QEnterEvent *event) {
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ExportProgressPill::leaveEvent(QEvent *event) {
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// As a Qt::Popup, the list closes when the user clicks outside it; that hide reaches hideEvent and
// sets the pill back to closed.
ExportList::ExportList(QWidget *parent) : QFrame(parent, Qt::Popup) {
    // A click on the pill that closes the list must not reach the pill and open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    setAutoFillBackground(true);
    ThemeStore::setColor(this, QPalette::Window, &Theme::panel);
    setFixedWidth(listWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_rows = new QWidget(this);
    auto *rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    column->addWidget(m_rows);
    m_clear = new ClearFinishedButton(this);
    column->addWidget(m_clear, 0, Qt::AlignLeft);
    connect(m_clear, &QAbstractButton::clicked, this, [this] {
        if (m_queue)
            m_queue->clearFinished();
    });
}

void ExportList::setQueue(ExportQueue *queue) {
    // Drops every connection from the old queue to this list, including the progress lambda.
    if (m_queue)
        disconnect(m_queue, nullptr, this, nullptr);
    m_queue = queue;
    if (queue) {
        connect(queue, &ExportQueue::itemsChanged, this, &ExportList::rebuild);
        connect(queue, &ExportQueue::progressChanged, this, [this] {
            // Only the running row's ring and percentage change.
            for (auto *row : m_rows->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                row->update();
        });
    }
    rebuild();
}

void ExportList::rebuild() {
    QLayout *rows = m_rows->layout();
    // Deletes both the rows and the hairlines between them before building anew.
    while (QLayoutItem *item = rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!m_queue) {
        m_clear->hide();
        return;
    }
    const QList<ExportQueue::Item> &items = m_queue->items();
    bool anyFinished = false;
    // Walks the items backwards, so the last queued item is shown at the top.
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        const ExportQueue::Item &item = items[i];
        anyFinished = anyFinished || item.isFinished();
        auto *row = new ExportListRow(item, m_queue, m_rows);
        if (row->button) {
            // Copies the id, path and kind now, so the click handler does not depend on the row or
            // the item list.
            const QUuid id = item.id;
            const QString path = item.path;
            const bool reveal = item.status == ExportQueue::Status::done;
            connect(row->button, &QAbstractButton::clicked, this, [this, id, path, reveal] {
                if (reveal)
                    FileReveal::reveal(path);
                else if (m_queue)
                    m_queue->cancel(id);
            });
        }
        rows->addWidget(row);
        rows->addWidget(new Hairline(false, false, m_rows));
    }
    // Clear Finished is shown only when at least one item is finished.
    m_clear->setVisible(anyFinished);
    // Resizes the popup to fit the new number of rows.
    adjustSize();
}

// Returns one "name | detail" string per row in display order; the dynamic_cast skips hairlines.
QStringList ExportList::rowTexts() const {
    QStringList texts;
    for (QObject *child : m_rows->children())
        if (auto *row = dynamic_cast<ExportListRow *>(child))
            texts << row->item().name() + u" | "_s + row->detailText();
    return texts;
}

// Counts only rows, so hairlines do not shift the index; returns null for an index past the end or
// for a row with no button.
QAbstractButton *ExportList::rowButton(int row) const {
    int i = 0;
    for (QObject *child : m_rows->children())
        if (auto *r = dynamic_cast<ExportListRow *>(child))
            if (i++ == row)
                return r->button;
    return nullptr;
}

// Emits closed on every hide, whether the pill closed the list or an outside click dismissed it.
void ExportList::hideEvent(QHideEvent *event) {
    QFrame::hideEvent(event);
    emit closed();
}
