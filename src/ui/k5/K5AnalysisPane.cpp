/*
 * Builds the video analysis pane: one scrolling column with source, provider, model, history,
 * option, focus, consent, action and report controls, all backed by a K5AnalysisViewModel. Widgets
 * pass user edits to the view model. The view model's changed signal and the editor model's
 * selection and project signals all run sync, which rewrites every widget from the view model's
 * state. m_syncing is set during sync so the focus and consent handlers do not send the values it
 * writes back as edits. Showing the pane applies the initial source once and refreshes
 * connections; hiding it closes any open file panel and stops the run. m_panel allows only one
 * file panel at a time.
 */
#include "ui/k5/K5AnalysisPane.h"

#include "editor/EditorModel.h"
#include "k5/K5BuildSettings.h"
#include "k5/K5Jobs.h"
#include "k5/analysis/K5AnalysisViewModel.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/PlainLabel.h"
#include "ui/kit/Theme.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

QFont analysisTitle() { return Theme::font(17, QFont::DemiBold); }
QFont analysisHeadline() { return Theme::font(13, QFont::DemiBold); }
QFont analysisBody() { return Theme::font(13, QFont::Normal); }
QFont analysisCallout() { return Theme::font(12, QFont::Normal); }
QFont analysisCaption() { return Theme::font(10, QFont::Normal); }

// Returns a word-wrapped label. With selectable set, the mouse and keyboard can select its text,
// which the status line and the report use.
QLabel *analysisLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent,
                      bool selectable = false) {
    QLabel *label = plainLabel(text, font, color, parent);
    label->setWordWrap(true);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QPushButton *analysisButton(const QString &text, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    return button;
}

// sync runs on every change, so each text is written only when it differs; an unchanged text then
// causes no relayout.
void analysisSetText(QLabel *label, const QString &text) {
    if (label->text() != text)
        label->setText(text);
}

void analysisSetText(QAbstractButton *button, const QString &text) {
    if (button->text() != text)
        button->setText(text);
}

// The model picker's row for one connection: its name and model around a middle dot.
QString analysisModelRow(const K5AnalysisModel &model) {
    return model.name + u" · "_s + model.model;
}

// The agent a pane opens on where the member route cannot work: the first one found here, else
// the first one (which then says it is not installed).
K5AnalysisProvider analysisFirstAgent() {
    const QList<K5AnalysisProvider> agents{K5AnalysisProvider::antigravity,
                                           K5AnalysisProvider::codex};
    for (K5AnalysisProvider agent : agents)
        if (K5AnalysisProviders::executable(agent))
            return agent;
    return agents.front();
}

// One segment of the provider picker: joined to its neighbours, the chosen one filled.
QString analysisSegmentStyle(bool first, bool last) {
    // The outer corners get a 5 px radius and the inner ones 0. With three offered segments, for
    // example, the first is rounded on the left, the last on the right, and the middle one is
    // square. The border is the dim text colour at 45% alpha.
    QColor line = Theme::textDim();
    line.setAlphaF(0.45);
    return u"QPushButton { border: 1px solid %1; padding: 4px 12px; background: transparent;"
           u" color: %2; border-top-left-radius: %3px; border-bottom-left-radius: %3px;"
           u" border-top-right-radius: %4px; border-bottom-right-radius: %4px; }"
           u" QPushButton:checked { background: %5; border-color: %5; color: #1E1A14; }"
           u" QPushButton:disabled { color: %6; }"_s.arg(
               line.name(QColor::HexArgb), Theme::text().name(), QString::number(first ? 5 : 0),
               QString::number(last ? 5 : 0), Theme::accent().name(), Theme::textDim().name());
}

} // namespace

K5AnalysisPane::K5AnalysisPane(EditorModel &model, std::optional<QUrl> initialSource,
                               QWidget *parent, K5Jobs *jobs)
    : QWidget(parent), m_model(model), m_jobs(jobs ? *jobs : K5Jobs::shared()),
      m_analysis(new K5AnalysisViewModel(this)), m_initialSource(std::move(initialSource)) {
    setObjectName(u"analysisPane"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(u"analysisScroll"_s);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // makeColumn must run before the connections and the first sync, since sync uses every widget
    // it creates.
    m_scroll->setWidget(makeColumn());
    outer->addWidget(m_scroll);

    connect(m_analysis, &K5AnalysisViewModel::changed, this, &K5AnalysisPane::sync);
    connect(&m_model, &EditorModel::selectionChanged, this, &K5AnalysisPane::sync);
    connect(&m_model, &EditorModel::mediaSelectionChanged, this, &K5AnalysisPane::sync);
    connect(&m_model, &EditorModel::projectChanged, this, &K5AnalysisPane::sync);
    // A new member credential: the catalogue and history of the old one are dropped.
    connect(&m_jobs, &K5Jobs::credentialRevisionChanged, this, [this] {
        // Only the member provider is reselected; an agent provider keeps its state across a
        // credential change.
        if (m_analysis->provider() == K5AnalysisProvider::trivo)
            m_analysis->select(K5AnalysisProvider::trivo);
    });
    // The first sync fills the widgets from the view model's preselected state before the pane is
    // shown.
    sync();
}

K5AnalysisPane::~K5AnalysisPane() {
    // Deleted while shown: the run and the agent end with the pane (its widgets no longer
    // follow the model).
    disconnect(m_analysis, nullptr, this, nullptr);
    m_analysis->stop();
}

// Returns a dialog that has not been shown yet. Its pane gets no initial source, so it opens with
// no video chosen until the user picks one.
QDialog *K5AnalysisPane::boardSheet(EditorModel &model, K5Jobs &jobs, QWidget *parent) {
    auto *dialog = new QDialog(parent);
    dialog->setWindowTitle(u"视频反推"_s);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(14, 10, 14, 0);
    row->addStretch();
    // Escape is the dialog's own reject: the same as this button.
    auto *close = analysisButton(u"关闭"_s, dialog);
    close->setObjectName(u"analysisSheetClose"_s);
    row->addWidget(close);
    column->addLayout(row);
    column->addWidget(new K5AnalysisPane(model, std::nullopt, dialog, &jobs), 1);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    return dialog;
}

// Joins the assets behind the selected clips with the selected library items. A URL comes back
// only when exactly one video asset is in that union. Two selected clips cut from the same video
// give that video, because the set holds it once. A clip of one video plus a library pick of
// another gives nullopt. Non-video assets are skipped, so a selected audio clip does not count.
std::optional<QUrl> K5AnalysisPane::selectedVideo(const EditorModel &model) {
    const Project &project = model.project();
    const IDSet &clips = model.selection();
    const IDSet &library = model.mediaSelection();
    QSet<QUuid> clipAssets;
    if (!clips.isEmpty())
        for (const Clip &clip : project.clips)
            if (clip.assetID && clips.contains(clip.id))
                clipAssets.insert(*clip.assetID);
    const MediaAsset *found = nullptr;
    for (const MediaAsset &asset : project.assets) {
        if (asset.kind != MediaKind::video)
            continue;
        if (!library.contains(asset.id) && !clipAssets.contains(asset.id))
            continue;
        if (found)
            return std::nullopt; // two videos: none is "the" selected one
        found = &asset;
    }
    if (!found)
        return std::nullopt;
    return QUrl::fromLocalFile(found->path);
}

// The index is the provider's position in allCases, and the hidden member segment still counts.
QAbstractButton *K5AnalysisPane::providerButton(int index) const {
    return m_providers->button(index);
}

QString K5AnalysisPane::consentText() const {
    const K5AnalysisProvider provider = m_analysis->provider();
    if (provider == K5AnalysisProvider::trivo)
        return u"允许 TRIVO 将本次视频分析内容发送给所选外部模型"_s;
    // Agent routes name the provider by its raw value, so the consent line says which agent
    // receives the frames.
    return u"允许将所选视频的最多 6 张抽帧、时间码和关注点发送给 "_s +
           K5AnalysisProviders::rawValue(provider);
}

QWidget *K5AnalysisPane::makeColumn() {
    auto *content = new QWidget;
    content->setObjectName(u"analysisColumn"_s);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    column->addWidget(plainLabel(u"视频反推"_s, analysisTitle(), Theme::text(), content));

    // The source row.
    m_sourceRow = new QWidget(content);
    auto *source = new QHBoxLayout(m_sourceRow);
    source->setContentsMargins(0, 0, 0, 0);
    m_choose = analysisButton(u"选择视频…"_s, m_sourceRow);
    m_choose->setObjectName(u"analysisChoose"_s);
    source->addWidget(m_choose, 0, Qt::AlignVCenter);
    m_useSelected = analysisButton(u"使用所选素材"_s, m_sourceRow);
    m_useSelected->setObjectName(u"analysisUseSelected"_s);
    source->addWidget(m_useSelected, 0, Qt::AlignVCenter);
    m_sourceName = plainLabel({}, analysisBody(), Theme::textDim(), m_sourceRow);
    m_sourceName->setObjectName(u"analysisSource"_s);
    m_sourceName->setMinimumWidth(1);
    source->addWidget(m_sourceName, 1, Qt::AlignVCenter);
    column->addWidget(m_sourceRow);
    connect(m_choose, &QPushButton::clicked, this, &K5AnalysisPane::chooseFile);
    connect(m_useSelected, &QPushButton::clicked, this, [this] {
        if (const std::optional<QUrl> video = selectedVideo(m_model))
            m_analysis->choose(*video);
    });

    // The provider row: a segmented picker and "刷新连接".
    auto *providerRow = new QHBoxLayout;
    providerRow->setSpacing(0);
    m_providers = new QButtonGroup(this);
    m_providers->setExclusive(true);
    const QList<K5AnalysisProvider> providers = K5AnalysisProviders::allCases();
    // A build without the member service's address cannot analyse there: that segment is not
    // offered, and the pane opens on an agent.
    const bool memberRoute = !K5BuildSettings::memberServiceMissing();
    QList<QPushButton *> offered;
    // Each segment's group id is its index in allCases, which lets idClicked map back with
    // value(id) and lets sync find a provider's button by indexOf.
    for (qsizetype i = 0; i < providers.size(); ++i) {
        auto *segment = analysisButton(K5AnalysisProviders::rawValue(providers[i]), content);
        segment->setObjectName(u"analysisProvider-"_s + QString::number(i));
        segment->setCheckable(true);
        segment->setAccessibleDescription(u"分析渠道"_s);
        m_providers->addButton(segment, int(i));
        providerRow->addWidget(segment);
        if (providers[i] == K5AnalysisProvider::trivo && !memberRoute)
            segment->hide();
        else
            offered.append(segment);
    }
    for (qsizetype i = 0; i < offered.size(); ++i)
        offered[i]->setStyleSheet(analysisSegmentStyle(i == 0, i == offered.size() - 1));
    // The starting provider is set before any sync: the member route when the build has its
    // address, otherwise the first installed agent.
    m_analysis->preselect(memberRoute ? K5AnalysisProvider::trivo : analysisFirstAgent());
    providerRow->addSpacing(10);
    m_refresh = analysisButton(u"刷新连接"_s, content);
    m_refresh->setObjectName(u"analysisRefresh"_s);
    providerRow->addWidget(m_refresh);
    providerRow->addStretch();
    column->addLayout(providerRow);
    connect(m_providers, &QButtonGroup::idClicked, this, [this](int id) {
        const K5AnalysisProvider chosen = K5AnalysisProviders::allCases().value(id);
        if (chosen != m_analysis->provider())
            m_analysis->select(chosen);
        else
            sync(); // the segment stays checked as the model says
    });
    connect(m_refresh, &QPushButton::clicked, m_analysis, &K5AnalysisViewModel::refresh);

    // The member rows: the model picker with its capability, the history row.
    m_trivoRows = new QWidget(content);
    auto *trivo = new QVBoxLayout(m_trivoRows);
    trivo->setContentsMargins(0, 0, 0, 0);
    trivo->setSpacing(6);
    m_modelRow = new QWidget(m_trivoRows);
    auto *modelRow = new QHBoxLayout(m_modelRow);
    modelRow->setContentsMargins(0, 0, 0, 0);
    modelRow->addWidget(plainLabel(u"模型"_s, analysisBody(), Theme::text(), m_modelRow));
    m_modelPicker = new QComboBox(m_modelRow);
    m_modelPicker->setObjectName(u"analysisModel"_s);
    m_modelPicker->setAccessibleName(u"模型"_s);
    m_modelPicker->view()->window()->setWindowTitle(u"模型"_s);
    m_modelPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    modelRow->addWidget(m_modelPicker);
    modelRow->addStretch();
    trivo->addWidget(m_modelRow);
    m_capability = analysisLabel({}, analysisCaption(), Theme::textDim(), m_trivoRows);
    m_capability->setObjectName(u"analysisCapability"_s);
    trivo->addWidget(m_capability);
    m_historyRow = new QWidget(m_trivoRows);
    auto *historyRow = new QHBoxLayout(m_historyRow);
    historyRow->setContentsMargins(0, 0, 0, 0);
    historyRow->addWidget(
        plainLabel(u"成员历史分析"_s, analysisBody(), Theme::text(), m_historyRow));
    m_history = new QComboBox(m_historyRow);
    m_history->setObjectName(u"analysisHistory"_s);
    m_history->setAccessibleName(u"成员历史分析"_s);
    m_history->view()->window()->setWindowTitle(u"成员历史分析"_s);
    m_history->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    historyRow->addWidget(m_history);
    m_openHistory = analysisButton(u"查看进度 / 报告"_s, m_historyRow);
    m_openHistory->setObjectName(u"analysisOpenHistory"_s);
    historyRow->addWidget(m_openHistory);
    historyRow->addStretch();
    trivo->addWidget(m_historyRow);
    column->addWidget(m_trivoRows);
    // activated fires only for a user's choice, not for the setCurrentIndex calls in sync, so
    // picking a model does not bounce back and forth.
    connect(m_modelPicker, &QComboBox::activated, this, [this](int index) {
        m_analysis->setModelID(m_modelPicker->itemData(index).toString());
    });
    connect(m_history, &QComboBox::activated, this,
            [this](int index) { m_analysis->setHistoryID(m_history->itemData(index).toString()); });
    connect(m_openHistory, &QPushButton::clicked, m_analysis, &K5AnalysisViewModel::openHistory);

    // The agent's option pickers, or the caption without options.
    m_options = new QWidget(content);
    m_optionsLayout = new QVBoxLayout(m_options);
    m_optionsLayout->setContentsMargins(0, 0, 0, 0);
    m_optionsLayout->setSpacing(6);
    column->addWidget(m_options);
    m_noOptions =
        analysisLabel(u"客户端使用会话默认配置。"_s, analysisBody(), Theme::textDim(), content);
    m_noOptions->setObjectName(u"analysisNoOptions"_s);
    column->addWidget(m_noOptions);

    // The focus: two lines high, growing to four.
    m_focus = new QPlainTextEdit(content);
    m_focus->setObjectName(u"analysisFocus"_s);
    m_focus->setPlaceholderText(u"想了解哪些镜头、动作或风格？"_s);
    m_focus->setAccessibleName(u"想了解哪些镜头、动作或风格？"_s);
    m_focus->setFont(analysisBody());
    m_focus->setTabChangesFocus(true);
    m_focus->setStyleSheet(u"QPlainTextEdit { border: 1px solid %1; border-radius: 5px; }"_s.arg(
        Theme::textDim().name()));
    column->addWidget(m_focus);
    // textChanged also fires when sync calls setPlainText. The height is still updated in that
    // case, but the text is sent to the view model only for the user's own edits.
    connect(m_focus, &QPlainTextEdit::textChanged, this, [this] {
        syncFocusHeight();
        if (!m_syncing)
            m_analysis->setFocus(m_focus->toPlainText());
    });
    syncFocusHeight();

    m_consent = new QCheckBox(content);
    m_consent->setObjectName(u"analysisConsent"_s);
    column->addWidget(m_consent);
    // toggled also fires for sync's setChecked, so the same guard keeps that write from being sent
    // back as a user choice.
    connect(m_consent, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_syncing)
            m_analysis->setConsent(on);
    });

    // The action row.
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    m_start = analysisButton(u"开始反推"_s, content);
    m_start->setObjectName(u"analysisStart"_s);
    QPalette prominent = m_start->palette();
    prominent.setColor(QPalette::Button, Theme::accent());
    m_start->setPalette(prominent);
    actions->addWidget(m_start, 0, Qt::AlignVCenter);
    m_progress = new QProgressBar(content);
    m_progress->setObjectName(u"analysisProgress"_s);
    // A 0 to 0 range makes the bar show a moving busy indicator instead of a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(40, 10);
    actions->addWidget(m_progress, 0, Qt::AlignVCenter);
    m_stop = analysisButton({}, content);
    m_stop->setObjectName(u"analysisStop"_s);
    actions->addWidget(m_stop, 0, Qt::AlignVCenter);
    m_status = analysisLabel({}, analysisCallout(), Theme::textDim(), content, true);
    m_status->setObjectName(u"analysisStatus"_s);
    m_status->setMinimumWidth(1);
    actions->addWidget(m_status, 1, Qt::AlignVCenter);
    column->addLayout(actions);
    connect(m_start, &QPushButton::clicked, m_analysis, &K5AnalysisViewModel::analyze);
    connect(m_stop, &QPushButton::clicked, this, &K5AnalysisPane::stopRun);

    m_login = analysisButton(u"复制 Antigravity 终端登录命令"_s, content);
    m_login->setObjectName(u"analysisLogin"_s);
    column->addWidget(m_login, 0, Qt::AlignLeft);
    connect(m_login, &QPushButton::clicked, this, &K5AnalysisPane::copyLogin);

    // The report.
    m_reportSection = new QWidget(content);
    auto *report = new QVBoxLayout(m_reportSection);
    report->setContentsMargins(0, 0, 0, 0);
    report->setSpacing(14);
    report->addWidget(new Hairline(false, false, m_reportSection));
    report->addWidget(
        plainLabel(u"反推报告"_s, analysisHeadline(), Theme::text(), m_reportSection));
    m_report = analysisLabel({}, analysisBody(), Theme::text(), m_reportSection, true);
    m_report->setObjectName(u"analysisReport"_s);
    m_report->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    report->addWidget(m_report);
    auto *reportButtons = new QHBoxLayout;
    m_copyReport = analysisButton(u"复制报告"_s, m_reportSection);
    m_copyReport->setObjectName(u"analysisCopyReport"_s);
    m_saveReport = analysisButton(u"存储报告…"_s, m_reportSection);
    m_saveReport->setObjectName(u"analysisSaveReport"_s);
    m_newShot = analysisButton(u"用提示词新建镜头"_s, m_reportSection);
    m_newShot->setObjectName(u"analysisNewShot"_s);
    reportButtons->addWidget(m_copyReport);
    reportButtons->addWidget(m_saveReport);
    reportButtons->addWidget(m_newShot);
    reportButtons->addStretch();
    report->addLayout(reportButtons);
    column->addWidget(m_reportSection);
    connect(m_copyReport, &QPushButton::clicked, this, &K5AnalysisPane::copyReport);
    connect(m_saveReport, &QPushButton::clicked, this, &K5AnalysisPane::saveReport);
    connect(m_newShot, &QPushButton::clicked, this, &K5AnalysisPane::newShotFromPrompt);
    column->addStretch(1);
    return content;
}

// Every control is rewritten from the view model here, so no widget keeps state of its own beyond
// what the view model reports. m_syncing covers the whole pass.
void K5AnalysisPane::sync() {
    // A new model clears the consent in the view model itself (it covered the old model).
    K5AnalysisViewModel &a = *m_analysis;
    m_syncing = true;
    const bool busy = a.busy();
    const K5AnalysisProvider provider = a.provider();
    const bool trivo = provider == K5AnalysisProvider::trivo;

    m_sourceRow->setEnabled(!busy);
    // The shortcut button appears only while the editor selection resolves to exactly one video.
    m_useSelected->setVisible(selectedVideo(m_model).has_value());
    const std::optional<QUrl> &source = a.source();
    analysisSetText(m_sourceName,
                    source ? QFileInfo(source->path()).fileName() : u"尚未选择视频"_s);

    // The provider must be one of allCases, so the index finds a button. Checking it only when
    // unchecked avoids emitting toggles the group would otherwise send.
    const int providerIndex = int(K5AnalysisProviders::allCases().indexOf(provider));
    if (QAbstractButton *segment = m_providers->button(providerIndex); !segment->isChecked())
        segment->setChecked(true);
    for (QAbstractButton *segment : m_providers->buttons())
        segment->setEnabled(!busy);
    m_refresh->setEnabled(!busy);

    // The member rows appear only for the member provider, and only when there are models or past
    // runs to list.
    m_trivoRows->setVisible(trivo && (!a.models().isEmpty() || !a.history().isEmpty()));
    syncModels();
    syncHistory();
    syncOptions();

    // A focused editor is left alone so that a change arriving while the user types does not
    // replace the text or move the cursor.
    if (!m_focus->hasFocus() && m_focus->toPlainText() != a.focus())
        m_focus->setPlainText(a.focus());
    m_focus->setEnabled(!busy);

    m_consent->setVisible(a.needsConsent());
    analysisSetText(m_consent, consentText());
    if (m_consent->isChecked() != a.consent())
        m_consent->setChecked(a.consent());
    // Consent can be given only once a source exists and no run is busy.
    m_consent->setEnabled(source.has_value() && !busy);

    m_start->setEnabled(a.canStart());
    m_progress->setVisible(busy);
    m_stop->setVisible(busy);
    analysisSetText(m_stop, trivo ? u"停止本地等待"_s : u"断开会话"_s);
    // Without a status of its own the line says what keeps "开始反推" disabled.
    analysisSetText(m_status, a.status().isEmpty() ? a.startHint() : a.status());

    // The copy-login button appears only when the view model offers a terminal login command.
    m_login->setVisible(a.terminalLogin().has_value());
    analysisSetText(m_login, a.provider() == K5AnalysisProvider::codex
                                 ? u"复制 Codex 终端登录命令"_s
                                 : u"复制 Antigravity 终端登录命令"_s);

    // The report section hides while the report is empty. The new-shot button also needs a prompt.
    m_reportSection->setVisible(!a.report().isEmpty());
    analysisSetText(m_report, a.report());
    m_newShot->setVisible(!a.prompt().isEmpty());
    m_syncing = false;
}

// Rebuilds the picker's rows only when they differ from the rows last shown, so a sync with an
// unchanged catalogue keeps the current item. When no model is local, a placeholder row with an
// empty id comes first. For example, two remote models give three rows, and a list with one local
// model among them gives two. An empty catalogue clears every row, placeholder included.
void K5AnalysisPane::syncModels() {
    K5AnalysisViewModel &a = *m_analysis;
    const QList<K5AnalysisModel> &models = a.models();
    m_modelRow->setVisible(!models.isEmpty());
    QList<QPair<QString, QString>> rows;
    const bool local = std::any_of(models.begin(), models.end(),
                                   [](const K5AnalysisModel &m) { return !m.isRemote(); });
    if (!local)
        rows.append({QString(), u"请选择成员模型连接"_s});
    for (const K5AnalysisModel &model : models)
        rows.append({model.id, analysisModelRow(model)});
    if (models.isEmpty())
        rows.clear();
    if (rows != m_shownModels) {
        m_modelPicker->clear();
        for (const auto &[id, text] : rows)
            m_modelPicker->addItem(text, id);
        m_shownModels = rows;
    }
    // findData gives -1 when the model ID matches no row, and setting -1 leaves the picker with no
    // current item.
    const int index = m_modelPicker->findData(a.modelID());
    if (m_modelPicker->currentIndex() != index)
        m_modelPicker->setCurrentIndex(index);
    m_modelPicker->setEnabled(!a.busy());
    const std::optional<K5AnalysisModel> selected = a.selectedModel();
    m_capability->setVisible(selected.has_value());
    analysisSetText(m_capability, selected ? selected->capability : QString());
}

// Works like syncModels. A leading row with an empty id stands for no task chosen, and it appears
// only when there is history.
void K5AnalysisPane::syncHistory() {
    K5AnalysisViewModel &a = *m_analysis;
    const QStringList &history = a.history();
    m_historyRow->setVisible(!history.isEmpty());
    m_historyRow->setEnabled(!a.busy());
    if (history != m_shownHistory) {
        m_history->clear();
        if (!history.isEmpty()) {
            m_history->addItem(u"选择已有任务"_s, QString());
            for (const QString &id : history)
                m_history->addItem(id, id);
        }
        m_shownHistory = history;
    }
    const int index = m_history->findData(a.historyID());
    if (m_history->currentIndex() != index)
        m_history->setCurrentIndex(index);
    // Opening needs a chosen task; the leading row's empty id keeps the button disabled.
    m_openHistory->setEnabled(!a.historyID().isEmpty());
}

// Option pickers exist only for an agent provider whose session is ready. A ready agent with no
// options shows the caption instead, and while the agent is not ready neither one shows.
void K5AnalysisPane::syncOptions() {
    K5AnalysisViewModel &a = *m_analysis;
    const bool agent = a.provider() != K5AnalysisProvider::trivo;
    const std::optional<K5ACPReady> &ready = a.acpReady();
    const QList<K5ACPOption> options = agent && ready ? ready->options : QList<K5ACPOption>();
    m_options->setVisible(!options.isEmpty());
    m_noOptions->setVisible(agent && ready && options.isEmpty());
    if (options != m_shownOptions) {
        // The shape compares id, name and choices but not the current value. A change only in
        // current values therefore keeps the existing pickers and just moves their indexes in the
        // loop at the end.
        bool sameShape = options.size() == m_shownOptions.size();
        for (qsizetype i = 0; sameShape && i < options.size(); ++i)
            sameShape = options[i].id == m_shownOptions[i].id &&
                        options[i].name == m_shownOptions[i].name &&
                        options[i].choices == m_shownOptions[i].choices;
        if (!sameShape) {
            // Another offer (a new connection): only then are the pickers made again.
            while (QLayoutItem *item = m_optionsLayout->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            m_optionPickers.clear();
            for (const K5ACPOption &option : options) {
                auto *row = new QWidget(m_options);
                auto *layout = new QHBoxLayout(row);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(plainLabel(option.name, analysisBody(), Theme::text(), row));
                auto *picker = new QComboBox(row);
                picker->setObjectName(u"analysisOption-"_s + option.id);
                picker->setAccessibleName(option.name);
                picker->view()->window()->setWindowTitle(option.name);
                picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
                for (const K5ACPOption::Choice &choice : option.choices)
                    picker->addItem(choice.name, choice.id);
                layout->addWidget(picker);
                layout->addStretch();
                m_optionsLayout->addWidget(row);
                // A layout shows a new child only on a later turn of the loop: shown now, the
                // picker is there as soon as the offer is.
                row->show();
                m_optionPickers.append(picker);
                // The picker's position is captured as an index into the offered options, which
                // relies on the view model keeping the order the pickers were built from.
                const qsizetype position = m_optionPickers.size() - 1;
                connect(picker, &QComboBox::activated, this, [this, position, picker](int index) {
                    // The option as the agent offers it now (its current value may have moved).
                    const std::optional<K5ACPReady> &now = m_analysis->acpReady();
                    if (!now || position >= now->options.size())
                        return;
                    m_analysis->setOption(now->options[position],
                                          picker->itemData(index).toString());
                    syncOptions(); // a refused choice shows the current value again
                });
            }
        }
        m_shownOptions = options;
    }
    // Runs whether or not the pickers were rebuilt, so a new current value or a change in busy
    // state reaches the existing pickers.
    for (qsizetype i = 0; i < m_optionPickers.size() && i < options.size(); ++i) {
        QComboBox *picker = m_optionPickers[i];
        const int index = picker->findData(options[i].current);
        if (picker->currentIndex() != index)
            picker->setCurrentIndex(index);
        picker->setEnabled(!a.busy());
    }
}

// Turns the line count into pixels. With 3 lines, a line spacing of 17, a document margin of 4 and
// contents margins of 1 at top and bottom, the height is 3*17 + 8 + 1 + 1 + 2 = 63. One line of
// text is raised to 2, and six lines are cut to 4.
void K5AnalysisPane::syncFocusHeight() {
    // Two to four lines as the text grows; a plain text layout counts its height in lines.
    const int lines = std::clamp(
        int(std::ceil(m_focus->document()->documentLayout()->documentSize().height())), 2, 4);
    const QMargins margins = m_focus->contentsMargins();
    const int height = lines * QFontMetrics(m_focus->font()).lineSpacing() +
                       int(2 * m_focus->document()->documentMargin()) + margins.top() +
                       margins.bottom() + 2;
    if (m_focus->height() != height)
        m_focus->setFixedHeight(height);
}

void K5AnalysisPane::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (event->spontaneous())
        return; // a window coming back from the task bar
    // The initial source is applied once, on the first non-spontaneous show, and only when it is a
    // local file.
    if (!m_appliedSource) {
        if (m_initialSource && m_initialSource->isLocalFile())
            m_analysis->choose(*m_initialSource);
        m_appliedSource = true;
    }
    // Each showing with an empty catalogue asks again, so a failed refresh is retried the next
    // time the pane appears.
    if (m_analysis->models().isEmpty() && !m_analysis->busy())
        m_analysis->refresh();
}

void K5AnalysisPane::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return; // minimised: the pane has not gone away
    // Rejecting the panel clears m_panel through its finished handler before the run is stopped.
    if (m_panel)
        m_panel->reject();
    m_analysis->stop();
}

void K5AnalysisPane::chooseFile() {
    // Only one panel at a time: a second click while a chooser or save panel is open does nothing.
    if (m_panel)
        return;
    auto *panel = new QFileDialog(window(), u"选择视频"_s);
    panel->setObjectName(u"analysisChoosePanel"_s);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setFileMode(QFileDialog::ExistingFile);
    // The filter spells out some extensions in upper case as well as lower case.
    panel->setNameFilter(
        u"视频 (*.mp4 *.m4v *.mov *.qt *.mkv *.webm *.avi *.mpg *.mpeg *.ts *.mts *.m2ts *.3gp *.flv *.ogv *.wmv *.MP4 *.M4V *.MOV *.MKV *.AVI *.MTS)"_s);
    m_panel = panel;
    // Closed, it is no longer the pane's panel (it is deleted later).
    connect(panel, &QDialog::finished, this, [this, panel] {
        if (m_panel == panel)
            m_panel = nullptr;
    });
    connect(panel, &QFileDialog::fileSelected, this, [this](const QString &path) {
        if (!path.isEmpty())
            m_analysis->choose(QUrl::fromLocalFile(path));
    });
    // Cancelling sets no status.
    panel->open();
}

// The status set after stopping says what was stopped: the member route only stops waiting here,
// while an agent's session is disconnected.
void K5AnalysisPane::stopRun() {
    m_analysis->stop();
    m_analysis->setStatus(m_analysis->provider() == K5AnalysisProvider::trivo
                              ? u"已停止本地等待。已提交任务可从历史分析续查。"_s
                              : u"已断开 ACP 会话。"_s);
}

void K5AnalysisPane::copyLogin() {
    const std::optional<QString> &login = m_analysis->terminalLogin();
    if (!login)
        return;
    // The clipboard is cleared before the text is set.
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*login);
    m_analysis->setStatus(m_analysis->provider() == K5AnalysisProvider::codex
                              ? u"在终端完成 Codex 登录后，点击「刷新连接」。"_s
                              : u"在终端完成 Google 登录后，点击「刷新连接」。"_s);
}

void K5AnalysisPane::copyReport() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_analysis->report());
}

void K5AnalysisPane::saveReport() {
    // Nothing is offered while another panel is open or there is no report.
    if (m_panel || m_analysis->report().isEmpty())
        return;
    // What was shown when the user asked is what is written.
    const std::optional<QByteArray> &data = m_analysis->reportData();
    const QByteArray bytes = data ? *data : m_analysis->report().toUtf8();
    // Raw report data is saved as JSON and named after the history ID. Otherwise the shown text is
    // saved as UTF-8 under a fixed .txt name.
    const QString name = data ? m_analysis->historyID() + u"-分析报告.json"_s : u"视频反推.txt"_s;
    auto *panel = new QFileDialog(window(), u"存储报告"_s);
    panel->setObjectName(u"analysisSavePanel"_s);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setNameFilter(data ? u"JSON (*.json)"_s : u"文本 (*.txt)"_s);
    panel->setDefaultSuffix(data ? u"json"_s : u"txt"_s);
    panel->selectFile(name);
    m_panel = panel;
    // Closed, it is no longer the pane's panel (it is deleted later).
    connect(panel, &QDialog::finished, this, [this, panel] {
        if (m_panel == panel)
            m_panel = nullptr;
    });
    // bytes is captured by value when the panel opens, so a report that changes while the panel is
    // up does not change what is written.
    connect(panel, &QFileDialog::fileSelected, this, [this, bytes](const QString &path) {
        if (path.isEmpty())
            return;
        // Written aside and moved into place: a failed write leaves no half file.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
            !file.commit()) {
            // Only a failure sets a status; a successful write leaves the status line as it was.
            m_analysis->setStatus(file.errorString());
            return;
        }
    });
    panel->open();
}

void K5AnalysisPane::newShotFromPrompt() {
    const QString prompt = m_analysis->prompt();
    if (prompt.isEmpty())
        return;
    K5Problem problem;
    // On success the shot is added with a fixed title and the prompt text. On failure the
    // problem's description becomes the status.
    if (m_model.addK5Shot(u"反推镜头"_s, prompt, std::nullopt, &problem))
        m_analysis->setStatus(u"已在镜头板新建镜头。"_s);
    else
        m_analysis->setStatus(problem.errorDescription);
}
