#include "ui/k5/K5AccountLogin.h"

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

#include <QNetworkRequest>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#endif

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

    makeBrowser();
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

void K5AccountLogin::done(int result) {
    dismantle();
    QDialog::done(result);
}

#ifdef LUMO_K5_WEBENGINE

void K5AccountLogin::makeBrowser() {
    // No storage name: an off-the-record profile, whose cookies and data stay in memory.
    auto *profile = new QWebEngineProfile(this);
    m_profile = profile;
    auto *view = new QWebEngineView(this);
    auto *page = new QWebEnginePage(profile, view);
    view->setPage(page);
    m_browser = view;
    m_watch->setViewAlive(true);
    QWebEngineCookieStore *cookies = profile->cookieStore();
    connect(cookies, &QWebEngineCookieStore::cookieAdded, m_watch,
            [this](const QNetworkCookie &cookie) {
                m_watch->cookieAdded(cookie);
                m_watch->check();
            });
    connect(cookies, &QWebEngineCookieStore::cookieRemoved, m_watch,
            [this](const QNetworkCookie &cookie) {
                m_watch->cookieRemoved(cookie);
                m_watch->check();
            });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // A failed load is not reported; only a finished page is a reason to look.
        if (ok)
            m_watch->check();
        emit pageLoaded(ok);
    });
    // Certificate errors are refused; only a test's own authority is ever trusted.
    connect(page, &QWebEnginePage::certificateError, this,
            [](const QWebEngineCertificateError &error) {
                QWebEngineCertificateError copy = error;
                if (K5Network::verifiesForTesting(copy.certificateChain(), copy.url().host()))
                    copy.acceptCertificate();
                else
                    copy.rejectCertificate();
            });
    const QUrl login = K5LoginWatch::loginURL();
    if (login.isEmpty())
        return;
    QWebEngineHttpRequest request(login);
    view->load(request);
}

void K5AccountLogin::dismantle() {
    m_watch->stop();
    m_watch->setViewAlive(false);
    auto *view = qobject_cast<QWebEngineView *>(m_browser);
    if (!view)
        return;
    view->stop();
    // The page goes before its profile.
    if (QWebEnginePage *page = view->page()) {
        view->setPage(nullptr);
        delete page;
    }
    delete view;
    m_browser = nullptr;
    delete m_profile;
    m_profile = nullptr;
}

#else

void K5AccountLogin::makeBrowser() {
    auto *label = new QLabel(
        QStringLiteral("此版本的 lumo-k5 不含网页登录，请使用成员 Key 连接 TRIVO。"), this);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    m_browser = label;
}

void K5AccountLogin::dismantle() { m_watch->stop(); }

#endif
