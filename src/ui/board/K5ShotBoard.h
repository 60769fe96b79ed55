// The shot board: the window's second face beside the timeline. A header (title, document
// and shot count, the header's actions), the route switch, the member status strip on the
// ORLO route, then three columns for the shown shot (the shot list, the shot's detail, its
// candidates and jobs) or the invitation to make the first shot, and the notice bar. It
// makes a fresh K5BoardModel each time it is built; the window's K5BoardInputs keeps what
// outlives it. The board's sheets and its problem alert hang on it. Main thread only.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class EditorModel;
class K5BackendStrip;
class K5BoardInputs;
class K5BoardModel;
class K5BoardSheets;
class K5CancelDialog;
class K5HandoffTakes;
class K5JobList;
class K5ReferencePreview;
class K5RouteSection;
class K5Jobs;
class K5RoutePicker;
class K5ShotListView;
class K5TakeMonitor;
class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

class QVBoxLayout;

class K5ShotBoard : public QWidget {
    Q_OBJECT
  public:
    K5ShotBoard(EditorModel &model, K5BoardInputs &inputs, std::function<void()> openTimeline,
                K5Jobs &service, QWidget *parent = nullptr);
    ~K5ShotBoard() override;

    K5BoardModel &board() const { return *m_board; }
    K5BoardSheets &sheets() const { return *m_sheets; }
    K5ShotListView *shotList() const { return m_list; }
    K5RoutePicker *routePicker() const { return m_route; }
    QToolButton *newShotButton() const { return m_newShot; }
    QPushButton *accountButton() const { return m_account; }
    QPushButton *editDraftButton() const { return m_editDraft; }
    QPushButton *emptyNewShotButton() const { return m_emptyNew; }
    QWidget *notificationBar() const { return m_notice; }
    QLabel *notificationLabel() const { return m_noticeText; }
    // Clears the shown notice once it has been read; re-armed by each new notice.
    QTimer *noticeTimer() { return &m_noticeTimer; }
    // How long a notice of `text` stays: longer texts longer.
    static int noticeMilliseconds(const QString &text);
    QWidget *shotColumns() const { return m_columns; }
    QWidget *emptyColumns() const { return m_empty; }
    QWidget *officialColumn() const { return m_officialColumn; }
    K5BackendStrip *memberStrip() const { return m_strip; }
    K5RouteSection *routeSection() const { return m_routeSection; }
    K5JobList *jobList() const { return m_jobList; }
    K5HandoffTakes *handoffTakes() const { return m_handoffTakes; }
    K5ReferencePreview *referencePreview() const { return m_preview; }
    K5CancelDialog *cancelDialog() const;
    // Cards whose content changed at the last refresh.
    int cardsChanged() const { return m_cardsChanged; }
    bool headerStacked() const { return m_headerStacked; }
    K5TakeMonitor *takeMonitor() const { return m_takes; }

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    QWidget *makeHeader();
    QWidget *makeRouteRow();
    QWidget *makeColumns();
    QWidget *makeEmpty();
    QWidget *makeNotice();
    void refresh();
    void refreshStrip();
    void fitHeader();
    void announce();
    void showProblem();
    void showCancelDialog();

    EditorModel &m_model;
    K5Jobs &m_service;
    K5BoardModel *m_board;
    K5BoardSheets *m_sheets = nullptr;
    // Header.
    QBoxLayout *m_headerLayout = nullptr;
    QWidget *m_titleBlock = nullptr;
    QWidget *m_actions = nullptr;
    QLabel *m_subtitle = nullptr;
    QPushButton *m_account = nullptr;
    QToolButton *m_newShot = nullptr;
    bool m_headerStacked = false;
    // Route row and member strip.
    K5RoutePicker *m_route = nullptr;
    QVBoxLayout *m_stripPlace = nullptr;
    K5BackendStrip *m_strip = nullptr;
    qint64 m_stripRevision = -1;
    // Columns.
    QStackedWidget *m_pages = nullptr;
    QWidget *m_columns = nullptr;
    K5ShotListView *m_list = nullptr;
    QLabel *m_shotTitle = nullptr;
    QPushButton *m_editDraft = nullptr;
    QLabel *m_promptPreview = nullptr;
    QStackedWidget *m_picture = nullptr;
    K5ReferencePreview *m_preview = nullptr;
    K5RouteSection *m_routeSection = nullptr;
    K5JobList *m_jobList = nullptr;
    K5HandoffTakes *m_handoffTakes = nullptr;
    int m_cardsChanged = 0;
    QPointer<K5CancelDialog> m_cancelDialog;
    // Empty state.
    QWidget *m_empty = nullptr;
    QPushButton *m_emptyNew = nullptr;
    QPushButton *m_timelineLink = nullptr;
    QWidget *m_officialLine = nullptr;
    QWidget *m_officialColumn = nullptr;
    // Notice bar.
    QWidget *m_notice = nullptr;
    QLabel *m_noticeText = nullptr;
    QTimer m_noticeTimer;
    bool m_alertOpen = false;
    // The shot detail's take monitor and the placeholder it replaces.
    K5TakeMonitor *m_takes = nullptr;
};
