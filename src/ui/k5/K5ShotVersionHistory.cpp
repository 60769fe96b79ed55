/*
 * Builds and keeps current the collapsible version section for one shot. The constructor lays out
 * a toggle, a one-version note, a compare area with two pickers, two stacked text columns and a
 * reread/restore row, then wires the pickers, the buttons and the model's projectChanged to slots.
 * Each slot changes a little view state and calls render. render looks the shot up in the model
 * again, derives the picks with K5VersionPicks::derive and sets every visibility and text from
 * them. restore hands the model the revision recorded when the section was opened or reread, and
 * the stale row shows once the shot's draft revision has moved past it.
 */
#include "ui/k5/K5ShotVersionHistory.h"

#include "editor/EditorModel.h"
#include "ui/kit/Format.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/PlainLabel.h"
#include "ui/kit/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

QFont historyCaption(QFont::Weight weight = QFont::Normal) { return Theme::font(11, weight); }

QLabel *historyLabel(const QFont &font, const QColor &color, QWidget *parent) {
    QLabel *label = plainLabel({}, font, color, parent);
    label->setWordWrap(true);
    return label;
}

// Linear search by id. Returns null when no id is given or nothing matches. The pointer points
// into `list`, so it is only valid while that list lives.
const K5DraftVersion *historyVersion(const QList<K5DraftVersion> &list,
                                     const std::optional<QUuid> &id) {
    if (!id)
        return nullptr;
    for (const K5DraftVersion &version : list)
        if (version.id == *id)
            return &version;
    return nullptr;
}

} // namespace

// Relies on the shot having at least one version, since last() is taken when the current id is not
// found. Example: versions v1, v2, v3 with v3 current and no picks gives left v2 and right v3. If
// v2 is current, left defaults to v3. With only v1, left and right are both v1.
K5VersionPicks K5VersionPicks::derive(const K5Shot &shot, const std::optional<QUuid> &left,
                                      const std::optional<QUuid> &right) {
    K5VersionPicks picks;
    picks.versions = shot.draftVersions();
    const K5DraftVersion *current = historyVersion(picks.versions, shot.currentVersionID());
    picks.current = current ? *current : picks.versions.last();
    const K5DraftVersion *defaultLeft = nullptr;
    // Scans from the newest version down and stops at the first one that is not current, so the
    // default left is the latest other version.
    for (qsizetype i = picks.versions.size() - 1; i >= 0 && !defaultLeft; --i)
        if (picks.versions[i].id != picks.current.id)
            defaultLeft = &picks.versions[i];
    const K5DraftVersion *chosenLeft = historyVersion(picks.versions, left);
    // A stored pick that no longer names a version falls back to the default. With a single
    // version it falls back to current.
    picks.left = chosenLeft ? *chosenLeft : defaultLeft ? *defaultLeft : picks.current;
    const K5DraftVersion *chosenRight = historyVersion(picks.versions, right);
    // An unset or vanished right pick follows the current version.
    picks.right = chosenRight ? *chosenRight : picks.current;
    return picks;
}

// Example: 12 gives "v12".
QString K5ShotVersionHistory::versionText(qint64 number) {
    return Format::printf("v%lld", static_cast<long long>(number));
}

// The planned-seconds caption with two decimals. For example, 2.5 is printed as 2.50.
QString K5ShotVersionHistory::plannedText(double seconds) {
    return Format::printf("计划剪入 %.2f 秒", seconds);
}

K5ShotVersionHistory::K5ShotVersionHistory(EditorModel &model, const QUuid &shot, QWidget *parent)
    : QWidget(parent), m_model(model), m_shotID(shot) {
    setObjectName(u"shotVersionHistory"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toggle = new QToolButton(this);
    m_toggle->setObjectName(u"historyToggle"_s);
    m_toggle->setCheckable(true);
    m_toggle->setAutoRaise(true);
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setArrowType(Qt::RightArrow);
    m_toggle->setFont(historyCaption());
    column->addWidget(m_toggle, 0, Qt::AlignLeft);

    m_content = new QWidget(this);
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 5, 0, 0);
    content->setSpacing(6);
    m_single = historyLabel(historyCaption(), Theme::textDim(), m_content);
    m_single->setText(u"已有一份稿本。保存修改后可对照两个版本。"_s);
    content->addWidget(m_single);

    m_compare = new QWidget(m_content);
    auto *compare = new QVBoxLayout(m_compare);
    compare->setContentsMargins(0, 0, 0, 0);
    compare->setSpacing(6);
    auto *pickers = new QHBoxLayout;
    pickers->addWidget(plainLabel(u"比较"_s, historyCaption(), Theme::text(), m_compare));
    m_leftPicker = new QComboBox(m_compare);
    m_leftPicker->setObjectName(u"historyLeft"_s);
    m_leftPicker->setFont(historyCaption());
    pickers->addWidget(m_leftPicker);
    pickers->addWidget(plainLabel(u"与"_s, historyCaption(), Theme::text(), m_compare));
    m_rightPicker = new QComboBox(m_compare);
    m_rightPicker->setObjectName(u"historyRight"_s);
    m_rightPicker->setFont(historyCaption());
    pickers->addWidget(m_rightPicker);
    pickers->addStretch();
    compare->addLayout(pickers);

    m_columns = new QWidget(m_compare);
    auto *columns = new QVBoxLayout(m_columns);
    columns->setContentsMargins(0, 0, 0, 0);
    // One flat column: word-wrapped labels in a nested box were laid out at a single line of
    // the Latin font, which cut the bottom off CJK prompts.
    columns->setSpacing(3);
    // Puts all three labels straight into the flat column. Only the prompt is selectable, so its
    // text can be copied.
    const auto makeColumn = [&](QLabel *&title, QLabel *&planned, QLabel *&prompt) {
        title = historyLabel(historyCaption(QFont::Bold), Theme::text(), m_columns);
        planned = historyLabel(Theme::font(10, QFont::Normal), Theme::textDim(), m_columns);
        prompt = historyLabel(historyCaption(), Theme::text(), m_columns);
        prompt->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        columns->addWidget(title);
        columns->addWidget(planned);
        columns->addWidget(prompt);
    };
    makeColumn(m_leftTitle, m_leftPlanned, m_leftPrompt);
    m_leftTitle->setObjectName(u"historyLeftTitle"_s);
    // A hairline with a little space on each side separates the two versions.
    columns->addSpacing(3);
    columns->addWidget(new Hairline(false, false, m_columns));
    columns->addSpacing(3);
    makeColumn(m_rightTitle, m_rightPlanned, m_rightPrompt);
    m_rightTitle->setObjectName(u"historyRightTitle"_s);
    compare->addWidget(m_columns);

    auto *action = new QHBoxLayout;
    m_stale = historyLabel(historyCaption(), Theme::textDim(), m_compare);
    m_stale->setText(u"比较期间稿件已更新。"_s);
    action->addWidget(m_stale);
    m_reread = new QPushButton(u"读取当前修订"_s, m_compare);
    m_reread->setObjectName(u"historyReread"_s);
    // Without autoDefault the button does not become the default when it gets focus in a dialog.
    m_reread->setAutoDefault(false);
    action->addWidget(m_reread);
    m_restore = new QPushButton(m_compare);
    m_restore->setObjectName(u"historyRestore"_s);
    m_restore->setAutoDefault(false);
    action->addWidget(m_restore);
    action->addStretch();
    compare->addLayout(action);
    content->addWidget(m_compare);
    m_messageLabel = historyLabel(historyCaption(), Theme::textDim(), m_content);
    m_messageLabel->setObjectName(u"historyMessage"_s);
    content->addWidget(m_messageLabel);
    column->addWidget(m_content);
    column->addStretch();

    // render blocks the toggle's signals while syncing its check state, so this only fires on user
    // clicks.
    connect(m_toggle, &QToolButton::toggled, this, &K5ShotVersionHistory::setExpanded);
    // activated is emitted only on user choice, so render's own setCurrentIndex calls do not loop
    // back into chooseLeft or chooseRight.
    connect(m_leftPicker, &QComboBox::activated, this,
            [this](int index) { chooseLeft(m_leftPicker->itemData(index).toUuid()); });
    connect(m_rightPicker, &QComboBox::activated, this,
            [this](int index) { chooseRight(m_rightPicker->itemData(index).toUuid()); });
    connect(m_reread, &QPushButton::clicked, this, &K5ShotVersionHistory::reread);
    connect(m_restore, &QPushButton::clicked, this, &K5ShotVersionHistory::restore);
    connect(&m_model, &EditorModel::projectChanged, this, &K5ShotVersionHistory::projectChanged);
    // The current version is recorded first so that the first projectChanged does not reset the
    // right pick needlessly.
    if (const std::optional<K5Shot> shot = liveShot())
        m_seenCurrent = shot->currentVersionID();
    render();
}

// Returns a copy of the shot. It is nullopt when the project has no shot list or no shot with this
// id.
std::optional<K5Shot> K5ShotVersionHistory::liveShot() const {
    if (const auto &shots = m_model.project().k5Shots)
        for (const K5Shot &shot : *shots)
            if (shot.id == m_shotID)
                return shot;
    return std::nullopt;
}

void K5ShotVersionHistory::setExpanded(bool expanded) {
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    // Opening records the draft revision being read and clears the last outcome. Closing keeps the
    // picks and the revision.
    if (expanded) {
        if (const std::optional<K5Shot> shot = liveShot())
            m_reviewedRevision = shot->draftRevision();
        m_message.clear();
    }
    render();
}

void K5ShotVersionHistory::chooseLeft(const QUuid &version) {
    m_left = version;
    render();
}

void K5ShotVersionHistory::chooseRight(const QUuid &version) {
    m_right = version;
    render();
}

// Takes the shot's present revision as the one being read. The right pick is reset so it follows
// the current version again; the left pick is kept.
void K5ShotVersionHistory::reread() {
    if (const std::optional<K5Shot> shot = liveShot())
        m_reviewedRevision = shot->draftRevision();
    m_right.reset();
    m_message.clear();
    render();
}

void K5ShotVersionHistory::restore() {
    const std::optional<K5Shot> shot = liveShot();
    // Does nothing if no revision was ever recorded, which is the case until the section has been
    // opened with the shot present, or if the shot is gone.
    if (!m_reviewedRevision || !shot)
        return;
    // Picks are derived again so that a left pick still on its default resolves to a concrete
    // version id.
    const K5VersionPicks picks = K5VersionPicks::derive(*shot, m_left, m_right);
    K5Problem problem;
    const std::optional<QString> revision =
        m_model.restoreK5Shot(shot->id, picks.left.id, *m_reviewedRevision, &problem);
    if (revision) {
        // The first picker stays on the restored version, also when it showed the default.
        m_left = picks.left.id;
        // The new revision returned by the model becomes the one being read, so the section is not
        // shown as stale after its own save.
        m_reviewedRevision = *revision;
        m_right.reset();
        m_message = u"已保存为新修订，可撤销。"_s;
    } else {
        // On failure the model's error text is shown and the picks stay as they were.
        m_message = problem.errorDescription;
    }
    render();
}

void K5ShotVersionHistory::projectChanged() {
    const std::optional<K5Shot> shot = liveShot();
    const std::optional<QUuid> current =
        shot ? std::optional<QUuid>(shot->currentVersionID()) : std::nullopt;
    // The right pick is reset only when the current version changes. Example: the right pick is
    // explicitly v3 and a save makes v4 current; right then shows v4. Edits that keep the current
    // version leave both picks alone.
    if (current != m_seenCurrent) {
        m_seenCurrent = current;
        m_right.reset(); // the second picker follows the new current version
    }
    render();
}

void K5ShotVersionHistory::render() {
    const std::optional<K5Shot> shot = liveShot();
    m_toggle->setVisible(shot.has_value());
    // When the shot is gone, the toggle and the content are hidden together.
    if (!shot) {
        m_content->setVisible(false);
        return;
    }
    const K5VersionPicks picks = K5VersionPicks::derive(*shot, m_left, m_right);
    const QString title = u"稿件版本 · 当前 "_s + versionText(picks.current.number);
    if (m_toggle->text() != title)
        m_toggle->setText(title);
    // setChecked would emit toggled and re-enter setExpanded, so the toggle's signals are blocked
    // for this one call.
    if (m_toggle->isChecked() != m_expanded) {
        const QSignalBlocker quiet(m_toggle);
        m_toggle->setChecked(m_expanded);
    }
    m_toggle->setArrowType(m_expanded ? Qt::DownArrow : Qt::RightArrow);
    m_content->setVisible(m_expanded);
    // While collapsed nothing below is refreshed. The pickers may be out of date until the section
    // is opened again.
    if (!m_expanded)
        return;

    const bool single = picks.versions.size() == 1;
    m_single->setVisible(single);
    m_compare->setVisible(!single);
    if (!single) {
        QList<QPair<QUuid, qint64>> shown;
        for (const K5DraftVersion &version : picks.versions)
            shown.append({version.id, version.number});
        // The combo items are rebuilt only when the id/number list or the current version changes.
        // Otherwise the existing items are kept and only the selection is set below.
        if (shown != m_shownVersions || picks.current.id != m_shownCurrent) {
            m_leftPicker->clear();
            m_rightPicker->clear();
            for (const K5DraftVersion &version : picks.versions) {
                m_leftPicker->addItem(versionText(version.number), version.id);
                m_rightPicker->addItem(version.id == picks.current.id
                                           ? versionText(version.number) + u"（当前）"_s
                                           : versionText(version.number),
                                       version.id);
            }
            m_shownVersions = shown;
            m_shownCurrent = picks.current.id;
        }
        // derive returns versions taken from the list that filled the pickers, so findData finds
        // them.
        m_leftPicker->setCurrentIndex(m_leftPicker->findData(picks.left.id));
        m_rightPicker->setCurrentIndex(m_rightPicker->findData(picks.right.id));

        // When both pickers name the same version, the text columns are hidden.
        const bool differ = picks.left.id != picks.right.id;
        m_columns->setVisible(differ);
        const auto fill = [](const K5DraftVersion &version, QLabel *title, QLabel *planned,
                             QLabel *prompt) {
            title->setText(versionText(version.number) + u"  "_s + version.title);
            planned->setVisible(version.plannedSeconds.has_value());
            planned->setText(version.plannedSeconds ? plannedText(*version.plannedSeconds)
                                                    : QString());
            prompt->setText(version.prompt.isEmpty() ? u"未填写镜头稿"_s : version.prompt);
        };
        if (differ) {
            fill(picks.left, m_leftTitle, m_leftPlanned, m_leftPrompt);
            fill(picks.right, m_rightTitle, m_rightPlanned, m_rightPrompt);
        }
        // Stale also covers the case where no revision was recorded. That shows the reread button
        // instead of restore.
        const bool stale = m_reviewedRevision != std::optional<QString>(shot->draftRevision());
        m_stale->setVisible(stale);
        m_reread->setVisible(stale);
        // Restore is offered only when not stale and when the left version is not already the
        // current one.
        m_restore->setVisible(!stale && picks.left.id != picks.current.id);
        m_restore->setText(u"将 "_s + versionText(picks.left.number) + u" 恢复为新稿"_s);
    }
    m_messageLabel->setVisible(!m_message.isEmpty());
    m_messageLabel->setText(m_message);
}
