/*
 * Builds the take monitor's three widgets, the header, the stage and the action row, all parented
 * to the caller's widget, and keeps the latest Detail and bound clip. show() stores both and sets
 * which controls are visible from the Detail's flags. It replaces the K5TakePlayer only when the
 * primary URL or the shown secondary URL differs from the running player's. The button handlers
 * read m_detail and m_clip when clicked and pass the request on to the board. The comparison menu
 * is rebuilt from m_detail each time it is about to show.
 */
#include "ui/board/K5TakeMonitor.h"

#include "editor/EditorModel.h"
#include "k5/board/K5BoardModel.h"
#include "ui/board/K5BoardStyle.h"
#include "ui/board/K5TakePlayer.h"
#include "ui/kit/FileReveal.h"
#include "ui/kit/Theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

K5TakeMonitor::K5TakeMonitor(K5BoardModel &board, QWidget *parent,
                             std::shared_ptr<AudioDevice> device)
    : QObject(parent), m_board(board), m_device(std::move(device)) {
    // The three parts are parented to `parent`, not laid out here; the board puts them in place
    // through header(), stage() and actions().
    m_header = new QWidget(parent);
    m_header->setObjectName(u"takeHeader"_s);
    auto *head = new QHBoxLayout(m_header);
    head->setContentsMargins(0, 0, 0, 0);
    head->setSpacing(6);
    auto *symbol = new QLabel(m_header);
    symbol->setTextFormat(Qt::PlainText);
    symbol->setPixmap(K5BoardStyle::symbol(u"rectangle.inset.filled"_s, Theme::text()).pixmap(16));
    head->addWidget(symbol);
    head->addWidget(
        K5BoardStyle::label(u"镜头监看"_s, K5BoardStyle::headline(), Theme::text(), m_header, 1));
    head->addStretch();
    m_switch = new QCheckBox(u"同步对比"_s, m_header);
    m_switch->setFont(K5BoardStyle::caption());
    QPalette text = m_switch->palette();
    text.setColor(QPalette::WindowText, Theme::text());
    m_switch->setPalette(text);
    head->addWidget(m_switch);
    m_menuButton = new QToolButton(m_header);
    m_menuButton->setAutoRaise(true);
    m_menuButton->setIcon(K5BoardStyle::symbol(u"arrow.left.arrow.right"_s, Theme::text()));
    m_menuButton->setToolTip(u"选择对比原片"_s);
    m_menuButton->setAccessibleName(u"选择对比原片"_s);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_menu = new QMenu(m_menuButton);
    m_menu->setWindowTitle(u"选择对比原片"_s);
    m_menuButton->setMenu(m_menu);
    head->addWidget(m_menuButton);
    // Fills the menu as it opens, so its items reflect m_detail at that moment.
    connect(m_menu, &QMenu::aboutToShow, this, &K5TakeMonitor::fillMenu);
    // clicked fires only on user clicks, not on setChecked, so the switch writes to the board only
    // when the user flips it.
    connect(m_switch, &QCheckBox::clicked, this, [this](bool on) { m_board.setCompare(on); });

    m_stage = new QWidget(parent);
    m_stage->setObjectName(u"takeStage"_s);
    m_stageLayout = new QVBoxLayout(m_stage);
    m_stageLayout->setContentsMargins(0, 0, 0, 0);

    m_actions = new QWidget(parent);
    m_actions->setObjectName(u"takeActions"_s);
    auto *row = new QHBoxLayout(m_actions);
    row->setContentsMargins(0, 0, 0, 0);
    m_timeline = K5BoardStyle::button({}, {}, m_actions);
    row->addWidget(m_timeline);
    row->addStretch();
    m_export = new QToolButton(m_actions);
    m_export->setIcon(K5BoardStyle::symbol(u"square.and.arrow.up"_s,
                                           m_export->palette().color(QPalette::ButtonText)));
    m_export->setToolTip(u"导出左右对比片"_s);
    m_export->setAccessibleName(u"导出左右对比片"_s);
    row->addWidget(m_export);
    m_reveal = K5BoardStyle::button(u"在文件管理器中显示"_s, {}, m_actions);
    row->addWidget(m_reveal);
    // With a bound clip the button locates it; otherwise it opens the timeline. show() sets the
    // matching label.
    connect(m_timeline, &QPushButton::clicked, this, [this] {
        if (m_clip)
            m_board.locateInTimeline(*m_clip);
        else
            m_board.openTimeline();
    });
    connect(m_export, &QToolButton::clicked, this, [this] {
        // Needs both the secondary and the ready URL, or the click does nothing. The secondary
        // file and name are passed first and the ready file and primary name second.
        if (m_detail.secondaryURL && m_detail.readyURL)
            m_board.openComparison(*m_detail.secondaryURL, *m_detail.readyURL,
                                   m_detail.secondaryName, m_detail.primaryName);
    });
    connect(m_reveal, &QPushButton::clicked, this, [this] {
        // Does nothing without a ready file. A failed reveal is reported through the board's
        // problem text.
        if (!m_detail.readyURL)
            return;
        const QString path = m_detail.readyURL->toLocalFile();
        if (!FileReveal::tryReveal(path))
            m_board.setProblem(K5BoardText::revealFailed(path));
    });
}

void K5TakeMonitor::show(const std::optional<K5Shot> &shot, const K5BoardTakes::Detail &detail) {
    m_detail = detail;
    // The bound clip is looked up again in the current project on every call, and is cleared when
    // no shot is shown.
    m_clip = shot ? K5BoardTakes::boundClip(m_board.model().project(), *shot) : std::nullopt;

    m_switch->setVisible(detail.showSwitch);
    // setChecked does not emit clicked, so syncing the switch from the board does not call
    // setCompare again.
    m_switch->setChecked(m_board.compare());
    m_menuButton->setVisible(detail.showMenu);
    const std::optional<QUrl> secondary = detail.shownSecondary();
    // The old player is torn down when there is no primary or either URL differs. It is stopped
    // and hidden at once, but deleted later, because the call may come from inside one of its own
    // events. A change of captions alone keeps the existing player.
    if (m_player && (!detail.primaryURL || m_player->primary() != *detail.primaryURL ||
                     m_player->secondary() != secondary)) {
        m_player->stop();
        m_player->hide();
        m_stageLayout->removeWidget(m_player);
        m_player->deleteLater();
        m_player = nullptr;
    }
    if (detail.primaryURL && !m_player) {
        // Each new player gets the same shared audio device.
        m_player = new K5TakePlayer(*detail.primaryURL, secondary, detail.primaryCaption(),
                                    detail.secondaryCaption(), m_stage, m_device);
        m_stageLayout->addWidget(m_player);
    }
    // The stage is hidden whenever no primary file is known.
    m_stage->setVisible(detail.primaryURL.has_value());

    m_timeline->setText(m_clip ? u"在时间线定位"_s : u"打开时间线"_s);
    m_export->setVisible(detail.showExport);
    m_reveal->setVisible(detail.showReveal);
}

void K5TakeMonitor::fillMenu() {
    m_menu->clear();
    // Uses the default locale. Each item's job is copied into its action, so the choice stays
    // valid after m_detail changes. An item without a job stands for the bound clip.
    for (const K5BoardTakes::MenuItem &item : K5BoardTakes::comparisonMenu(
             m_detail.boundURL.has_value(), m_detail.candidates, QLocale(), m_detail.names)) {
        const std::optional<QUuid> job = item.job;
        m_menu->addAction(item.text, this, [this, job] {
            if (job)
                m_board.compareWith(*job);
            else
                m_board.compareWithBound();
        });
    }
}
