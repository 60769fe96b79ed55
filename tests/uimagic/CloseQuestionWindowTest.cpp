// A tool edit that arrives through the loopback tool server while the window asks whether to
// close a dirty untitled tab (Ctrl+W) waits for the answer: an answer that closes the project
// tells it "The project was closed." and nothing of it is kept; "Cancel" lets it land on the
// kept project. The question is driven as a user does: the key goes to the window, the answer
// is a click on the alert's button.
#include "MagicWindowFixture.h"

#include "editor/Workspace.h"
#include "mcp/MCPServer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The session the call names: the server notes it just before handing the call over, which
// tells the test that the call is in.
const QString questionSession = u"CLOSE-QUESTION-TEST"_s;

// Posts one tools/call to the server on 127.0.0.1 and reads until it closes (at most 30 s);
// the JSON body, empty when nothing came.
QJsonObject postToolCall(quint16 port, const QByteArray &name, const QByteArray &arguments) {
    const QByteArray body = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" +
                            name + R"(","arguments":)" + arguments + "}}";
    const QByteArray request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                               "application/json\r\nMcp-Session-Id: " +
                               questionSession.toLatin1() +
                               "\r\nContent-Length: " + QByteArray::number(body.size()) +
                               "\r\n\r\n" + body;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n =
            ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    QByteArray reply;
    char buffer[8192];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, n);
    ::close(fd);
    const qsizetype end = reply.indexOf("\r\n\r\n");
    return end < 0 ? QJsonObject() : QJsonDocument::fromJson(reply.mid(end + 4)).object();
}

QString replyText(const QJsonObject &reply) {
    return reply[u"result"_s][u"content"_s].toArray().at(0)[u"text"_s].toString();
}

bool hasTitle(const Project &p, const QString &text) {
    return std::any_of(p.clips.begin(), p.clips.end(), [&text](const Clip &c) {
        return c.kind == ClipKind::text && c.text.string == text;
    });
}

bool isReady(const std::future<QJsonObject> &f) {
    return f.valid() && f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
}

QMessageBox *shownAlert() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

struct QuestionCase {
    const char *name;
    bool autosave;
    // A second tab is opened first, so the answer takes the asking tab away.
    bool secondTab;
    const char *question;
    const char *answer;
    bool closes;
};

void PrintTo(const QuestionCase &c, std::ostream *out) { *out << c.name; }

// What happened while the question was up, seen from inside its loop.
struct Asked {
    QString question;
    QStringList buttons;
    bool callIn = false;
    bool answeredBehind = false;
    bool landedBehind = false;
    bool clicked = false;
};

} // namespace

class CloseQuestionWindow : public MagicWindowTest,
                            public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(CloseQuestionWindow, AnEditWaitsForTheAnswer) {
    const QuestionCase &c = GetParam();
    UserDefaults::setValue(QString::fromLatin1(EditorModel::autosaveKey), c.autosave);
    if (c.secondTab) {
        ASSERT_NE(window->workspace().newTab(), nullptr);
    }
    EditorModel *asking = &model();
    const qsizetype tabsBefore = window->workspace().count();
    addSolids(1);
    ASSERT_TRUE(asking->isDirty());
    const QString recovery = asking->recoveryURL();

    MCPServer server;
    server.start(asking, 0);
    ASSERT_TRUE(server.listeningPort());
    const quint16 port = *server.listeningPort();
    const QString text = u"Held title"_s;

    std::future<QJsonObject> reply;
    Asked asked;
    QElapsedTimer sinceCallIn;
    QElapsedTimer sinceKey;
    sinceKey.start();
    // Runs inside the question's own loop. Every path ends the question, so a missing button
    // or a call that never comes in cannot hold the test.
    QTimer drive;
    drive.setInterval(20);
    QObject::connect(&drive, &QTimer::timeout, [&] {
        if (asked.clicked)
            return;
        QMessageBox *box = shownAlert();
        if (!box) {
            if (sinceKey.elapsed() > 20000)
                if (QWidget *modal = QApplication::activeModalWidget())
                    modal->close();
            return;
        }
        if (!reply.valid()) {
            asked.question = box->text();
            for (QAbstractButton *b : box->buttons())
                asked.buttons.append(b->text());
            reply = std::async(std::launch::async, [port, text] {
                return postToolCall(port, "add_title",
                                    R"({"text":")" + text.toUtf8() + R"(","start":0.5})");
            });
            return;
        }
        if (!asked.callIn && server.clients().contains(questionSession)) {
            asked.callIn = true;
            sinceCallIn.start();
        }
        // Once the call is in, it has a second to be (wrongly) answered behind the question.
        const bool heldLongEnough = asked.callIn && sinceCallIn.elapsed() >= 1000;
        if (!heldLongEnough && sinceKey.elapsed() < 20000)
            return;
        asked.answeredBehind = isReady(reply);
        asked.landedBehind = hasTitle(asking->project(), text);
        asked.clicked = true;
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *b : box->buttons())
            if (b->text() == QString::fromUtf8(c.answer))
                chosen = b;
        if (chosen && asked.callIn)
            QTest::mouseClick(chosen, Qt::LeftButton);
        else
            box->reject();
    });
    drive.start();
    QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
    // Ctrl+W returns once the question is answered; a question shown later is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return asked.clicked; }, 25000)) << "no question came up";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shownAlert(); }, 5000));
    drive.stop();

    EXPECT_EQ(asked.question.toStdString(), c.question);
    ASSERT_TRUE(asked.buttons.contains(QString::fromUtf8(c.answer)))
        << asked.buttons.join(u", "_s).toStdString();
    ASSERT_TRUE(asked.callIn) << "the tool call never reached the server";
    EXPECT_FALSE(asked.answeredBehind) << "the edit was answered behind the question";
    EXPECT_FALSE(asked.landedBehind) << "the edit landed behind the question";

    ASSERT_TRUE(QTest::qWaitFor([&] { return isReady(reply); }, 30000));
    const QJsonObject answer = reply.get();
    if (c.closes) {
        EXPECT_TRUE(answer[u"result"_s][u"isError"_s].toBool()) << replyText(answer).toStdString();
        EXPECT_EQ(replyText(answer).toStdString(), "The project was closed.");
        if (c.secondTab) {
            EXPECT_EQ(window->workspace().count(), tabsBefore - 1);
        } else {
            EXPECT_TRUE(model().project().clips.isEmpty()) << "nothing lands on the new project";
        }
        for (EditorModel *tab : window->workspace().tabs())
            EXPECT_FALSE(hasTitle(tab->project(), text));
        // The draft that held the work went with the answer.
        EXPECT_FALSE(QFileInfo::exists(recovery));
    } else {
        EXPECT_FALSE(answer[u"result"_s][u"isError"_s].toBool()) << replyText(answer).toStdString();
        EXPECT_EQ(window->workspace().count(), tabsBefore);
        EXPECT_TRUE(hasTitle(asking->project(), text)) << "the edit lands after the answer";
        EXPECT_TRUE(asking->isDirty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CloseQuestionWindow,
    ::testing::Values(
        QuestionCase{"DontSave", false, false, "Save changes to “Untitled”?", "Don't Save", true},
        QuestionCase{"Cancel", false, false, "Save changes to “Untitled”?", "Cancel", false},
        QuestionCase{"Discard", true, false, "Discard unsaved changes?", "Discard", true},
        QuestionCase{"DontSaveClosesTheTab", false, true, "Save changes to “Untitled”?",
                     "Don't Save", true}),
    [](const ::testing::TestParamInfo<QuestionCase> &info) {
        return std::string(info.param.name);
    });
