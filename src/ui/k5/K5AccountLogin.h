// The member web login sheet ("登录 TRIVO"): the service's own login page in a private web
// view (nothing of it is written to disk), whose cookies feed a `K5LoginWatch`. A confirmed
// session is stored as the member credential through the job store and the sheet closes; the
// sheet's "关闭" stores nothing. The web view comes from the web login module, opened with the
// first sheet; where it cannot be opened, the build has no Qt WebEngine or names no member
// service address, the sheet says so in place of the page. Main thread only.
#pragma once

#include <QDialog>

// Declared only: the editor's own `K5Problem` must not meet the member client's in a window
// source that presents this sheet.
class K5LoginWatch;
struct K5WebSession;
template <class T> class K5Result;
class QLabel;
class QPushButton;
class WebLoginView;

class K5AccountLogin : public QDialog {
    Q_OBJECT
  public:
    explicit K5AccountLogin(QWidget *parent = nullptr);
    ~K5AccountLogin() override;

    // This build has the web view (in its module).
    static bool browserAvailable();

    QString note() const;
    K5LoginWatch &watch() { return *m_watch; }
    QPushButton *closeButton() const { return m_close; }
    // The web view (a QWebEngineView), or the label saying why there is none.
    QWidget *browser() const { return m_browser; }

    // The watch's result: a failure goes to the note; a session is stored, and the sheet
    // closes unless storing failed.
    void finish(const K5Result<K5WebSession> &result);

    void done(int result) override;

  signals:
    // The service's page finished loading (or failed to).
    void pageLoaded(bool ok);

  private:
    void makeBrowser();
    void showInstead(const QString &text);
    void dismantle();

    K5LoginWatch *m_watch;
    QLabel *m_note;
    QPushButton *m_close;
    QWidget *m_browser = nullptr;
    WebLoginView *m_web = nullptr;
};
