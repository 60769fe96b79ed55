// The web login module: the login sheet's web view over Qt WebEngine. Nothing else of the
// program is linked in; what the view sees goes back through the hooks.
#include "ui/k5/weblogin/WebLoginModule.h"

#include <QNetworkCookie>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

// WebEngine's own set-up of the OpenGL context its pages share: exported by WebEngineCore,
// which calls it as the application starts when the program links it, and which a page made
// without it cannot draw.
namespace QtWebEngineCore {
void initialize();
} // namespace QtWebEngineCore

namespace {

class WebLoginBrowser final : public WebLoginView {
  public:
    WebLoginBrowser(QWidget *parent, Hooks hooks) : m_hooks(std::move(hooks)) {
        // No storage name: an off-the-record profile, whose cookies and data stay in memory.
        m_profile = new QWebEngineProfile;
        m_view = new QWebEngineView(parent);
        m_page = new QWebEnginePage(m_profile, m_view);
        m_view->setPage(m_page);
        QWebEngineCookieStore *cookies = m_profile->cookieStore();
        QObject::connect(cookies, &QWebEngineCookieStore::cookieAdded, m_view,
                         [this](const QNetworkCookie &cookie) {
                             if (m_hooks.cookieAdded)
                                 m_hooks.cookieAdded(cookie);
                         });
        QObject::connect(cookies, &QWebEngineCookieStore::cookieRemoved, m_view,
                         [this](const QNetworkCookie &cookie) {
                             if (m_hooks.cookieRemoved)
                                 m_hooks.cookieRemoved(cookie);
                         });
        QObject::connect(m_page, &QWebEnginePage::loadFinished, m_view, [this](bool ok) {
            if (m_hooks.loadFinished)
                m_hooks.loadFinished(ok);
        });
        // Certificate errors are refused unless the hook trusts the chain.
        QObject::connect(m_page, &QWebEnginePage::certificateError, m_view,
                         [this](const QWebEngineCertificateError &error) {
                             QWebEngineCertificateError copy = error;
                             if (m_hooks.trusts &&
                                 m_hooks.trusts(copy.certificateChain(), copy.url().host()))
                                 copy.acceptCertificate();
                             else
                                 copy.rejectCertificate();
                         });
    }

    ~WebLoginBrowser() override {
        m_view->stop();
        // The page goes before its profile.
        m_view->setPage(nullptr);
        delete m_page;
        delete m_view;
        delete m_profile;
    }

    QWidget *widget() const override { return m_view; }
    void load(const QUrl &url) override { m_view->load(QWebEngineHttpRequest(url)); }
    void stop() override { m_view->stop(); }

  private:
    Hooks m_hooks;
    QWebEngineProfile *m_profile = nullptr;
    QWebEngineView *m_view = nullptr;
    QWebEnginePage *m_page = nullptr;
};

WebLoginView *makeWebLoginView(QWidget *parent, WebLoginView::Hooks hooks) {
    // Made here, with the first sheet, not as the program starts: on a machine without a GPU
    // the context costs a software renderer's start.
    QtWebEngineCore::initialize();
    return new WebLoginBrowser(parent, std::move(hooks));
}

} // namespace

extern "C" __attribute__((visibility("default"))) const WebLoginApi *lumo_weblogin_api() {
    static const WebLoginApi api = [] {
        WebLoginApi a;
        a.makeView = makeWebLoginView;
        return a;
    }();
    return &api;
}
