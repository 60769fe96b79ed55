/*
 * Builds the member login dialog and wires its web view to a K5LoginWatch. Cookie changes and
 * finished page loads make the watch check, and the watch reports a session or a failure to
 * finish. finish stores a session through the job store and accepts the dialog; on any failure it
 * puts the message in the note and leaves the dialog open. With the web engine compiled in,
 * makeBrowser loads the view from a separate module and dismantle stops the watch and deletes the
 * view; without it, makeBrowser shows a label and dismantle only stops the watch. done and the
 * destructor both call dismantle.
 */
#include "ui/k5/K5AccountLogin.h"

#include "k5/K5BuildSettings.h"
#include "k5/K5Jobs.h"
#include "k5/K5LoginWatch.h"
#include "ui/kit/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#ifdef LUMO_K5_WEBENGINE
#include "k5/K5Network.h"
#include "ui/k5/weblogin/WebLoginModule.h"

#include <QNetworkCookie>
#include <QSslCertificate>
#endif

// The watch is made in the initialiser list, before the body runs, so the hooks that makeBrowser
// sets up can reach m_watch.
K5AccountLogin::K5AccountLogin(QWidget *parent)
    : QDialog(parent),
      m_watch(new K5LoginWatch([this](const K5Result<K5WebSession> &r) { finish(r); },
                               MainLoop::shared(), this)) {
    setWindowTitle(QStringLiteral("登录 TRIVO"));
    setMinimumSize(660, 530);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = new QLabel(QStringLiteral("登录 TRIVO"), this);
    title->setFont(Theme::font(13, QFont::Bold));
    titles->addWidget(title);
    m_note = new QLabel(QStringLiteral("请在 TRIVO 官方页面完成账号登录。"), this);
    m_note->setTextFormat(Qt::PlainText);
    m_note->setFont(Theme::font(10));
    m_note->setWordWrap(true);
    QPalette dim = m_note->palette();
    dim.setColor(QPalette::WindowText, Theme::textDim());
    m_note->setPalette(dim);
    titles->addWidget(m_note);
    header->addLayout(titles, 1);
    m_close = new QPushButton(QStringLiteral("关闭"), this);
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(m_close, 0, Qt::AlignTop);
    column->addLayout(header);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    column->addWidget(divider);

    // Without the member service's address there is no page to sign in on.
    if (const std::optional<QString> missing = K5BuildSettings::memberServiceMissing()) {
        m_note->setText(*missing);
        showInstead(*missing);
    } else {
        makeBrowser();
    }
    // Each branch above sets m_browser, to the view's widget or to a message label, before it is
    // added here.
    column->addWidget(m_browser, 1);
}

K5AccountLogin::~K5AccountLogin() { dismantle(); }

bool K5AccountLogin::browserAvailable() {
#ifdef LUMO_K5_WEBENGINE
    return true;
#else
    return false;
#endif
}

QString K5AccountLogin::note() const { return m_note->text(); }

// accept is reached only when both the session and its storage succeeded. Either failure keeps the
// sheet open and shows the message that explains it.
void K5AccountLogin::finish(const K5Result<K5WebSession> &result) {
    if (!result) {
        m_note->setText(result.message());
        return;
    }
    const K5Result<K5Done> stored = K5Jobs::shared().store(result.value());
    if (!stored) {
        m_note->setText(stored.message());
        return;
    }
    accept();
}

// Overriding done catches accept, reject and the close button alike. The watch and the web view
// are therefore torn down as soon as the sheet closes, not only when it is destroyed.
void K5AccountLogin::done(int result) {
    dismantle();
    QDialog::done(result);
}

// The label is only stored here; the constructor is what adds m_browser to the layout.
void K5AccountLogin::showInstead(const QString &text) {
    auto *label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    m_browser = label;
}

#ifdef LUMO_K5_WEBENGINE

void K5AccountLogin::makeBrowser() {
    // The browser's module is opened here, with the first sheet: the program does not bind
    // Qt WebEngine at start.
    QString problem;
    const WebLoginApi *api = WebLoginModule::api(&problem);
    if (!api) {
        showInstead(QStringLiteral("无法载入网页登录模块（%1），请使用成员 Key 连接 TRIVO。\n%2")
                        .arg(QString::fromLatin1(WebLoginModule::fileName), problem));
        return;
    }
    WebLoginView::Hooks hooks;
    // Each cookie change is passed to the watch and then checked, so a login that finishes by
    // setting a cookie is noticed without waiting for a page load.
    hooks.cookieAdded = [this](const QNetworkCookie &cookie) {
        m_watch->cookieAdded(cookie);
        m_watch->check();
    };
    hooks.cookieRemoved = [this](const QNetworkCookie &cookie) {
        m_watch->cookieRemoved(cookie);
        m_watch->check();
    };
    hooks.loadFinished = [this](bool ok) {
        // A failed load is not reported; only a finished page is a reason to look.
        if (ok)
            m_watch->check();
        emit pageLoaded(ok);
    };
    // Only a test's own authority is ever trusted over the system's refusal.
    hooks.trusts = [](const QList<QSslCertificate> &chain, const QString &host) {
        return K5Network::verifiesForTesting(chain, host);
    };
    m_web = api->makeView(this, std::move(hooks));
    m_browser = m_web->widget();
    // The watch is told the view exists before the first load is started.
    m_watch->setViewAlive(true);
    const QUrl login = K5LoginWatch::loginURL();
    // An empty login URL leaves the view blank, with no load started.
    if (login.isEmpty())
        return;
    m_web->load(login);
}

// The watch is stopped and told the view is gone before the view itself is stopped. The null check
// makes the second call (done followed by the destructor) leave the deleted view alone. m_browser
// is cleared together with m_web because it pointed at that view's widget.
void K5AccountLogin::dismantle() {
    m_watch->stop();
    m_watch->setViewAlive(false);
    if (!m_web)
        return;
    m_web->stop();
    delete m_web;
    m_web = nullptr;
    m_browser = nullptr;
}

#else

void K5AccountLogin::makeBrowser() {
    showInstead(QStringLiteral("此版本的 lumo-k5 不含网页登录，请使用成员 Key 连接 TRIVO。"));
}

void K5AccountLogin::dismantle() { m_watch->stop(); }

#endif
