/*
 * Builds the member status strip as two rows of plain-text labels and refills them from one
 * snapshot of the poll's texts whenever the poll signals a change. The first row holds the machine
 * label, the model, queue, admission and sign-in captions, the diagnostics button and a refresh
 * button that forwards to the poll. The second row holds the status, admission message and sample
 * time. The strip puts an event filter on its top-level window and passes that window's activation
 * to the poll, and showing the strip starts the poll.
 */
#include "ui/k5/K5BackendStrip.h"

#include "k5/K5BackendPoll.h"
#include "k5/K5BuildSettings.h"

#include "ui/k5/K5Diagnostics.h"
#include "ui/kit/Glyph.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr double stripCaptionSize = 11;
constexpr double stripCaption2Size = 10;

// Strip labels use plain-text format, so strings from the poll are never read as rich-text markup.
QLabel *stripLabel(QWidget *parent, double size) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(size));
    return label;
}

// Sets only the WindowText role. redraw calls this again on every change, so a colour set for one
// snapshot is reset before the next is applied.
void stripColour(QLabel *label, const QColor &colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// The workstation's symbol and name.
class StripMachineLabel : public QWidget {
  public:
    explicit StripMachineLabel(QWidget *parent) : QWidget(parent) {
        setFont(Theme::font(stripCaptionSize, QFont::DemiBold));
        setAccessibleName(QStringLiteral("ORLO-PC"));
    }
    // The width leaves room for the glyph drawn in paintEvent plus a 4-pixel gap. At caption size
    // 11 the slot is int(14.3) = 14, and paintEvent starts the text at 11 × 1.1 × 1.2 + 4 ≈ 18.5.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {int(stripCaptionSize * 1.3) + 4 + metrics.horizontalAdvance(text()),
                metrics.height()};
    }

  protected:
    // Centres the glyph 0.6 of its size in from the left edge, then draws the text after a
    // 1.2-glyph gap plus 4 pixels. Both use the dim text colour and are centred vertically.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double icon = stripCaptionSize * 1.1;
        Glyph{QStringLiteral("desktopcomputer"), icon}.paint(
            painter, QPointF(icon * 0.6, height() / 2.0), Theme::textDim());
        painter.setPen(Theme::textDim());
        painter.setFont(font());
        painter.drawText(QRectF(icon * 1.2 + 4, 0, width(), height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
    }

  private:
    static QString text() { return QStringLiteral("ORLO-PC"); }
};

} // namespace

// Delegates to the constructor that takes a loop and fetch, with the shared main loop and gateway
// fetch. If the build lacks the member service's setting, it marks the poll unavailable with the
// returned text and redraws, because the delegated constructor has already drawn once.
K5BackendStrip::K5BackendStrip(bool connected, QWidget *parent)
    : K5BackendStrip(connected, parent, MainLoop::shared(), K5BackendPoll::gatewayFetch()) {
    if (const std::optional<QString> missing = K5BuildSettings::memberServiceMissing()) {
        m_poll->setUnavailable(*missing);
        redraw();
    }
}

// The poll is a child of the strip and dies with it. Every label and button must exist before the
// change connection and the first redraw, since redraw dereferences all of them.
K5BackendStrip::K5BackendStrip(bool connected, QWidget *parent, MainLoop &loop, Fetch fetch)
    : QWidget(parent), m_poll(new K5BackendPoll(connected, loop, std::move(fetch), this)) {
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(4);
    column->setContentsMargins(19, 6, 19, 6);

    auto *first = new QHBoxLayout;
    first->setSpacing(12);
    first->addWidget(new StripMachineLabel(this));
    m_k5 = stripLabel(this, stripCaptionSize);
    m_qwen = stripLabel(this, stripCaptionSize);
    m_requests = stripLabel(this, stripCaptionSize);
    m_workflows = stripLabel(this, stripCaptionSize);
    m_admission = stripLabel(this, stripCaptionSize);
    m_signIn = stripLabel(this, stripCaptionSize);
    for (QLabel *label : {m_k5, m_qwen, m_requests, m_workflows, m_admission, m_signIn})
        first->addWidget(label);
    first->addSpacing(4);
    first->addStretch(1);
    m_diagnostics = new QPushButton(QStringLiteral("失败与日志"), this);
    m_diagnostics->setFlat(true);
    m_diagnostics->setFont(Theme::font(stripCaptionSize));
    m_diagnostics->setCursor(Qt::PointingHandCursor);
    connect(m_diagnostics, &QPushButton::clicked, this, &K5BackendStrip::openDiagnostics);
    first->addWidget(m_diagnostics);
    m_refresh = new IconButton(QStringLiteral("arrow.clockwise"), false, 20,
                               QStringLiteral("刷新 ORLO-PC 状态"), 0, this);
    connect(m_refresh, &IconButton::clicked, this, [this] { m_poll->pressRefresh(); });
    first->addWidget(m_refresh);
    column->addLayout(first);

    m_second = new QWidget(this);
    auto *second = new QHBoxLayout(m_second);
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(5);
    m_status = stripLabel(m_second, stripCaption2Size);
    m_status->setWordWrap(true);
    // Caps the wrapped status at two lines of its font, so a long message cannot grow the strip,
    // whose vertical size policy is fixed.
    m_status->setMaximumHeight(QFontMetrics(m_status->font()).lineSpacing() * 2);
    m_admissionMessage = stripLabel(m_second, stripCaption2Size);
    m_refreshed = stripLabel(m_second, stripCaption2Size);
    second->addWidget(m_status);
    second->addWidget(m_admissionMessage);
    second->addWidget(m_refreshed);
    second->addStretch(1);
    column->addWidget(m_second);

    connect(m_poll, &K5BackendPoll::changed, this, &K5BackendStrip::redraw);
    redraw();
}

QColor K5BackendStrip::orange() { return QColor(0xFF, 0x95, 0x00); }

// Colours are reset to dim first, so the status turns orange only for a snapshot that flags a
// problem. While not connected, only the machine label, the sign-in caption and the refresh button
// stay visible, and the whole second row is hidden.
void K5BackendStrip::redraw() {
    QPalette palette = this->palette();
    // The background colour is reapplied from the theme on each draw, because auto-fill paints the
    // Window role.
    palette.setColor(QPalette::Window, Theme::raised());
    setPalette(palette);
    const K5BackendStripTexts texts = m_poll->texts();
    for (QLabel *label : {m_k5, m_qwen, m_requests, m_workflows, m_signIn, m_status,
                          m_admissionMessage, m_refreshed})
        stripColour(label, Theme::textDim());
    m_signIn->setText(texts.signIn);
    m_k5->setText(texts.k5);
    m_k5->setToolTip(texts.k5Tip);
    m_qwen->setText(texts.qwen);
    m_qwen->setToolTip(texts.qwenTip);
    m_requests->setText(texts.requests);
    m_workflows->setText(texts.workflows);
    m_admission->setText(texts.admission);
    stripColour(m_admission, texts.admissionBlocking ? orange() : Theme::text());
    for (QLabel *label : {m_k5, m_qwen, m_requests, m_workflows})
        label->setVisible(texts.connected);
    // Admission shows only while connected and non-empty. Its colour is orange when the snapshot
    // flags blocking, otherwise the normal text colour.
    m_admission->setVisible(texts.connected && !texts.admission.isEmpty());
    m_signIn->setVisible(!texts.connected);
    m_diagnostics->setVisible(texts.connected);
    m_refresh->setEnabled(texts.refreshEnabled);
    m_second->setVisible(texts.connected);
    m_status->setText(texts.status);
    if (texts.statusIsProblem)
        stripColour(m_status, orange());
    m_admissionMessage->setText(texts.admissionMessage);
    m_admissionMessage->setVisible(!texts.admissionMessage.isEmpty());
    m_refreshed->setText(texts.refreshed);
    m_refreshed->setVisible(!texts.refreshed.isEmpty());
}

// Keeps at most one sheet. The pointer is cleared when the sheet is destroyed, so clicks while it
// exists do nothing.
void K5BackendStrip::openDiagnostics() {
    if (m_sheet)
        return;
    auto *sheet = new K5Diagnostics(this);
    m_sheet = sheet;
    connect(sheet, &QObject::destroyed, this, [this] { m_sheet = nullptr; });
    sheet->open();
}

// Watches the window first so later activation changes are tracked, then seeds the poll with the
// current activation before starting it.
void K5BackendStrip::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    followWindow();
    m_poll->setActive(window()->isActiveWindow());
    m_poll->start();
}

// Reparenting can move the strip into another top-level window, so the filter moves with it.
void K5BackendStrip::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange)
        followWindow();
}

// Moves the event filter from the previous top-level window to the current one. A repeat call for
// the same window returns early, so the filter is never installed twice.
void K5BackendStrip::followWindow() {
    QWidget *top = window();
    if (top == m_watchedWindow)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = top;
    top->installEventFilter(this);
}

bool K5BackendStrip::eventFilter(QObject *watched, QEvent *event) {
    // The window's activation is the scene's: polling runs only while it is active.
    if (watched == m_watchedWindow &&
        (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate ||
         event->type() == QEvent::ActivationChange))
        m_poll->setActive(window()->isActiveWindow());
    // The event is never consumed; every event goes on to the base filter.
    return QWidget::eventFilter(watched, event);
}
