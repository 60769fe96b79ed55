/*
 * Wraps a K5ReferenceReview, which the sheet creates and parents to itself, in a window-modal
 * dialog. The dialog has a toolbar, a stacked start page or cut editor, and a status bar. Widget
 * edits and button clicks are forwarded to the review. The review's changed and rowsChanged
 * signals drive refresh, refreshRows and refreshEditor, which copy its state back into the
 * widgets; m_filling keeps those programmatic fills from being read back as user edits. A
 * file-wide registry of sheets lets present reuse a visible sheet for the same model and canonical
 * wick URL, and lets mayClose hold up a close while a sheet has local changes. Confirmation boxes
 * are remembered in m_question so that hiding the sheet, or asking to close it, dismisses the one
 * still open.
 */
#include "ui/k5/K5ReferenceReviewSheet.h"

#include "ui/k5/K5REAHandbookSheet.h"
#include "ui/k5/K5RenoiseSheet.h"

#include "editor/EditorModel.h"
#include "k5/K5Jobs.h"
#include "k5/board/K5SheetLayout.h"
#include "k5/reference/K5ReferenceReview.h"
#include "ui/k5/K5AnalysisPane.h"
#include "ui/k5/K5ReviewPlayer.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/Theme.h"

#include <QAction>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Holds one guarded pointer per constructed sheet; the constructor appends and the destructor
// removes. A deleted sheet's entry reads as null, so readers such as openSheets must test each
// entry before using it.
QList<QPointer<K5ReferenceReviewSheet>> &reviewSheets() {
    static QList<QPointer<K5ReferenceReviewSheet>> list;
    return list;
}

// Plain-text format makes file names, notices and candidate text show literally even when they
// look like rich text; the colour goes through the palette's WindowText role so the label's own
// painting uses it.
QLabel *reviewLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

// Plain shadow makes the frame draw a single line in the palette's WindowText colour, here the
// theme stroke; vertical selects a VLine for the divider between the cut list and the editor.
QFrame *reviewDivider(QWidget *parent, bool vertical = false) {
    auto *line = new QFrame(parent);
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette p = line->palette();
    p.setColor(QPalette::WindowText, Theme::stroke());
    line->setPalette(p);
    return line;
}

// The candidate box: the secondary colour at 0.09 on a rounded rectangle of radius 5.
class ReviewCandidateBox : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    // The half-pixel inset places the antialiased outline of the radius-5 rectangle on pixel
    // centres inside rect(), so its edge is not clipped at the widget border.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = Theme::textDim();
        fill.setAlphaF(0.09);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        p.fillPath(path, fill);
    }
};

// A symbol of the icon set in the secondary colour.
class ReviewSymbol : public QWidget {
  public:
    // The size is fixed and square, and paintEvent fills the whole rect, so the symbol's drawn
    // size is exactly the size passed in.
    ReviewSymbol(const QString &name, int size, QWidget *parent) : QWidget(parent), m_name(name) {
        setFixedSize(size, size);
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        IconSet::paint(p, QRectF(rect()), m_name, Theme::textDim());
    }

  private:
    QString m_name;
};

// A row of the cut list: the title on one line, then its range in caption size with
// monospaced digits; the selected row on the accent at 0.15.
class ReviewRowDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Qt::UserRole itself carries each row's UUID (set in refreshRows and read on click), so the
    // display strings take the two roles above it.
    static constexpr int titleRole = Qt::UserRole + 1;
    static constexpr int rangeRole = Qt::UserRole + 2;

    // The height is 6 top padding, a title line, a 3-pixel gap, a range line and 6 bottom padding,
    // which matches paint's 6-pixel inset; for example, 17- and 13-pixel lines give 6+17+3+13+6 =
    // 45. It depends only on fonts and width, which is what lets the list use uniform item sizes.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override {
        return {option.rect.width(), 6 + QFontMetrics(Theme::font(13)).height() + 3 +
                                         QFontMetrics(Theme::mono(10)).height() + 6};
    }
    void paint(QPainter *p, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        // The view reuses one painter for every item, so the font, pen and antialias changes below
        // are undone by restore at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (option.state & QStyle::State_Selected) {
            QColor fill = Theme::accent();
            fill.setAlphaF(0.15);
            QPainterPath path;
            path.addRoundedRect(QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
            p->fillPath(path, fill);
        }
        // Same 6-pixel padding that sizeHint reserves, so the two text lines fit exactly inside
        // the row.
        const QRect inner = option.rect.adjusted(6, 6, -6, -6);
        const QFont title = Theme::font(13);
        const QFont range = Theme::mono(10);
        const int titleHeight = QFontMetrics(title).height();
        p->setFont(title);
        p->setPen(Theme::text());
        // Titles are elided on the right to the inner width, so a long name ends in an ellipsis
        // instead of running into the scroll bar.
        p->drawText(QRect(inner.left(), inner.top(), inner.width(), titleHeight),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(title).elidedText(index.data(titleRole).toString(), Qt::ElideRight,
                                                   inner.width()));
        p->setFont(range);
        p->setPen(Theme::textDim());
        // The range line starts 3 pixels under the title line, the same gap sizeHint counts.
        p->drawText(QRect(inner.left(), inner.top() + titleHeight + 3, inner.width(),
                          QFontMetrics(range).height()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(range).elidedText(index.data(rangeRole).toString(), Qt::ElideRight,
                                                   inner.width()));
        p->restore();
    }
};

// The start field: 0 to 3 decimals in the user's locale; typed text accepts "1,5" and the
// minus sign U+2212, never "inf" or "nan".
QString reviewStartText(double seconds) {
    // Formats with three decimals in the current locale, then removes trailing zeros and, when
    // every decimal was zero, the separator too: 1.5 gives "1.500" and then "1.5", 2 gives "2.000"
    // and then "2", and in a comma locale 1.25 gives "1,25".
    return QLocale().toString(seconds, 'f', 3).remove(QRegularExpression(u"[.,]?0+$"_s));
}

// Returns nothing for empty, unreadable or non-finite text, and the caller then shows the row's
// old start again. The current locale is tried first; when it fails, the text is read in the C
// locale with commas turned into dots, so "1,5" still gives 1.5. A typed "−2" becomes "-2" before
// parsing.
std::optional<double> parseReviewStart(QString text) {
    text = text.trimmed().replace(QChar(0x2212), u'-');
    const QLocale locale;
    // Text naming inf or nan is refused before any parser sees it, so neither locale can turn it
    // into a non-finite value.
    if (text.contains(u"inf"_s, Qt::CaseInsensitive) ||
        text.contains(u"nan"_s, Qt::CaseInsensitive))
        return std::nullopt;
    bool ok = false;
    double value = locale.toDouble(text, &ok);
    if (!ok)
        value = QLocale::c().toDouble(QString(text).replace(u',', u'.'), &ok);
    // The finiteness test also refuses any infinite or NaN value that a parser reports as read
    // successfully.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

// The review is parented to the sheet and is deleted with it. Previews are built as K5ReviewPlayer
// objects, which refreshRows later finds through a dynamic_cast. The save-as hook captures the
// model by reference, so the model has to outlive this sheet.
K5ReferenceReviewSheet::K5ReferenceReviewSheet(EditorModel &model, K5Jobs &jobs, QWidget *parent)
    : QDialog(parent), m_review(new K5ReferenceReview(model, jobs, this)) {
    setObjectName(u"referenceReviewSheet"_s);
    setWindowTitle(u"参考广告审片"_s);
    setWindowModality(Qt::WindowModal);
    setAcceptDrops(true);
    // Registered before any signal is connected, so present and mayClose can see this sheet as
    // soon as it is shown.
    reviewSheets().append(this);
    m_review->setPreviewFactory([](const QString &path) -> std::unique_ptr<K5ReviewPreview> {
        return std::make_unique<K5ReviewPlayer>(path);
    });
    m_review->setSaveAs([&model] { model.saveAs(); });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeToolbar());
    column->addWidget(reviewDivider(this));
    m_faces = new QStackedWidget(this);
    // Page order matters: refresh shows index 0 (start) while there is no scan and index 1 (cuts)
    // once one exists.
    m_faces->addWidget(makeStart());
    m_faces->addWidget(makeCuts());
    column->addWidget(m_faces, 1);
    column->addWidget(reviewDivider(this));
    column->addWidget(makeStatus());

    // Ctrl+Q on the sheet calls the static quit hook when one is set; when none is set, the
    // shortcut does nothing.
    auto *quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quitKey, &QShortcut::activated, this, [] {
        if (quit)
            quit();
    });
    // rowsChanged updates the list items and then runs refresh itself. A change in the jobs
    // connection re-runs refresh, so the two network writer actions follow jobs().connected().
    connect(m_review, &K5ReferenceReview::changed, this, &K5ReferenceReviewSheet::refresh);
    connect(m_review, &K5ReferenceReview::rowsChanged, this, &K5ReferenceReviewSheet::refreshRows);
    connect(&jobs, &K5Jobs::connectedChanged, this, &K5ReferenceReviewSheet::refresh);
    // Return belongs to the field being typed in, never to a button of the sheet.
    for (QPushButton *b : findChildren<QPushButton *>())
        b->setAutoDefault(false);
    // appear is paired with the disappear call in hideEvent. The two refreshes afterwards fill the
    // list, editor and toolbar from whatever state the review already holds.
    m_review->appear();
    refreshRows();
    refresh();
}

// Removing the entry keeps the registry from collecting null pointers as sheets come and go.
K5ReferenceReviewSheet::~K5ReferenceReviewSheet() { reviewSheets().removeAll(this); }

QString K5ReferenceReviewSheet::renoiseNotes() const { return m_review->directorNotes(); }

std::optional<qsizetype> K5ReferenceReviewSheet::row() const { return m_review->selectedIndex(); }

// Does nothing until a scan exists. The handbook sheet is owned by this one, deletes itself when
// closed, and is opened window-modal through open().
void K5ReferenceReviewSheet::showHandbook() {
    const std::optional<K5ReferenceScan> &scan = m_review->scan();
    if (!scan)
        return;
    auto *sheet = new K5REAHandbookSheet(*scan, m_review->reaShots(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

// Needs both a selected row and a source video. The segment passed on runs from the row's start to
// rowEnd of that row. The reviewed file is passed only when a scan exists and is left empty
// otherwise.
void K5ReferenceReviewSheet::showRenoise() {
    const std::optional<qsizetype> index = row();
    if (!index || !m_review->source())
        return;
    std::optional<K5ReferenceFile> reviewed;
    if (m_review->scan())
        reviewed = m_review->scan()->source;
    auto *sheet =
        new K5RenoiseSheet(m_review->model(), *m_review->source(), m_review->rows()[*index].start,
                           m_review->rowEnd(*index), renoiseNotes(), reviewed, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

// Skips deleted sheets and sheets that exist but are hidden, so present and mayClose consider only
// sheets on screen.
QList<K5ReferenceReviewSheet *> K5ReferenceReviewSheet::openSheets() {
    QList<K5ReferenceReviewSheet *> list;
    for (const QPointer<K5ReferenceReviewSheet> &sheet : reviewSheets())
        if (sheet && sheet->isVisible())
            list.append(sheet);
    return list;
}

// Reuses a visible sheet only when its review works on this same model object and its canonical
// wick URL equals the model's current one; in that case it is brought to the front. Otherwise a
// self-deleting sheet is made, sized by fit, shown, and sized again now that it is visible.
K5ReferenceReviewSheet *K5ReferenceReviewSheet::present(EditorModel &model, K5Jobs &jobs,
                                                        QWidget *window) {
    for (K5ReferenceReviewSheet *sheet : openSheets())
        if (&sheet->review().model() == &model &&
            sheet->review().canonicalWickURL() == K5ReferenceReview::canonicalWickOf(model)) {
            sheet->raise();
            sheet->activateWindow();
            return sheet;
        }
    auto *sheet = new K5ReferenceReviewSheet(model, jobs, window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->fit();
    sheet->show();
    sheet->fit();
    return sheet;
}

// Returns true when no visible sheet holds local changes. Otherwise the first such sheet is raised
// and asked, and false is returned. The callback goes to that sheet's close question and runs only
// if the user discards there.
bool K5ReferenceReviewSheet::mayClose(std::function<void()> then) {
    for (K5ReferenceReviewSheet *sheet : openSheets()) {
        if (sheet->m_review->localChanges()) {
            sheet->raise();
            sheet->askClose(std::move(then));
            return false;
        }
    }
    return true;
}

// Fits the review board row's ideal size between its minimum and the available room. The parent
// window's size counts only while that window is visible, and the screen is the parent window's
// screen or, without a parent, the primary screen. The minimum is set first, so the resize cannot
// go below it.
void K5ReferenceReviewSheet::fit() {
    const K5SheetRow row = K5SheetLayout::board(BoardSheet::review);
    QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    std::optional<QSizeF> windowSize;
    if (window && window->isVisible())
        windowSize = QSizeF(window->size());
    std::optional<QSizeF> screenSize;
    if (QScreen *screen = window ? window->screen() : QGuiApplication::primaryScreen())
        screenSize = QSizeF(screen->availableGeometry().size());
    const QSizeF size = K5SheetLayout::fittedSize(windowSize, screenSize, row.ideal, row.minimum);
    setMinimumSize(row.minimum.toSize());
    resize(size.toSize());
}

QWidget *K5ReferenceReviewSheet::makeToolbar() {
    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 14, 14, 14);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(reviewLabel(u"参考广告审片"_s, Theme::semibold(22), Theme::text(), bar));
    // The placeholder text is replaced by refresh with the source file's name once a video is
    // chosen.
    m_fileName = reviewLabel(u"本机拆片"_s, Theme::font(12), Theme::textDim(), bar);
    m_fileName->setObjectName(u"reviewFileName"_s);
    titles->addWidget(m_fileName);
    row->addLayout(titles);
    row->addStretch();
    m_choose = new QPushButton(u"选择参考视频…"_s, bar);
    m_choose->setObjectName(u"reviewChoose"_s);
    m_handbook = new QPushButton(u"逐镜制作手册…"_s, bar);
    m_semantic = new QPushButton(u"语义反推…"_s, bar);
    auto *close = new QPushButton(u"关闭"_s, bar);
    close->setObjectName(u"reviewClose"_s);
    close->setAutoDefault(false);
    for (QPushButton *b : {m_choose, m_handbook, m_semantic, close}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    connect(m_choose, &QPushButton::clicked, this, &K5ReferenceReviewSheet::choose);
    // Playback is paused before the handbook opens. An installed openHandbook hook replaces the
    // built-in handbook sheet.
    connect(m_handbook, &QPushButton::clicked, this, [this] {
        if (m_review->preview())
            m_review->preview()->pause();
        if (openHandbook)
            openHandbook(*this);
        else
            showHandbook();
    });
    connect(m_semantic, &QPushButton::clicked, this, &K5ReferenceReviewSheet::openSemantic);
    connect(close, &QPushButton::clicked, this, &K5ReferenceReviewSheet::closeSheet);
    return bar;
}

QWidget *K5ReferenceReviewSheet::makeStart() {
    auto *page = new QWidget(this);
    auto *outer = new QVBoxLayout(page);
    outer->addStretch();
    auto *panel = new QWidget(page);
    panel->setMaximumWidth(410);
    auto *column = new QVBoxLayout(panel);
    column->setSpacing(12);
    column->addWidget(new ReviewSymbol(u"film.stack"_s, 34, panel), 0, Qt::AlignHCenter);
    // The heading is empty here; refresh sets it to either the busy text or the idle text.
    m_heading = reviewLabel({}, Theme::semibold(20), Theme::text(), panel);
    m_heading->setObjectName(u"reviewHeading"_s);
    m_heading->setAlignment(Qt::AlignCenter);
    column->addWidget(m_heading);
    auto *explain = reviewLabel(
        u"选择或拖入一个本地视频，在本机核对和调整切点。语义反推可另选 TRIVO 或 ACP。"_s,
        Theme::font(14), Theme::textDim(), panel);
    explain->setObjectName(u"reviewHint"_s);
    explain->setWordWrap(true);
    explain->setAlignment(Qt::AlignCenter);
    column->addWidget(explain);
    // Starts with the review's keep intent; the replace field stays empty until refresh copies the
    // review's value into it.
    m_keepIntent = new QLineEdit(m_review->intentKeep(), panel);
    m_keepIntent->setPlaceholderText(u"保留什么？"_s);
    m_replaceIntent = new QLineEdit(panel);
    m_replaceIntent->setPlaceholderText(u"希望替换什么？"_s);
    column->addWidget(m_keepIntent);
    column->addWidget(m_replaceIntent);
    // A 0 to 0 range makes an indeterminate bar; refresh shows it only while the review is busy
    // and hides the choose button at the same time.
    m_startProgress = new QProgressBar(panel);
    m_startProgress->setRange(0, 0);
    m_startProgress->setMaximumHeight(6);
    m_startProgress->setTextVisible(false);
    column->addWidget(m_startProgress);
    m_startChoose = new QPushButton(u"选择本地视频…"_s, panel);
    m_startChoose->setObjectName(u"reviewStartChoose"_s);
    m_startChoose->setAutoDefault(false);
    column->addWidget(m_startChoose, 0, Qt::AlignCenter);
    // Centred by stretches, not by an alignment: an aligned item gets its size hint's height,
    // which cuts the wrapped hint under the heading in half.
    auto *centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(panel, 100);
    centred->addStretch(1);
    outer->addLayout(centred);
    outer->addStretch();
    // textEdited fires only for user typing, not for setText, so the values refresh writes back
    // are not sent to the review again.
    connect(m_keepIntent, &QLineEdit::textEdited, m_review, &K5ReferenceReview::setIntentKeep);
    connect(m_replaceIntent, &QLineEdit::textEdited, m_review,
            &K5ReferenceReview::setIntentReplace);
    connect(m_startChoose, &QPushButton::clicked, this, &K5ReferenceReviewSheet::choose);
    return page;
}

// A list column of fixed width 165 sits beside a scrolling editor, with a vertical divider between
// them; this page becomes current once a scan exists.
QWidget *K5ReferenceReviewSheet::makeCuts() {
    auto *page = new QWidget(this);
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *left = new QWidget(page);
    left->setFixedWidth(165);
    auto *list = new QVBoxLayout(left);
    list->setContentsMargins(10, 10, 10, 10);
    list->setSpacing(3);
    m_rowsHeader = reviewLabel({}, Theme::semibold(14), Theme::text(), left);
    list->addWidget(m_rowsHeader);
    list->addSpacing(5);
    m_rows = new QListWidget(left);
    m_rows->setObjectName(u"reviewRows"_s);
    m_rows->setFrameShape(QFrame::NoFrame);
    // An always-visible vertical scroll bar keeps the list's usable width the same whether or not
    // the rows overflow; a horizontal bar is never shown, and the delegate elides instead.
    m_rows->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows->setWordWrap(false);
    m_rows->setSpacing(1);
    m_rows->setItemDelegate(new ReviewRowDelegate(m_rows));
    m_rows->setUniformItemSizes(true);
    list->addWidget(m_rows, 1);
    row->addWidget(left);
    row->addWidget(reviewDivider(page, true));
    auto *scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidget(makeEditor());
    row->addWidget(scroll, 1);
    // The clicked item's UUID comes from Qt::UserRole, set in refreshRows. Clicks while the review
    // is busy are dropped; refresh also disables the list during that time.
    connect(m_rows, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        if (!m_review->busy())
            m_review->selectRow(item->data(Qt::UserRole).toUuid());
    });
    return page;
}

QWidget *K5ReferenceReviewSheet::makeEditor() {
    m_editor = new QWidget(this);
    m_editor->setObjectName(u"reviewEditor"_s);
    auto *column = new QVBoxLayout(m_editor);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(9);

    // The view gets its player in refreshRows and loses it in hideEvent.
    m_preview = new K5ReviewPlayerView(m_editor);
    m_preview->setObjectName(u"reviewPreview"_s);
    column->addWidget(m_preview);

    auto *header = new QHBoxLayout;
    header->addWidget(reviewLabel(u"原片时码"_s, Theme::semibold(14), Theme::text(), m_editor));
    m_range = reviewLabel({}, Theme::mono(12), Theme::text(), m_editor);
    m_range->setObjectName(u"reviewRange"_s);
    header->addWidget(m_range);
    header->addStretch();
    m_split = new QPushButton(u"在播放头处分镜"_s, m_editor);
    m_split->setObjectName(u"reviewSplit"_s);
    m_removeCut = new QPushButton(u"移除此切点"_s, m_editor);
    m_removeCut->setObjectName(u"reviewRemoveCut"_s);
    header->addWidget(m_split);
    header->addWidget(m_removeCut);
    column->addLayout(header);

    // refreshEditor shows the start field, the frame steps and the remove-cut button only from the
    // second row on (index 1 and above).
    m_cutRow = new QWidget(m_editor);
    auto *cut = new QHBoxLayout(m_cutRow);
    cut->setContentsMargins(0, 0, 0, 0);
    cut->addWidget(reviewLabel(u"起点（秒）"_s, Theme::font(13), Theme::text(), m_cutRow));
    m_start = new QLineEdit(m_cutRow);
    m_start->setObjectName(u"reviewStart"_s);
    m_start->setPlaceholderText(u"起点"_s);
    m_start->setFixedWidth(80);
    // The first label begins with the minus sign U+2212; the two adjacent literals join into one
    // string.
    m_frameBack = new QPushButton(u"\u2212"
                                  u"1 帧"_s,
                                  m_cutRow);
    m_frameBack->setObjectName(u"reviewFrameBack"_s);
    m_frameOn = new QPushButton(u"+1 帧"_s, m_cutRow);
    m_frameOn->setObjectName(u"reviewFrameOn"_s);
    cut->addWidget(m_start);
    cut->addWidget(m_frameBack);
    cut->addWidget(m_frameOn);
    cut->addStretch();
    column->addWidget(m_cutRow);

    auto *renoise = new QHBoxLayout;
    m_renoise = new QPushButton(u"Renoise 云分析…"_s, m_editor);
    renoise->addWidget(m_renoise);
    renoise->addWidget(
        reviewLabel(u"可选，仅处理当前镜头段。"_s, Theme::font(12), Theme::textDim(), m_editor));
    renoise->addStretch();
    column->addLayout(renoise);

    m_title = new QLineEdit(m_editor);
    m_title->setObjectName(u"reviewTitle"_s);
    m_title->setPlaceholderText(u"镜头名称"_s);
    column->addWidget(m_title);
    auto *intents = new QHBoxLayout;
    m_keep = new QLineEdit(m_editor);
    m_keep->setPlaceholderText(u"保留什么？"_s);
    m_replace = new QLineEdit(m_editor);
    m_replace->setPlaceholderText(u"替换什么？"_s);
    intents->addWidget(m_keep);
    intents->addWidget(m_replace);
    column->addLayout(intents);

    auto *draftHeader = new QHBoxLayout;
    draftHeader->addWidget(reviewLabel(u"镜头稿"_s, Theme::semibold(14), Theme::text(), m_editor));
    m_method = reviewLabel({}, Theme::font(12), Theme::textDim(), m_editor);
    m_method->setObjectName(u"reviewMethod"_s);
    draftHeader->addWidget(m_method);
    draftHeader->addStretch();
    m_generate = new QToolButton(m_editor);
    m_generate->setObjectName(u"reviewGenerate"_s);
    m_generate->setText(u"生成候选稿"_s);
    m_generate->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_generate);
    m_localWriter = menu->addAction(u"本地模板（不联网）"_s);
    m_frameWriter = menu->addAction(u"Qwen · 参考本镜关键帧…"_s);
    m_textWriter = menu->addAction(u"Qwen · K5 Skill（仅发送文字）"_s);
    m_generate->setMenu(menu);
    draftHeader->addWidget(m_generate);
    column->addLayout(draftHeader);

    m_prompt = new QPlainTextEdit(m_editor);
    m_prompt->setObjectName(u"reviewPrompt"_s);
    m_prompt->setMinimumHeight(70);
    m_prompt->setFont(Theme::font(14));
    column->addWidget(m_prompt);
    auto *note =
        reviewLabel(u"文字写稿发送本镜名称、时码和创作要求。需要模型看画面时可选一张关键帧。"_s,
                    Theme::font(12), Theme::textDim(), m_editor);
    note->setWordWrap(true);
    column->addWidget(note);

    m_candidate = new ReviewCandidateBox(m_editor);
    m_candidate->setObjectName(u"reviewCandidate"_s);
    auto *box = new QVBoxLayout(m_candidate);
    box->setContentsMargins(8, 8, 8, 8);
    box->setSpacing(5);
    m_candidateTitle = reviewLabel({}, Theme::semibold(12), Theme::text(), m_candidate);
    m_candidateTitle->setObjectName(u"reviewCandidateTitle"_s);
    m_candidateText = reviewLabel({}, Theme::font(14), Theme::text(), m_candidate);
    m_candidateText->setWordWrap(true);
    m_candidateText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->addWidget(m_candidateTitle);
    box->addWidget(m_candidateText);
    auto *buttons = new QHBoxLayout;
    auto *adopt = new QPushButton(u"采用到本镜"_s, m_candidate);
    adopt->setObjectName(u"reviewAdopt"_s);
    auto *discard = new QPushButton(u"放弃候选"_s, m_candidate);
    buttons->addWidget(adopt);
    buttons->addWidget(discard);
    buttons->addStretch();
    box->addLayout(buttons);
    column->addWidget(m_candidate);

    auto *target = new QHBoxLayout;
    target->addWidget(reviewLabel(u"写入目标"_s, Theme::font(13), Theme::text(), m_editor));
    m_target = new QComboBox(m_editor);
    m_target->setObjectName(u"reviewTarget"_s);
    target->addWidget(m_target, 1);
    column->addLayout(target);
    column->addStretch();

    // Handlers resolve the row shown when the edit arrives, not when the connection was made. With
    // no row shown, they get a null QUuid.
    const auto id = [this] { return m_shownRow.value_or(QUuid()); };
    connect(m_split, &QPushButton::clicked, m_review, &K5ReferenceReview::splitAtPlayhead);
    connect(m_removeCut, &QPushButton::clicked, this, [this] {
        if (row())
            m_review->removeCut(*row());
    });
    // editingFinished also fires when the field loses focus. The field is rewritten from
    // draftStart after every attempt, so an accepted "1.500" shows as "1.5", and a refused or
    // unreadable entry shows the row's existing start.
    connect(m_start, &QLineEdit::editingFinished, this, [this, id] {
        if (m_filling || !m_shownRow)
            return;
        if (const std::optional<double> x = parseReviewStart(m_start->text()))
            m_review->setDraftStart(id(), *x);
        // A refused or unreadable value shows the row's start again.
        m_start->setText(reviewStartText(m_review->draftStart(id())));
    });
    // Both frame steps need a selected row; refreshEditor enables them only when the scan reports
    // fps above 0.
    connect(m_frameBack, &QPushButton::clicked, this, [this] {
        if (row())
            m_review->stepCut(*row(), -1);
    });
    connect(m_frameOn, &QPushButton::clicked, this, [this] {
        if (row())
            m_review->stepCut(*row(), +1);
    });
    // As with the handbook, playback is paused first, and an installed openRenoise hook replaces
    // showRenoise.
    connect(m_renoise, &QPushButton::clicked, this, [this] {
        if (m_review->preview())
            m_review->preview()->pause();
        if (openRenoise)
            openRenoise(*this);
        else
            showRenoise();
    });
    // textEdited ignores programmatic setText, and the m_filling test adds a guard for any edit
    // that arrives while refreshEditor is filling the fields.
    const auto textField = [this, id](QLineEdit *field, K5ReferenceReview::Field which) {
        connect(field, &QLineEdit::textEdited, this, [this, id, which](const QString &text) {
            if (!m_filling)
                m_review->setDraftText(id(), which, text);
        });
    };
    textField(m_title, K5ReferenceReview::Field::title);
    textField(m_keep, K5ReferenceReview::Field::keep);
    textField(m_replace, K5ReferenceReview::Field::replace);
    // textChanged also fires for setPlainText, so without the m_filling test refreshEditor's fill
    // would be written back to the draft as a user edit.
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this, id] {
        if (!m_filling)
            m_review->setDraftText(id(), K5ReferenceReview::Field::prompt, m_prompt->toPlainText());
    });
    connect(m_localWriter, &QAction::triggered, this, [this] {
        if (row())
            m_review->localCandidate(*row());
    });
    connect(m_textWriter, &QAction::triggered, this, [this] {
        if (row())
            m_review->writeCandidate(*row(), false);
    });
    // Consent is asked before every keyframe request. The row selected when asking is recorded,
    // and the request is sent only if Send was clicked and that same row is still selected. Any
    // other close, including Escape, sends nothing.
    connect(m_frameWriter, &QAction::triggered, this, [this] {
        auto *ask = new QMessageBox(
            QMessageBox::Question, u"将本镜的一张参考画面及文字要求发送给 TRIVO 的 Qwen？"_s,
            u"将本镜的一张参考画面及文字要求发送给 TRIVO 的 Qwen？"_s, QMessageBox::NoButton, this);
        ask->setObjectName(u"reviewConsent"_s);
        ask->setTextFormat(Qt::PlainText);
        ask->setInformativeText(u"TRIVO 会收到本镜的关键帧、名称、时码和保留／替换要求。"_s);
        QPushButton *send = ask->addButton(u"发送一张关键帧并写稿"_s, QMessageBox::AcceptRole);
        ask->addButton(u"取消"_s, QMessageBox::RejectRole);
        ask->setAttribute(Qt::WA_DeleteOnClose);
        const std::optional<QUuid> forRow = m_review->selected();
        connect(ask, &QMessageBox::finished, this, [this, ask, send, forRow] {
            if (ask->clickedButton() != send || m_review->selected() != forRow || !row())
                return;
            m_review->writeCandidate(*row(), true);
        });
        // Kept so that hideEvent and askClose can close this box if it is still open.
        m_question = ask;
        ask->open();
    });
    connect(adopt, &QPushButton::clicked, this, [this] {
        if (row())
            m_review->adoptCandidate(*row());
    });
    connect(discard, &QPushButton::clicked, m_review, &K5ReferenceReview::discardCandidate);
    // activated fires only on user choice. Item 0 holds a null UUID, meaning "append as a new
    // shot", and is stored as no target; any other item stores its shot's id.
    connect(m_target, &QComboBox::activated, this, [this, id](int index) {
        const QUuid value = m_target->itemData(index).toUuid();
        m_review->setDraftTarget(id(), value.isNull() ? std::nullopt : std::optional(value));
    });
    return m_editor;
}

QWidget *K5ReferenceReviewSheet::makeStatus() {
    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 12, 12, 12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_summary = reviewLabel({}, Theme::mono(12), Theme::text(), bar);
    m_summary->setObjectName(u"reviewSummary"_s);
    m_caveat = reviewLabel(u"切点为近似值；快速切换、闪光与运动需人工核对。"_s, Theme::font(11),
                           Theme::textDim(), bar);
    m_notice = reviewLabel({}, Theme::font(14), Theme::text(), bar);
    m_notice->setObjectName(u"reviewNotice"_s);
    m_notice->setWordWrap(true);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(m_summary);
    texts->addWidget(m_caveat);
    texts->addWidget(m_notice);
    row->addLayout(texts, 1);
    // Indeterminate like the start page bar; refresh shows it and the stop button only while the
    // review is busy.
    m_busy = new QProgressBar(bar);
    m_busy->setRange(0, 0);
    m_busy->setFixedWidth(60);
    m_busy->setMaximumHeight(6);
    m_busy->setTextVisible(false);
    m_stop = new QPushButton(u"停止"_s, bar);
    m_stop->setObjectName(u"reviewStop"_s);
    m_apply = new QPushButton(u"应用镜头稿…"_s, bar);
    m_apply->setObjectName(u"reviewApply"_s);
    for (QPushButton *b : {m_stop, m_apply})
        b->setAutoDefault(false);
    row->addWidget(m_busy);
    row->addWidget(m_stop);
    row->addWidget(m_apply);
    connect(m_stop, &QPushButton::clicked, m_review, &K5ReferenceReview::stopRunning);
    connect(m_apply, &QPushButton::clicked, this, &K5ReferenceReviewSheet::confirmApply);
    return bar;
}

// Copies the review's state into the toolbar, start page and status bar, then runs refreshEditor.
// Buttons that start work are disabled while busy. The handbook button and the apply button appear
// only after a scan, and the semantic button only once a source is chosen.
void K5ReferenceReviewSheet::refresh() {
    const K5ReferenceReview &r = *m_review;
    const bool busy = r.busy();
    const bool scanned = r.scan().has_value();
    m_fileName->setText(r.source() ? QFileInfo(*r.source()).fileName() : u"本机拆片"_s);
    m_choose->setText(r.source() ? u"更换视频…"_s : u"选择参考视频…"_s);
    m_choose->setEnabled(!busy);
    m_handbook->setVisible(scanned);
    m_handbook->setEnabled(!busy);
    m_semantic->setVisible(r.source().has_value());
    m_semantic->setEnabled(!busy);
    m_faces->setCurrentIndex(scanned ? 1 : 0);
    m_heading->setText(busy ? u"正在本机比较参考画面"_s : u"将参考片拆成可编辑的镜头稿"_s);
    // A text is written only when it differs, because setText resets the cursor and the undo
    // history of a field the user may be typing in.
    if (m_keepIntent->text() != r.intentKeep())
        m_keepIntent->setText(r.intentKeep());
    if (m_replaceIntent->text() != r.intentReplace())
        m_replaceIntent->setText(r.intentReplace());
    m_startProgress->setVisible(busy);
    m_startChoose->setVisible(!busy);
    if (scanned) {
        // The step is printed with two decimals, for example 0.5 as "0.50", between the timecode
        // of the duration and the sample count.
        char step[32];
        std::snprintf(step, sizeof step, "%.2f", r.scan()->step);
        m_summary->setText(u"原片 "_s + K5ReferenceReview::reviewTimecode(r.scan()->duration) +
                           u" · "_s + QString::number(r.scan()->samples) +
                           u" 个画面 · 采样间隔 "_s + QString::fromLatin1(step) + u" 秒"_s);
    }
    m_summary->setVisible(scanned);
    m_caveat->setVisible(scanned);
    m_notice->setText(r.notice());
    m_notice->setVisible(!r.notice().isEmpty());
    m_busy->setVisible(busy);
    m_stop->setVisible(busy);
    m_apply->setVisible(scanned);
    m_apply->setEnabled(r.canApply());
    m_rows->setEnabled(!busy);
    refreshEditor();
    update();
}

// Matches the list to the review's rows, fills each item's title, range, accessible text, UUID and
// selection, then gives the view the current player and runs refresh.
void K5ReferenceReviewSheet::refreshRows() {
    const K5ReferenceReview &r = *m_review;
    m_rowsHeader->setText(u"原片段落 · "_s + QString::number(r.rows().size()));
    // Rows are updated in place; only a change of their number adds or removes items.
    while (qsizetype(m_rows->count()) > r.rows().size())
        delete m_rows->takeItem(m_rows->count() - 1);
    while (qsizetype(m_rows->count()) < r.rows().size())
        m_rows->addItem(new QListWidgetItem);
    for (qsizetype i = 0; i < r.rows().size(); ++i) {
        const K5ReferenceDraft &row = r.rows()[i];
        QListWidgetItem *item = m_rows->item(int(i));
        const QString range = K5ReferenceReview::reviewTimecode(row.start) + u" – "_s +
                              K5ReferenceReview::reviewTimecode(r.rowEnd(i));
        item->setData(ReviewRowDelegate::titleRole, row.title);
        item->setData(ReviewRowDelegate::rangeRole, range);
        item->setData(Qt::AccessibleTextRole, row.title + u"，"_s + range);
        item->setData(Qt::UserRole, row.id);
        item->setSelected(r.selected() == row.id);
    }
    // Makes the selected row the list's current row as well, so keyboard focus in the list lands
    // on the selection.
    if (const std::optional<qsizetype> i = r.selectedIndex())
        m_rows->setCurrentRow(int(*i));
    // The cast gives null when there is no preview or it is another K5ReviewPreview type, and the
    // view then shows no player.
    auto *player = dynamic_cast<K5ReviewPlayer *>(r.preview());
    m_preview->setPlayer(player);
    refresh();
}

// Hides the editor and forgets the shown row when nothing is selected. Otherwise it fills every
// field from the selected draft with m_filling set, so the edit handlers ignore what the fill
// itself triggers.
void K5ReferenceReviewSheet::refreshEditor() {
    const K5ReferenceReview &r = *m_review;
    const std::optional<qsizetype> i = r.selectedIndex();
    m_editor->setVisible(i.has_value());
    if (!i) {
        m_shownRow.reset();
        return;
    }
    const K5ReferenceDraft &draft = r.rows()[*i];
    const bool busy = r.busy();
    m_filling = true;
    m_shownRow = draft.id;
    m_range->setText(K5ReferenceReview::reviewTimecode(draft.start) + u" – "_s +
                     K5ReferenceReview::reviewTimecode(r.rowEnd(*i)));
    m_split->setEnabled(!busy);
    m_removeCut->setVisible(*i >= 1);
    m_removeCut->setEnabled(!busy);
    m_cutRow->setVisible(*i >= 1);
    m_cutRow->setEnabled(!busy);
    // A start field that has focus is left untouched, so a refresh during typing does not
    // overwrite the half-typed value; editingFinished writes it back afterwards.
    if (!m_start->hasFocus())
        m_start->setText(reviewStartText(draft.start));
    const bool frames = r.scan() && r.scan()->fps > 0;
    m_frameBack->setEnabled(frames);
    m_frameOn->setEnabled(frames);
    m_renoise->setEnabled(!busy && r.source().has_value());
    for (auto [field, text] : {std::pair{m_title, draft.title}, std::pair{m_keep, draft.keep},
                               std::pair{m_replace, draft.replace}}) {
        if (field->text() != text)
            field->setText(text);
        field->setEnabled(!busy);
    }
    m_method->setText(draft.method);
    m_generate->setEnabled(!busy);
    // The two network writers need a connection; the local template writer depends only on the
    // generate button, which is disabled while busy.
    m_frameWriter->setEnabled(r.jobs().connected());
    m_textWriter->setEnabled(r.jobs().connected());
    if (m_prompt->toPlainText() != draft.prompt)
        m_prompt->setPlainText(draft.prompt);
    m_prompt->setEnabled(!busy);
    m_candidate->setVisible(r.pending().has_value());
    if (r.pending()) {
        m_candidateTitle->setText(u"待采用 · "_s + r.writer());
        m_candidateText->setText(*r.pending());
    }
    // The target list is rebuilt on every refresh from the project's shots. When the draft's
    // target is no longer among them, findData gives -1 and max(0, -1) falls back to item 0,
    // append as new.
    m_target->clear();
    m_target->addItem(u"追加为新镜头"_s, QUuid());
    if (const auto &shots = r.model().project().k5Shots)
        for (const K5Shot &shot : *shots)
            m_target->addItem(shot.title, shot.id);
    const int index = draft.target ? m_target->findData(*draft.target) : 0;
    m_target->setCurrentIndex(std::max(0, index));
    m_target->setEnabled(!busy);
    m_filling = false;
}

// Ignored while busy. The testing hook replaces the file dialog and may return nothing.
// askReplacement is called either way and does nothing unless the review reports a pending
// replacement.
void K5ReferenceReviewSheet::choose() {
    if (m_review->busy())
        return;
    if (choosePathForTesting) {
        if (const std::optional<QString> path = choosePathForTesting())
            m_review->chooseSource(*path);
        askReplacement();
        return;
    }
    // The dialog is opened non-blocking with open() and deletes itself when closed; octet-stream
    // is in the list so files without a known video type can still be picked.
    auto *dialog = new QFileDialog(this, u"选择参考视频"_s);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setMimeTypeFilters({u"video/mp4"_s, u"video/quicktime"_s, u"video/x-matroska"_s,
                                u"video/webm"_s, u"video/x-msvideo"_s, u"video/mp2t"_s,
                                u"application/octet-stream"_s});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        m_review->chooseSource(path);
        askReplacement();
    });
    dialog->open();
}

// Asks only when the review has a pending replacement. Choosing load confirms it; every other
// ending, including Escape or the box closing, cancels it.
void K5ReferenceReviewSheet::askReplacement() {
    if (!m_review->replacement())
        return;
    auto *ask = new QMessageBox(QMessageBox::Question, u"放弃未应用的审片改动并更换视频？"_s,
                                u"放弃未应用的审片改动并更换视频？"_s, QMessageBox::NoButton, this);
    ask->setObjectName(u"reviewReplace"_s);
    QPushButton *load = ask->addButton(u"放弃改动并载入"_s, QMessageBox::DestructiveRole);
    ask->addButton(u"取消"_s, QMessageBox::RejectRole);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    connect(ask, &QMessageBox::finished, this, [this, ask, load] {
        if (ask->clickedButton() == load)
            m_review->confirmReplacement();
        else
            m_review->cancelReplacement();
    });
    m_question = ask;
    ask->open();
}

// Returns early when nothing can be applied. The review supplies the explanation and the accept
// button's label, and applyDrafts runs only when that button was clicked.
void K5ReferenceReviewSheet::confirmApply() {
    if (!m_review->canApply())
        return;
    auto *ask = new QMessageBox(QMessageBox::Question, u"应用并保存到当前工程？"_s,
                                u"应用并保存到当前工程？"_s, QMessageBox::NoButton, this);
    ask->setObjectName(u"reviewConfirmApply"_s);
    ask->setInformativeText(m_review->applyMessage());
    QPushButton *write = ask->addButton(m_review->applyAction(), QMessageBox::AcceptRole);
    ask->addButton(u"取消"_s, QMessageBox::RejectRole);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    connect(ask, &QMessageBox::finished, this, [this, ask, write] {
        if (ask->clickedButton() == write)
            m_review->applyDrafts();
    });
    m_question = ask;
    ask->open();
}

// Any other question still open is closed first, so only one question is up at a time. On discard,
// the sheet closes with done, bypassing the reject override. The callback is queued on the
// application, so it runs only after that close has been handled.
void K5ReferenceReviewSheet::askClose(std::function<void()> then) {
    if (m_question)
        m_question->close();
    auto *ask = new QMessageBox(QMessageBox::Warning, u"关闭并放弃未应用的改动？"_s,
                                u"关闭并放弃未应用的改动？"_s, QMessageBox::NoButton, this);
    ask->setObjectName(u"reviewConfirmClose"_s);
    QPushButton *discard = ask->addButton(u"放弃改动并关闭"_s, QMessageBox::DestructiveRole);
    ask->addButton(u"取消"_s, QMessageBox::RejectRole);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    connect(ask, &QMessageBox::finished, this, [this, ask, discard, then = std::move(then)] {
        if (ask->clickedButton() != discard)
            return;
        done(QDialog::Rejected);
        if (then)
            QMetaObject::invokeMethod(qApp, then, Qt::QueuedConnection);
    });
    m_question = ask;
    ask->open();
}

// When the review's closeSheet returns false, the close is turned into the discard question with
// no follow-up callback.
void K5ReferenceReviewSheet::closeSheet() {
    if (!m_review->closeSheet()) {
        askClose({});
        return;
    }
    done(QDialog::Rejected);
}

void K5ReferenceReviewSheet::reject() {
    // Escape and the window's close: refused while work runs.
    if (m_review->busy())
        return;
    closeSheet();
}

// Needs an idle review and a source. Playback is paused. When m_semanticSheet is still set, that
// sheet is raised instead of building a second one. The new side dialog deletes itself on close.
void K5ReferenceReviewSheet::openSemantic() {
    if (m_review->busy() || !m_review->source())
        return;
    if (m_review->preview())
        m_review->preview()->pause();
    if (m_semanticSheet) {
        m_semanticSheet->raise();
        return;
    }
    auto *side = new QDialog(this);
    side->setObjectName(u"reviewSemanticSheet"_s);
    side->setWindowTitle(u"语义反推"_s);
    side->setWindowModality(Qt::WindowModal);
    side->setAttribute(Qt::WA_DeleteOnClose);
    auto *column = new QVBoxLayout(side);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(10);
    auto *top = new QHBoxLayout;
    top->setContentsMargins(10, 0, 10, 0);
    top->addStretch();
    auto *close = new QPushButton(u"关闭语义反推"_s, side);
    close->setAutoDefault(false);
    top->addWidget(close);
    column->addLayout(top);
    // The review's own video is where the analysis starts.
    column->addWidget(new K5AnalysisPane(m_review->model(),
                                         QUrl::fromLocalFile(*m_review->source()), side,
                                         &m_review->jobs()),
                      1);
    const K5SheetRow row = K5SheetLayout::referenceAnalysis();
    side->setMinimumSize(row.minimum.toSize());
    // Only this sheet's size bounds the side dialog, and only while the sheet is visible; no
    // screen bound is passed.
    std::optional<QSizeF> windowSize;
    if (isVisible())
        windowSize = QSizeF(size());
    side->resize(
        K5SheetLayout::fittedSize(windowSize, std::nullopt, row.ideal, row.minimum).toSize());
    connect(close, &QPushButton::clicked, side, &QDialog::accept);
    m_semanticSheet = side;
    side->open();
}

// URL drags are taken only while idle. Setting m_dropTarget makes paintEvent draw the accent
// outline until the drag leaves or drops.
void K5ReferenceReviewSheet::dragEnterEvent(QDragEnterEvent *event) {
    if (!event->mimeData()->hasUrls() || m_review->busy())
        return;
    m_dropTarget = true;
    update();
    event->acceptProposedAction();
}

void K5ReferenceReviewSheet::dragLeaveEvent(QDragLeaveEvent *) {
    m_dropTarget = false;
    update();
}

// A non-local URL becomes an empty path, so the list keeps one entry per dropped URL. acceptDrop
// decides whether the drop is taken; when it is, the user may then be asked about replacing the
// current video.
void K5ReferenceReviewSheet::dropEvent(QDropEvent *event) {
    m_dropTarget = false;
    update();
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        paths.append(url.isLocalFile() ? url.toLocalFile() : QString());
    if (m_review->acceptDrop(paths)) {
        event->acceptProposedAction();
        askReplacement();
    } else {
        event->ignore();
    }
}

// The 3-pixel pen is inset by 1.5, so the whole stroke lies inside the dialog; the outline is
// skipped while busy, matching dragEnterEvent's refusal.
void K5ReferenceReviewSheet::paintEvent(QPaintEvent *event) {
    QDialog::paintEvent(event);
    if (!m_dropTarget || m_review->busy())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Theme::accent(), 3));
    p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
}

// Runs on every hide, including the hide from done(). It closes any open question, detaches the
// player from the view, and calls disappear, the counterpart of appear in the constructor.
void K5ReferenceReviewSheet::hideEvent(QHideEvent *event) {
    if (m_question)
        m_question->close();
    m_preview->setPlayer(nullptr);
    m_review->disappear();
    QDialog::hideEvent(event);
}
