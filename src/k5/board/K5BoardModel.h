// The state of one shot board while it is on screen: the selection, the open sheet, the shot
// form's fields, the typed member key, the shown shot's options, the notice and the problem.
// A new one is made each time the board appears, so view state starts afresh; what outlives
// it (the per-project selection, take and options) lives in the window's K5BoardInputs, and
// the route in the user defaults. It reads the tab's EditorModel and the job store and writes
// shots only through the editor model's shot operations. Main thread only.
#pragma once

#include "k5/board/K5Board.h"
#include "k5/official/K5PromptReview.h"

#include <QObject>
#include <QSet>
#include <QUrl>

#include <functional>
#include <optional>

class EditorModel;
class K5BoardInputs;
class K5Jobs;

class K5BoardModel : public QObject {
    Q_OBJECT
  public:
    K5BoardModel(EditorModel &model, K5BoardInputs &inputs, std::function<void()> openTimeline,
                 K5Jobs &service, QObject *parent = nullptr);

    EditorModel &model() const { return m_model; }
    K5BoardInputs &inputs() const { return m_inputs; }
    K5Jobs &service() const { return m_service; }
    void openTimeline() const {
        if (m_openTimeline)
            m_openTimeline();
    }

    // ---- lookups ----
    std::optional<QString> documentKey() const;
    const K5Shot *selectedShot() const;
    QList<K5Job> projectJobs() const;
    // `route` none: the stored route.
    QList<K5Job> jobs(const QUuid &shot, std::optional<K5BoardRoute> route = std::nullopt) const;
    std::optional<K5Job> selectedJob() const;
    bool formMatchesContext() const;
    K5BoardLookup::Refresh refresh() const;
    // The saved shot the edit form's conflict section shows, when the saved draft moved on
    // since the form opened.
    std::optional<K5Shot> conflictShot() const;
    // Why a quick ORLO submission of the shot cannot start, or none.
    std::optional<QString> submissionProblem(const K5Shot &shot) const;
    // The same with the shot's jobs on the route already at hand.
    std::optional<QString> submissionProblem(const K5Shot &shot,
                                             const QList<K5Job> &shotJobs) const;
    // What the confirm sheet shows, read live: stale (another document, project or shot),
    // changed (the saved draft moved on since the sheet opened), and whether it may submit.
    struct ConfirmState {
        bool stale = true;
        bool changed = true;
        bool enabled = false;
    };
    ConfirmState confirmState() const;
    // The canonical document path of a job (its key among the board's documents).
    static QString jobKey(const K5Job &job);

    // ---- state ----
    K5BoardRoute route() const { return m_route; }
    const std::optional<QUuid> &selection() const { return m_selection; }
    const std::optional<QUuid> &takeSelection() const { return m_takeSelection; }
    const std::optional<BoardSheet> &sheet() const { return m_sheet; }
    const QString &title() const { return m_title; }
    const QString &prompt() const { return m_prompt; }
    const QString &apiKey() const { return m_apiKey; }
    const ShotOptions &options() const { return m_options; }
    const QSet<QUuid> &busyShots() const { return m_busyShots; }
    const std::optional<QString> &notification() const { return m_notification; }
    const std::optional<QString> &problem() const { return m_problem; }
    bool compare() const { return m_compare; }
    K5SemanticMode formatMode() const { return m_formatMode; }
    double formatSeconds() const { return m_formatSeconds; }
    const std::optional<K5PromptReview::Report> &formatReport() const { return m_formatReport; }
    const std::optional<QUuid> &comparisonID() const { return m_comparisonID; }
    bool showOrloWorkflows() const { return m_showOrloWorkflows; }
    const QString &formDraftRevision() const { return m_formDraftRevision; }
    const QString &plannedCutText() const { return m_plannedCutText; }
    const QString &editMessage() const { return m_editMessage; }
    const std::optional<QUuid> &formProject() const { return m_formProject; }
    const std::optional<QUuid> &formShot() const { return m_formShot; }
    const std::optional<QString> &formWick() const { return m_formWick; }
    const std::optional<K5FilmReview> &filmReview() const { return m_filmReview; }
    const std::optional<K5Job> &cancelIntent() const { return m_cancelIntent; }

    // ---- actions ----
    // The board came on screen.
    void appear();
    // Stores the route; every board follows it.
    void setRoute(K5BoardRoute route);
    void selectShot(const QUuid &shot);
    void selectTake(const QUuid &job, const QUuid &shot);
    void rememberOptions(const QUuid &shot);
    void restoreSelection();
    void restoreShotState();
    void documentChanged(const std::optional<QString> &key);
    // Leaving the account sheet by any way empties the typed key.
    void setSheet(std::optional<BoardSheet> sheet);
    void setNotification(std::optional<QString> text);
    void setProblem(std::optional<QString> text);
    void setTitle(const QString &text);
    void setPrompt(const QString &text);
    void setPlannedCutText(const QString &text);
    // A changed value drops the last report, so a shown report is always the current text's.
    void setFormatMode(K5SemanticMode mode);
    void setFormatSeconds(double seconds);
    // Checks the prompt as typed against the writing format of the chosen mode and length.
    void checkFormat();
    void setApiKey(const QString &text);

    void startNewShot();
    void startDirector();
    void editDraft(const K5Shot &shot);
    void openAccount();
    void openLogin();
    // True when the form closed after saving.
    bool saveForm(bool editing);
    void keepMyTextOnLatest();
    void continueAsNewShot();
    void saveMemberKey();
    void disconnectMember();

    // ---- options, submission and job actions ----
    // Each change is remembered for the shown shot.
    void setFine(bool fine);
    // Kept in 5...15.
    void setSeconds(qint64 seconds);
    void setReference(const QString &path);
    void setShowOrloWorkflows(bool shown);
    // Freezes the shot and the options for the confirm sheet and opens it.
    void openSubmitReview(const K5Shot &shot);
    // "确认提交一次": checks again, saves the shot, marks it busy, closes the sheet and hands
    // the snapshot to the job store. False when a check stopped it silently or the save failed.
    bool submit(const K5FilmReview &review);
    void askCancel(const K5Job &job);
    void clearCancelIntent();
    // Cancels through the job store when the job is still the one the board shows.
    void confirmCancel(const K5Job &job);
    // Checks the original task again (or fetches a ready take's missing file).
    void recheck(const K5Job &job);

  signals:
    // Anything the board's frame, list or columns show.
    void changed();
    void sheetChanged();
    void formChanged();
    void notificationChanged();
    void problemChanged();
    void cancelIntentChanged();
    // A submission, cancellation or re-check started from this board has ended.
    void actionFinished();

  private:
    bool startForm();
    void followProject();
    // Shows `route` (stored already), as a switch made here does.
    void followRoute(K5BoardRoute route);
    void leaveBusy(const QUuid &shot);

    EditorModel &m_model;
    K5BoardInputs &m_inputs;
    std::function<void()> m_openTimeline;
    K5Jobs &m_service;

    K5BoardRoute m_route;
    std::optional<QUuid> m_selection;
    std::optional<QUuid> m_takeSelection;
    std::optional<BoardSheet> m_sheet;
    QString m_title;
    QString m_prompt;
    QString m_apiKey;
    ShotOptions m_options;
    QSet<QUuid> m_busyShots;
    std::optional<QString> m_notification;
    std::optional<QString> m_problem;
    bool m_compare = true;
    K5SemanticMode m_formatMode = K5SemanticMode::text;
    double m_formatSeconds = 5.0;
    std::optional<K5PromptReview::Report> m_formatReport;
    std::optional<QUuid> m_comparisonID;
    bool m_showOrloWorkflows = false;
    QString m_formDraftRevision;
    QString m_plannedCutText;
    QString m_editMessage;
    std::optional<QUuid> m_formProject;
    std::optional<QUuid> m_formShot;
    std::optional<QString> m_formWick;
    std::optional<K5FilmReview> m_filmReview;
    std::optional<K5Job> m_cancelIntent;

    // What the project key and the shown shot were at the last look, to react to changes.
    std::optional<QString> m_lastKey;
    std::optional<QUuid> m_lastShown;

    // ---- takes: comparison, locating and adopting (defined in K5BoardTakes.cpp) ----
  public:
    struct ComparisonPair {
        QUrl left;                   // the comparison take
        QUrl right;                  // the current take
        QString leftName, rightName; // the takes' names; empty for the bound media
    };
    const std::optional<ComparisonPair> &comparisonPair() const { return m_comparisonPair; }
    void setCompare(bool on);
    // The take menu: the bound media (the automatic choice) or a job; both switch compare on.
    void compareWithBound();
    void compareWith(const QUuid &job);
    // Sets the pair before the sheet, so the sheet always finds the last request's pair.
    void openComparison(const QUrl &left, const QUrl &right, const QString &leftName = {},
                        const QString &rightName = {});
    // Pauses, selects the clip alone, moves the playhead to its start and opens the editor.
    void locateInTimeline(const Clip &clip);
    void bindSelection(const K5Shot &shot, const QUuid &clip);
    // Starts the adoption of a ready take (insertion for an unbound shot, else replacement of
    // the bound picture) and returns; the shot is busy until it ends.
    void adopt(const K5Job &job, const K5Shot &shot, bool includeAudio);

  signals:
    // An adoption started by adopt() ended, whatever the outcome.
    void adoptionSettled();

  private:
    std::optional<ComparisonPair> m_comparisonPair;
};
