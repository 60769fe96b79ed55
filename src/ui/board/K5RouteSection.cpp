/*
 * Builds and refreshes the route-specific part of the candidates column. The constructor stacks
 * the orlo page at index 0 and an empty holder for the official pane at index 1, and show switches
 * between them by the board's route. The orlo page's controls write straight into K5BoardModel
 * (reference, fine tier, seconds, workflow toggle), and show reads the board back into them,
 * blocking signals where setting a value would echo back. The official pane and the workflow pane
 * are created lazily, held by QPointer, and deleted when the shot, the route or the connection
 * changes.
 */
#include "ui/board/K5RouteSection.h"

#include "editor/EditorModel.h"
#include "k5/K5BuildSettings.h"
#include "k5/K5Jobs.h"
#include "k5/board/K5BoardModel.h"
#include "model/K5ShotProject.h"
#include "ui/board/K5BoardStyle.h"
#include "ui/board/K5RoutePicker.h"
#include "ui/k5/K5OfficialPane.h"
#include "ui/k5/K5OrloWorkflowPane.h"
#include "ui/kit/Theme.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// Project images a reference may come from, in project order.
QList<MediaAsset> usableImages(const Project &project) {
    QList<MediaAsset> images;
    for (const MediaAsset &asset : project.assets) {
        // Only png, jpg and jpeg suffixes are accepted, compared case-insensitively, so image
        // assets of other formats are not offered; this matches the file dialog's MIME filter.
        const QString extension = QFileInfo(asset.path).suffix().toLower();
        if (asset.kind == MediaKind::image &&
            (extension == u"png"_s || extension == u"jpg"_s || extension == u"jpeg"_s))
            images.append(asset);
    }
    return images;
}

} // namespace

K5RouteSection::K5RouteSection(K5BoardModel &board, QWidget *parent)
    : QWidget(parent), m_board(board) {
    setObjectName(u"routeSection"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    // show relies on this page order: index 0 is the orlo page, index 1 the official holder.
    m_pages->addWidget(makeOrlo());
    auto *official = new QWidget(m_pages);
    // The official pane is added to this layout later, by show, once a shot is known.
    m_officialPlace = new QVBoxLayout(official);
    m_officialPlace->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(official);
    column->addWidget(m_pages);
}

QWidget *K5RouteSection::makeOrlo() {
    auto *page = new QWidget(this);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(
        K5BoardStyle::label(u"生成条件"_s, K5BoardStyle::headline(), Theme::text(), page, 1));
    // The controls of a submission, offered only where one can be made.
    m_conditions = new QWidget(page);
    auto *conditions = new QVBoxLayout(m_conditions);
    conditions->setContentsMargins(0, 0, 0, 0);
    conditions->setSpacing(10);
    column->addWidget(m_conditions);

    auto *referenceRow = new QHBoxLayout;
    referenceRow->setSpacing(6);
    // The text is filled in by show, which switches it between choosing and changing the
    // reference.
    m_reference = K5BoardStyle::button({}, {}, m_conditions);
    m_reference->setObjectName(u"referenceButton"_s);
    referenceRow->addWidget(m_reference);
    m_assets = new QToolButton(m_conditions);
    m_assets->setText(u"工程素材"_s);
    m_assets->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_assets);
    menu->setWindowTitle(u"工程素材"_s);
    m_assets->setMenu(menu);
    referenceRow->addWidget(m_assets);
    referenceRow->addStretch();
    conditions->addLayout(referenceRow);
    connect(m_reference, &QPushButton::clicked, this, &K5RouteSection::chooseReference);
    // The menu is rebuilt each time it opens, so it reflects the project's current assets rather
    // than those present at construction.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        for (const MediaAsset &asset : usableImages(m_board.model().project())) {
            QString title = asset.name;
            const QString path = asset.path;
            // An ampersand in an asset name is doubled so the menu shows it literally and does not
            // take it as a mnemonic marker. The path is captured by value, so each action sets its
            // own file.
            menu->addAction(title.replace(u'&', u"&&"_s), this,
                            [this, path] { m_board.setReference(path); });
        }
    });

    m_referenceName =
        K5BoardStyle::label({}, K5BoardStyle::caption(), Theme::text(), m_conditions, 2);
    m_referenceName->setObjectName(u"referenceName"_s);
    m_referenceName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    conditions->addWidget(m_referenceName);

    m_quality = new K5RoutePicker({u"电影感标准"_s, u"精细 2MP"_s}, m_conditions);
    m_quality->setAccessibleName(u"质量档位"_s);
    conditions->addWidget(m_quality);
    // Segment 1 is the fine tier: picking it sets fine to true, and segment 0 sets it to false.
    connect(m_quality, &K5RoutePicker::picked, this,
            [this](int index) { m_board.setFine(index == 1); });

    auto *secondsRow = new QHBoxLayout;
    m_secondsLabel = K5BoardStyle::label({}, K5BoardStyle::body(), Theme::text(), m_conditions, 1);
    secondsRow->addWidget(m_secondsLabel);
    secondsRow->addStretch();
    m_seconds = new QSpinBox(m_conditions);
    m_seconds->setObjectName(u"secondsStepper"_s);
    m_seconds->setRange(5, 15);
    m_seconds->setSingleStep(1);
    m_seconds->setAccessibleName(u"时长"_s);
    // With keyboard tracking off, a typed number is committed once, on Enter or focus loss, rather
    // than causing one board update per keystroke.
    m_seconds->setKeyboardTracking(false);
    secondsRow->addWidget(m_seconds);
    conditions->addLayout(secondsRow);
    connect(m_seconds, &QSpinBox::valueChanged, this,
            [this](int value) { m_board.setSeconds(value); });

    m_submit = new QPushButton(u"提交生成…"_s, m_conditions);
    m_submit->setObjectName(u"submitButton"_s);
    m_submit->setAutoDefault(false);
    m_submit->setMinimumHeight(28);
    // The accent only while it can be pressed: disabled, it looks as every disabled button does.
    QPalette tint = m_submit->palette();
    // Only the Active and Inactive groups are tinted; the Disabled group keeps the default
    // palette, which is what gives the disabled look.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        tint.setColor(group, QPalette::Button, K5BoardStyle::accent());
        tint.setColor(group, QPalette::ButtonText, QColor(0x1E, 0x1A, 0x14));
    }
    m_submit->setPalette(tint);
    conditions->addWidget(m_submit);
    // Pressing with no selected shot does nothing.
    connect(m_submit, &QPushButton::clicked, this, [this] {
        if (const K5Shot *shot = m_board.selectedShot())
            m_board.openSubmitReview(*shot);
    });
    m_problem = K5BoardStyle::label({}, K5BoardStyle::caption(), Theme::textDim(), page);
    m_problem->setObjectName(u"submissionProblem"_s);
    column->addWidget(m_problem);

    m_workflowsToggle = new QToolButton(page);
    m_workflowsToggle->setObjectName(u"workflowsToggle"_s);
    m_workflowsToggle->setText(u"其他可用工作流"_s);
    m_workflowsToggle->setCheckable(true);
    m_workflowsToggle->setAutoRaise(true);
    m_workflowsToggle->setArrowType(Qt::RightArrow);
    m_workflowsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    column->addWidget(m_workflowsToggle);
    m_workflowsPlace = new QVBoxLayout;
    m_workflowsPlace->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_workflowsPlace);
    // Height the section was given beyond its lines goes below them, not between them.
    column->addStretch(1);
    connect(m_workflowsToggle, &QToolButton::toggled, this,
            [this](bool open) { m_board.setShowOrloWorkflows(open); });
    return page;
}

void K5RouteSection::show(const K5Shot &shot, const QList<K5Job> &jobs) {
    const bool official = m_board.route() == K5BoardRoute::official;
    m_pages->setCurrentIndex(official ? 1 : 0);
    if (official) {
        // On the official route the workflow pane is dropped, so returning to orlo rebuilds it for
        // the shot and connection current at that time.
        delete m_workflows.data();
        // A different shot gets a new pane; for the same shot the existing pane is only told to
        // refresh and keeps its state.
        if (!m_official || m_officialShot != shot.id) {
            delete m_official.data();
            // makeOfficialPane binds the pane to this shot's id, which is why another shot needs a
            // fresh pane.
            m_official = makeOfficialPane(shot, m_pages->widget(1));
            m_officialPlace->addWidget(m_official);
            m_officialShot = shot.id;
        } else if (auto *pane = qobject_cast<K5OfficialPane *>(m_official.data())) {
            pane->refreshShot();
        }
        return;
    }
    // Deleting a null QPointer does nothing, and the pointer nulls itself after deletion, so later
    // checks see the pane as gone.
    delete m_official.data();
    const ShotOptions &options = m_board.options();
    m_reference->setText(options.reference ? u"更换参考图…"_s : u"选择参考图…"_s);
    m_assets->setVisible(!usableImages(m_board.model().project()).isEmpty());
    m_referenceName->setVisible(options.reference.has_value());
    m_referenceName->setText(options.reference ? QFileInfo(*options.reference).fileName()
                                               : QString());
    m_quality->setCurrent(options.fine ? 1 : 0);
    m_secondsLabel->setText(u"时长  "_s + QString::number(options.seconds) + u" 秒"_s);
    {
        // Blocking signals keeps setValue from emitting valueChanged, which would otherwise call
        // setSeconds with the value just read from the board.
        const QSignalBlocker quiet(m_seconds);
        m_seconds->setValue(int(options.seconds));
    }
    // A build without the member service's address cannot carry out a submission at all: it
    // offers none of the controls, only the sentence why.
    const std::optional<QString> missing = K5BuildSettings::memberServiceMissing();
    // A missing service address takes precedence over the board's own check. Otherwise
    // submissionProblem(shot, jobs) decides whether submit is enabled and what the label says.
    std::optional<QString> problem = missing;
    if (!problem)
        problem = m_board.submissionProblem(shot, jobs);
    m_conditions->setVisible(!missing);
    m_workflowsToggle->setVisible(!missing);
    m_submit->setEnabled(!problem);
    m_problem->setVisible(problem.has_value());
    m_problem->setText(problem.value_or(QString()));
    if (missing) {
        delete m_workflows.data();
        return;
    }

    const bool open = m_board.showOrloWorkflows();
    {
        // Signals are blocked so that restoring the checked state does not call
        // setShowOrloWorkflows again.
        const QSignalBlocker quiet(m_workflowsToggle);
        m_workflowsToggle->setChecked(open);
    }
    m_workflowsToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    const bool connected = m_board.service().connected();
    // The pane is rebuilt when the section is closed, when the shot differs, or when the
    // connection state flipped. makeOrloWorkflowPane yields a text label when disconnected and a
    // real pane when connected.
    if (!open || m_workflowsShot != shot.id || m_workflowsConnected != connected)
        delete m_workflows.data();
    if (open && !m_workflows) {
        m_workflows = makeOrloWorkflowPane(shot, this);
        m_workflowsPlace->addWidget(m_workflows);
        m_workflowsShot = shot.id;
        m_workflowsConnected = connected;
    } else if (auto *pane = qobject_cast<K5OrloWorkflowPane *>(m_workflows.data())) {
        // The same shot edited: the session compares it with what it checked.
        pane->setShot(shot);
    }
}

void K5RouteSection::chooseReference() {
    // The dialog deletes itself on close and is shown with open(), so this function returns at
    // once and the choice arrives later through fileSelected.
    auto *dialog = new QFileDialog(window(), u"选择参考图"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setMimeTypeFilters({u"image/png"_s, u"image/jpeg"_s});
    dialog->setLabelText(QFileDialog::Accept, u"选择参考图"_s);
    // The selected shot's id is captured now, before the dialog opens.
    const std::optional<QUuid> shot =
        m_board.selectedShot() ? std::optional<QUuid>(m_board.selectedShot()->id) : std::nullopt;
    connect(dialog, &QFileDialog::fileSelected, this, [this, shot](const QString &path) {
        // The options belong to the shot the panel was opened for.
        const K5Shot *shown = m_board.selectedShot();
        // The choice is dropped if the path is empty, if nothing is selected, or if another shot
        // was selected by the time the file was chosen; otherwise the path is stored as absolute.
        if (path.isEmpty() || !shown || shown->id != shot)
            return;
        m_board.setReference(QFileInfo(path).absoluteFilePath());
    });
    dialog->open();
}

QWidget *K5RouteSection::makeOfficialPane(const K5Shot &shot, QWidget *parent) {
    // The pane lives for one shot; it reads that shot's current draft from the document.
    EditorModel &model = m_board.model();
    const QUuid id = shot.id;
    // The lambda captures the model by reference and the id by value, so each call looks up the
    // shot as it currently stands in the project.
    auto current = [&model, id] { return k5Shot(model.project(), id); };
    return new K5OfficialPane(model, current, &m_board.service(), parent);
}

QWidget *K5RouteSection::makeOrloWorkflowPane(const K5Shot &shot, QWidget *parent) {
    // While disconnected, a caption stands in for the pane. show rebuilds it when the connection
    // changes, so the label is replaced once a connection exists.
    if (!m_board.service().connected())
        return K5BoardStyle::label(u"登录 TRIVO 后可读取此成员可用的工作流。"_s,
                                   K5BoardStyle::caption(), Theme::textDim(), parent);
    return new K5OrloWorkflowPane(m_board.model(), shot, m_board.service(), parent);
}
