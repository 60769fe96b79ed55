/*
 * Builds the fixed-width panel shown after a Magic run. It has a header naming the agent (or a
 * local mark), an optional faint detail, the summary as rich text, and Done, plus Undo when the
 * note says the project changed. The view only emits undoRequested or doneRequested and leaves
 * acting on them to its owner. With strong focus it takes keys itself: Space toggles playback on
 * the model while that model lives, and Escape, Return or Enter emit doneRequested.
 */
#include "MagicNoteView.h"

#include "AppLogo.h"
#include "MagicNoteText.h"
#include "editor/EditorModel.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/PlainLabel.h"
#include "ui/kit/SheetControls.h"
#include "ui/kit/Theme.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The local runner's mark: the "apple.logo" icon of our set, 14 px in an 18 px frame.
class NoteLocalMark : public QWidget {
  public:
    // A fixed 18 px square keeps the header row the same height as the 18 px agent logo it
    // replaces.
    explicit NoteLocalMark(QWidget *parent) : QWidget(parent) { setFixedSize(18, 18); }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The 14 px icon is offset 2 px so it sits centred in the 18 px frame: (18 - 14) / 2 = 2.
        IconSet::paint(p, QRectF(2, 0.5, 14, 14), QStringLiteral("apple.logo"), Theme::text());
    }
};

} // namespace

// Any non-empty text is kept unchanged, even whitespace; only an empty string becomes "Done.".
QString MagicNoteView::summaryText(const QString &text) {
    return text.isEmpty() ? QStringLiteral("Done.") : text;
}

// The model is held through a QPointer, so a model deleted before the view turns Space into a
// plain key press.
MagicNoteView::MagicNoteView(const Shown &note, EditorModel *model, QWidget *parent)
    : QWidget(parent), m_model(model) {
    setFixedWidth(340);
    // Strong focus is what lets keyPressEvent receive Space, Return and Escape while the popover
    // shows this view.
    setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(7);
    if (note.agent)
        header->addWidget(new AppLogo(*note.agent, 18, this));
    else
        header->addWidget(new NoteLocalMark(this));
    header->addWidget(
        plainLabel(note.agent ? AgentModels::name(*note.agent) : QStringLiteral("Local"),
                   Theme::semibold(12), Theme::text(), this));
    // With no detail, m_detail stays nullptr, and detailLabel() returns null.
    if (!note.detail.isEmpty()) {
        m_detail = plainLabel(note.detail, Theme::font(11), Theme::textFaint(), this);
        header->addWidget(m_detail);
    }
    header->addStretch();
    column->addLayout(header);

    m_summary = new QLabel(this);
    // Our own markup of an escaped text: nothing from the note can become a tag.
    m_summary->setTextFormat(Qt::RichText);
    m_summary->setText(MagicNoteText::html(summaryText(note.text)));
    m_summary->setWordWrap(true);
    m_summary->setFont(Theme::font(12.5));
    // External links are off so every click goes through the linkActivated handler below, where
    // only URLs that opensLink accepts reach the desktop.
    m_summary->setOpenExternalLinks(false);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    QPalette pal = m_summary->palette();
    pal.setColor(QPalette::WindowText, Theme::text());
    pal.setColor(QPalette::Link, Theme::hex(0x8AB4FF));
    m_summary->setPalette(pal);
    connect(m_summary, &QLabel::linkActivated, this, [](const QString &url) {
        if (MagicNoteText::opensLink(url))
            QDesktopServices::openUrl(QUrl(url));
    });
    column->addWidget(m_summary);

    auto *buttons = new QHBoxLayout;
    // Without a change, m_undo stays nullptr, and undoButton() returns null.
    if (note.changed) {
        m_undo = new PillButton(QStringLiteral("Undo"), false, false, this);
        connect(m_undo, &QAbstractButton::clicked, this, &MagicNoteView::undoRequested);
        buttons->addWidget(m_undo);
    }
    buttons->addStretch();
    m_done = new PillButton(QStringLiteral("Done"), true, false, this);
    connect(m_done, &QAbstractButton::clicked, this, &MagicNoteView::doneRequested);
    buttons->addWidget(m_done);
    column->addLayout(buttons);
}

void MagicNoteView::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Space:
        // Space with any modifier, or after the model is gone, falls through to the base handler.
        if (event->modifiers() == Qt::NoModifier && m_model) {
            m_model->togglePlay();
            return;
        }
        break;
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // All three keys close the note the same way the Done button does.
        emit doneRequested();
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void MagicNoteView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // The whole rect is filled with the panel colour on every paint.
    p.fillRect(rect(), Theme::panel());
}
