/*
 * Exercises SharedAlert, a message box driven through QMessageBox. Each test builds an alert,
 * registers with whenAlertShown a callback that acts on the box once it is up, and only then calls
 * run. run returns only after that callback has pressed a button, and it returns 1000 plus that
 * button's index. Buttons are found by their object names. The tests cover mouse and key choices,
 * an alert with no host window, placement over the host, literal display of markup, discarding
 * input queued before opening, the suppression check box, and requests coming from the editor.
 */
#include "AlertWatch.h"
#include "KitFixtures.h"

#include "ui/kit/SharedAlert.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Buttons are named alertButton0, alertButton1 and so on in the order they were added. findChild
// gives nullptr when no such button exists.
QPushButton *button(QMessageBox &box, int index) {
    return box.findChild<QPushButton *>(u"alertButton"_s + QString::number(index));
}

class SharedAlertTest : public KitTest {
  protected:
    // Added in this order, Save, Cancel and Don't Save return 1000, 1001 and 1002.
    SharedAlert threeButtons() {
        SharedAlert alert;
        alert.message = u"Save changes?"_s;
        alert.addButton(u"Save"_s);
        alert.addButton(u"Cancel"_s);
        alert.addButton(u"Don't Save"_s);
        return alert;
    }
};

TEST_F(SharedAlertTest, EachButtonReturnsItsCode) {
    QWidget host;
    host.resize(800, 600);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    for (int index : {0, 1, 2}) {
        SharedAlert alert = threeButtons();
        // The callback has to be registered before run, since run does not return until the box
        // has been answered.
        whenAlertShown([index](QMessageBox &box) {
            ASSERT_NE(button(box, index), nullptr);
            QTest::mouseClick(button(box, index), Qt::LeftButton);
        });
        // For example, clicking index 2 (Don't Save) must return 1002.
        EXPECT_EQ(alert.run(), 1000 + index);
    }
}

TEST_F(SharedAlertTest, KeysPickTheirButtons) {
    struct Row {
        const char *what;
        int key;
        Qt::KeyboardModifiers modifiers;
        int code;
    };
    // threeButtons passes no key sequences, so these bindings are chosen by SharedAlert from the
    // buttons themselves.
    const Row rows[] = {
        {"Return picks the first", Qt::Key_Return, Qt::NoModifier, 1000},
        {"Escape picks Cancel", Qt::Key_Escape, Qt::NoModifier, 1001},
        {"Ctrl+D picks Don't Save", Qt::Key_D, Qt::ControlModifier, 1002},
    };
    QWidget host;
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    for (const Row &row : rows) {
        SharedAlert alert = threeButtons();
        whenAlertShown([row](QMessageBox &box) {
            // The box is made the active window so the synthetic key press reaches its key
            // handling.
            QApplication::setActiveWindow(&box);
            QTest::keyClick(&box, Qt::Key(row.key), row.modifiers);
        });
        EXPECT_EQ(alert.run(), row.code) << row.what;
    }

    // A caller's Return on another button makes that one the default.
    SharedAlert alert;
    // Giving Return to the second button moves the default button there, so Return must return
    // 1001 rather than 1000.
    alert.addButton(u"Keep"_s, QKeySequence(Qt::Key_Escape));
    alert.addButton(u"Replace"_s, QKeySequence(Qt::Key_Return));
    whenAlertShown([](QMessageBox &box) {
        EXPECT_EQ(box.defaultButton(), button(box, 1));
        QTest::keyClick(&box, Qt::Key_Return);
    });
    EXPECT_EQ(alert.run(), 1001);
}

TEST_F(SharedAlertTest, WithoutAWindowItStillReturnsCodes) {
    // Precondition: no top-level window is visible, so the alert has no host to attach to.
    ASSERT_TRUE(std::none_of(QApplication::topLevelWidgets().cbegin(),
                             QApplication::topLevelWidgets().cend(),
                             [](QWidget *w) { return w->isVisible(); }));
    SharedAlert alert;
    alert.message = u"Nothing to caption"_s;
    whenAlertShown([](QMessageBox &box) {
        ASSERT_NE(button(box, 0), nullptr);
        // When no button was added, a single OK button appears at index 0.
        EXPECT_EQ(button(box, 0)->text(), u"OK"_s);
        QTest::mouseClick(button(box, 0), Qt::LeftButton);
    });
    EXPECT_EQ(alert.run(), 1000);
}

TEST_F(SharedAlertTest, SitsAboveTheMiddleOfItsHost) {
    QWidget host;
    host.setGeometry(50, 50, 700, 500);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    SharedAlert alert = threeButtons();
    QRect placed;
    whenAlertShown([&placed](QMessageBox &box) {
        placed = box.frameGeometry();
        QTest::mouseClick(button(box, 1), Qt::LeftButton);
    });
    alert.run();
    const QRect h = host.frameGeometry();
    EXPECT_NEAR(placed.center().x(), h.center().x(), 1);
    // Placement is measured on frame geometry. For a host frame centred at (400, 300), the alert's
    // frame centre must be within a pixel of (400, 250).
    EXPECT_NEAR(placed.center().y(), h.center().y() - 50, 1);
}

TEST_F(SharedAlertTest, NamesFromOutsideShowAsPlainText) {
    SharedAlert alert;
    // Both texts contain markup, which must appear literally rather than being rendered.
    alert.message = u"The folder “<b>x</b>” is missing"_s;
    alert.informative = u"<i>clip</i>.mov can't be found."_s;
    QStringList shown;
    whenAlertShown([&shown](QMessageBox &box) {
        for (const QLabel *label : box.findChildren<QLabel *>()) {
            if (label->text().contains(u"<b>x</b>"_s) || label->text().contains(u"<i>"_s)) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
                shown << label->text();
            }
        }
        QTest::mouseClick(button(box, 0), Qt::LeftButton);
    });
    alert.run();
    // Exactly two labels carry the raw tags, one for the message and one for the informative text.
    EXPECT_EQ(shown.size(), 2);
}

TEST_F(SharedAlertTest, InputQueuedBeforeItOpensIsDropped) {
    QWidget host;
    auto *hostButton = new QPushButton(u"Delete everything"_s, &host);
    int hostClicks = 0;
    QObject::connect(hostButton, &QPushButton::clicked, [&] { ++hostClicks; });
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    // A click and a key on the window, still waiting in the queue when the alert opens.
    const QPoint centre = hostButton->rect().center();
    // Posted events wait in the queue until an event loop runs. The first loop to run them is the
    // one inside run, so all four are pending when the alert opens.
    QCoreApplication::postEvent(hostButton,
                                new QMouseEvent(QEvent::MouseButtonPress, centre,
                                                hostButton->mapToGlobal(centre), Qt::LeftButton,
                                                Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(hostButton,
                                new QMouseEvent(QEvent::MouseButtonRelease, centre,
                                                hostButton->mapToGlobal(centre), Qt::LeftButton,
                                                Qt::NoButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        hostButton, new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, u" "_s));
    QCoreApplication::postEvent(
        hostButton, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, u" "_s));
    SharedAlert alert = threeButtons();
    whenAlertShown([](QMessageBox &box) { QTest::mouseClick(button(box, 1), Qt::LeftButton); });
    EXPECT_EQ(alert.run(), 1001);
    // Zero clicks means the queued press, release and Space never reached the host button.
    EXPECT_EQ(hostClicks, 0);

    // Input after the alert is gone goes where it always did.
    QTest::mouseClick(hostButton, Qt::LeftButton);
    // Once run has returned, a new click on the host button is counted normally.
    EXPECT_EQ(hostClicks, 1);
}

TEST_F(SharedAlertTest, SuppressionCheckBoxKeepsItsState) {
    SharedAlert alert;
    alert.message = u"Replace the file?"_s;
    // showsSuppression is what makes the box carry a check box. After run, its state is copied
    // into suppressed.
    alert.showsSuppression = true;
    alert.addButton(u"Replace"_s);
    alert.addButton(u"Cancel"_s);
    whenAlertShown([](QMessageBox &box) {
        ASSERT_NE(box.checkBox(), nullptr);
        box.checkBox()->setChecked(true);
        QTest::mouseClick(button(box, 0), Qt::LeftButton);
    });
    EXPECT_EQ(alert.run(), 1000);
    EXPECT_TRUE(alert.suppressed);
}

TEST_F(SharedAlertTest, EditorAlertsKeepTheirButtonOrder) {
    // The request holds the message, the informative text and the button titles, in that order.
    EditorHost::Alert request{u"Discard unsaved changes?"_s,
                              u"Your changes to “a&b” will be lost."_s,
                              {u"Discard"_s, u"Cancel"_s}};
    QStringList titles;
    whenAlertShown([&titles](QMessageBox &box) {
        titles << button(box, 0)->text() << button(box, 1)->text();
        QTest::mouseClick(button(box, 1), Qt::LeftButton);
    });
    // The static overload takes an editor request. Clicking Cancel, the second title, must return
    // 1001.
    EXPECT_EQ(SharedAlert::run(request), 1001);
    EXPECT_EQ(titles, (QStringList{u"Discard"_s, u"Cancel"_s}));
}

} // namespace
