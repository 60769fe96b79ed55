/*
 * Shows the actions a take's card offers for its shot, by the state K5BoardTakes::cardTakes gives:
 * redownload or open the folder when the file is missing, rebind when the bound clip was deleted,
 * a mark when adopted, insert, or replace. rebuild throws away the whole content widget and makes
 * it anew on every board change, selection change or setTake, and the member button pointers only
 * ever name the current build. Whether a take has sound is probed off the main thread once per
 * file identity and kept in a process-wide cache; a probe's answer rebuilds a card still showing
 * that file and emits soundKnown.
 */
#include "ui/board/K5CardTakeActions.h"

#include "editor/EditorModel.h"
#include "k5/K5Jobs.h"
#include "k5/board/K5BoardModel.h"
#include "model/K5ShotProject.h"
#include "ui/board/K5BoardStyle.h"
#include "ui/kit/FileReveal.h"
#include "ui/kit/Theme.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::Literals::StringLiterals;

namespace {

// What the looks at takes found, by file identity; main thread only.
QHash<QString, bool> &takeSoundCache() {
    // Shared by every card and keyed by soundKey; nothing here removes an entry.
    static QHash<QString, bool> cache;
    return cache;
}

} // namespace

QString K5CardTakeActions::soundKey() const {
    if (!m_job.fileURL)
        return {};
    const QFileInfo info(m_job.fileURL->toLocalFile());
    if (!info.isFile())
        return {};
    // Path, size and modification time: a file replaced or rewritten gets a new key, so an old
    // answer is not reused. An empty key (no URL, or not a regular file) counts as unknown and is
    // never probed.
    return info.absoluteFilePath() + u'\n' + QString::number(info.size()) + u'\n' +
           QString::number(info.lastModified().toMSecsSinceEpoch());
}

std::optional<bool> K5CardTakeActions::takeHasSound() const {
    const QString key = soundKey();
    const auto found = takeSoundCache().constFind(key);
    if (key.isEmpty() || found == takeSoundCache().constEnd())
        return std::nullopt;
    return *found;
}

void K5CardTakeActions::probeSound(const QString &key) {
    // m_probing keeps a second probe of the same file from starting while one runs; a new key
    // starts its own probe, and the earlier one still fills the cache.
    if (key.isEmpty() || m_probing == key)
        return;
    m_probing = key;
    // A non-empty key only comes from a set fileURL.
    const QString path = m_job.fileURL->toLocalFile();
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        takeSoundCache().insert(key, watcher->result());
        if (m_probing == key)
            m_probing.clear();
        // The answer is cached even if the card has moved on, but rebuilds only a card whose
        // current file still has this key.
        if (soundKey() == key)
            rebuild();
        emit soundKnown();
    });
    // hasSound runs on Qt's global thread pool; the watcher is a child of this widget.
    watcher->setFuture(QtConcurrent::run(&K5BoardTakes::hasSound, path));
}

K5CardTakeActions::K5CardTakeActions(K5BoardModel &board, K5Job job, K5Shot shot, QWidget *parent)
    : QWidget(parent), m_board(board), m_job(std::move(job)), m_shot(std::move(shot)) {
    setObjectName(u"cardTakeActions"_s);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The bind button depends on the timeline selection, so a selection change rebuilds too.
    connect(&m_board, &K5BoardModel::changed, this, &K5CardTakeActions::rebuild);
    connect(&m_board.model(), &EditorModel::selectionChanged, this, &K5CardTakeActions::rebuild);
    rebuild();
}

void K5CardTakeActions::setTake(const K5Job &job, const K5Shot &shot) {
    m_job = job;
    m_shot = shot;
    rebuild();
}

void K5CardTakeActions::rebuild() {
    // The live shot when the project still has it: a binding made since shows at once.
    const Project &project = m_board.model().project();
    if (const std::optional<K5Shot> live = k5Shot(project, m_shot.id))
        m_shot = *live;
    const bool readable =
        m_job.fileURL && K5BoardTakes::readableRegularFile(m_job.fileURL->toLocalFile());
    m_state = K5BoardTakes::cardTakes(project, m_shot, m_job, readable);
    // While the board is busy with this shot, insert, replace and redownload are disabled.
    const bool busy = m_board.busyShots().contains(m_shot.id);

    // Later: the rebuild may come from one of the old controls' own click.
    if (m_content) {
        m_content->hide();
        m_layout->removeWidget(m_content);
        m_content->deleteLater();
    }
    // Cleared so no member keeps naming a control of the old content, which is only deleted later.
    m_insert = nullptr;
    m_insertMenu = nullptr;
    m_replace = nullptr;
    m_bind = nullptr;
    m_redownload = nullptr;
    m_folder = nullptr;
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_layout->addWidget(m_content);
    const auto caption = [this](const QString &text) {
        return K5BoardStyle::label(text, K5BoardStyle::caption(), Theme::textDim(), m_content);
    };
    // Added only when the selection holds a bindable clip; the shot and clip are copied at build
    // time.
    const auto addBind = [this, column, &project] {
        const std::optional<QUuid> clip =
            K5BoardTakes::bindableSelection(project, m_board.model().selection());
        if (!clip)
            return;
        m_bind = K5BoardStyle::button(u"绑定时间线所选画面"_s, {}, m_content);
        const K5Shot shot = m_shot;
        connect(m_bind, &QPushButton::clicked, this,
                [this, shot, clip] { m_board.bindSelection(shot, *clip); });
        column->addWidget(m_bind, 0, Qt::AlignLeft);
    };
    using K5BoardTakes::CardTakes;
    switch (m_state) {
    case CardTakes::missing: {
        if (K5BoardTakes::offersRedownload(m_job)) {
            m_redownload = K5BoardStyle::button(u"从原任务补下载"_s, {}, m_content);
            // Enabled when not busy and either the job's provider is that one value or the service
            // is connected.
            m_redownload->setEnabled(
                !busy && (m_job.provider == u"minimax"_s || m_board.service().connected()));
            const K5Job job = m_job;
            connect(m_redownload, &QPushButton::clicked, this,
                    [this, job] { emit checkOriginalRequested(job); });
            column->addWidget(m_redownload, 0, Qt::AlignLeft);
        }
        column->addWidget(caption(u"本地原片缺失，请将原文件恢复到收片目录后采用。"_s));
        m_folder = K5BoardStyle::button(u"查看收片目录"_s, {}, m_content);
        const QString folder =
            m_job.fileURL ? QFileInfo(m_job.fileURL->toLocalFile()).absolutePath() : QString();
        connect(m_folder, &QPushButton::clicked, this, [this, folder] {
            // An empty folder does nothing; a failed reveal is reported as the board's problem.
            if (!folder.isEmpty() && !FileReveal::tryReveal(folder))
                m_board.setProblem(K5BoardText::revealFailed(folder));
        });
        column->addWidget(m_folder, 0, Qt::AlignLeft);
        break;
    }
    case CardTakes::rebind:
        column->addWidget(
            caption(u"原绑定片段已删除。请先在剪辑区选中要替换的画面，再重新绑定。"_s));
        addBind();
        break;
    case CardTakes::adopted: {
        auto *row = new QHBoxLayout;
        row->setSpacing(4);
        auto *mark = new QLabel(m_content);
        mark->setTextFormat(Qt::PlainText);
        mark->setPixmap(K5BoardStyle::symbol(u"checkmark"_s, K5BoardStyle::accent()).pixmap(12));
        row->addWidget(mark);
        row->addWidget(K5BoardStyle::label(u"时间线已采用"_s, K5BoardStyle::caption(),
                                           K5BoardStyle::accent(), m_content, 1));
        row->addStretch();
        column->addLayout(row);
        break;
    }
    case CardTakes::insert: {
        m_insert = new QToolButton(m_content);
        m_insert->setText(u"插入为新镜头…"_s);
        m_insert->setPopupMode(QToolButton::InstantPopup);
        m_insert->setEnabled(!busy);
        m_insertMenu = new QMenu(m_insert);
        m_insertMenu->setWindowTitle(u"插入为新镜头"_s);
        const K5Job job = m_job;
        const K5Shot shot = m_shot;
        // Only a take with sound offers its sound; until its file was looked at, the picture.
        const std::optional<bool> sound = takeHasSound();
        if (sound.value_or(false))
            m_insertMenu->addAction(u"插入画面与原声"_s, this,
                                    [this, job, shot] { m_board.adopt(job, shot, true); });
        // Until the file has been looked at, only the picture-only choice is offered; the probe's
        // answer brings the sound choice in a rebuild.
        if (!sound)
            probeSound(soundKey());
        m_insertMenu->addAction(u"仅插入画面"_s, this,
                                [this, job, shot] { m_board.adopt(job, shot, false); });
        m_insert->setMenu(m_insertMenu);
        column->addWidget(m_insert, 0, Qt::AlignLeft);
        addBind();
        break;
    }
    case CardTakes::replace: {
        m_replace = K5BoardStyle::button(u"替换已绑定画面"_s, {}, m_content);
        m_replace->setToolTip(u"保留当前时间线的声音"_s);
        m_replace->setEnabled(!busy);
        const K5Job job = m_job;
        const K5Shot shot = m_shot;
        connect(m_replace, &QPushButton::clicked, this,
                [this, job, shot] { m_board.adopt(job, shot, false); });
        column->addWidget(m_replace, 0, Qt::AlignLeft);
        break;
    }
    }
}
