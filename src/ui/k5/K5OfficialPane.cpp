/*
 * A settings pane for the official generation service, whose state lives in a K5OfficialPaneModel
 * it creates. The widgets pass the user's choices to the model's setters, and every change signal
 * from the model runs render. render writes the model's values back with signals blocked, rebuilds
 * ratio choices and file rows only when they differ, and opens or hides the key and review sheets.
 * A project change reads the current shot again through the ShotSource callback. File choosing
 * uses one asynchronous dialog at a time, tracked in m_dialog.
 */
#include "ui/k5/K5OfficialPane.h"

#include "editor/EditorModel.h"
#include "k5/official/K5OfficialPaneModel.h"
#include "ui/k5/K5OfficialKeySheet.h"
#include "ui/k5/K5OfficialReviewSheet.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/PlainLabel.h"
#include "ui/kit/Theme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// A file's name on one line, cut in the middle when it does not fit.
class OfficialPaneFileName : public QWidget {
  public:
    OfficialPaneFileName(const QString &name, QWidget *parent) : QWidget(parent), m_name(name) {
        setFont(Theme::font(11));
        setMinimumWidth(40);
        // Expands sideways but keeps a fixed height, so the name takes the width the row has left.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(name);
        setToolTip(name);
    }
    QSize sizeHint() const override {
        // The hint asks for the whole name; the 40-pixel minimum lets the layout squeeze it, and
        // paintEvent then cuts it.
        return {fontMetrics().horizontalAdvance(m_name), fontMetrics().height()};
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(Theme::text());
        // Elided again on each paint, so the cut follows resizes and keeps both the start and end
        // of a long name.
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(m_name, Qt::ElideMiddle, width()));
    }

  private:
    QString m_name;
};

// A caption and a control on one row.
QWidget *officialPaneRow(const QString &caption, QWidget *control, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plainLabel(caption, Theme::font(12), Theme::text(), row));
    // Stretch 1 gives the control all width beyond the caption.
    layout->addWidget(control, 1);
    return row;
}

// `title` names its pop-up list as a window.
QComboBox *officialPanePicker(const QString &title, QWidget *parent) {
    auto *picker = new QComboBox(parent);
    picker->setFont(Theme::font(12));
    picker->view()->window()->setWindowTitle(title);
    return picker;
}

} // namespace

K5OfficialPane::K5OfficialPane(EditorModel &model, ShotSource shot, K5Jobs *store, QWidget *parent)
    : QWidget(parent), m_model(model), m_source(std::move(shot)) {
    setObjectName(u"officialPane"_s);
    // The shot is read once here, none without a source; refreshShot updates it later.
    m_state = new K5OfficialPaneModel(model, m_source ? m_source() : std::nullopt, store, this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    m_region = officialPanePicker(u"服务区域"_s, this);
    for (K5OfficialRegion region : K5OfficialRegions::all)
        m_region->addItem(K5OfficialRegions::label(region), int(region));
    column->addWidget(officialPaneRow(u"服务区域"_s, m_region, this));

    auto *keyRow = new QHBoxLayout;
    m_keyStatus = plainLabel({}, Theme::font(11), Theme::textDim(), this);
    keyRow->addWidget(m_keyStatus);
    keyRow->addStretch(1);
    m_keyButton = new QPushButton(this);
    m_keyButton->setFont(Theme::font(12));
    m_keyButton->setAutoDefault(false);
    keyRow->addWidget(m_keyButton);
    column->addLayout(keyRow);

    m_mode = officialPanePicker(u"生成模式"_s, this);
    for (K5SemanticMode mode : allK5SemanticModes)
        m_mode->addItem(label(mode), int(mode));
    column->addWidget(officialPaneRow(u"生成模式"_s, m_mode, this));

    m_resolution = officialPanePicker(u"分辨率"_s, this);
    for (const QString &resolution : K5OfficialPaneModel::resolutions())
        m_resolution->addItem(resolution, resolution);
    column->addWidget(officialPaneRow(u"分辨率"_s, m_resolution, this));

    auto *ratioHolder = new QWidget(this);
    auto *ratioLayout = new QHBoxLayout(ratioHolder);
    ratioLayout->setContentsMargins(0, 0, 0, 0);
    m_ratio = officialPanePicker(u"画幅"_s, ratioHolder);
    // Shown in place of the ratio picker when the mode has no ratio choices; render keeps exactly
    // one of the two visible.
    m_ratioFixed = plainLabel(K5OfficialPaneText::followsInput, Theme::font(12), Theme::textDim(),
                              ratioHolder);
    ratioLayout->addWidget(m_ratio, 1);
    ratioLayout->addWidget(m_ratioFixed, 1);
    m_ratioRow = officialPaneRow(u"画幅"_s, ratioHolder, this);
    column->addWidget(m_ratioRow);

    m_duration = new QSpinBox(this);
    m_duration->setFont(Theme::font(12));
    // 4 to 15 seconds; QSpinBox clamps values outside that range.
    m_duration->setRange(4, 15);
    m_duration->setSingleStep(1);
    m_duration->setPrefix(u"时长 "_s);
    m_duration->setSuffix(u" 秒"_s);
    m_duration->setMinimumWidth(110);
    column->addWidget(m_duration, 0, Qt::AlignLeft);

    m_modeNote =
        plainLabel(K5OfficialPaneText::lastModeNote, Theme::font(11), Theme::textDim(), this);
    m_modeNote->setWordWrap(true);
    column->addWidget(m_modeNote);

    // Made in the order of every mode's blocks (frames: first, then last).
    for (K5OfficialRole role : K5OfficialRoles::all) {
        RoleBlock block;
        block.block = new QWidget(this);
        auto *blockColumn = new QVBoxLayout(block.block);
        blockColumn->setContentsMargins(0, 0, 0, 0);
        blockColumn->setSpacing(3);
        block.choose = new QPushButton(u"选择"_s + K5OfficialRoles::label(role), block.block);
        block.choose->setFont(Theme::font(12));
        block.choose->setAutoDefault(false);
        blockColumn->addWidget(block.choose, 0, Qt::AlignLeft);
        block.rows = new QVBoxLayout;
        block.rows->setSpacing(3);
        blockColumn->addLayout(block.rows);
        column->addWidget(block.block);
        connect(block.choose, &QPushButton::clicked, this, [this, role] { chooseFiles(role); });
        // Keyed by int role; every block is built once, and render hides those the current mode
        // does not use.
        m_blocks.insert(int(role), block);
    }

    m_quote = new QPushButton(this);
    m_quote->setObjectName(u"officialQuote"_s);
    m_quote->setFont(Theme::font(12));
    m_quote->setAutoDefault(false);
    column->addWidget(m_quote, 0, Qt::AlignLeft);
    m_notice = plainLabel({}, Theme::font(11), Theme::text(), this);
    m_notice->setObjectName(u"officialNotice"_s);
    m_notice->setWordWrap(true);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_notice);

    m_keySheet = new K5OfficialKeySheet(*m_state, this);
    m_reviewSheet = new K5OfficialReviewSheet(*m_state, this);

    // activated fires only for user picks, not for setCurrentIndex in render.
    connect(m_region, &QComboBox::activated, this, [this](int index) {
        m_state->setRegion(K5OfficialRegion(m_region->itemData(index).toInt()));
    });
    connect(m_mode, &QComboBox::activated, this, [this](int index) {
        m_state->setMode(K5SemanticMode(m_mode->itemData(index).toInt()));
    });
    connect(m_resolution, &QComboBox::activated, this, [this](int index) {
        m_state->setResolution(m_resolution->itemData(index).toString());
    });
    connect(m_ratio, &QComboBox::activated, this,
            [this](int index) { m_state->setRatio(m_ratio->itemData(index).toString()); });
    // Fires for typed and stepped changes alike; the setValue in render is silenced by its signal
    // blocker.
    connect(m_duration, &QSpinBox::valueChanged, this,
            [this](int seconds) { m_state->setDuration(seconds); });
    connect(m_keyButton, &QPushButton::clicked, this, [this] { m_state->openKeySheet(); });
    connect(m_quote, &QPushButton::clicked, this, [this] { m_state->requestQuote(); });
    // The only path from model to widgets: every model change redraws the whole pane.
    connect(m_state, &K5OfficialPaneModel::changed, this, &K5OfficialPane::render);
    // A project change may change the shot, so it is read again and handed to the model.
    connect(&model, &EditorModel::projectChanged, this, &K5OfficialPane::refreshShot);
    render();
}

QPushButton *K5OfficialPane::chooseButton(K5OfficialRole role) const {
    return m_blocks.value(int(role)).choose;
}

void K5OfficialPane::refreshShot() { m_state->setShot(m_source ? m_source() : std::nullopt); }

void K5OfficialPane::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The model is told each time the pane is shown.
    m_state->appear();
}

void K5OfficialPane::render() {
    const K5OfficialPaneModel &s = *m_state;
    // The blockers keep the setters below silent, so copying model values into widgets does not
    // call the model back.
    const QSignalBlocker region(m_region), mode(m_mode), resolution(m_resolution), ratio(m_ratio),
        duration(m_duration);
    // findData returns -1 for a missing value, which leaves the picker with no selection.
    m_region->setCurrentIndex(m_region->findData(int(s.region())));
    m_keyStatus->setText(s.keyStatus());
    m_keyButton->setText(s.keyButtonTitle());
    m_mode->setCurrentIndex(m_mode->findData(int(s.mode())));
    m_resolution->setCurrentIndex(m_resolution->findData(s.resolution()));

    const QStringList ratios = K5OfficialPaneModel::ratioChoices(s.mode());
    QStringList listed;
    for (int i = 0; i < m_ratio->count(); ++i)
        listed.append(m_ratio->itemData(i).toString());
    // Rebuilt only when the choices change, e.g. on a mode switch, so an unchanged list is not
    // cleared on every render.
    if (listed != ratios) {
        m_ratio->clear();
        for (const QString &choice : ratios)
            m_ratio->addItem(K5OfficialPaneModel::ratioLabel(choice), choice);
    }
    m_ratio->setVisible(!ratios.isEmpty());
    m_ratioFixed->setVisible(ratios.isEmpty());
    // Selected after any rebuild, since clearing the list drops the current item.
    m_ratio->setCurrentIndex(m_ratio->findData(s.ratio()));
    m_duration->setValue(s.duration());
    // The mode note is shown only for the last mode.
    m_modeNote->setVisible(s.mode() == K5SemanticMode::last);

    const QList<K5OfficialRole> shown = K5OfficialPaneModel::roles(s.mode());
    for (K5OfficialRole role : K5OfficialRoles::all) {
        RoleBlock &block = m_blocks[int(role)];
        block.block->setVisible(shown.contains(role));
        // Files are synced for hidden blocks too, so their rows are current when a mode shows them
        // again.
        renderFiles(role, block);
    }
    m_quote->setText(s.quoteTitle());
    m_quote->setEnabled(s.canQuote());
    m_notice->setText(s.notice());
    m_notice->setVisible(!s.notice().isEmpty());

    // The sheet is rendered before it opens, so it appears with the current values; after hiding
    // it is rendered once more to match the model.
    if (s.showKey()) {
        m_keySheet->render();
        if (!m_keySheet->isVisible())
            m_keySheet->open();
    } else if (m_keySheet->isVisible()) {
        m_keySheet->hide();
        m_keySheet->render();
    }
    if (s.review()) {
        // Reopened only when hidden or showing another review's ID; the same review already
        // visible is left as it is, without a render.
        if (!m_reviewSheet->isVisible() || m_reviewSheet->shownID() != s.review()->id()) {
            m_reviewSheet->render();
            m_reviewSheet->open();
        }
    } else if (m_reviewSheet->isVisible()) {
        m_reviewSheet->hide();
        m_reviewSheet->render();
    }
}

void K5OfficialPane::renderFiles(K5OfficialRole role, RoleBlock &block) {
    const QList<QUrl> files = m_state->files(role);
    // block.shown holds the list last drawn; equal lists leave the rows untouched.
    if (files == block.shown)
        return;
    while (QLayoutItem *item = block.rows->takeAt(0)) {
        // Old rows are deleted at once, together with their layout items.
        delete item->widget();
        delete item;
    }
    for (const QUrl &url : files) {
        // Only the file name part of the URL's path is shown; the name is also the row's tooltip
        // and accessible name.
        const QString name = QFileInfo(url.path()).fileName();
        auto *row = new QWidget(block.block);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new OfficialPaneFileName(name, row), 1);
        auto *remove = new IconButton(u"xmark.circle"_s, false, 18, u"移除 "_s + name, 0, row);
        remove->setAccessibleName(u"移除 "_s + name);
        line->addWidget(remove);
        block.rows->addWidget(row);
        // At once: a layout shows a new child only on the next pass of the event loop.
        row->show();
        connect(remove, &IconButton::clicked, this,
                [this, url, role] { m_state->removeFile(url, role); });
    }
    block.shown = files;
}

void K5OfficialPane::chooseFiles(K5OfficialRole role) {
    // A second click is ignored while m_dialog still holds a dialog.
    if (m_dialog)
        return;
    // Asynchronous: the event loop, with its polling passes, stays the window's own.
    auto *dialog = new QFileDialog(this);
    // The dialog deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // The role decides whether several files or only one may be picked.
    dialog->setFileMode(K5OfficialPaneModel::choosesMany(role) ? QFileDialog::ExistingFiles
                                                               : QFileDialog::ExistingFile);
    dialog->setNameFilter(K5OfficialPaneModel::nameFilter(role));
    dialog->setWindowTitle(u"选择"_s + K5OfficialRoles::label(role));
    m_dialog = dialog;
    // open() returns at once; the selection arrives later through the event loop, so connecting
    // after it still catches the signal.
    dialog->open();
    // Emitted by both the widget and the platform chooser, local files only.
    connect(dialog, &QFileDialog::filesSelected, this, [this, role](const QStringList &paths) {
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        // The paths become local-file URLs and reach the model in one call.
        m_state->addChosenFiles(role, urls);
    });
}
