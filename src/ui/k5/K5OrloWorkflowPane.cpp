/*
 * Mirrors a K5RecipeSession that holds all recipe-request state. User edits go to the session's
 * setters, and each session signal drives one reconcile method that rewrites the matching widgets.
 * Catalogue changes refill the recipe list. Choice changes reset mode, length, ratio, hint and
 * per-role sections. File changes update file rows, status updates progress, buttons and message,
 * and review changes open or replace the review sheet. Signal blockers keep these programmatic
 * updates from echoing back into the setters. The file chooser and the review sheet are opened
 * without a nested event loop, and at most one of each exists at a time.
 */
#include "ui/k5/K5OrloWorkflowPane.h"

#include "k5/K5BuildSettings.h"
#include "k5/K5Jobs.h"
#include "ui/k5/K5OrloReviewSheet.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/Theme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The pane's small control size.
constexpr double orloPaneControlFont = 11;
// Small controls share the 11-point font and a fixed 22-pixel height through orloPaneSmall.
constexpr int orloPaneControlHeight = 22;

// Secondary labels take the theme's dim text colour for their window text.
QLabel *orloPaneLabel(const QString &text, QWidget *parent, bool secondary = false) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(orloPaneControlFont));
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Theme::textDim());
        label->setPalette(palette);
    }
    return label;
}

template <class Control> Control *orloPaneSmall(Control *control) {
    control->setFont(Theme::font(orloPaneControlFont));
    control->setFixedHeight(orloPaneControlHeight);
    return control;
}

// The title keeps its natural width, and the control takes the rest of the row (stretch 1).
QWidget *orloPaneRow(QWidget *parent, const QString &title, QWidget *control) {
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(orloPaneLabel(title, row));
    line->addWidget(control, 1);
    return row;
}

} // namespace

// Delegates with the app-wide job service from K5Jobs::shared().
K5OrloWorkflowPane::K5OrloWorkflowPane(EditorModel &model, std::optional<K5Shot> shot,
                                       QWidget *parent)
    : K5OrloWorkflowPane(model, std::move(shot), K5Jobs::shared(), parent) {}

K5OrloWorkflowPane::K5OrloWorkflowPane(EditorModel &model, std::optional<K5Shot> shot,
                                       K5Jobs &service, QWidget *parent)
    : QWidget(parent), m_session(new K5RecipeSession(model, std::move(shot), service, this)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(orloPaneLabel(u"ORLO-PC 成员目录"_s, this, true), 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_refresh = orloPaneSmall(new QPushButton(u"刷新"_s, this));
    m_refresh->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    header->addWidget(m_refresh, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // Why the maker's four recipe versions are never listed, in a build that names none.
    m_catalogueNote =
        orloPaneLabel(K5BuildSettings::makerRecipesMissing().value_or(QString()), this, true);
    m_catalogueNote->setObjectName(u"catalogueNote"_s);
    m_catalogueNote->setWordWrap(true);
    m_catalogueNote->setVisible(!m_catalogueNote->text().isEmpty());
    column->addWidget(m_catalogueNote);

    m_progress = new QWidget(this);
    auto *progressLine = new QHBoxLayout(m_progress);
    progressLine->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new QProgressBar(m_progress);
    // A 0-to-0 range makes the progress bar an indeterminate busy indicator.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 8);
    progressLine->addWidget(spinner);
    progressLine->addWidget(orloPaneLabel(u"读取可用配方…"_s, m_progress));
    progressLine->addStretch(1);
    column->addWidget(m_progress);

    m_recipe = orloPaneSmall(new QComboBox(this));
    m_recipe->view()->window()->setWindowTitle(u"配方"_s);
    m_recipeRow = orloPaneRow(this, u"配方"_s, m_recipe);
    column->addWidget(m_recipeRow);

    m_group = new QWidget(this);
    auto *group = new QVBoxLayout(m_group);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(8);
    m_mode = orloPaneSmall(new QComboBox(m_group));
    m_mode->view()->window()->setWindowTitle(u"输入方式"_s);
    group->addWidget(orloPaneRow(m_group, u"输入方式"_s, m_mode));
    m_seconds = orloPaneSmall(new QSpinBox(m_group));
    m_seconds->setPrefix(u"时长 "_s);
    m_seconds->setSuffix(u" 秒"_s);
    m_seconds->setSingleStep(1);
    m_seconds->setMinimumWidth(110);
    group->addWidget(m_seconds, 0, Qt::AlignLeft);
    m_ratio = orloPaneSmall(new QComboBox(m_group));
    m_ratio->view()->window()->setWindowTitle(u"画幅"_s);
    group->addWidget(orloPaneRow(m_group, u"画幅"_s, m_ratio));
    m_sections = new QVBoxLayout;
    m_sections->setContentsMargins(0, 0, 0, 0);
    m_sections->setSpacing(8);
    group->addLayout(m_sections);
    m_hint =
        orloPaneLabel(u"输入槽已通过网关参数预检，此模式尚待本版独立成片验证。"_s, m_group, true);
    m_hint->setWordWrap(true);
    group->addWidget(m_hint);
    m_check = orloPaneSmall(new QPushButton(u"核对镜头与素材…"_s, m_group));
    group->addWidget(m_check, 0, Qt::AlignLeft);
    column->addWidget(m_group);

    m_message = orloPaneLabel({}, this);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_message);

    connect(m_refresh, &QPushButton::clicked, m_session, &K5RecipeSession::refresh);
    // activated fires only for user picks, not for index changes made in code. The item's data is
    // the workflow id given to setChosen.
    connect(m_recipe, &QComboBox::activated, this,
            [this](int index) { m_session->setChosen(m_recipe->itemData(index).toString()); });
    // Index −1 appears when the combo is cleared and is ignored. Each item's data holds the mode
    // as an int.
    connect(m_mode, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_session->setMode(static_cast<K5OrloMode>(m_mode->itemData(index).toInt()));
    });
    // Values set in reconcileChoice are made under a blocker, so only user steps reach setSeconds.
    connect(m_seconds, &QSpinBox::valueChanged, this,
            [this](int value) { m_session->setSeconds(value); });
    connect(m_ratio, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_session->setRatio(m_ratio->itemText(index));
    });
    connect(m_check, &QPushButton::clicked, m_session, &K5RecipeSession::check);

    connect(m_session, &K5RecipeSession::catalogChanged, this,
            &K5OrloWorkflowPane::reconcileCatalog);
    connect(m_session, &K5RecipeSession::choiceChanged, this, &K5OrloWorkflowPane::reconcileChoice);
    connect(m_session, &K5RecipeSession::filesChanged, this, &K5OrloWorkflowPane::reconcileFiles);
    connect(m_session, &K5RecipeSession::statusChanged, this, &K5OrloWorkflowPane::reconcileStatus);
    connect(m_session, &K5RecipeSession::reviewChanged, this, &K5OrloWorkflowPane::reconcileReview);

    // Both reconciles run before start(), so the pane reflects the session at once. Starting after
    // the connections lets any signal start() emits reach the slots.
    reconcileCatalog();
    reconcileStatus();
    m_session->start();
}

QStringList K5OrloWorkflowPane::nameFilters(const QString &label, K5OrloRole role) {
    QStringList patterns;
    for (const QString &extension : K5OrloRoles::fileExtensions(role))
        patterns.append(u"*."_s + extension);
    return {label + u" ("_s + patterns.join(u' ') + u')'};
}

QPushButton *K5OrloWorkflowPane::chooseButton(K5OrloRole role) const {
    return m_roleSections.contains(role) ? m_roleSections.value(role).choose : nullptr;
}

QFileDialog *K5OrloWorkflowPane::filePanel() const { return m_panel.data(); }

K5OrloReviewSheet *K5OrloWorkflowPane::reviewSheet() const { return m_sheet.data(); }

// The blocker keeps clearing and refilling from emitting index changes. reconcileChoice then
// selects the session's chosen id.
void K5OrloWorkflowPane::reconcileCatalog() {
    const QSignalBlocker blocking(m_recipe);
    m_recipe->clear();
    for (const K5OrloWorkflow &workflow : m_session->catalog())
        m_recipe->addItem(workflow.label + u" · "_s + workflow.version, workflow.id());
    reconcileChoice();
}

void K5OrloWorkflowPane::reconcileChoice() {
    const std::optional<K5OrloWorkflow> workflow = m_session->selectedWorkflow();
    // The recipe row is hidden when the catalogue is empty.
    m_recipeRow->setVisible(!m_session->catalog().isEmpty());
    {
        const QSignalBlocker blocking(m_recipe);
        // findData returns −1 when the chosen id isn't in the list, which leaves no recipe
        // selected.
        m_recipe->setCurrentIndex(m_recipe->findData(m_session->chosen()));
    }
    m_group->setVisible(workflow.has_value());
    if (workflow) {
        const QSignalBlocker modes(m_mode);
        const QList<K5OrloMode> allowed = workflow->modes();
        // Mode items are rebuilt only when the allowed list differs in length, order or value. For
        // example, shown [A, B] against allowed [B, A] rebuilds, while [A, B] against [A, B] keeps
        // the items.
        bool same = m_mode->count() == allowed.size();
        for (qsizetype i = 0; same && i < allowed.size(); ++i)
            same = m_mode->itemData(int(i)).toInt() == int(allowed[i]);
        if (!same) {
            m_mode->clear();
            for (K5OrloMode mode : allowed)
                m_mode->addItem(label(mode) + u" · "_s + K5OrloModes::code(mode), int(mode));
        }
        m_mode->setCurrentIndex(m_mode->findData(int(m_session->mode())));

        const QSignalBlocker stepping(m_seconds);
        // The range is set before the value, so the value is clamped into the new workflow's
        // bounds without echoing to setSeconds.
        m_seconds->setRange(int(workflow->secondsMinimum), int(workflow->secondsMaximum));
        m_seconds->setValue(int(m_session->seconds()));

        const QSignalBlocker ratios(m_ratio);
        QStringList shown;
        for (int i = 0; i < m_ratio->count(); ++i)
            shown.append(m_ratio->itemText(i));
        // Ratio items are compared as text lists and replaced only on a difference.
        if (shown != workflow->ratios) {
            m_ratio->clear();
            m_ratio->addItems(workflow->ratios);
        }
        m_ratio->setCurrentIndex(m_ratio->findText(m_session->ratio()));
    }
    m_hint->setVisible(m_session->showsModeHint());
    reconcileRoles();
}

void K5OrloWorkflowPane::reconcileRoles() {
    const QList<K5OrloRole> roles = m_session->roles();
    const std::optional<K5OrloWorkflow> workflow = m_session->selectedWorkflow();
    // Sections are rebuilt only when the roles or their slots change.
    QStringList labels;
    // The section check compares both the role list and each button's text, so a relabelled slot
    // with the same roles still rebuilds.
    for (K5OrloRole role : roles)
        labels.append(workflow->mediaSlots.value(role).label);
    QStringList shownLabels;
    for (K5OrloRole role : m_shownRoles)
        shownLabels.append(m_roleSections.value(role).choose->text());
    QStringList wanted;
    for (const QString &each : labels)
        wanted.append(u"选择"_s + each);
    if (roles == m_shownRoles && shownLabels == wanted) {
        reconcileFiles();
        return;
    }
    // Deleting each box also deletes its choose button and file rows, which the layouts placed
    // inside it.
    for (const RoleSection &section : std::as_const(m_roleSections))
        delete section.box;
    m_roleSections.clear();
    m_shownRoles = roles;
    for (qsizetype i = 0; i < roles.size(); ++i) {
        const K5OrloRole role = roles[i];
        RoleSection section;
        section.box = new QWidget(m_group);
        auto *stack = new QVBoxLayout(section.box);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        section.choose = orloPaneSmall(new QPushButton(wanted[i], section.box));
        stack->addWidget(section.choose, 0, Qt::AlignLeft);
        section.rows = new QVBoxLayout;
        section.rows->setContentsMargins(0, 0, 0, 0);
        section.rows->setSpacing(2);
        stack->addLayout(section.rows);
        connect(section.choose, &QPushButton::clicked, this, [this, role] { openPanel(role); });
        m_sections->addWidget(section.box);
        // A child added to an already visible parent stays hidden until shown explicitly.
        section.box->show();
        m_roleSections.insert(role, section);
    }
    // New sections start with an empty shown list, so reconcileFiles fills any role that already
    // has files.
    reconcileFiles();
}

QWidget *K5OrloWorkflowPane::fileRow(const QUrl &file, K5OrloRole role) {
    const QString name = QFileInfo(file.toLocalFile()).fileName();
    auto *row = new QWidget(m_group);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    QLabel *title = orloPaneLabel({}, row);
    title->setToolTip({});
    // One line, cut in the middle to the room the row has.
    const int room = 260;
    title->setText(title->fontMetrics().elidedText(name, Qt::ElideMiddle, room));
    // The accessible name keeps the full name, which the visible text may have cut.
    title->setAccessibleName(name);
    line->addWidget(title, 0, Qt::AlignVCenter);
    line->addStretch(1);
    auto *remove = new IconButton(u"xmark.circle"_s, false, 18, u"移除"_s, 0, row);
    // The accessible name carries the whole file name (the help text would cut it at " (").
    remove->setToolTip({});
    remove->setAccessibleName(u"移除 "_s + name);
    connect(remove, &IconButton::clicked, this,
            [this, file, role] { m_session->removeFile(file, role); });
    line->addWidget(remove, 0, Qt::AlignVCenter);
    return row;
}

void K5OrloWorkflowPane::reconcileFiles() {
    for (auto it = m_roleSections.begin(); it != m_roleSections.end(); ++it) {
        RoleSection &section = it.value();
        const QList<QUrl> files = m_session->files(it.key());
        // Sections whose list is unchanged are skipped.
        if (files == section.shown)
            continue;
        // Rows of files still listed stay; only the others come and go.
        QHash<QUrl, QWidget *> kept;
        // Every row is taken out, back to front, and at most one row per still-listed file is
        // kept. Example: shown [a, b, c] with files [c, a] deletes b and re-adds c then a, in the
        // new order.
        for (int i = section.rows->count() - 1; i >= 0; --i) {
            QWidget *row = section.rows->itemAt(i)->widget();
            // The "orloFile" property, set when a row is created, is how a row is matched back to
            // its file.
            const QUrl file = row->property("orloFile").toUrl();
            section.rows->removeWidget(row);
            if (files.contains(file) && !kept.contains(file))
                kept.insert(file, row);
            else {
                // Later: the row's own button may be the one that removed it.
                row->hide();
                row->deleteLater();
            }
        }
        for (const QUrl &file : files) {
            // A file listed twice gets the kept row once and a fresh row for the second entry.
            QWidget *row = kept.take(file);
            if (!row) {
                row = fileRow(file, it.key());
                row->setProperty("orloFile", file);
            }
            section.rows->addWidget(row);
            row->show();
        }
        section.shown = files;
    }
}

// Loading shows the spinner. Busy disables refresh and relabels the check button, and canCheck
// alone decides whether it is enabled.
void K5OrloWorkflowPane::reconcileStatus() {
    m_progress->setVisible(m_session->loading());
    m_refresh->setEnabled(!m_session->busy());
    m_check->setText(m_session->busy() ? u"正在核对…"_s : u"核对镜头与素材…"_s);
    m_check->setEnabled(m_session->canCheck());
    m_message->setText(m_session->message());
    m_message->setVisible(!m_session->message().isEmpty());
}

void K5OrloWorkflowPane::reconcileReview() {
    const std::optional<K5RecipeSession::Review> &review = m_session->review();
    // A sheet for a cleared or different review is detached from the pane, hidden and deleted
    // later, so it stays alive until control returns to the event loop.
    if (m_sheet && (!review || m_sheet->review().id != review->id)) {
        K5OrloReviewSheet *gone = m_sheet;
        m_sheet = nullptr;
        gone->disconnect(this);
        gone->hide();
        gone->deleteLater();
    }
    // A sheet already showing the same review id is kept rather than reopened.
    if (review && !m_sheet) {
        // The sheet reads the tab's current project for its cut-in line.
        m_sheet = new K5OrloReviewSheet(*review, *m_session->model(), *m_session, this);
        // Closing deletes the sheet, and m_sheet, a QPointer, then reads null.
        m_sheet->setAttribute(Qt::WA_DeleteOnClose);
        // open() shows the sheet window-modal and returns at once.
        m_sheet->open();
    }
}

void K5OrloWorkflowPane::openPanel(K5OrloRole role) {
    const std::optional<K5OrloWorkflow> workflow = m_session->selectedWorkflow();
    // Nothing opens without a selected workflow with a slot for this role, or while a chooser is
    // already open.
    if (!workflow || !workflow->mediaSlots.contains(role) || m_panel)
        return;
    const K5OrloMediaSlot slot = workflow->mediaSlots.value(role);
    auto *panel = new QFileDialog(this, u"选择"_s + slot.label);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    // Multiple selection is allowed only when the slot takes more than one file.
    panel->setFileMode(slot.maximum > 1 ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    panel->setNameFilters(nameFilters(slot.label, role));
    m_panel = panel;
    // Asynchronous: a nested loop here would run polling passes and tool calls inside the
    // button's handler.
    connect(panel, &QFileDialog::filesSelected, this, [this, role](const QStringList &paths) {
        QList<QUrl> picked;
        for (const QString &path : paths)
            picked.append(QUrl::fromLocalFile(path));
        m_session->chooseFiles(role, picked);
    });
    // A closed panel is deleted later; the next button press may open a new one at once.
    connect(panel, &QDialog::finished, this, [this, panel] {
        if (m_panel == panel)
            m_panel = nullptr;
    });
    panel->open();
}
