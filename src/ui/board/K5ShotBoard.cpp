/*
 * Assembles the director's shot board and keeps it in step with a K5BoardModel that it owns. The
 * constructor stacks the header, the route row, a slot for the backend strip, and a page stack.
 * Page 0 holds three columns (shot list, detail with take monitor and reference preview,
 * scrollable candidates column), page 1 the empty state, and a notification bar sits at the
 * bottom. The board's changed signal drives refresh, which reads the model, pushes it into every
 * child and picks the page by whether a shot is shown. Problems, cancel intents and notifications
 * arrive on their own signals and open an alert, a dialog or a timed bar.
 */
#include "ui/board/K5ShotBoard.h"

#include "editor/EditorModel.h"
#include "k5/K5Jobs.h"
#include "k5/board/K5BoardInputs.h"
#include "k5/board/K5BoardModel.h"
#include "ui/board/K5BoardSheets.h"
#include "ui/board/K5BoardStyle.h"
#include "ui/board/K5CancelDialog.h"
#include "ui/board/K5HandoffTakePreview.h"
#include "ui/board/K5JobList.h"
#include "ui/board/K5ReferencePreview.h"
#include "ui/board/K5RoutePicker.h"
#include "ui/board/K5RouteSection.h"
#include "ui/board/K5ShotList.h"
#include "ui/board/K5TakeMonitor.h"
#include "ui/k5/K5BackendStrip.h"
#include "ui/k5/K5HandoffTakes.h"
#include "ui/k5/K5OfficialPane.h"
#include "ui/k5/K5ShotVersionHistory.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/SharedAlert.h"
#include "ui/kit/Theme.h"

#include <QAccessible>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// A plain area in one of the theme's colours.
class BoardFill : public QWidget {
  public:
    enum class Role { bg, panel };
    BoardFill(Role role, QWidget *parent) : QWidget(parent), m_role(role) {}

  protected:
    void paintEvent(QPaintEvent *) override {
        // The whole rect is painted with bg or panel on every paint, so the fill follows the theme
        // at paint time.
        QPainter(this).fillRect(rect(), m_role == Role::bg ? Theme::bg() : Theme::panel());
    }

  private:
    Role m_role;
};

// A symbol of the icon set drawn at a fixed size.
class BoardSymbol : public QWidget {
  public:
    BoardSymbol(const QString &name, int size, QColor color, QWidget *parent)
        : QWidget(parent), m_name(name), m_color(color) {
        // A fixed square, so the icon is drawn at the requested size whatever the layout offers.
        setFixedSize(size, size);
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        IconSet::paint(p, QRectF(rect()), m_name, m_color);
    }

  private:
    QString m_name;
    QColor m_color;
};

QScrollArea *boardScroll(QWidget *content, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    // Resizable content with the horizontal bar switched off makes the content track the viewport
    // width and scroll only vertically.
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette p = scroll->palette();
    p.setColor(QPalette::Window, Theme::panel());
    scroll->setPalette(p);
    // The viewport does not fill its own background, so the colour the content paints shows
    // through.
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

} // namespace

K5ShotBoard::K5ShotBoard(EditorModel &model, K5BoardInputs &inputs,
                         std::function<void()> openTimeline, K5Jobs &service, QWidget *parent)
    : QWidget(parent), m_model(model), m_service(service) {
    setObjectName(u"k5ShotBoard"_s);
    // The board model is parented to this widget, so it is deleted with it after the destructor
    // body has run.
    m_board = new K5BoardModel(model, inputs, std::move(openTimeline), service, this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    column->addWidget(makeRouteRow());
    // refreshStrip places the backend strip into this layout later, between the route row and the
    // hairline.
    m_stripPlace = new QVBoxLayout;
    m_stripPlace->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_stripPlace);
    column->addWidget(new Hairline(false, false, this));
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(makeColumns());
    // Page 0 is the columns and page 1 the empty state; refresh chooses between them.
    m_pages->addWidget(makeEmpty());
    column->addWidget(m_pages, 1);
    column->addWidget(makeNotice());
    m_sheets = new K5BoardSheets(*m_board, this);

    // Every changed signal runs the full refresh.
    connect(m_board, &K5BoardModel::changed, this, &K5ShotBoard::refresh);
    m_noticeTimer.setSingleShot(true);
    // When the single-shot timer fires, the notification is cleared; that comes back through
    // notificationChanged and hides the bar.
    connect(&m_noticeTimer, &QTimer::timeout, this,
            [this] { m_board->setNotification(std::nullopt); });
    connect(m_board, &K5BoardModel::notificationChanged, this, [this] {
        // Each notification restarts the timer with a duration based on its text length, so a
        // newer notice gets its full time; clearing the notice stops the timer.
        if (const auto &notice = m_board->notification())
            m_noticeTimer.start(noticeMilliseconds(*notice));
        else
            m_noticeTimer.stop();
        // refresh shows or hides the bar and sets its text; announce then passes the new text to
        // assistive technology.
        refresh();
        announce();
    });
    connect(m_board, &K5BoardModel::problemChanged, this, &K5ShotBoard::showProblem);
    connect(m_board, &K5BoardModel::cancelIntentChanged, this, &K5ShotBoard::showCancelDialog);
    // A credential change rebuilds only the strip, not the whole board.
    connect(&m_service, &K5Jobs::credentialRevisionChanged, this, &K5ShotBoard::refreshStrip);
    // The first refresh runs once all signals are connected and appear has run.
    m_board->appear();
    refresh();
}

K5ShotBoard::~K5ShotBoard() {
    // Sheets and the cancel dialog first: their content reads the board's state.
    delete m_cancelDialog.data();
    // m_sheets is set to null so nothing later in teardown can reach the deleted sheets.
    delete m_sheets;
    m_sheets = nullptr;
}

QWidget *K5ShotBoard::makeHeader() {
    auto *header = new BoardFill(BoardFill::Role::bg, this);
    header->setObjectName(u"boardHeader"_s);
    // Its width never holds the window open: a narrow window stacks the header instead.
    header->setMinimumWidth(1);
    // A QBoxLayout rather than a QHBoxLayout, so that fitHeader can switch its direction.
    m_headerLayout = new QBoxLayout(QBoxLayout::LeftToRight, header);
    m_headerLayout->setContentsMargins(20, 13, 20, 13);
    m_titleBlock = new QWidget(header);
    auto *titles = new QVBoxLayout(m_titleBlock);
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(4);
    titles->addWidget(K5BoardStyle::label(u"导演镜头板"_s, Theme::font(22, QFont::DemiBold),
                                          Theme::text(), m_titleBlock, 1));
    m_subtitle =
        K5BoardStyle::label({}, K5BoardStyle::callout(), Theme::textDim(), m_titleBlock, 1);
    m_subtitle->setObjectName(u"boardSubtitle"_s);
    titles->addWidget(m_subtitle);
    m_actions = new QWidget(header);
    auto *actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    auto *review = K5BoardStyle::button(u"参考广告"_s, u"scissors"_s, m_actions);
    review->setObjectName(u"referenceReviewButton"_s);
    connect(review, &QPushButton::clicked, this, [this] { m_board->setSheet(BoardSheet::review); });
    auto *analysis = K5BoardStyle::button(u"视频反推"_s, u"film.stack"_s, m_actions);
    analysis->setObjectName(u"analysisButton"_s);
    connect(analysis, &QPushButton::clicked, this,
            [this] { m_board->setSheet(BoardSheet::analysis); });
    m_account = K5BoardStyle::button({}, u"key"_s, m_actions);
    m_account->setObjectName(u"accountButton"_s);
    m_newShot = K5BoardStyle::accentMenuButton(u"新增镜头"_s, u"plus"_s, m_actions);
    m_newShot->setObjectName(u"newShotButton"_s);
    m_newShot->setIcon(K5BoardStyle::symbol(u"plus"_s, K5BoardStyle::accentInk()));
    auto *menu = new QMenu(m_newShot);
    menu->setWindowTitle(u"新增镜头"_s);
    menu->addAction(u"直接新增一镜"_s, this, [this] { m_board->startNewShot(); });
    menu->addAction(u"从创意或剧本拆镜…"_s, this, [this] { m_board->startDirector(); });
    m_newShot->setMenu(menu);
    for (QWidget *w : std::initializer_list<QWidget *>{review, analysis, m_account, m_newShot})
        actions->addWidget(w);
    m_headerLayout->addWidget(m_titleBlock, 1);
    m_headerLayout->addWidget(m_actions, 0, Qt::AlignRight | Qt::AlignVCenter);
    connect(m_account, &QPushButton::clicked, this, [this] { m_board->openAccount(); });
    // A click on the button outside its menu starts a plain new shot, like the menu's first entry.
    connect(m_newShot, &QToolButton::clicked, this, [this] { m_board->startNewShot(); });
    return header;
}

QWidget *K5ShotBoard::makeRouteRow() {
    auto *row = new BoardFill(BoardFill::Role::bg, this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(19, 0, 19, 9);
    layout->setSpacing(8);
    layout->addWidget(
        K5BoardStyle::label(u"生成后端"_s, K5BoardStyle::caption(), Theme::textDim(), row, 1));
    m_route = new K5RoutePicker(
        {K5BoardRoutes::label(K5BoardRoute::orlo), K5BoardRoutes::label(K5BoardRoute::official)},
        row);
    m_route->setAccessibleName(u"生成后端"_s);
    layout->addWidget(m_route);
    layout->addStretch();
    connect(m_route, &K5RoutePicker::picked, this, [this](int index) {
        // Segment order matches the titles: 0 is orlo, 1 is official. refresh sets the picker back
        // from the board's route.
        m_board->setRoute(index == 1 ? K5BoardRoute::official : K5BoardRoute::orlo);
    });
    return row;
}

QWidget *K5ShotBoard::makeColumns() {
    m_columns = new QWidget(this);
    m_columns->setObjectName(u"shotColumns"_s);
    auto *row = new QHBoxLayout(m_columns);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *listColumn = new BoardFill(BoardFill::Role::panel, m_columns);
    listColumn->setMinimumWidth(157);
    listColumn->setMaximumWidth(230);
    auto *listLayout = new QVBoxLayout(listColumn);
    listLayout->setContentsMargins(0, 10, 0, 0);
    listLayout->setSpacing(6);
    auto *heading =
        K5BoardStyle::label(u"镜头顺序"_s, K5BoardStyle::headline(), Theme::text(), listColumn, 1);
    heading->setContentsMargins(16, 0, 16, 0);
    listLayout->addWidget(heading);
    m_list = new K5ShotListView(listColumn);
    listLayout->addWidget(m_list, 1);
    connect(m_list, &K5ShotListView::shotPicked, this,
            [this](const QUuid &shot) { m_board->selectShot(shot); });
    // Spare width is shared by stretch factors 205, 1 and 290 for the list, detail and candidates
    // columns. Once the list and candidates columns reach their maximum widths of 230 and 320, the
    // rest goes to the detail column.
    row->addWidget(listColumn, 205);
    row->addWidget(new Hairline(true, true, m_columns));

    auto *detail = new BoardFill(BoardFill::Role::bg, m_columns);
    detail->setObjectName(u"shotDetail"_s);
    // The minimum widths of 157, 220 and 245, plus the two hairlines, set the least width the
    // columns page can take.
    detail->setMinimumWidth(220);
    auto *detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(14, 14, 14, 14);
    detailLayout->setSpacing(12);
    // The take monitor's header, its player, and below the picture area: the placeholder, or
    // the reference preview on the ORLO route, shown while no take plays; its action row.
    m_takes = new K5TakeMonitor(*m_board, detail);
    detailLayout->addWidget(m_takes->header());
    detailLayout->addWidget(m_takes->stage(), 1);
    // Page 0 of m_picture is the placeholder and page 1 the reference preview; refresh picks the
    // page.
    m_picture = new QStackedWidget(detail);
    auto *placeholder = new QWidget(m_picture);
    auto *placeholderLayout = new QVBoxLayout(placeholder);
    placeholderLayout->addStretch();
    auto *symbol = new BoardSymbol(u"photo.on.rectangle"_s, 40, Theme::textDim(), placeholder);
    placeholderLayout->addWidget(symbol, 0, Qt::AlignHCenter);
    auto *waiting = K5BoardStyle::label(u"等待参考图或候选原片"_s, Theme::font(17, QFont::DemiBold),
                                        Theme::text(), placeholder, 1);
    waiting->setAlignment(Qt::AlignCenter);
    placeholderLayout->addWidget(waiting);
    auto *hint = K5BoardStyle::label(u"选好参考图后可预览；已收回的候选会显示在这里。"_s,
                                     K5BoardStyle::callout(), Theme::textDim(), placeholder);
    hint->setAlignment(Qt::AlignCenter);
    placeholderLayout->addWidget(hint);
    placeholderLayout->addStretch();
    m_picture->addWidget(placeholder);
    m_preview = new K5ReferencePreview(m_picture);
    m_picture->addWidget(m_preview);
    detailLayout->addWidget(m_picture, 1);
    detailLayout->addWidget(m_takes->actions());
    row->addWidget(detail, 1);
    row->addWidget(new Hairline(true, true, m_columns));

    // Created without a parent because boardScroll reparents it into the scroll area through
    // setWidget.
    auto *panelContent = new BoardFill(BoardFill::Role::panel, nullptr);
    auto *panel = new QVBoxLayout(panelContent);
    panel->setContentsMargins(14, 14, 14, 14);
    panel->setSpacing(13);
    auto *head = new QHBoxLayout;
    m_shotTitle = K5BoardStyle::label({}, K5BoardStyle::headline(), Theme::text(), panelContent, 2);
    m_shotTitle->setObjectName(u"shotTitle"_s);
    m_editDraft = K5BoardStyle::button(u"改稿"_s, {}, panelContent);
    m_editDraft->setObjectName(u"editDraftButton"_s);
    head->addWidget(m_shotTitle, 1);
    head->addWidget(m_editDraft, 0, Qt::AlignVCenter);
    panel->addLayout(head);
    m_promptPreview =
        K5BoardStyle::label({}, K5BoardStyle::callout(), Theme::textDim(), panelContent, 5);
    m_promptPreview->setObjectName(u"promptPreview"_s);
    panel->addWidget(m_promptPreview);
    auto *history = K5BoardStyle::button(u"版本历史…"_s, u"clock.arrow.circlepath"_s, panelContent);
    history->setObjectName(u"historyButton"_s);
    connect(history, &QPushButton::clicked, this, [this] {
        // Without a selected shot the history button does nothing.
        const K5Shot *shot = m_board->selectedShot();
        if (!shot)
            return;
        // Each click opens a modeless dialog that is deleted on close and holds the shot id
        // captured when it opened.
        auto *sheet = new QDialog(window());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowTitle(u"稿件版本"_s);
        auto *section = new K5ShotVersionHistory(m_model, shot->id, sheet);
        section->setExpanded(true);
        (new QVBoxLayout(sheet))->addWidget(section);
        sheet->resize(360, 420);
        sheet->show();
    });
    panel->addWidget(history, 0, Qt::AlignLeft);
    panel->addWidget(new Hairline(false, false, panelContent));
    m_routeSection = new K5RouteSection(*m_board, panelContent);
    panel->addWidget(m_routeSection);
    panel->addWidget(new Hairline(false, false, panelContent));
    m_jobList = new K5JobList(*m_board, panelContent);
    panel->addWidget(m_jobList);
    // The takes a handoff package brought: no job lists them.
    m_handoffTakes = new K5HandoffTakes(m_model, K5Shot(), panelContent);
    m_handoffTakes->setObjectName(u"handoffTakes"_s);
    connect(m_handoffTakes, &K5HandoffTakes::previewRequested, this,
            [this](const K5PortableArchive::Take &take) {
                // The preview gets the project's takes for the same shot id, read at the moment of
                // the request.
                K5HandoffTakePreview::open(
                    take, K5HandoffTakes::takes(m_model.project(), take.shotID), window());
            });
    panel->addWidget(m_handoffTakes);
    panel->addStretch();
    auto *scroll = boardScroll(panelContent, m_columns);
    scroll->setObjectName(u"candidatesColumn"_s);
    scroll->setMinimumWidth(245);
    scroll->setMaximumWidth(320);
    row->addWidget(scroll, 290);
    // Edit draft acts on whatever shot is selected when the button is clicked.
    connect(m_editDraft, &QPushButton::clicked, this, [this] {
        if (const K5Shot *shot = m_board->selectedShot())
            m_board->editDraft(*shot);
    });
    return m_columns;
}

QWidget *K5ShotBoard::makeEmpty() {
    auto *page = new QWidget(this);
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_empty = new BoardFill(BoardFill::Role::bg, page);
    m_empty->setObjectName(u"emptyColumns"_s);
    auto *state = new QVBoxLayout(m_empty);
    state->setContentsMargins(32, 32, 32, 32);
    state->setSpacing(13);
    state->addStretch();
    state->addWidget(new BoardSymbol(u"rectangle.stack"_s, 33, K5BoardStyle::accent(), m_empty), 0,
                     Qt::AlignHCenter);
    auto *title = K5BoardStyle::label(u"建立第一个镜头"_s, Theme::font(20, QFont::DemiBold),
                                      Theme::text(), m_empty, 1);
    title->setAlignment(Qt::AlignCenter);
    state->addWidget(title);
    auto *text =
        K5BoardStyle::label(u"写下镜头稿，选择生成后端与参数。收到的原片可插入或替换到时间线。"_s,
                            K5BoardStyle::body(), Theme::textDim(), m_empty);
    text->setAlignment(Qt::AlignCenter);
    state->addWidget(text);
    m_emptyNew = new QPushButton(m_empty);
    m_emptyNew->setObjectName(u"emptyNewShot"_s);
    m_emptyNew->setMinimumHeight(32);
    m_emptyNew->setAutoDefault(false);
    state->addWidget(m_emptyNew, 0, Qt::AlignHCenter);
    auto *director = K5BoardStyle::button(u"从创意或剧本拆镜…"_s, {}, m_empty);
    director->setObjectName(u"emptyDirector"_s);
    connect(director, &QPushButton::clicked, this, [this] { m_board->startDirector(); });
    state->addWidget(director, 0, Qt::AlignHCenter);
    m_timelineLink = new QPushButton(u"查看现有时间线"_s, m_empty);
    m_timelineLink->setFlat(true);
    m_timelineLink->setCursor(Qt::PointingHandCursor);
    QPalette link = m_timelineLink->palette();
    link.setColor(QPalette::ButtonText, K5BoardStyle::accent());
    m_timelineLink->setPalette(link);
    state->addWidget(m_timelineLink, 0, Qt::AlignHCenter);
    state->addStretch();
    row->addWidget(m_empty, 1);
    connect(m_emptyNew, &QPushButton::clicked, this, [this] { m_board->startNewShot(); });
    connect(m_timelineLink, &QPushButton::clicked, this, [this] { m_board->openTimeline(); });

    // The hairline and the official column also exist on the empty page; refresh shows them only
    // on the official route.
    m_officialLine = new Hairline(true, true, page);
    row->addWidget(m_officialLine);
    auto *officialContent = new BoardFill(BoardFill::Role::panel, nullptr);
    auto *official = new QVBoxLayout(officialContent);
    official->setContentsMargins(14, 14, 14, 14);
    official->setSpacing(13);
    official->addWidget(K5BoardStyle::label(K5BoardRoutes::label(K5BoardRoute::official),
                                            K5BoardStyle::headline(), Theme::text(),
                                            officialContent, 1));
    // No shot yet: the pane can be set up (region, key, mode), its quote waits for a shot.
    official->addWidget(new K5OfficialPane(
        m_model, [] { return std::optional<K5Shot>(); }, &m_service, officialContent));
    official->addStretch();
    m_officialColumn = boardScroll(officialContent, page);
    m_officialColumn->setObjectName(u"officialColumn"_s);
    m_officialColumn->setFixedWidth(320);
    row->addWidget(m_officialColumn);
    return page;
}

int K5ShotBoard::noticeMilliseconds(const QString &text) {
    // Six seconds, and a tenth of a second a character past the first twenty, at most twenty.
    const qsizetype extra = std::max<qsizetype>(0, text.size() - 20);
    return int(std::min<qsizetype>(6000 + extra * 100, 20000));
}

QWidget *K5ShotBoard::makeNotice() {
    m_notice = new BoardFill(BoardFill::Role::bg, this);
    m_notice->setObjectName(u"notificationBar"_s);
    auto *column = new QVBoxLayout(m_notice);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new Hairline(false, false, m_notice));
    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 7, 16, 7);
    m_noticeText = K5BoardStyle::label({}, K5BoardStyle::callout(), Theme::text(), m_notice, 2);
    row->addWidget(m_noticeText, 1);
    auto *close = new IconButton(u"xmark"_s, false, 20, u"关闭通知"_s, 0, m_notice);
    close->setAccessibleName(u"关闭通知"_s);
    row->addWidget(close);
    column->addLayout(row);
    connect(close, &IconButton::clicked, this, [this] { m_board->setNotification(std::nullopt); });
    // Stays hidden until refresh sees a notification.
    m_notice->setVisible(false);
    return m_notice;
}

void K5ShotBoard::refresh() {
    const Project &project = m_model.project();
    // A project without a shot list counts as zero shots in the subtitle.
    const qsizetype count = project.k5Shots ? project.k5Shots->size() : 0;
    m_subtitle->setText(K5BoardLookup::headerSubtitle(m_model.documentName(), count));
    const bool connected = m_service.connected();
    m_account->setText(connected ? u"TRIVO 凭据已配置"_s : u"连接 TRIVO"_s);
    m_account->setIcon(K5BoardStyle::symbol(connected ? u"key.fill"_s : u"key"_s,
                                            m_account->palette().color(QPalette::ButtonText)));
    // An unsaved tab is saved first (shots live in the project file): the header says so before
    // the save dialog comes, as the empty state's button does.
    const bool saved = m_board->documentKey().has_value();
    m_newShot->setText(saved ? u"新增镜头"_s : u"保存工程并新增镜头"_s);
    m_newShot->setToolTip(saved ? QString() : u"镜头存放在工程文件中，新增前先保存工程。"_s);
    const K5BoardRoute route = m_board->route();
    m_route->setCurrent(route == K5BoardRoute::official ? 1 : 0);
    // The strip is refreshed here as well, because a route change arrives through changed, not
    // through credentialRevisionChanged.
    refreshStrip();

    // m_board->refresh() returns what to show: the selected shot, its jobs on the route, the
    // selected job and the list's statuses. No shot means the empty page.
    const K5BoardLookup::Refresh shown = m_board->refresh();
    if (shown.shot) {
        // The list receives a copy of all the project's shots in project order, together with
        // their statuses and the shown shot's id.
        QList<K5Shot> shots;
        shots.reserve(project.k5Shots->size());
        for (const K5Shot &each : *project.k5Shots)
            shots.append(each);
        m_list->rows()->setShots(shots, shown.statuses, shown.shot->id);
        m_shotTitle->setText(shown.shot->title);
        // An empty prompt shows a placeholder sentence instead of a blank label.
        m_promptPreview->setText(shown.shot->prompt.isEmpty() ? u"尚未填写镜头提示词"_s
                                                              : shown.shot->prompt);
        const auto &reference = m_board->options().reference;
        // The reference preview is offered only on the orlo route, and setPath is called only when
        // there is a path. On the official route the last preview is left untouched but hidden
        // behind the placeholder page.
        const bool preview = route == K5BoardRoute::orlo && reference.has_value();
        if (preview)
            m_preview->setPath(*reference);
        m_picture->setCurrentIndex(preview ? 1 : 0);
        m_routeSection->show(*shown.shot, shown.jobs);
        // The job list reports how many cards it changed; the count is kept in m_cardsChanged.
        m_cardsChanged = m_jobList->show(*shown.shot, shown.jobs, shown.job);
        m_handoffTakes->setShot(*shown.shot);
        // The take detail combines the route's jobs, the selected job and the comparison state
        // with all of the project's jobs.
        const K5BoardTakes::Detail takes =
            K5BoardTakes::detail(project, *shown.shot, shown.jobs, shown.job, m_board->compare(),
                                 m_board->comparisonID(), m_board->projectJobs());
        m_takes->show(shown.shot, takes);
        // Once a take has a primary URL, the take monitor's stage plays it, and the placeholder or
        // preview below it is hidden.
        m_picture->setVisible(!takes.primaryURL);
        m_pages->setCurrentIndex(0);
    } else {
        m_list->rows()->setShots({}, {}, std::nullopt);
        // The empty state's button follows the same saved/unsaved rule as the header's button.
        m_emptyNew->setText(m_board->documentKey() ? u"新增镜头"_s : u"保存工程并新增镜头"_s);
        // The timeline link is offered only when the project has clips.
        m_timelineLink->setVisible(!project.clips.isEmpty());
        const bool official = route == K5BoardRoute::official;
        m_officialLine->setVisible(official);
        m_officialColumn->setVisible(official);
        m_pages->setCurrentIndex(1);
    }
    const auto &notice = m_board->notification();
    m_notice->setVisible(notice.has_value());
    if (notice) {
        const int width =
            std::max(120, m_noticeText->width() > 0 ? m_noticeText->width() : this->width() - 80);
        m_noticeText->setText(K5BoardStyle::clampLines(*notice, K5BoardStyle::callout(), width, 2));
        // The tooltip carries the full text that clampLines may have cut to two lines.
        m_noticeText->setToolTip(*notice);
    }
}

void K5ShotBoard::refreshStrip() {
    const bool orlo = m_board->route() == K5BoardRoute::orlo;
    const qint64 revision = m_service.credentialRevision();
    // The strip exists only on the orlo route. It is rebuilt when the credential revision moves,
    // because it receives the connected state only at construction.
    if (m_strip && (!orlo || revision != m_stripRevision)) {
        delete m_strip;
        m_strip = nullptr;
    }
    if (orlo && !m_strip) {
        m_strip = new K5BackendStrip(m_service.connected(), this);
        m_strip->setObjectName(u"memberStrip"_s);
        m_stripRevision = revision;
        m_stripPlace->addWidget(m_strip);
    }
}

void K5ShotBoard::announce() {
    const auto &notice = m_board->notification();
    // Announced only when assistive technology is active; the name-change event makes a screen
    // reader read the new notice.
    if (!notice || !QAccessible::isActive())
        return;
    m_notice->setAccessibleName(*notice);
    QAccessibleEvent event(m_notice, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void K5ShotBoard::showProblem() {
    if (!m_board->problem() || m_alertOpen)
        return;
    // m_alertOpen keeps a second problem signal from queuing another alert while one is pending or
    // showing.
    m_alertOpen = true;
    // After the current event: the problem may be set from inside a sheet's handler.
    QPointer<K5ShotBoard> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        // The problem is read again when the timer fires, since it may have been cleared in the
        // meantime.
        if (const auto text = self->m_board->problem()) {
            // The alert shows the failure text from K5BoardText with a single acknowledging
            // button.
            SharedAlert alert;
            alert.title = u"导演镜头板"_s;
            alert.message = u"导演镜头板"_s;
            alert.informative = K5BoardText::failure(*text);
            alert.addButton(u"好"_s);
            alert.run();
        }
        // The board may be gone once the alert returns, so self is checked again. The flag is then
        // reset and the problem cleared so that the next problem can be shown.
        if (!self)
            return;
        self->m_alertOpen = false;
        self->m_board->setProblem(std::nullopt);
    });
}

K5CancelDialog *K5ShotBoard::cancelDialog() const { return m_cancelDialog.data(); }

void K5ShotBoard::showCancelDialog() {
    const auto &intent = m_board->cancelIntent();
    // Only one cancel dialog exists at a time: a new intent that arrives while one is open is
    // ignored here.
    if (!intent || m_cancelDialog)
        return;
    // The dialog is parented to the window, not the board, hence the explicit deleteLater on
    // finish and the delete in the destructor.
    auto *dialog = new K5CancelDialog(*m_board, *intent, window());
    m_cancelDialog = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // A new intent may follow at once; it gets a dialog of its own.
        if (m_cancelDialog == dialog)
            m_cancelDialog = nullptr;
        dialog->deleteLater();
    });
    dialog->show();
}

void K5ShotBoard::fitHeader() {
    // The needed width is both blocks' preferred widths plus the 20-pixel side margins (40) and 24
    // of gap. Example: 300 + 420 + 64 = 784, so a board narrower than 784 stacks.
    const int needed = m_titleBlock->sizeHint().width() + m_actions->sizeHint().width() + 40 + 24;
    const bool stack = width() < needed;
    // Only a change of state touches the layout, so an ordinary resize does not re-lay the header.
    if (stack == m_headerStacked)
        return;
    m_headerStacked = stack;
    // When stacked, the actions go below the titles, aligned left with 8 of spacing; side by side,
    // they sit at the right, vertically centred.
    m_headerLayout->setDirection(stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_headerLayout->setSpacing(stack ? 8 : 6);
    m_headerLayout->setAlignment(m_actions,
                                 stack ? Qt::AlignLeft : Qt::AlignRight | Qt::AlignVCenter);
}

void K5ShotBoard::resizeEvent(QResizeEvent *event) {
    // The base handler runs first, then the header is refitted to the new width.
    QWidget::resizeEvent(event);
    fitHeader();
}
