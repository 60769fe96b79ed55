// The director sheet's state and actions, without its widgets: the brief and the change
// requests, the chosen director, the working draft with its rows, a draft set aside while the
// user edited, the status line, loading the project's stored plan, the background request and
// its merge, stopping, saving and adopting through the tab's editor model, and leaving.
//
// A request is a task bound to the main thread. It holds guarded pointers to this session and
// to the editor model, a cancellation flag and the epoch it started under: when either object
// is gone, the flag is set or the epoch moved on (a newer request, stop, leave), its reply
// changes nothing. Every change of the published state emits `changed`. Main thread only.
#pragma once

#include "k5/director/K5DirectorDrafting.h"
#include "model/K5DirectorPlan.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class EditorModel;
class K5AnalysisViewModel;
class K5Jobs;

class K5DirectorSession : public QObject {
    Q_OBJECT
  public:
    // The directors, in the picker's order; the label is also how a person sees it.
    enum class Writer { qwen, local, codex, agy };
    static QList<Writer> writers();
    static QString label(Writer writer);
    // Exactly one of the four labels, else none.
    static std::optional<Writer> writerFromLabel(const QString &label);
    static bool isAgent(Writer writer) { return writer == Writer::codex || writer == Writer::agy; }

    enum class RowField { title, prompt };
    // A row editor's hold on the row at `position`: the id that row had when the editor was
    // made (none without a draft or a row there). Writes land only while it is still there.
    struct RowBinding {
        qsizetype position = -1;
        std::optional<QUuid> id;
    };

    // How a request reaches its director; tests put fakes here. The default asks the member's
    // Qwen for `qwen` and the session's agent connection for the agent writers.
    using WriterFactory =
        std::function<K5DirectorCommands::Writer(Writer writer, K5DirectorSession &session)>;

    // `jobs`: the member connection the load consults (none: the shared store).
    explicit K5DirectorSession(EditorModel &model, K5Jobs *jobs = nullptr,
                               QObject *parent = nullptr);
    ~K5DirectorSession() override;

    EditorModel &model() const { return m_model; }
    K5AnalysisViewModel &connection();
    void setWriterFactory(WriterFactory factory) { m_writerFactory = std::move(factory); }

    const QString &brief() const { return m_brief; }
    const QString &note() const { return m_note; }
    const QString &feedback() const { return m_feedback; }
    const std::optional<K5DirectorPlan> &alternate() const { return m_alternate; }
    const QUuid &requestEpoch() const { return m_requestEpoch; }
    const std::optional<K5DirectorPlan> &draft() const { return m_draft; }
    const std::optional<QUuid> &expected() const { return m_expected; }
    Writer writer() const { return m_writer; }
    bool dirty() const { return m_dirty; }
    bool working() const { return m_working; }
    const std::optional<QString> &document() const { return m_document; }
    const std::optional<QUuid> &project() const { return m_project; }
    const std::optional<QUuid> &index() const { return m_index; }

    // Whether a request may start now.
    bool canAsk() const;
    // The draft's rows that revise a shot of the open project, and the others.
    struct Counts {
        qsizetype added = 0;
        qsizetype updated = 0;
    };
    Counts counts() const;
    // "当前稿评语 · " or "较早稿件评语 · " and the critique's source; empty without one.
    QString critiqueLabel() const;
    // The footnote under the editor column.
    QString footnote() const;
    // The position of the row `index` names (the first with that id), or -1.
    qsizetype selectedPosition() const;

    // The editors' hooks: the text is kept, and the sheet is dirty unless the draft holds it.
    void setBrief(const QString &brief);
    void setFeedback(const QString &feedback);
    void setIndex(const std::optional<QUuid> &index);
    // Takes the writer and runs the connection hook when it changed.
    void setWriter(Writer writer);

    RowBinding bindRow(qsizetype position) const;
    QString rowText(const RowBinding &binding, RowField field) const;
    void setRowText(const RowBinding &binding, RowField field, const QString &text);
    std::optional<double> rowSeconds(const RowBinding &binding) const;
    void setRowSeconds(const std::optional<double> &seconds, const RowBinding &binding);
    bool reuseSuggested(const RowBinding &binding) const;
    void setReuseSuggested(bool reuse, const RowBinding &binding);

    // When the sheet comes on screen / goes away, whatever closed it.
    void load();
    void leave();
    void askDirector(bool review);
    void stopWaiting();
    // Stores the draft (or the local split of the brief) with the current texts.
    void save(bool adopt, bool close);
    void discard();
    void keepCurrent();
    void adoptAlternate();
    // The close button: asks first while dirty, else dismisses.
    void close();

  signals:
    void changed();
    // The sheet should go away (it then calls `leave`).
    void dismissRequested();
    // The close confirmation should open.
    void closeCheckRequested();

  private:
    struct Snapshot {
        QUuid epoch;
        Writer writer = Writer::qwen;
        bool review = false;
        std::optional<K5DirectorPlan> draft;
        QString brief;
        QString feedback;
        QString document;
        QUuid project;
    };
    struct Outcome {
        std::optional<K5DirectorPlan> plan;                    // a draft came back
        std::optional<K5DirectorCommands::WriterReply> review; // a review came back
        QString target; // the revision of the copy sent for review
        QString error;  // empty: success
    };
    using Token = std::shared_ptr<std::atomic<bool>>;

    static QCoro::Task<Outcome> runRequest(Snapshot snapshot, K5DirectorCommands::Writer writer);
    void finish(const Snapshot &snapshot, const Token &cancel, const Outcome &outcome);
    K5DirectorCommands::Writer makeWriter(Writer writer);
    void writerChanged(Writer writer);
    bool rowWritable(const RowBinding &binding) const;
    void setNote(const QString &note);

    EditorModel &m_model;
    K5Jobs *m_jobs;
    K5AnalysisViewModel *m_connection = nullptr;
    WriterFactory m_writerFactory;

    QString m_brief;
    QString m_note;
    QString m_feedback;
    std::optional<K5DirectorPlan> m_alternate;
    QUuid m_requestEpoch = QUuid::createUuid();
    std::optional<K5DirectorPlan> m_draft;
    std::optional<QUuid> m_expected;
    Writer m_writer = Writer::qwen;
    bool m_dirty = false;
    bool m_working = false;
    Token m_task;
    std::optional<QString> m_document;
    std::optional<QUuid> m_project;
    std::optional<QUuid> m_index;
};
