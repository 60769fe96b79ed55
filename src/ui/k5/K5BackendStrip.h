// The member status strip: the GPU workstation "ORLO-PC", its two member models, the request
// and workflow queues, whether it takes new work and when the figures were sampled, from a
// `K5BackendPoll` it draws and feeds with the window's activation. Its caller rebuilds it when
// the member credential changes. Main thread only.
#pragma once

#include <QWidget>

#include <functional>

// Declared only, as in K5AccountLogin.h.
class IconButton;
class K5BackendPoll;
class MainLoop;
class QJsonObject;
class QLabel;
class QPushButton;
template <class T> class K5Result;

class K5BackendStrip : public QWidget {
    Q_OBJECT
  public:
    // The same type as `K5BackendPoll::Fetch`.
    using Fetch =
        std::function<void(QObject *, std::function<void(const K5Result<QJsonObject> &)>)>;

    // Asks the member workbench through the one shared gateway, on the program's main loop.
    explicit K5BackendStrip(bool connected, QWidget *parent = nullptr);
    // Tests: their own loop and answers.
    K5BackendStrip(bool connected, QWidget *parent, MainLoop &loop, Fetch fetch);

    K5BackendPoll &poll() { return *m_poll; }
    QPushButton *diagnosticsButton() const { return m_diagnostics; }
    IconButton *refreshButton() const { return m_refresh; }
    // The diagnostics sheet while it is shown.
    QWidget *diagnosticsSheet() const { return m_sheet; }

    // The system's orange of warnings in the strip.
    static QColor orange();

  protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

  private:
    void redraw();
    void openDiagnostics();
    void followWindow();

    K5BackendPoll *m_poll;
    QObject *m_watchedWindow = nullptr;
    QLabel *m_k5, *m_qwen, *m_requests, *m_workflows, *m_admission, *m_signIn;
    QPushButton *m_diagnostics;
    IconButton *m_refresh;
    QWidget *m_second;
    QLabel *m_status, *m_admissionMessage, *m_refreshed;
    QWidget *m_sheet = nullptr;
};
