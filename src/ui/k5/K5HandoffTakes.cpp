/*
 * Lists the takes that the project's archive holds for one shot, and lets the user preview one or
 * place it on the timeline. rebuild re-reads the project and remakes every row from scratch. It
 * runs on construction, on each projectChanged, when setShot gets a different shot, on setExpanded
 * and around an adoption. adopt records the project ID and canonical document path, then sets
 * busy, which disables every placement button. It then runs a coroutine that checks the model
 * still holds that document and project before inserting or adopting. The completion clears busy,
 * stores the note and emits adoptionSettled.
 */
#include "ui/k5/K5HandoffTakes.h"

#include "editor/EditorModel.h"
#include "platform/CanonicalPath.h"
#include "ui/kit/PlainLabel.h"
#include "ui/kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

using namespace Qt::Literals::StringLiterals;

QList<K5PortableArchive::Take> K5HandoffTakes::takes(const Project &project, const QUuid &shotID) {
    return project.k5Archive ? project.k5Archive->takesOf(shotID)
                             : QList<K5PortableArchive::Take>();
}

bool K5HandoffTakes::isAdopted(const Project &project, const K5Shot &shot,
                               const K5PortableArchive::Take &take) {
    // A take counts only when the shot names it as the adopted candidate and has a bound clip, and
    // that clip's asset file is the take's file once both paths are canonicalised; a missing clip
    // or asset gives false.
    if (shot.adoptedCandidateID != take.id || !shot.clipID)
        return false;
    const Clip *clip = project.findClip(*shot.clipID);
    const MediaAsset *asset = clip ? project.findAsset(clip->assetID) : nullptr;
    return asset && CanonicalPath::of(asset->path) == CanonicalPath::of(take.path);
}

K5HandoffTakes::K5HandoffTakes(EditorModel &model, K5Shot shot, QWidget *parent)
    : QWidget(parent), m_model(model), m_shot(std::move(shot)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_title = new QToolButton(this);
    m_title->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_title->setArrowType(Qt::RightArrow);
    m_title->setAutoRaise(true);
    column->addWidget(m_title);
    m_body = new QWidget(this);
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 5, 0, 5);
    body->setSpacing(8);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(8);
    body->addLayout(m_rows);
    m_noteLabel = plainLabel({}, Theme::font(11), Theme::textDim());
    m_noteLabel->setWordWrap(true);
    m_noteLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(m_noteLabel);
    column->addWidget(m_body);
    // The title only flips expansion; rebuild then swaps the arrow and shows or hides the body.
    connect(m_title, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    // Any project change redraws, so the count and the adopted marks follow the model.
    connect(&model, &EditorModel::projectChanged, this, &K5HandoffTakes::rebuild);
    rebuild();
}

void K5HandoffTakes::setShot(const K5Shot &shot) {
    // The board passes the shot at every refresh: rows are remade only when it changed.
    if (shot == m_shot)
        return;
    m_shot = shot;
    rebuild();
}

void K5HandoffTakes::setExpanded(bool expanded) {
    m_expanded = expanded;
    rebuild();
}

void K5HandoffTakes::rebuild() {
    const Project &project = m_model.project();
    const QList<K5PortableArchive::Take> list = takes(project, m_shot.id);
    // With no takes the whole widget hides, so a count of 0 is never seen.
    setVisible(!list.isEmpty());
    m_title->setText(u"随包原片 · 本地 "_s + QString::number(list.size()));
    m_title->setArrowType(m_expanded ? Qt::DownArrow : Qt::RightArrow);
    m_body->setVisible(m_expanded);
    // Rows go later: a row's own button may be the one being clicked.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *row = item->widget()) {
            // Hidden now so old and new rows never show together while the deferred deletion waits
            // for the event loop; the layout item itself is freed at once.
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    for (const K5PortableArchive::Take &take : list) {
        auto *row = new QWidget(m_body);
        auto *rowColumn = new QVBoxLayout(row);
        rowColumn->setContentsMargins(0, 0, 0, 0);
        QLabel *label = plainLabel(take.label, Theme::font(12, QFont::Medium), Theme::text());
        label->setWordWrap(true);
        // Caps the label at two lines of text plus 2 pixels; a longer label is clipped instead of
        // growing the row.
        label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 2);
        rowColumn->addWidget(label);
        auto *buttons = new QHBoxLayout;
        auto *preview = new QPushButton(u"预览"_s, row);
        connect(preview, &QPushButton::clicked, this,
                [this, take] { emit previewRequested(take); });
        buttons->addWidget(preview);
        if (isAdopted(project, m_shot, take)) {
            buttons->addWidget(plainLabel(u"✓ 已采用"_s, Theme::font(11), Theme::textDim()));
        } else {
            // No bound clip means a new clip is inserted, otherwise the clip's picture is
            // replaced; adopt passes the same choice as its insert flag.
            auto *place = new QPushButton(m_shot.clipID ? u"替换画面"_s : u"插入镜头"_s, row);
            // Disabled during an adoption so a second one cannot start; adopt refuses while busy
            // as well.
            place->setEnabled(!m_busy);
            connect(place, &QPushButton::clicked, this, [this, take] { adopt(take); });
            buttons->addWidget(place);
        }
        buttons->addStretch(1);
        rowColumn->addLayout(buttons);
        m_rows->addWidget(row);
        row->show();
    }
    // The note from the last adoption stays until the next adoption replaces it.
    m_noteLabel->setVisible(!m_note.isEmpty());
    m_noteLabel->setText(m_note);
}

void K5HandoffTakes::adopt(const K5PortableArchive::Take &take) {
    const Project &project = m_model.project();
    // Does nothing, and sets no note, while busy, without a K5 project ID, or when the document
    // has no file location.
    if (m_busy || !project.k5ProjectID || !m_model.fileURL())
        return;
    // Project ID and document path are taken now, so the coroutine can refuse if either differs by
    // the time it runs.
    const QUuid projectID = *project.k5ProjectID;
    const QString document = CanonicalPath::of(*m_model.fileURL());
    // Busy is set before rebuild so the redrawn rows already have their placement buttons
    // disabled.
    m_busy = true;
    m_note = u"正在核对随包原片…"_s;
    rebuild();
    // The expectation carries the take's checksum, the digest the model checks the file against.
    const K5AdoptionExpectation expectation(m_shot, project, take.checksum);
    const K5Candidate candidate{projectID, m_shot.id, take.id, QUrl::fromLocalFile(take.path)};
    // A QPointer lets the coroutine notice that the model was destroyed.
    QPointer<EditorModel> model(&m_model);
    // Every input is a by-value parameter, so the coroutine frame holds its own copies and
    // captures nothing from the widget.
    auto run = [](QPointer<EditorModel> model, QString document, QUuid projectID,
                  K5Candidate candidate, K5AdoptionExpectation expectation,
                  bool insert) -> QCoro::Task<K5Adoption> {
        // Refused with a mismatch problem if the model is gone, has no file, now holds another
        // document, or has another project ID.
        if (!model || !model->fileURL() || CanonicalPath::of(*model->fileURL()) != document ||
            model->project().k5ProjectID != projectID) {
            K5Adoption refused;
            refused.problem = {u"候选所属工程与当前工程不匹配。"_s};
            co_return refused;
        }
        // insert was fixed when adopt was called: true when the shot had no bound clip then.
        if (insert)
            co_return co_await model->insertK5Candidate(candidate, expectation, false);
        co_return co_await model->adoptK5Candidate(candidate, expectation);
    };
    // The widget is the context of the continuation, so QCoro does not call it after the widget is
    // destroyed.
    QCoro::connect(run(model, document, projectID, candidate, expectation, !m_shot.clipID), this,
                   [this](const K5Adoption &adoption) {
                       m_busy = false;
                       // A clip ID in the result means success; otherwise the problem's
                       // description becomes the note.
                       m_note = adoption.clipID ? u"随包原片已采用。"_s
                                                : adoption.problem.errorDescription;
                       rebuild();
                       emit adoptionSettled();
                   });
}
