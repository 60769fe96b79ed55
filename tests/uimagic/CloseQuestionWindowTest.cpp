// A tool edit that arrives while the real window asks "Save changes to …?" (Ctrl+W on a dirty
// untitled tab) waits for the answer: "Don't Save" answers it "The project was closed." and
// nothing lands on the new project; "Cancel" lets it land on the kept one.
#include "MagicWindowFixture.h"

#include "mcp/MCPServer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Posts one tools/call to the server on 127.0.0.1 and reads until it closes; the JSON body.
QJsonObject questionPost(quint16 port, const QByteArray &name, const QByteArray &arguments) {
    const QByteArray body = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" +
                            name + R"(","arguments":)" + arguments + "}}";
    const QByteArray request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                               "application/json\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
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

QString questionText(const QJsonObject &reply) {
    return reply[u"result"_s][u"content"_s].toArray().at(0)[u"text"_s].toString();
}

bool questionHasTitle(const Project &p, const QString &text) {
    return std::any_of(p.clips.begin(), p.clips.end(), [&text](const Clip &c) {
        return c.kind == ClipKind::text && c.text.string == text;
    });
}

} // namespace

class CloseQuestionWindow : public MagicWindowTest {};

TEST_F(CloseQuestionWindow, AnEditWaitsForTheSaveQuestionsAnswer) {
    struct Row {
        const char *what;
        int button; // 0 Save, 1 Cancel, 2 Don't Save
        bool closed;
    };
    const Row rows[] = {{"Don't Save: the edit is told the project closed", 2, true},
                        {"Cancel: the edit lands on the kept project", 1, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        MCPServer server;
        server.start(&model(), 0);
        ASSERT_TRUE(server.listeningPort());
        const quint16 port = *server.listeningPort();
        addSolids(1);
        ASSERT_TRUE(model().isDirty());
        const QString text = QString::fromLatin1(row.what).left(9);

        std::future<QJsonObject> answer;
        QString asked;
        bool answeredBehindTheQuestion = true;
        bool landedBehindTheQuestion = true;
        // Inside the question's own loop: the edit comes in and must not be answered.
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [&, poll] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) {
                QTimer::singleShot(10, *poll);
                return;
            }
            asked = box->text();
            answer = std::async(std::launch::async, [port, text] {
                return questionPost(port, "add_title",
                                    R"({"text":")" + text.toUtf8() + R"(","start":0})");
            });
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 2500 &&
                   answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            answeredBehindTheQuestion =
                answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
            landedBehindTheQuestion = questionHasTitle(model().project(), text);
            auto *button =
                box->findChild<QPushButton *>(u"alertButton"_s + QString::number(row.button));
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(button, Qt::LeftButton);
        };
        QTimer::singleShot(0, *poll);
        QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.valid(); }, 10000)) << "no question";
        EXPECT_EQ(asked, u"Save changes to “Untitled”?"_s);
        EXPECT_FALSE(answeredBehindTheQuestion);
        EXPECT_FALSE(landedBehindTheQuestion);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
            },
            60000));
        const QJsonObject reply = answer.get();
        if (row.closed) {
            EXPECT_TRUE(reply[u"result"_s][u"isError"_s].toBool());
            EXPECT_EQ(questionText(reply), u"The project was closed."_s);
            EXPECT_FALSE(questionHasTitle(model().project(), text))
                << "nothing lands on the new project";
            EXPECT_TRUE(model().project().clips.isEmpty());
        } else {
            EXPECT_FALSE(reply[u"result"_s][u"isError"_s].toBool())
                << questionText(reply).toStdString();
            EXPECT_TRUE(questionHasTitle(model().project(), text));
            EXPECT_TRUE(model().isDirty());
        }
    }
}
