/*
 * Renders one job as a checkable header and, only while selected, a detail panel that is built on
 * demand and torn down when the card loses the selection. show fingerprints everything the card
 * displays (job, shot, selection and a detail string built from board state) and returns false
 * without touching any widget when nothing differs. Otherwise it refreshes the header, rebuilds
 * the detail when the selection flips and then refills it. fillDetail maps K5JobView::detail onto
 * the widgets' visibility, text and enabled state, and creates the take-actions widget once,
 * feeding later records to it through setTake. Every button forwards to the board (select, cancel,
 * recheck, mark as not accepted), and a one-second timer drives tick only while the run timing is
 * live.
 */
#include "ui/board/K5JobCard.h"

#include "ui/board/K5CardTakeActions.h"
#include "ui/board/K5NotAcceptedDialog.h"

#include "editor/EditorModel.h"
#include "k5/K5Jobs.h"
#include "k5/board/K5BoardModel.h"
#include "k5/board/K5JobView.h"
#include "k5/official/K5OfficialSteps.h"
#include "ui/board/K5BoardStyle.h"
#include "ui/kit/FileReveal.h"
#include "ui/kit/Theme.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include <qcoro/qcorotask.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The optional line count is passed straight to K5BoardStyle::label. Mouse selection lets the user
// copy run ids, messages and parameters.
QLabel *selectableCaption(QWidget *parent, const QFont &font, int lines = 0) {
    QLabel *label = K5BoardStyle::label({}, font, Theme::text(), parent, lines);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The current UTC time converted by k5ReferenceSeconds, the same scale runTiming reads from the
// job.
double nowSince2001() { return k5ReferenceSeconds(QDateTime::currentDateTimeUtc()); }

// A plain button whose face is its child labels, sized by their layout.
class CardHeaderButton : public QAbstractButton {
  public:
    using QAbstractButton::QAbstractButton;
    // All size hints come from the layout installed on the button, so the header grows with its
    // labels. Without a layout it reports an invalid size and -1 for height-for-width.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override {
        return layout() ? layout()->totalHeightForWidth(width) : -1;
    }

  protected:
    // The labels draw the face and the card paints the background, so the button only draws a 1 px
    // accent frame while it has keyboard focus.
    void paintEvent(QPaintEvent *) override {
        if (!hasFocus())
            return;
        QPainter p(this);
        p.setPen(QPen(K5BoardStyle::accent(), 1));
        // Shrinking by one on the right and bottom keeps the pen's line inside the widget's
        // rectangle.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

} // namespace

K5JobCard::K5JobCard(K5BoardModel &board, QWidget *parent) : QWidget(parent), m_board(board) {
    setObjectName(u"jobCard"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);

    m_header = new CardHeaderButton(this);
    m_header->setObjectName(u"jobCardHeader"_s);
    m_header->setCheckable(true);
    // Tab focus only, so a mouse click does not leave the focus frame drawn.
    m_header->setFocusPolicy(Qt::TabFocus);
    m_header->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(3);
    m_recipe = K5BoardStyle::label({}, Theme::font(13, QFont::Medium), Theme::text(), m_header, 2);
    m_draft = K5BoardStyle::label({}, K5BoardStyle::caption(), Theme::textDim(), m_header, 1);
    m_created = K5BoardStyle::label({}, K5BoardStyle::caption(), Theme::textDim(), m_header, 1);
    for (QLabel *label : {m_recipe, m_draft, m_created}) {
        // Transparent to mouse events so that clicks on the text reach the header button
        // underneath.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        lines->addWidget(label);
    }
    row->addLayout(lines, 1);
    m_phase = K5BoardStyle::label({}, K5BoardStyle::caption(), Theme::textDim(), m_header, 1);
    m_phase->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_phase, 0, Qt::AlignVCenter);
    column->addWidget(m_header);
    // A click has already toggled the checked state; resetting it to m_selected keeps the header
    // following the board, and show() checks it once the board reports the new selection.
    connect(m_header, &QAbstractButton::clicked, this, [this] {
        m_header->setChecked(m_selected);
        m_board.selectTake(m_job.id, m_job.shotID);
    });

    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, &K5JobCard::tick);
}

bool K5JobCard::show(const K5Job &job, const K5Shot &shot, bool selected) {
    // Unselected cards always compute an empty detail, so for them only the job, the shot and the
    // selection decide whether to redraw.
    const bool same = m_shown && job == m_job && shot == m_shot && selected == m_selected;
    QString detail;
    if (selected) {
        // What the detail reads beyond the job: the board's busy mark, the connection, the
        // take's file and the cut-in line.
        const K5JobView::FileState file =
            job.fileURL ? K5JobView::fileState(job.fileURL->toLocalFile()) : K5JobView::FileState{};
        // The fingerprint puts inputs the job record does not hold in front of the summary as 0/1
        // digits. For example, busy, connected, file present but unreadable gives "1110" followed
        // by the summary lines, so a change in any of these forces a redraw.
        detail = QString::number(m_board.busyShots().contains(job.shotID)) +
                 QString::number(m_board.service().connected()) + QString::number(file.exists) +
                 QString::number(file.readable) +
                 K5JobView::requestSummary(job, shot, m_board.model().project()).join(u'\n');
    }
    // Nothing is written when nothing differs, and the false return lets the list count this card
    // as unchanged.
    if (same && detail == m_lastDetail)
        return false;
    m_shown = true;
    m_job = job;
    m_shot = shot;
    m_lastDetail = detail;
    // Compared before m_selected is overwritten, since that value decides whether the detail is
    // rebuilt.
    const bool selectionChanged = selected != m_selected;
    m_selected = selected;

    m_recipe->setText(K5BoardLookup::recipeLabel(job));
    m_draft->setText(K5JobView::draftStatus(job, shot));
    m_created->setText(K5JobView::createdText(job.createdAt));
    // A stopped take download waits for the user, whatever the phase says.
    const QString phaseText =
        job.downloadStopped == true ? u"原片接收已停止"_s : K5BoardLookup::phaseLabel(job.phase);
    m_phase->setText(phaseText);
    QPalette phase = m_phase->palette();
    phase.setColor(QPalette::WindowText, selected ? K5BoardStyle::accent() : Theme::textDim());
    m_phase->setPalette(phase);
    m_header->setChecked(selected);
    m_header->setAccessibleName(K5BoardLookup::recipeLabel(job) + u"，"_s + phaseText);

    // The detail is rebuilt when the selection flips, and any detail left over on an unselected
    // card is removed. The child pointers such as m_timing remain set after the delete, but every
    // accessor and tick check m_detail first.
    if (selectionChanged || (!selected && m_detail)) {
        // The QPointer becomes null once the widget is gone; deleting null when there was no
        // detail does nothing.
        delete m_detail.data();
        m_ticker.stop();
        if (selected)
            buildDetail();
    }
    // Filled on every change that gets past the early return, not only after a rebuild.
    if (selected)
        fillDetail();
    update();
    return true;
}

void K5JobCard::buildDetail() {
    // Parented to the card and appended at the end to the column created in the constructor, so it
    // sits below the header.
    m_detail = new QWidget(this);
    m_detail->setObjectName(u"jobDetail"_s);
    auto *column = new QVBoxLayout(m_detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const QFont caption = K5BoardStyle::caption();

    m_timing = K5BoardStyle::label({}, caption, Theme::textDim(), m_detail, 1);
    m_timing->setObjectName(u"runTiming"_s);
    column->addWidget(m_timing);
    m_stage = K5BoardStyle::label({}, caption, Theme::text(), m_detail);
    column->addWidget(m_stage);
    m_cancel = K5BoardStyle::button(u"取消此生成…"_s, {}, m_detail);
    m_cancel->setObjectName(u"cancelJobButton"_s);
    QPalette destructive = m_cancel->palette();
    // A fixed red text colour marks cancellation as destructive, independent of the theme.
    destructive.setColor(QPalette::ButtonText, QColor(0xE0, 0x5A, 0x4F));
    m_cancel->setPalette(destructive);
    column->addWidget(m_cancel, 0, Qt::AlignLeft);
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_board.askCancel(m_job); });
    m_progress = new QProgressBar(m_detail);
    // A range of 0 to 1000 turns the fractional progress into steps of 0.1 %; fillDetail does the
    // scaling.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    QPalette tint = m_progress->palette();
    tint.setColor(QPalette::Highlight, K5BoardStyle::accent());
    m_progress->setPalette(tint);
    column->addWidget(m_progress);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    m_runID = selectableCaption(m_detail, mono, 2);
    m_runID->setObjectName(u"runID"_s);
    column->addWidget(m_runID);
    m_message = selectableCaption(m_detail, caption);
    m_message->setObjectName(u"jobMessage"_s);
    column->addWidget(m_message);

    m_paramsToggle = new QToolButton(m_detail);
    m_paramsToggle->setObjectName(u"parametersToggle"_s);
    m_paramsToggle->setText(u"此次提交参数"_s);
    m_paramsToggle->setFont(caption);
    m_paramsToggle->setCheckable(true);
    m_paramsToggle->setAutoRaise(true);
    m_paramsToggle->setArrowType(Qt::RightArrow);
    m_paramsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    column->addWidget(m_paramsToggle);
    m_params = new QWidget(m_detail);
    auto *params = new QVBoxLayout(m_params);
    params->setContentsMargins(14, 0, 0, 0);
    params->setSpacing(4);
    // Three rows: the request, the reference (only when the job has one) and the summary's last
    // line.
    for (QLabel *&line : m_paramsLines) {
        line = selectableCaption(m_params, caption);
        params->addWidget(line);
    }
    m_params->setVisible(false);
    column->addWidget(m_params);
    connect(m_paramsToggle, &QToolButton::toggled, this, [this](bool open) {
        m_paramsToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_params->setVisible(open);
    });

    // The text stays empty here; fillDetail sets it from checkLabel and hides the button when
    // there is none.
    m_check = K5BoardStyle::button({}, {}, m_detail);
    m_check->setObjectName(u"checkJobButton"_s);
    column->addWidget(m_check, 0, Qt::AlignLeft);
    connect(m_check, &QPushButton::clicked, this, [this] { m_board.recheck(m_job); });
    m_notAccepted = K5BoardStyle::button(u"标记为未受理…"_s, {}, m_detail);
    m_notAccepted->setObjectName(u"notAcceptedButton"_s);
    column->addWidget(m_notAccepted, 0, Qt::AlignLeft);
    connect(m_notAccepted, &QPushButton::clicked, this, &K5JobCard::askNotAccepted);

    m_takeArea = new QWidget(m_detail);
    m_takeActions = new QVBoxLayout(m_takeArea);
    m_takeActions->setContentsMargins(0, 0, 0, 0);
    m_takeActions->setSpacing(6);
    column->addWidget(m_takeArea);

    m_missing = new QWidget(m_detail);
    auto *missing = new QVBoxLayout(m_missing);
    missing->setContentsMargins(0, 0, 0, 0);
    missing->setSpacing(6);
    m_redownload = K5BoardStyle::button(u"从原任务补下载"_s, {}, m_missing);
    m_redownload->setObjectName(u"redownloadButton"_s);
    missing->addWidget(m_redownload, 0, Qt::AlignLeft);
    // Uses the same board recheck as the check button; fillDetail gives both the same enabled
    // flag.
    connect(m_redownload, &QPushButton::clicked, this, [this] { m_board.recheck(m_job); });
    missing->addWidget(K5BoardStyle::label(u"本地原片缺失，请将原文件恢复到收片目录后采用。"_s,
                                           caption, Theme::textDim(), m_missing));
    auto *reveal = K5BoardStyle::button(u"查看收片目录"_s, {}, m_missing);
    missing->addWidget(reveal, 0, Qt::AlignLeft);
    // Reveals the folder containing the job's file. It does nothing without a fileURL, and a
    // failure is reported as a board problem rather than a dialog.
    connect(reveal, &QPushButton::clicked, this, [this] {
        if (!m_job.fileURL)
            return;
        const QString folder = QFileInfo(m_job.fileURL->toLocalFile()).absolutePath();
        if (!FileReveal::tryReveal(folder))
            m_board.setProblem(K5BoardText::revealFailed(folder));
    });
    column->addWidget(m_missing);

    // The static_cast relies on the card's layout being the QVBoxLayout set up in the constructor.
    static_cast<QVBoxLayout *>(layout())->addWidget(m_detail);
}

void K5JobCard::fillDetail() {
    // A job without a file URL gets a default FileState rather than a lookup on an empty path.
    const K5JobView::FileState file =
        m_job.fileURL ? K5JobView::fileState(m_job.fileURL->toLocalFile()) : K5JobView::FileState{};
    const K5JobView::Detail d = K5JobView::detail(m_job, m_board.busyShots().contains(m_job.shotID),
                                                  m_board.service().connected(), file);
    // tick runs first so the timing label and the timer reflect the new record before anything
    // else is shown.
    tick();
    m_stage->setVisible(d.stageText.has_value());
    m_stage->setText(d.stageText.value_or(QString()));
    m_cancel->setVisible(d.cancelButton);
    m_progress->setVisible(d.progress.has_value());
    // For example, a progress of 0.4567 becomes 456.7 and rounds to 457; an absent progress writes
    // 0 and the bar is hidden.
    m_progress->setValue(int(std::lround(d.progress.value_or(0) * 1000)));
    m_runID->setVisible(m_job.runID.has_value());
    m_runID->setText(m_job.runID.value_or(QString()));
    // An empty message is hidden just like a missing one.
    const bool message = m_job.message && !m_job.message->isEmpty();
    m_message->setVisible(message);
    m_message->setText(message ? *m_job.message : QString());
    const QStringList lines = K5JobView::requestSummary(m_job, m_shot, m_board.model().project());
    m_paramsLines[0]->setText(lines.value(0));
    // The summary's second line is shown only when the job has a reference URL; otherwise the row
    // is hidden and cleared.
    m_paramsLines[1]->setVisible(m_job.referenceURL.has_value());
    m_paramsLines[1]->setText(m_job.referenceURL ? lines.value(1) : QString());
    m_paramsLines[2]->setText(lines.last());
    m_check->setVisible(d.checkLabel.has_value());
    m_check->setText(d.checkLabel.value_or(QString()));
    m_check->setEnabled(d.checkEnabled);
    m_notAccepted->setVisible(d.markNotAccepted);
    m_notAccepted->setEnabled(d.markEnabled);
    m_takeArea->setVisible(d.takeActions);
    // The take-actions widget is created on the first refill that asks for it. From then on it
    // receives each new record through setTake, even while d.takeActions hides its area, and it
    // lives until the detail is deleted.
    if (d.takeActions && !m_takeWidget) {
        m_takeWidget = new K5CardTakeActions(m_board, m_job, m_shot, m_takeArea);
        m_takeActions->addWidget(m_takeWidget);
        connect(m_takeWidget, &K5CardTakeActions::checkOriginalRequested, this,
                [this](const K5Job &job) { m_board.recheck(job); });
    } else if (m_takeWidget) {
        m_takeWidget->setTake(m_job, m_shot);
    }
    m_missing->setVisible(d.missingFile);
    m_redownload->setVisible(d.redownload);
    // The redownload button shares checkEnabled with the check button, since both call recheck.
    m_redownload->setEnabled(d.checkEnabled);
}

void K5JobCard::askNotAccepted() {
    // Parented to the window rather than the card and deleted on close, so it does not depend on
    // the card's lifetime.
    auto *dialog = new K5NotAcceptedDialog(m_job, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The board outlives a card that a reload replaces while the dialog is open.
    K5BoardModel *board = &m_board;
    // The id and board pointer are captured by value, so the callbacks never touch the card.
    const QUuid intent = m_job.id;
    // With the board as the connection context, the slot still runs if the card is gone, and is
    // dropped only if the board is.
    connect(dialog, &QDialog::accepted, board, [board, intent] {
        // The callback runs when the transport task finishes: on success the board shows the
        // notice, on failure the result's message becomes a board problem.
        QCoro::connect(K5OfficialTransport::markNotAccepted(&board->service(), intent), board,
                       [board](const K5OfficialResult<K5Done> &marked) {
                           if (marked)
                               board->setNotification(K5OfficialTransport::notAcceptedNotice);
                           else
                               board->setProblem(marked.message());
                       });
    });
    dialog->open();
}

void K5JobCard::tick() {
    // Also guards a timeout that arrives after the detail was deleted.
    if (!m_detail)
        return;
    const K5JobView::Timing timing = K5JobView::runTiming(m_job, nowSince2001());
    m_timing->setVisible(timing.text.has_value());
    m_timing->setText(timing.text.value_or(QString()));
    // The clock only moves the running line; the others change with the record.
    if (timing.live && !m_ticker.isActive())
        m_ticker.start();
    else if (!timing.live)
        m_ticker.stop();
}

void K5JobCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::raised();
    // The selected card is filled with the accent at 10 % opacity, others with the raised theme
    // colour, both with 6 px rounded corners.
    if (m_selected) {
        fill = K5BoardStyle::accent();
        fill.setAlphaF(0.1f);
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, fill);
}
