// The board as someone new to it meets it: a build that cannot reach the member service offers
// none of the member route's controls, a disabled "提交生成…" looks disabled, the header says an
// unsaved tab is saved before a shot is added, and every pop-up of the board names itself.
#include "K5BoardFixtures.h"

#include "k5/K5BuildSettings.h"
#include "k5/K5GatewayTesting.h"
#include "ui/board/K5RouteSection.h"
#include "ui/k5/K5OfficialPane.h"

#include <QAbstractItemView>
#include <QMenu>
#include <QSpinBox>

using namespace k5board;

namespace {

// The mean colour of a widget as drawn.
QColor newcomerMeanColour(QWidget *widget) {
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    qint64 r = 0, g = 0, b = 0;
    const qint64 count = qint64(image.width()) * image.height();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            r += qRed(pixel);
            g += qGreen(pixel);
            b += qBlue(pixel);
        }
    return count ? QColor(int(r / count), int(g / count), int(b / count)) : QColor();
}

int newcomerDistance(const QColor &a, const QColor &b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

struct NewcomerEndpoint {
    ~NewcomerEndpoint() { K5GatewayTesting::setEndpoint({}, {}); }
};

} // namespace

class K5BoardNewcomerViews : public KitTest {};

TEST_F(K5BoardNewcomerViews, WithoutTheMemberServiceOnlyTheReasonIsOffered) {
    CJKFont font;
    NewcomerEndpoint restore;
    K5GatewayTesting::withoutEndpoint();
    BoardTab t(1);
    BoardWindow w(t);
    K5RouteSection *section = w.view->routeSection();
    EXPECT_FALSE(section->conditions()->isVisibleTo(w.view));
    EXPECT_FALSE(section->submitButton()->isVisibleTo(w.view));
    EXPECT_FALSE(section->referenceButton()->isVisibleTo(w.view));
    EXPECT_FALSE(section->secondsStepper()->isVisibleTo(w.view));
    EXPECT_FALSE(section->workflowsToggle()->isVisibleTo(w.view));
    EXPECT_TRUE(section->problemLabel()->isVisibleTo(w.view));
    EXPECT_EQ(section->problemLabel()->text(), K5BuildSettings::memberServiceMissingText);
    ASSERT_TRUE(w.save(w.view->grab().toImage(), "k5-board-without-member-service.png"));
}

// With the service: the controls are there, and "提交生成…" wears the accent only while it can
// be pressed.
TEST_F(K5BoardNewcomerViews, TheSubmitButtonLooksAsEnabledAsItIs) {
    CJKFont font;
    NewcomerEndpoint restore;
    K5GatewayTesting::setEndpoint(QUrl(u"https://127.0.0.1:9"_s), {});
    BoardTab t(1);
    BoardWindow w(t);
    K5RouteSection *section = w.view->routeSection();
    ASSERT_TRUE(section->conditions()->isVisibleTo(w.view));
    EXPECT_TRUE(section->workflowsToggle()->isVisibleTo(w.view));
    QPushButton *submit = section->submitButton();
    ASSERT_FALSE(submit->isEnabled()) << "no reference image, no member credential";
    EXPECT_TRUE(section->problemLabel()->isVisibleTo(w.view));
    const QColor accent = K5BoardStyle::accent();
    const QColor disabled = newcomerMeanColour(submit);
    EXPECT_GT(newcomerDistance(disabled, accent), 120)
        << disabled.name().toStdString() << " is the accent";
    ASSERT_TRUE(w.save(w.view->grab().toImage(), "k5-board-submit-disabled.png"));
    // The same button enabled is the accent.
    submit->setEnabled(true);
    const QColor enabled = newcomerMeanColour(submit);
    EXPECT_LT(newcomerDistance(enabled, accent), newcomerDistance(disabled, accent))
        << enabled.name().toStdString();
}

// An unsaved tab's header names the save that comes before the shot, as the empty state does;
// once the tab has a file both say "新增镜头".
TEST_F(K5BoardNewcomerViews, TheHeaderSaysTheSaveComesFirst) {
    CJKFont font;
    BoardTab t(0, false);
    BoardWindow w(t);
    QToolButton *header = w.view->newShotButton();
    auto *empty = w.view->findChild<QPushButton *>(u"emptyNewShot"_s);
    ASSERT_TRUE(empty);
    EXPECT_EQ(header->text(), u"保存工程并新增镜头"_s);
    EXPECT_EQ(empty->text(), u"保存工程并新增镜头"_s);
    EXPECT_FALSE(header->toolTip().isEmpty());
    ASSERT_TRUE(w.save(w.view->grab().toImage(), "k5-board-unsaved-header.png"));
    ASSERT_TRUE(t.m->save(t.path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return header->text() == u"新增镜头"_s; }, 10000))
        << header->text().toStdString();
    EXPECT_EQ(empty->text(), u"新增镜头"_s);
    EXPECT_TRUE(header->toolTip().isEmpty());
}

// Menus and the lists of pickers are windows of their own: each carries a title of its own,
// never only the program's name.
TEST_F(K5BoardNewcomerViews, EveryPopUpNamesItself) {
    BoardTab t(1);
    BoardWindow w(t);
    const auto untitled = [&](QWidget *root) {
        QStringList found;
        for (QMenu *menu : root->findChildren<QMenu *>())
            if (menu->windowTitle().isEmpty())
                found.append(menu->parentWidget()->objectName() + u" menu"_s);
        for (QComboBox *picker : root->findChildren<QComboBox *>())
            if (picker->view()->window()->windowTitle().isEmpty())
                found.append(picker->accessibleName() + u" list"_s);
        return found;
    };
    EXPECT_GE(w.view->findChildren<QMenu *>().size(), 2);
    EXPECT_EQ(untitled(w.view), QStringList());
    EXPECT_EQ(w.view->newShotButton()->menu()->windowTitle(), u"新增镜头"_s);

    w.board().setRoute(K5BoardRoute::official);
    QCoreApplication::processEvents();
    auto *official = w.view->routeSection()->findChild<K5OfficialPane *>();
    ASSERT_TRUE(official);
    EXPECT_GE(official->findChildren<QComboBox *>().size(), 4);
    EXPECT_EQ(untitled(official), QStringList());
    EXPECT_EQ(official->regionPicker()->view()->window()->windowTitle(), u"服务区域"_s);
    w.board().setRoute(K5BoardRoute::orlo);
}
