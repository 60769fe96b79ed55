// The member web login's browser (Qt WebEngine) lives in a module of its own, opened the first
// time the login sheet is shown: linked into the program, WebEngine binds some ninety libraries
// (Quick, Qml, Chromium) before main and makes an OpenGL context as the application starts, and
// most starts never sign in. The module is looked for beside the program, in the install tree
// (lib/lumo-k5 beside bin), then in the build tree. Main thread only.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QNetworkCookie;
class QSslCertificate;
class QUrl;
class QWidget;

// One web view over an off-the-record profile (its cookies and data stay in memory), made by
// the module. Deleting it stops the page and deletes the view, then the page's profile.
class WebLoginView {
  public:
    // What the view reports. None is called once the view is deleted.
    struct Hooks {
        std::function<void(const QNetworkCookie &)> cookieAdded;
        std::function<void(const QNetworkCookie &)> cookieRemoved;
        std::function<void(bool ok)> loadFinished;
        // Whether a chain the system refused for `host` is trusted all the same.
        std::function<bool(const QList<QSslCertificate> &chain, const QString &host)> trusts;
    };
    virtual ~WebLoginView() = default;
    // The view widget, a child of the parent it was made with.
    virtual QWidget *widget() const = 0;
    virtual void load(const QUrl &url) = 0;
    virtual void stop() = 0;
};

// What the module offers. Its layout changes with `version`.
struct WebLoginApi {
    static constexpr int currentVersion = 1;
    int version = currentVersion;
    WebLoginView *(*makeView)(QWidget *parent, WebLoginView::Hooks hooks) = nullptr;
};

namespace WebLoginModule {

// The module's file name.
inline constexpr const char *fileName = "lumo-k5-weblogin.so";

// Opened on the first call and kept for the run; null when it is missing or does not fit,
// with the reason in `problem` (also written once on stderr).
const WebLoginApi *api(QString *problem = nullptr);

// Tests: look only at `paths` (none: the usual places); forgets an open that failed.
void setCandidatesForTesting(const QStringList &paths);

} // namespace WebLoginModule

// The module's one entry point.
extern "C" const WebLoginApi *lumo_weblogin_api();
