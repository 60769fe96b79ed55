// The member service's views: the status strip (pictures, activation drives polling), the
// diagnostics sheet against the loopback member fake (picture, export, Escape), and the web
// login sheet, which signs in on the fake's own page in a real window under Xvfb.
#include "KitFixtures.h"
#include "ScreensFolder.h"

#include "../k5/K5Fixtures.h"

#include "k5/K5BackendPoll.h"
#include "k5/K5Credentials.h"
#include "k5/K5DiagnosticsReport.h"
#include "k5/K5Jobs.h"
#include "k5/K5LoginWatch.h"
#include "ui/k5/K5AccountLogin.h"
#include "ui/k5/K5BackendStrip.h"
#include "ui/k5/K5Diagnostics.h"
#include "ui/k5/weblogin/WebLoginModule.h"
#include "ui/kit/IconButton.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <csignal>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

namespace {

// The copy of this binary that runs under the virtual display has this variable set. Seeing it,
// the window test does the sign-in itself instead of starting another child.
constexpr char k5LoginChildFlag[] = "LUMO_K5_LOGIN_WINDOW_CHILD";

// Keeps each answer callback that a strip's poll passes to its fetch function, without answering
// it. The test then decides when each request completes and with what. Callbacks are stored in
// request order, so takeFirst always answers the oldest request.
struct StripFetcher {
    QList<K5BackendPoll::Answer> pending;
    K5BackendPoll::Fetch fetch() {
        return
            [this](QObject *, K5BackendPoll::Answer answer) { pending.append(std::move(answer)); };
    }
};

// Counts a label only if it would be visible whenever root is shown and its text is not empty.
// Hidden labels and empty placeholders never match a text check.
QList<QLabel *> visibleLabels(QWidget *root) {
    QList<QLabel *> shown;
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root) && !label->text().isEmpty())
            shown.append(label);
    return shown;
}

// Needs an exact match of the whole label text; a label that merely contains the text does not
// count.
bool showsText(QWidget *root, const QString &text) {
    for (QLabel *label : visibleLabels(root))
        if (label->text() == text)
            return true;
    return false;
}

// Fixture for tests that talk to the loopback member fake. Both shared fakes must report ready
// before a test body runs. The credentials member supplies the dir and store that the
// store-failure test uses.
class K5SheetLive : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(K5Media::shared().ready()) << "ffmpeg could not make the test media";
        ASSERT_TRUE(K5MemberFake::shared().ready()) << "the member fake did not start";
        K5MemberFake::shared().use();
        // The login sheet starts Chromium, whose sandbox cannot start as root (CI); the test
        // turns it off for itself, the program never does.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    // Resets the gateway endpoint to empty after every test, so no address carries over into the
    // next test.
    void TearDown() override { K5GatewayTesting::setEndpoint({}, {}); }
    K5CredentialScope credentials;
};

} // namespace

// Both strips share one manual loop and one fetcher. The one built with true asks as soon as its
// window is active; the one built with false never asks and shows the sign-in hint instead.
TEST(K5BackendStripView, ShowsTheWorkstationAndPollsWhileTheWindowIsActive) {
    ManualMainLoop loop;
    StripFetcher fetcher;
    QWidget window;
    window.resize(980, 80);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto *strip = new K5BackendStrip(true, &window, loop, fetcher.fetch());
    column->addWidget(strip);
    auto *offline = new K5BackendStrip(false, &window, loop, fetcher.fetch());
    column->addWidget(offline);
    column->addStretch(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The wait ends once exactly one request has been made after activation. That proves the first
    // fetch happens at once rather than on a timer tick.
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip->poll().requests() == 1; }, 5000))
        << "the active window's strip asks at once";
    EXPECT_EQ(offline->poll().requests(), 0);
    EXPECT_FALSE(strip->refreshButton()->isEnabled()) << "disabled while fetching";
    EXPECT_TRUE(showsText(strip, u"正在读取运行状态…"_s));

    // Every observed_at takes the manual loop's current time, so the answer looks fresh. The JSON
    // below then answers the first pending request.
    const QString now = loop.now().toUTC().toString(Qt::ISODateWithMs);
    fetcher.pending.takeFirst()(QJsonDocument::fromJson(QStringLiteral(R"({
        "observed_at": "%1",
        "k5": {"state": "ready", "observed_at": "%1", "running": 1, "queued": 0},
        "qwen": {"state": "idle", "observed_at": "%1", "running": 0, "queued": 2},
        "queue": {"running": 2, "queued": 1},
        "admission": {"blocking": true, "message": "GPU 维护中"}})")
                                                            .arg(now)
                                                            .toUtf8())
                                    .object());
    // The rest of the JSON maps onto these lines. The qwen running/queued pair 0/2 becomes the
    // request line, queue 2/1 becomes the workflow line, and blocking admission shows the pause
    // text plus its message after a dot.
    EXPECT_TRUE(showsText(strip, u"K5  就绪"_s));
    EXPECT_TRUE(showsText(strip, u"Qwen 3.8 27B  空闲"_s));
    EXPECT_TRUE(showsText(strip, u"请求 0 运行 / 2 排队"_s));
    EXPECT_TRUE(showsText(strip, u"工作流 2 运行 / 1 排队"_s));
    EXPECT_TRUE(showsText(strip, u"暂停接单"_s));
    EXPECT_TRUE(showsText(strip, u"· GPU 维护中"_s));
    EXPECT_TRUE(strip->diagnosticsButton()->isVisible());
    EXPECT_TRUE(strip->refreshButton()->isEnabled());
    EXPECT_TRUE(showsText(offline, u"登录后可查看模型和队列"_s));
    EXPECT_FALSE(offline->diagnosticsButton()->isVisible());
    EXPECT_FALSE(offline->refreshButton()->isEnabled());

    // A short wait lets the strip repaint with the answer before the grab.
    QTest::qWait(50);
    const QImage picture = window.grab().toImage();
    ASSERT_TRUE(picture.save(screensFolder() + u"/k5-backend-strip.png"_s));
    // The strip's own background is the raised surface.
    const QPoint corner = strip->mapTo(&window, QPoint(3, 3)) * picture.devicePixelRatio();
    EXPECT_EQ(QColor(picture.pixel(corner)).rgb(), Theme::raised().rgb());
    QLabel *admission = nullptr;
    for (QLabel *label : visibleLabels(strip))
        if (label->text() == u"暂停接单"_s)
            admission = label;
    ASSERT_TRUE(admission);
    EXPECT_EQ(admission->palette().color(QPalette::WindowText), K5BackendStrip::orange());

    // The refresh button asks at once.
    QTest::mouseClick(strip->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(strip->poll().requests(), 2);

    // Another window taking the focus stops the poll; coming back asks again.
    fetcher.pending.takeFirst()(QJsonObject{});
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(strip->poll().active());
    // With the window inactive, advancing the manual clock fires no poll, so the count stays at 2.
    loop.advance(60);
    EXPECT_EQ(strip->poll().requests(), 2);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Reactivation asks at once, without any loop advance, which takes the count to 3.
    EXPECT_EQ(strip->poll().requests(), 3);
}

// The key set here differs from the one in the strip test, and so does the outcome. Here the sheet
// ends with a failure summary marked as covering only recent records; the strip test expects an
// HTTP 500 message.
TEST_F(K5SheetLive, DiagnosticsSheetShowsTheReportAndExportsIt) {
    qputenv("TRIVO_API_KEY", "diag-truncated");
    QWidget parent;
    parent.resize(700, 500);
    parent.show();
    // A QPointer turns null when the sheet is deleted. That is how the Escape check below sees the
    // sheet go away.
    QPointer<K5Diagnostics> sheet = new K5Diagnostics(&parent);
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_FALSE(sheet->reloadButton()->isEnabled()) << "disabled while loading";
    EXPECT_TRUE(showsText(sheet, u"正在读取当前账号的记录…"_s));
    EXPECT_FALSE(sheet->exportButton()->isEnabled());
    // The report comes over a real loopback request, so the wait allows up to 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->load().busy(); }, 20000));
    EXPECT_TRUE(showsText(sheet, u"工作流失败 12 条，近七天模型请求失败 3 条（仅最近记录）"_s));
    EXPECT_TRUE(showsText(sheet, u"2026-12-15T10:00:00Z · wf_0 · E0"_s));
    EXPECT_FALSE(showsText(sheet, u"正在读取当前账号的记录…"_s));
    EXPECT_TRUE(sheet->reloadButton()->isEnabled());
    EXPECT_TRUE(sheet->exportButton()->isEnabled());
    QTest::qWait(50);
    ASSERT_TRUE(sheet->grab().toImage().save(screensFolder() + u"/k5-diagnostics.png"_s));

    QTemporaryDir dir;
    const QString file = dir.filePath(K5DiagnosticsReport::suggestedName);
    // The old content is longer than any report, so an exact equality check proves export replaces
    // the whole file rather than writing over its start.
    k5WriteFile(file, "an older report that is longer than the new one would ever be");
    QString suggested;
    // The chooser returns a fixed path, so no file dialog ever opens.
    sheet->setSaveChooser([&](QWidget *) { return file; });
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
    EXPECT_EQ(k5ReadFile(file), *sheet->load().report());
    EXPECT_TRUE(showsText(sheet, u"报告已保存。"_s));
    // A cancelled save panel changes nothing.
    sheet->setSaveChooser([](QWidget *) { return QString(); });
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
    EXPECT_TRUE(showsText(sheet, u"报告已保存。"_s));

    // Reloading starts a new load, and export stays disabled until that load ends.
    QTest::mouseClick(sheet->reloadButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->load().load(), 1);
    EXPECT_FALSE(sheet->exportButton()->isEnabled());
    QTest::keyClick(sheet, Qt::Key_Escape);
    // The sheet deletes itself when closed, which is why the guarded pointer becomes null.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 5000)) << "Escape closes the sheet";
}

TEST_F(K5SheetLive, StripOpensTheDiagnosticsSheet) {
    qputenv("TRIVO_API_KEY", "diag-500");
    ManualMainLoop loop;
    StripFetcher fetcher;
    // With no parent, the strip is its own top-level window.
    K5BackendStrip strip(true, nullptr, loop, fetcher.fetch());
    strip.resize(900, 60);
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    QTest::mouseClick(strip.diagnosticsButton(), Qt::LeftButton);
    QPointer<QWidget> sheet = strip.diagnosticsSheet();
    ASSERT_TRUE(sheet);
    auto *diagnostics = qobject_cast<K5Diagnostics *>(sheet.data());
    ASSERT_TRUE(diagnostics);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !diagnostics->load().busy(); }, 20000));
    // The sheet reports the same text that a 500 HTTP error describes.
    EXPECT_EQ(diagnostics->load().message(), K5HTTPError{500}.errorDescription());
    QTest::mouseClick(strip.diagnosticsButton(), Qt::LeftButton);
    // A second click returns the sheet that is already open instead of creating another.
    EXPECT_EQ(strip.diagnosticsSheet(), sheet.data()) << "one sheet at a time";
    diagnostics->reject();
    // After the rejected sheet is deleted, the strip's pointer reads null, so a later click would
    // create a fresh sheet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 5000));
    EXPECT_EQ(strip.diagnosticsSheet(), nullptr);
}

TEST_F(K5SheetLive, LoginSheetClosedByItsButtonStoresNothing) {
    // The revision is read first so the test can show that closing without a session leaves it
    // unchanged.
    const qint64 before = K5Jobs::shared().credentialRevision();
    K5AccountLogin sheet;
    EXPECT_EQ(sheet.note(), u"请在 TRIVO 官方页面完成账号登录。"_s);
    EXPECT_GE(sheet.minimumWidth(), 660);
    EXPECT_GE(sheet.minimumHeight(), 530);
    // Without Qt WebEngine, a QLabel stands in place of the web view.
    if (!K5AccountLogin::browserAvailable()) {
        EXPECT_TRUE(qobject_cast<QLabel *>(sheet.browser()));
    }
    // A failure report reaches the note; the sheet stays.
    sheet.finish(K5Problem{u"暂时无法核对 TRIVO 成员会话。"_s});
    EXPECT_EQ(sheet.note(), u"暂时无法核对 TRIVO 成员会话。"_s);
    QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    // Closing the sheet also finishes its login watch.
    EXPECT_TRUE(sheet.watch().done());
    EXPECT_EQ(K5Jobs::shared().credentialRevision(), before);
    EXPECT_FALSE(K5Credentials::current().ok());
}

// A build without the member service's address has no page to sign in on: the sheet says so
// in its note and in place of the page, and loads nothing.
TEST(K5AccountLoginSheet, ABuildWithoutTheMemberServiceSaysSo) {
    const QString missing =
        u"此版本未配置成员服务地址（构建设置 LUMO_K5_BASE_URL），成员路线不可用。"_s;
    // The endpoint is removed before the sheet is built. The inner block destroys the sheet before
    // the endpoint is reset.
    K5GatewayTesting::withoutEndpoint();
    {
        K5AccountLogin sheet;
        EXPECT_EQ(sheet.note(), missing);
        auto *instead = qobject_cast<QLabel *>(sheet.browser());
        ASSERT_TRUE(instead) << "no web view is made";
        EXPECT_EQ(instead->text(), missing);
        sheet.resize(660, 530);
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        ASSERT_TRUE(
            sheet.grab().toImage().save(screensFolder() + u"/k5-login-without-service.png"_s));
        QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
        EXPECT_EQ(sheet.result(), QDialog::Rejected);
    }
    K5GatewayTesting::setEndpoint({}, {});
}

TEST_F(K5SheetLive, LoginSheetKeepsAStoreFailureInTheNote) {
    // A plain file sits where the store expects a folder, so writing the session fails.
    k5WriteFile(credentials.dir.filePath(u"Blocked"_s), "not a folder");
    FileSecretStore blocked(credentials.dir.filePath(u"Blocked"_s));
    SecretStore::setSharedForTesting(&blocked);
    K5AccountLogin sheet;
    // The session carries a token, a second string, no expiry and the label Ada.
    sheet.finish(K5WebSession{u"tok"_s, u"cs"_s, std::nullopt, u"Ada"_s});
    EXPECT_TRUE(sheet.note().startsWith(u"无法写入系统密钥环"_s)) << sheet.note().toStdString();
    EXPECT_NE(sheet.result(), QDialog::Accepted);
    // Once the working store is back, the same session succeeds. A failed store therefore leaves
    // the sheet able to try again.
    SecretStore::setSharedForTesting(credentials.store.get());
    sheet.finish(K5WebSession{u"tok"_s, u"cs"_s, std::nullopt, u"Ada"_s});
    EXPECT_EQ(sheet.result(), QDialog::Accepted) << "a stored session closes the sheet";
}

// The browser lives in a module opened with the first sheet. Where it cannot be opened, the
// sheet says so (and why) in place of the page, and still closes storing nothing.
TEST_F(K5SheetLive, LoginSheetSaysWhyWhenTheBrowserModuleCannotBeOpened) {
    if (!K5AccountLogin::browserAvailable())
        GTEST_SKIP() << "built without Qt WebEngine: the sheet has no module to open";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The file has the module's name but holds text. The expected reason starts with its path
    // followed by a colon, as the loader reports it.
    const QString notALibrary = folder.filePath(u"lumo-k5-weblogin.so"_s);
    k5WriteFile(notALibrary, "not a shared object");
    const QString pipe = folder.filePath(u"fifo.so"_s);
    // The test expects a FIFO to give the same not-found reason as a missing path.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // A real shared object without the module's entry point: Qt's own core library.
    void *qtCore = ::dlopen("libQt6Core.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(qtCore);
    link_map *qtCoreMap = nullptr;
    ASSERT_EQ(::dlinfo(qtCore, RTLD_DI_LINKMAP, &qtCoreMap), 0);
    const QString qtCorePath = QString::fromLocal8Bit(qtCoreMap->l_name);
    ::dlclose(qtCore);
    struct Case {
        QString path;
        QString why;
    };
    // Each case pairs the only candidate path with a fragment that the placeholder text must
    // contain.
    const Case cases[] = {
        {folder.filePath(u"missing/lumo-k5-weblogin.so"_s), u"lumo-k5-weblogin.so was not found"_s},
        {pipe, u"lumo-k5-weblogin.so was not found"_s},
        {notALibrary, notALibrary + u": "_s},
        {qtCorePath, u" is not the web login module"_s},
    };
    const qint64 before = K5Jobs::shared().credentialRevision();
    for (const Case &c : cases) {
        WebLoginModule::setCandidatesForTesting({c.path});
        // Every case builds a fresh sheet, so each one tries to open the module with only that
        // case's candidate.
        K5AccountLogin sheet;
        auto *label = qobject_cast<QLabel *>(sheet.browser());
        ASSERT_TRUE(label) << c.path.toStdString() << ": a web view was made";
        EXPECT_TRUE(label->text().startsWith(
            u"无法载入网页登录模块（lumo-k5-weblogin.so），请使用成员 Key 连接 TRIVO。\n"_s))
            << label->text().toStdString();
        EXPECT_TRUE(label->text().contains(c.why)) << label->text().toStdString();
        EXPECT_EQ(sheet.note(), u"请在 TRIVO 官方页面完成账号登录。"_s);
        // Only the first case, the missing file, is saved as a picture.
        if (&c == &cases[0]) {
            sheet.resize(700, 560);
            ASSERT_TRUE(
                sheet.grab().toImage().save(screensFolder() + u"/k5-login-no-module.png"_s));
        }
        QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
        EXPECT_EQ(sheet.result(), QDialog::Rejected);
    }
    EXPECT_EQ(K5Jobs::shared().credentialRevision(), before);
    // The usual places again: the module of this build opens.
    WebLoginModule::setCandidatesForTesting({});
    K5AccountLogin sheet;
    EXPECT_FALSE(qobject_cast<QLabel *>(sheet.browser())) << "the built module did not open";
}

namespace {

// Runs in the Xvfb child from a plain TEST. It repeats the fixture's readiness checks and
// credential scope by hand.
void signInOnTheServicePage() {
    ASSERT_TRUE(K5Media::shared().ready());
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5MemberFake::shared().use();
    K5CredentialScope credentials;
    const qint64 before = K5Jobs::shared().credentialRevision();

    QWidget window;
    window.resize(900, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *sheet = new K5AccountLogin(&window);
    // Delete-on-close is switched off, so the accepted sheet still exists for the checks below. It
    // is deleted explicitly at the end.
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    sheet->resize(700, 560);
    sheet->open();
    bool loaded = false;
    // Once any load has succeeded, loaded stays true even if a later load reports failure.
    QObject::connect(sheet, &K5AccountLogin::pageLoaded, [&](bool ok) { loaded = loaded || ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 60000)) << "the login page did not load";
    // The page is drawn by another process; give it its frames.
    QTest::qWait(1500);
    // A screen grab captures what the separate renderer process has drawn. The widget's own grab
    // is used only when the screen grab comes back null.
    QImage picture = sheet->screen()->grabWindow(sheet->winId()).toImage();
    if (picture.isNull())
        picture = sheet->grab().toImage();
    EXPECT_TRUE(picture.save(screensFolder() + u"/k5-login.png"_s));
    // The fake records each request, so the test can confirm the page was opened by a GET on the
    // login path with its return address.
    EXPECT_EQ(K5MemberFake::shared()
                  .lastRequestTo(u"/auth/login?return_to=/studio/k5"_s)
                  .value(u"method"_s)
                  .toString(),
              u"GET"_s);

    // The member types on the service's own page (its name field has the focus) and signs in.
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    sheet->browser()->setFocus();
    // When the web view forwards focus to an inner widget, keys must go to that proxy instead.
    QWidget *typing =
        sheet->browser()->focusProxy() ? sheet->browser()->focusProxy() : sheet->browser();
    QTest::keyClicks(typing, u"Ada Member"_s);
    // Tab moves from the name field to the password field.
    QTest::keyClick(typing, Qt::Key_Tab);
    QTest::keyClicks(typing, u"secret"_s);
    QTest::keyClick(typing, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->result() == QDialog::Accepted; }, 60000))
        << "note: " << sheet->note().toStdString();
    EXPECT_FALSE(sheet->isVisible()) << "the sheet closed itself";
    // The revision rises by exactly one, which shows the session was stored once.
    EXPECT_EQ(K5Jobs::shared().credentialRevision(), before + 1);
    EXPECT_TRUE(K5Jobs::shared().connected());

    const K5Result<QString> stored = K5Credentials::current();
    ASSERT_TRUE(stored.ok());
    ASSERT_TRUE(stored.value().startsWith(u"session:"_s));
    // A stored session is "session:" followed by base64 JSON. mid(8) skips that eight-character
    // prefix before decoding.
    const auto json = QByteArray::fromBase64(stored.value().mid(8).toLatin1());
    const K5Result<K5WebSession> session = K5WebSession::fromJson(json);
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(session.value().label, u"Ada Member"_s);
    EXPECT_TRUE(session.value().expires) << "the session cookie has an expiry";
    // The stored session opens the workbench.
    const K5Result<QJsonObject> status = k5Wait(K5Gateway().json(u"/v1/workbench/status"_s));
    ASSERT_TRUE(status.ok()) << status.message().toStdString();
    EXPECT_TRUE(status.value()
                    .value(u"headers"_s)
                    .toObject()
                    .value(u"cookie"_s)
                    .toString()
                    .startsWith(u"trivo_session=tok"_s));
    // The sheet is deleted by hand because delete-on-close was turned off above.
    delete sheet;
    K5GatewayTesting::setEndpoint({}, {});
}

} // namespace

TEST(K5AccountLoginWindow, SignsInOnTheServicePageInARealWindow) {
    if (!K5AccountLogin::browserAvailable())
        GTEST_SKIP() << "built without Qt WebEngine: the sheet has no web view";
    // Only the child has the flag set. There the test signs in directly; in the parent, it
    // relaunches this test under Xvfb.
    if (qEnvironmentVariableIsSet(k5LoginChildFlag)) {
        signInOnTheServicePage();
        return;
    }
    QProcess child;
    // setpgid gives the child its own process group. A kill sent to the negative pid then reaches
    // Xvfb and every browser process beneath it.
    child.setChildProcessModifier([] { ::setpgid(0, 0); });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(k5LoginChildFlag), u"1"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    // The tests run as root, where Chromium's sandbox cannot start; the program never sets it.
    env.insert(u"QTWEBENGINE_DISABLE_SANDBOX"_s, u"1"_s);
    // In a sanitizer build: Chromium inside Qt WebEngine frees some of its own objects by a
    // smaller type as a page goes (allocated and freed in libQt6WebEngineCore, no frame of
    // ours), which ASan reports as a type mismatch. Chromium's code keeps no frame pointers, so
    // the few blocks it holds at exit leave stacks that end inside the sanitizer's own runtime,
    // which no suppression can name. Only this browser child skips those two checks; the sheet
    // itself is leak-checked in this process by the sheet tests above.
    const QString asan = env.value(u"ASAN_OPTIONS"_s);
    // The existing sanitizer options are kept, and the two new ones are joined on with a colon.
    env.insert(u"ASAN_OPTIONS"_s, (asan.isEmpty() ? QString() : asan + u':') +
                                      u"new_delete_type_mismatch=0:detect_leaks=0"_s);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The Xvfb wrapper runs this same binary, filtered to this one test, on a 1280x800 screen with
    // 24-bit colour.
    child.start(QStringLiteral(LUMO_XVFB_CHILD),
                {u"-s"_s, u"-screen 0 1280x800x24"_s, QCoreApplication::applicationFilePath(),
                 u"--gtest_filter=K5AccountLoginWindow.SignsInOnTheServicePageInARealWindow"_s});
    ASSERT_TRUE(child.waitForStarted(10000)) << "xvfb-child could not start";
    // If the child has not finished after 240 seconds, the whole group is killed so no display or
    // browser outlives the test.
    const bool finished = child.waitForFinished(240000);
    const QByteArray output = child.readAll();
    if (!finished)
        ::kill(-pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A skipped child also exits with 0, so the output must show one test actually passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}
