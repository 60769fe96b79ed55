#include "MagicWindowFixture.h"

#include <QListView>
#include <QStringListModel>

TEST(MagicAnchors, NewestUsableHolderAnswers) {
    QWidget window;
    window.resize(400, 300);
    auto *older = new QWidget(&window);
    older->setGeometry(10, 20, 30, 40);
    auto *box = new QWidget(&window);
    box->setGeometry(100, 100, 200, 150);
    auto *newer = new QWidget(box);
    newer->setGeometry(5, 6, 50, 60);
    const QString key = QStringLiteral("anchorNewest");

    EXPECT_FALSE(MagicAnchors::frame(key).has_value()) << "a key never marked";
    MagicAnchors::mark(newer, key);
    MagicAnchors::mark(older, key);
    // Marked last wins, though made first.
    EXPECT_EQ(MagicAnchors::frame(key), QRectF(10, 20, 30, 40));
    MagicAnchors::mark(newer, key);
    EXPECT_EQ(MagicAnchors::frame(key), QRectF(105, 106, 50, 60));
    EXPECT_EQ(MagicAnchors::entryCount(key), 2) << "marking again must not add an entry";

    // A hidden ancestor makes the newest unusable: the older one answers.
    box->hide();
    EXPECT_EQ(MagicAnchors::frame(key), QRectF(10, 20, 30, 40));
    box->show();
    // After a resize the new rectangle, without marking again.
    newer->setGeometry(0, 0, 80, 20);
    EXPECT_EQ(MagicAnchors::frame(key), QRectF(100, 100, 80, 20));
    // Only holders inside the window asked about count.
    QWidget elsewhere;
    EXPECT_FALSE(MagicAnchors::frame(key, &elsewhere).has_value());
    EXPECT_TRUE(MagicAnchors::frame(key, &window).has_value());

    // A destroyed holder never answers, and its entry goes at the next mark of the key.
    delete newer;
    EXPECT_EQ(MagicAnchors::frame(key), QRectF(10, 20, 30, 40));
    EXPECT_EQ(MagicAnchors::entryCount(key), 2);
    MagicAnchors::mark(older, key);
    EXPECT_EQ(MagicAnchors::entryCount(key), 1);
    older->hide();
    EXPECT_FALSE(MagicAnchors::frame(key).has_value());

    // An empty key marks nothing and answers nothing.
    MagicAnchors::mark(box, QString());
    EXPECT_EQ(MagicAnchors::entryCount(QString()), 0);
    EXPECT_FALSE(MagicAnchors::frame(QString()).has_value());
    // A widget that is its own window is in no window.
    QWidget loose;
    MagicAnchors::mark(&loose, QStringLiteral("anchorLoose"));
    EXPECT_FALSE(MagicAnchors::frame(QStringLiteral("anchorLoose")).has_value());
}

TEST(MagicAnchors, LibraryRowsAnswerTheirAssetKey) {
    QWidget window;
    window.resize(400, 400);
    auto *panel = new QWidget(&window);
    panel->setGeometry(0, 40, 250, 360);
    auto *list = new QListView(panel);
    list->setGeometry(10, 10, 230, 300);
    QStringListModel rows({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    list->setModel(&rows);
    const QUuid second = QUuid::createUuid();
    MagicAnchors::markLibrary(panel, list, [&rows, second](const QUuid &id) {
        return id == second ? rows.index(1) : QModelIndex();
    });
    window.show();
    const QString key = second.toString(QUuid::WithoutBraces).toUpper();
    const auto r = MagicAnchors::frame(key);
    ASSERT_TRUE(r.has_value());
    const QRect visual = list->visualRect(rows.index(1));
    EXPECT_EQ(*r, QRectF(visual.translated(list->viewport()->mapTo(&window, QPoint(0, 0)))));
    EXPECT_EQ(MagicAnchors::holder(key), list->viewport());
    // The braced or lower-case forms are not the key; neither is an unknown asset.
    EXPECT_FALSE(MagicAnchors::frame(key.toLower()).has_value());
    EXPECT_FALSE(MagicAnchors::frame(second.toString()).has_value());
    EXPECT_FALSE(MagicAnchors::frame(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
                     .has_value());
    EXPECT_EQ(MagicAnchors::frame(QStringLiteral("libraryList")),
              QRectF(list->geometry().translated(panel->pos())));
}

TEST_F(MagicWindowTest, MagicAnchorsOfTheRealWindow) {
    const QRectF bounds(QPointF(0, 0), QSizeF(window->size()));
    for (const char *key : {"magicButton", "library", "libraryList", "inspector", "viewer"}) {
        const QRectF r = anchorRect(QString::fromLatin1(key));
        EXPECT_FALSE(r.isEmpty()) << key;
        EXPECT_TRUE(bounds.contains(r)) << key;
    }
    const QRectF button = anchorRect(QStringLiteral("magicButton"));
    const QRectF toolbar(window->toolbar()->mapTo(window.get(), QPoint(0, 0)),
                         QSizeF(window->toolbar()->size()));
    EXPECT_TRUE(toolbar.contains(button)) << "the Magic button sits in the toolbar";
    const QRectF library = anchorRect(QStringLiteral("library"));
    EXPECT_TRUE(library.contains(anchorRect(QStringLiteral("libraryList"))));
    EXPECT_GT(anchorRect(QStringLiteral("inspector")).left(),
              anchorRect(QStringLiteral("viewer")).left());
    // A larger window moves the inspector: the anchor follows without marking again.
    const QRectF inspector = anchorRect(QStringLiteral("inspector"));
    window->resize(window->width() + 200, window->height());
    QTest::qWait(20);
    EXPECT_NE(anchorRect(QStringLiteral("inspector")), inspector);
    EXPECT_EQ(host->windowSize(), QSizeF(window->size()));
}
