/*
 * Backs the director panel of one editor tab. It holds the working draft, brief, feedback,
 * selected row, writer choice and m_expected, the id of the plan stored in the project. load fills
 * these from the model. askDirector splits locally at once, or runs a draft or review coroutine on
 * a snapshot. finish applies that outcome only if the request epoch and cancel token still match
 * and the tab still shows the same document and project. save stores the draft through
 * EditorModel::applyDirectorPlan under m_expected and then advances it. RowBinding pins a position
 * to a row id, so a stale edit never lands on another row.
 */
#include "k5/director/K5DirectorSession.h"

#include "editor/EditorModel.h"
#include "k5/K5Credentials.h"
#include "k5/K5Jobs.h"
#include "k5/analysis/K5AnalysisViewModel.h"
#include "k5/director/K5DirectorWriters.h"
#include "model/K5DirectorPlanProject.h"

#include <QSet>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// The first row's id, or none for an empty plan. Used to reset the selection whenever the draft is
// replaced.
std::optional<QUuid> directorFirstRow(const K5DirectorPlan &plan) {
    if (plan.shots.isEmpty())
        return std::nullopt;
    return plan.shots.first().id;
}

// Canonical local path used as the document key. finish compares it with the key taken when the
// request began. No file gives an empty key.
QString directorDocumentKey(const std::optional<QString> &file) {
    if (!file)
        return {};
    return K5Jobs::canonicalURL(QUrl::fromLocalFile(*file)).toLocalFile();
}

// If the view model is gone before the call, the request fails with sessionChangedMessage. The
// system and user texts arrive already joined as one prompt.
QCoro::Task<K5Result<K5DirectorCommands::WriterReply>>
askDirectorConnection(QPointer<K5AnalysisViewModel> connection, QString prompt) {
    if (!connection)
        co_return K5Problem{K5AnalysisViewModel::sessionChangedMessage};
    QCoro::Task<K5Result<K5AnalysisViewModel::Reply>> asking = connection->askDirector(prompt);
    K5Result<K5AnalysisViewModel::Reply> reply = co_await std::move(asking);
    if (!reply)
        co_return reply.error();
    co_return K5DirectorCommands::WriterReply{reply.value().text, reply.value().label};
}

// The credential is read on each call. Without one, its error is returned and the gateway is never
// built.
QCoro::Task<K5Result<K5DirectorCommands::WriterReply>> askDirectorQwen(QString system, QString user,
                                                                       bool json) {
    K5Result<QString> credential = K5Credentials::current();
    if (!credential)
        co_return credential.error();
    const K5Gateway gateway(credential.value());
    QCoro::Task<K5Result<K5DirectorCommands::WriterReply>> asking =
        K5DirectorCommands::askMember(std::move(system), std::move(user), json, gateway);
    co_return co_await std::move(asking);
}

} // namespace

// The writers in the order they are offered.
QList<K5DirectorSession::Writer> K5DirectorSession::writers() {
    return {Writer::qwen, Writer::local, Writer::codex, Writer::agy};
}

QString K5DirectorSession::label(Writer writer) {
    switch (writer) {
    case Writer::qwen:
        return u"TRIVO · Qwen"_s;
    case Writer::local:
        return u"本机按段拆分"_s;
    case Writer::codex:
        return u"Codex ACP"_s;
    case Writer::agy:
        return u"Antigravity ACP"_s;
    }
    return {};
}

// The inverse of label, by exact text match. Unknown text gives none.
std::optional<K5DirectorSession::Writer> K5DirectorSession::writerFromLabel(const QString &text) {
    for (Writer writer : writers())
        if (label(writer) == text)
            return writer;
    return std::nullopt;
}

K5DirectorSession::K5DirectorSession(EditorModel &model, K5Jobs *jobs, QObject *parent)
    : QObject(parent), m_model(model), m_jobs(jobs) {}

// Marks the running request as cancelled, so its outcome is ignored.
K5DirectorSession::~K5DirectorSession() {
    if (m_task)
        m_task->store(true);
}

// Created on first use and parented to the session. Its changed signal is relayed as the session's
// own.
K5AnalysisViewModel &K5DirectorSession::connection() {
    if (!m_connection) {
        m_connection = new K5AnalysisViewModel(this);
        connect(m_connection, &K5AnalysisViewModel::changed, this, &K5DirectorSession::changed);
    }
    return *m_connection;
}

void K5DirectorSession::setNote(const QString &note) { m_note = note; }

// Refused while a request or the agent connection is busy, before load has set a project, or with
// a blank brief. Agent writers also need their ACP session ready.
bool K5DirectorSession::canAsk() const {
    if (m_working)
        return false;
    if (m_connection && m_connection->busy())
        return false;
    if (!m_project)
        return false;
    if (m_brief.trimmed().isEmpty())
        return false;
    if (isAgent(m_writer) && !(m_connection && m_connection->acpReady()))
        return false;
    return true;
}

// Rows whose id matches an existing K5 shot count as updated; the others count as added. Example:
// 4 rows, 3 known ids → 3 updated, 1 added.
K5DirectorSession::Counts K5DirectorSession::counts() const {
    Counts counts;
    if (!m_draft)
        return counts;
    QSet<QUuid> shots;
    if (const auto &list = m_model.project().k5Shots)
        for (const K5Shot &shot : *list)
            shots.insert(shot.id);
    for (const K5DirectorPlan::Row &row : m_draft->shots)
        ++(shots.contains(row.id) ? counts.updated : counts.added);
    return counts;
}

// The critique is current when its target equals the draft's revision computed with the present
// brief. After the brief is edited, the label reads as an earlier draft's.
QString K5DirectorSession::critiqueLabel() const {
    if (!m_draft || !m_draft->critique)
        return {};
    const bool current = m_draft->critique->target == m_draft->revision(m_brief);
    return (current ? u"当前稿评语 · "_s : u"较早稿件评语 · "_s) + m_draft->critique->source;
}

QString K5DirectorSession::footnote() const {
    if (m_writer == Writer::local)
        return u"用空行划分镜头。原文保留，可逐镜修改。"_s;
    return u"本次将整组创意、各镜标题、创作稿、剪入秒数和修改意见发送给 "_s + label(m_writer) +
           u"。"_s;
}

qsizetype K5DirectorSession::selectedPosition() const {
    if (!m_draft || !m_index)
        return -1;
    for (qsizetype i = 0; i < m_draft->shots.size(); ++i)
        if (m_draft->shots[i].id == *m_index)
            return i;
    return -1;
}

// Marks dirty only when the brief differs from the draft's. Setting it back to the draft's text
// does not clear the flag.
void K5DirectorSession::setBrief(const QString &brief) {
    if (brief == m_brief)
        return;
    m_brief = brief;
    if (!(m_draft && m_draft->brief == brief))
        m_dirty = true;
    emit changed();
}

void K5DirectorSession::setFeedback(const QString &feedback) {
    if (feedback == m_feedback)
        return;
    m_feedback = feedback;
    if (!(m_draft && m_draft->feedback == feedback))
        m_dirty = true;
    emit changed();
}

void K5DirectorSession::setIndex(const std::optional<QUuid> &index) {
    if (index == m_index)
        return;
    m_index = index;
    emit changed();
}

void K5DirectorSession::setWriter(Writer writer) {
    if (writer == m_writer)
        return;
    m_writer = writer;
    writerChanged(writer);
    emit changed();
}

// Choosing a non-agent writer stops the connection, creating the connection first if it does not
// exist yet.
void K5DirectorSession::writerChanged(Writer writer) {
    if (writer == Writer::codex)
        connection().select(K5AnalysisProvider::codex);
    else if (writer == Writer::agy)
        connection().select(K5AnalysisProvider::antigravity);
    else
        connection().stop();
}

// Captures the position and the id found there now. An out-of-range position gets no id and is
// never writable.
K5DirectorSession::RowBinding K5DirectorSession::bindRow(qsizetype position) const {
    RowBinding binding{position, std::nullopt};
    if (m_draft && position >= 0 && position < m_draft->shots.size())
        binding.id = m_draft->shots[position].id;
    return binding;
}

// Writable only while the same id still sits at the same position, so an edit made after the rows
// were reordered or replaced is dropped.
bool K5DirectorSession::rowWritable(const RowBinding &binding) const {
    return binding.id && m_draft && binding.position >= 0 &&
           binding.position < m_draft->shots.size() &&
           m_draft->shots[binding.position].id == *binding.id;
}

// Reads go by position alone, with no id check.
QString K5DirectorSession::rowText(const RowBinding &binding, RowField field) const {
    if (!m_draft || binding.position < 0 || binding.position >= m_draft->shots.size())
        return {};
    const K5DirectorPlan::Row &row = m_draft->shots[binding.position];
    return field == RowField::title ? row.title : row.prompt;
}

void K5DirectorSession::setRowText(const RowBinding &binding, RowField field, const QString &text) {
    if (!rowWritable(binding))
        return; // the rows moved: never land on another row
    K5DirectorPlan::Row &row = m_draft->shots[binding.position];
    QString &target = field == RowField::title ? row.title : row.prompt;
    if (target == text)
        return;
    target = text;
    m_dirty = true;
    emit changed();
}

std::optional<double> K5DirectorSession::rowSeconds(const RowBinding &binding) const {
    if (!m_draft || binding.position < 0 || binding.position >= m_draft->shots.size())
        return std::nullopt;
    return m_draft->shots[binding.position].seconds;
}

void K5DirectorSession::setRowSeconds(const std::optional<double> &seconds,
                                      const RowBinding &binding) {
    if (!rowWritable(binding))
        return;
    K5DirectorPlan::Row &row = m_draft->shots[binding.position];
    if (row.seconds == seconds)
        return;
    row.seconds = seconds;
    m_dirty = true;
    emit changed();
}

bool K5DirectorSession::reuseSuggested(const RowBinding &binding) const {
    if (!m_draft || binding.position < 0 || binding.position >= m_draft->shots.size())
        return false;
    return m_draft->shots[binding.position].reuseSuggestedShot.value_or(false);
}

void K5DirectorSession::setReuseSuggested(bool reuse, const RowBinding &binding) {
    if (!rowWritable(binding))
        return;
    K5DirectorPlan::Row &row = m_draft->shots[binding.position];
    if (row.reuseSuggestedShot == std::optional<bool>(reuse))
        return;
    row.reuseSuggestedShot = reuse;
    m_dirty = true;
    emit changed();
}

// Requires a saved file. ensureK5ProjectID may have to give the project an id, and on failure its
// reason becomes the note. A stored plan is refreshed against the project and becomes the draft,
// while its stored id becomes m_expected for later saves. Without a member connection, the writer
// falls back to the local split.
void K5DirectorSession::load() {
    const std::optional<QString> file = m_model.fileURL();
    if (!file) {
        setNote(u"请先保存工程。"_s);
        emit changed();
        return;
    }
    m_document = directorDocumentKey(file);
    K5Problem problem;
    const std::optional<QUuid> id = m_model.ensureK5ProjectID(&problem);
    if (!id) {
        setNote(problem.errorDescription);
        emit changed();
        return;
    }
    m_project = *id;
    const Project &project = m_model.project();
    if (project.k5DirectorPlan) {
        const K5DirectorPlan plan = refreshedK5DirectorPlan(*project.k5DirectorPlan, project);
        m_draft = plan;
        m_expected = project.k5DirectorPlan->id;
        m_brief = plan.brief;
        m_feedback = plan.feedback;
        m_index = directorFirstRow(plan);
    }
    const bool member = m_jobs ? m_jobs->connected() : K5Jobs::shared().connected();
    if (!member)
        setWriter(Writer::local);
    emit changed();
}

// A fresh epoch makes any pending finish return early. The token and the agent connection are
// stopped as well.
void K5DirectorSession::leave() {
    m_requestEpoch = QUuid::createUuid();
    if (m_task)
        m_task->store(true);
    connection().stop();
    emit changed();
}

void K5DirectorSession::askDirector(bool review) {
    if (!m_project || !m_document)
        return;
    // The local split runs synchronously without touching the epoch or m_working. It receives the
    // current draft, so matched rows keep their ids.
    if (m_writer == Writer::local) {
        K5Result<K5DirectorPlan> split =
            K5DirectorCommands::splitLocally(m_brief, *m_project, m_draft);
        if (!split) {
            setNote(split.message());
            emit changed();
            return;
        }
        m_draft = split.value();
        m_index = directorFirstRow(*m_draft);
        m_dirty = true;
        setNote(u"已按剧本段落拆镜，请核对。"_s);
        emit changed();
        return;
    }
    // Every request gets its own epoch. An older request's finish sees the mismatch and is
    // dropped.
    m_requestEpoch = QUuid::createUuid();
    m_working = true;
    setNote(review ? u"导演正在评审…"_s : u"导演正在编排镜头…"_s);
    const Token cancel = std::make_shared<std::atomic<bool>>(false);
    m_task = cancel;
    // Copies the draft, brief and feedback as they are now. finish compares the live values
    // against these to detect edits made while waiting.
    const Snapshot snapshot{m_requestEpoch, m_writer,   review,      m_draft,
                            m_brief,        m_feedback, *m_document, *m_project};
    QPointer<EditorModel> model(&m_model);
    emit changed();
    // The callback runs only while this session lives; the model is checked there.
    QCoro::connect(runRequest(snapshot, makeWriter(m_writer)), this,
                   [this, snapshot, cancel, model](const Outcome &outcome) {
                       if (model)
                           finish(snapshot, cancel, outcome);
                   });
}

// An installed factory takes precedence. Agent writers join the system and user texts with a blank
// line and ignore the JSON flag; otherwise the member's Qwen is asked.
K5DirectorCommands::Writer K5DirectorSession::makeWriter(Writer writer) {
    if (m_writerFactory)
        return m_writerFactory(writer, *this);
    if (isAgent(writer)) {
        QPointer<K5AnalysisViewModel> agent(&connection());
        return [agent](QString system, QString user, bool) {
            return askDirectorConnection(agent, system + u"\n\n"_s + user);
        };
    }
    return [](QString system, QString user, bool json) {
        return askDirectorQwen(std::move(system), std::move(user), json);
    };
}

QCoro::Task<K5DirectorSession::Outcome>
K5DirectorSession::runRequest(Snapshot snapshot, K5DirectorCommands::Writer writer) {
    Outcome outcome;
    // Review runs only when a draft exists. Asking for a review without a draft drafts instead.
    if (snapshot.review && snapshot.draft) {
        K5DirectorPlan copy = *snapshot.draft;
        // The copy's revision, taken with the current brief, becomes the critique's target, which
        // critiqueLabel later compares against.
        copy.brief = snapshot.brief;
        outcome.target = copy.revision();
        QCoro::Task<K5Result<K5DirectorCommands::WriterReply>> reviewing =
            K5DirectorCommands::review(copy, snapshot.feedback, writer);
        K5Result<K5DirectorCommands::WriterReply> reply = co_await std::move(reviewing);
        if (reply)
            outcome.review = reply.value();
        else
            outcome.error = reply.message();
    } else {
        QCoro::Task<K5Result<K5DirectorPlan>> drafting = K5DirectorCommands::draft(
            snapshot.brief, snapshot.feedback, snapshot.draft, snapshot.project, writer);
        K5Result<K5DirectorPlan> plan = co_await std::move(drafting);
        if (plan)
            outcome.plan = plan.value();
        else
            outcome.error = plan.message();
    }
    co_return outcome;
}

void K5DirectorSession::finish(const Snapshot &snapshot, const Token &cancel,
                               const Outcome &outcome) {
    // Stale or cancelled outcomes are dropped without touching m_working, which the newer request
    // or stopWaiting already set.
    if (cancel->load() || m_requestEpoch != snapshot.epoch)
        return;
    m_working = false;
    if (!outcome.error.isEmpty()) {
        setNote(outcome.error);
    } else if (directorDocumentKey(m_model.fileURL()) != snapshot.document ||
               m_model.project().k5ProjectID != std::optional<QUuid>(snapshot.project)) {
        setNote(problem(K5EditError::wrongProject).errorDescription);
    } else if (outcome.review) {
        // The review is attached to the draft as its critique. With no draft, only the note
        // reports it.
        if (m_draft)
            m_draft->critique = K5DirectorPlan::Critique{outcome.review->label,
                                                         outcome.review->text, outcome.target};
        m_dirty = true;
        setNote(u"已收到 "_s + outcome.review->label + u" 的评审。"_s);
    } else if (outcome.plan) {
        // Any edit since the snapshot parks the new plan in m_alternate instead of replacing the
        // work. keepCurrent or adoptAlternate then resolves it.
        const bool edited = m_draft != snapshot.draft || m_brief != snapshot.brief ||
                            m_feedback != snapshot.feedback;
        if (!edited) {
            m_draft = outcome.plan;
            m_index = directorFirstRow(*m_draft);
            m_dirty = true;
            m_alternate.reset();
            setNote(u"候选分镜已返回，可逐镜调整。"_s);
        } else {
            m_alternate = outcome.plan;
            setNote(u"等待期间工作稿已修改。可展开导演返回的另一稿进行比较。"_s);
        }
    }
    emit changed();
}

// Like leave, but it also clears m_working at once, so the panel can ask again.
void K5DirectorSession::stopWaiting() {
    m_requestEpoch = QUuid::createUuid();
    if (m_task)
        m_task->store(true);
    connection().stop();
    m_working = false;
    emit changed();
}

void K5DirectorSession::save(bool adopt, bool close) {
    if (!m_document || !m_project)
        return;
    K5DirectorPlan plan;
    if (m_draft) {
        plan = *m_draft;
    } else {
        // Without a draft, the brief is split with no earlier rows, so nothing is matched to
        // stored rows.
        K5Result<K5DirectorPlan> split =
            K5DirectorCommands::splitLocally(m_brief, *m_project, std::nullopt);
        if (!split) {
            setNote(split.message());
            emit changed();
            return;
        }
        plan = split.value();
    }
    // The plan carries the brief and feedback as currently edited, even where the draft's own
    // copies differ.
    plan.brief = m_brief;
    plan.feedback = m_feedback;
    K5Problem refused;
    const std::optional<K5DirectorPlan> saved =
        m_model.applyDirectorPlan(plan, m_expected, *m_document, adopt, &refused);
    if (!saved) {
        setNote(refused.errorDescription);
        emit changed();
        return;
    }
    // The stored id becomes the expected revision, so the next save passes the model's revision
    // check. The stored plan replaces the draft and the session is clean.
    m_expected = saved->id;
    m_draft = *saved;
    m_dirty = false;
    setNote(adopt ? u"镜头稿已加入镜头板，可撤销。"_s : u"分镜草稿已保存。"_s);
    emit changed();
    // Adopting, or saving with close, dismisses the panel.
    if (adopt || close)
        emit dismissRequested();
}

void K5DirectorSession::discard() { emit dismissRequested(); }

// Drops the parked alternate and keeps the edited draft.
void K5DirectorSession::keepCurrent() {
    if (!m_alternate)
        return;
    m_alternate.reset();
    emit changed();
}

// The alternate replaces the draft, and its own brief and feedback overwrite the edited ones.
void K5DirectorSession::adoptAlternate() {
    if (!m_alternate)
        return;
    m_draft = std::move(*m_alternate);
    m_alternate.reset();
    m_brief = m_draft->brief;
    m_feedback = m_draft->feedback;
    m_index = directorFirstRow(*m_draft);
    m_dirty = true;
    emit changed();
}

// A dirty session asks for confirmation first; a clean one is dismissed at once.
void K5DirectorSession::close() {
    if (m_dirty)
        emit closeCheckRequested();
    else
        emit dismissRequested();
}
