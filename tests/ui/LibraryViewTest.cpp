/*
 * Tests the library panel as widgets against a real EditorModel: generated clips are imported, a
 * view is built and shown, and the tests click, hover, drop, search and reveal through it, then
 * read back what the model and list model hold. LibraryPanel points configuration and app roots
 * into the fixture's directory and fixes the locale, so texts and stored layout belong to one
 * test. importLibrary waits for the asynchronous import and posters before any view is made. The
 * list model's in-place updates are checked against a shadow list kept only from its signals, and
 * the window drop catcher's routing is tested both as a pure function and with a live timeline
 * canvas.
 */
#include "KitFixtures.h"
#include "ScreensFolder.h"
#include "TimelineGestureFixture.h"

#include "../platform/MediaFixtures.h"
#include "editor/EditorModel.h"
#include "media/MediaStore.h"
#include "media/Transcripts.h"
#include "platform/AppPaths.h"
#include "ui/library/LibraryListModel.h"
#include "ui/library/LibraryView.h"
#include "ui/library/WindowDropCatcher.h"
#include "ui/timeline/TimelineCanvas.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QDragEnterEvent>
#include <QJsonArray>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A 2 s, 320×180, 25 fps test pattern with a 440 Hz tone; the hue turn `colour` tells clips apart,
// and -shortest ends the file with the shorter stream.
QString video(const QString &name, const QString &colour) {
    return makeMedia(name,
                     {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x180:rate=25:duration=2"_s,
                      u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=2"_s, u"-vf"_s,
                      u"hue=h="_s + colour, u"-shortest"_s, u"-pix_fmt"_s, u"yuv420p"_s});
}

// Same timing as the search tests' transcripts, but in the JSON form Transcripts takes. Every
// space splits, so a double space gives an empty word.
QJsonObject said(const QString &text) {
    QJsonArray words;
    double t = 0;
    for (const QString &w : text.split(u' ')) {
        words.append(QJsonObject{{u"start"_s, t}, {u"end"_s, t + 0.3}, {u"text"_s, w}});
        t += 0.4;
    }
    return {{u"words"_s, words}, {u"language"_s, u"en-US"_s}};
}

// Strings with "://" become URLs as written and all others local files; empty paths or text leave
// those parts of the mime data unset.
std::unique_ptr<QMimeData> fileDrop(const QStringList &paths, const QString &text = {}) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls.append(p.contains(u"://"_s) ? QUrl(p) : QUrl::fromLocalFile(p));
    if (!urls.isEmpty())
        data->setUrls(urls);
    if (!text.isEmpty())
        data->setText(text);
    return data;
}

// Sends enter, move and drop in the order a real drag delivers them, and reports only whether the
// drop was accepted.
bool sendDrop(QWidget &target, const QMimeData &data, QPoint at) {
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&target, &drop);
    return drop.isAccepted();
}

class LibraryPanel : public KitTest {
  protected:
    void SetUp() override {
        TimelineTestProjects::ensureApplication();
        KitTest::SetUp();
        // A fixed locale keeps formatted texts such as durations and sizes equal to the expected
        // strings.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Keeps per-user configuration under the fixture's directory instead of the real home.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(u"config"_s).toUtf8());
        AppPaths::setRootForTesting(m_dir.filePath(u"app"_s));
        model = std::make_unique<EditorModel>(QString());
    }
    // The view was built from *model, so it is destroyed before the model.
    void TearDown() override {
        view.reset();
        model.reset();
        AppPaths::setRootForTesting({});
        KitTest::TearDown();
    }

    // Loose clips, a library folder with one clip, and a clip whose file is gone.
    void importLibrary() {
        const QString beach = video(u"beach walk.mp4"_s, u"0"_s);
        const QString talk = video(u"interview.mp4"_s, u"120"_s);
        // The subfolder is made inside Shoot, so importing Shoot brings in a library folder whose
        // clip is one level down.
        QDir(m_dir.path()).mkpath(u"Shoot/Day 1"_s);
        const QString inFolder = m_dir.filePath(u"Shoot/Day 1/b-roll.mp4"_s);
        ASSERT_TRUE(QFile::copy(video(u"broll.mp4"_s, u"240"_s), inFolder));
        ASSERT_FALSE(beach.isEmpty());
        model->importFiles({beach, talk, m_dir.filePath(u"Shoot"_s)}, false);
        // Three assets: beach, interview and b-roll; the folder itself is not an asset.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->project().assets.size() == 3; }, 30000));
        Project p = model->project();
        // A copy of beach with a fresh id and a path that doesn't exist becomes the fourth asset,
        // the offline one.
        MediaAsset gone = p.assets[0];
        gone.id = QUuid::createUuid();
        gone.name = u"lost take"_s;
        gone.path = m_dir.filePath(u"missing/lost take.mp4"_s);
        p.assets.append(gone);
        model->setProject(p);
        // Waits until three assets have posters; the lost take can never get one, so the wait
        // doesn't count it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                int opened = 0;
                for (const MediaAsset &a : model->project().assets)
                    opened += model->media().posters().contains(a.id) ? 1 : 0;
                return opened >= 3;
            },
            30000));
    }
    void makeView(QSize size = {300, 520}) {
        view = std::make_unique<LibraryView>(*model);
        view->resize(size);
        view->show();
        QCoreApplication::processEvents();
    }
    // Assets show by name, folders by the last part of their path, and anything else as
    // "incoming".
    QStringList shownNames() const {
        QStringList out;
        for (const LibraryItem &it : view->listModel()->items())
            out.append(it.asset                                  ? it.asset->name
                       : it.pick.kind == MediaPick::Kind::folder ? MediaTree::name(it.pick.path)
                                                                 : u"incoming"_s);
        return out;
    }
    // Returns -1 when nothing shown has that name.
    int rowOf(const QString &name) const { return int(shownNames().indexOf(name)); }

    std::unique_ptr<EditorModel> model;
    std::unique_ptr<LibraryView> view;
};

} // namespace

TEST_F(LibraryPanel, ShowsARealLibraryAsGridAndList) {
    importLibrary();
    makeView();
    // At the top level the Shoot folder comes first, then the loose clips without file extensions;
    // b-roll stays inside its folder.
    EXPECT_EQ(shownNames(),
              (QStringList{u"Shoot"_s, u"beach walk"_s, u"interview"_s, u"lost take"_s}));
    const QUuid talk = model->project().assets[1].id;
    // Transcripts are keyed by the asset's audio file URL in the shared store, which outlives the
    // test, so it is forgotten again at the end.
    const auto url = model->media().audioFileURL(talk);
    ASSERT_TRUE(url);
    Transcripts::shared().setTranscript(*url, said(u"well good morning everyone and welcome "
                                                   u"to the show we have today"_s));
    // Picking beach makes the grid screenshot show a selection.
    model->pickMedia(MediaPick::asset(model->project().assets[0].id),
                     view->listModel()->pickOrder(), {});
    QCoreApplication::processEvents();
    const QImage grid = view->grab().toImage();
    EXPECT_TRUE(grid.save(QDir(screensFolder()).filePath(u"library-grid.png"_s)));

    view->setSearch(u"\"good mor"_s);
    view->setListLayout(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownNames(), QStringList{u"interview"_s});
    const LibraryItem &hit = view->listModel()->item(0);
    ASSERT_TRUE(hit.snippet);
    EXPECT_EQ(hit.snippet->match, u"good morning"_s);
    view->setSearch(u"roll"_s);
    // A name search reaches into subfolders, and the result's place names the path below the root.
    EXPECT_EQ(view->listModel()->item(0).place, u"Shoot / Day 1"_s);
    view->setSearch(u"\"good mor"_s);
    QCoreApplication::processEvents();
    const QImage list = view->grab().toImage();
    EXPECT_TRUE(list.save(QDir(screensFolder()).filePath(u"library-list.png"_s)));
    // Switching to the list layout stores the choice as mediaLayout.
    EXPECT_EQ(UserDefaults::value(u"mediaLayout"_s).toString(), u"list"_s);

    view->setSearch(u"\"nobody said this\""_s);
    EXPECT_EQ(view->message(), u"Nothing says \"nobody said this\""_s);
    view->setSearch(u"zebra"_s);
    EXPECT_EQ(view->message(), u"No media matches “zebra”"_s);
    Transcripts::shared().forget(*url);
}

TEST_F(LibraryPanel, EmptyLibraryAndImportsAppearAtOnce) {
    makeView();
    // The message shows only while nothing is listed; it is empty again once the import arrives.
    EXPECT_EQ(view->message(), u"Imported media\nappears here"_s);
    EXPECT_EQ(view->searchPrompt(), u"Search"_s);
    model->importFiles({video(u"beach walk.mp4"_s, u"0"_s)}, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->project().assets.size() == 1; }, 30000));
    EXPECT_EQ(shownNames(), QStringList{u"beach walk"_s});
    EXPECT_TRUE(view->message().isEmpty());
}

TEST_F(LibraryPanel, ClicksPickWithShiftCtrlAndEmptySpace) {
    importLibrary();
    makeView();
    const int beach = rowOf(u"beach walk"_s), talk = rowOf(u"interview"_s),
              lost = rowOf(u"lost take"_s);
    const QUuid beachID = model->project().assets[0].id;
    const QUuid talkID = model->project().assets[1].id;
    const QUuid lostID = model->project().assets[3].id;
    // Shift with no anchor acts as a plain click.
    model->setMediaAnchor(std::nullopt);
    view->click(talk, Qt::ShiftModifier);
    EXPECT_EQ(model->mediaSelection(), IDSet{talkID});
    view->click(beach, Qt::ControlModifier);
    EXPECT_EQ(model->mediaSelection(), (IDSet{talkID, beachID}));
    view->click(beach, Qt::ControlModifier);
    EXPECT_EQ(model->mediaSelection(), IDSet{talkID});
    // This plain click sets the anchor to interview, so the later Shift-click on the lost take
    // selects rows 2 to 3: interview and lost take, not beach.
    view->click(talk, {});
    // A click on empty space clears the selection but keeps the anchor.
    QListView *list = view->listView();
    // Five pixels above the bottom of a 520 px viewport lies below the four items, as the assert
    // confirms.
    const QPoint empty(list->viewport()->width() / 2, list->viewport()->height() - 5);
    ASSERT_FALSE(list->indexAt(empty).isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, empty);
    EXPECT_TRUE(model->mediaSelection().isEmpty());
    view->click(lost, Qt::ShiftModifier);
    EXPECT_EQ(model->mediaSelection(), (IDSet{talkID, lostID}));
    // Opening a folder clears the search and every library selection.
    view->setSearch(u"\"\""_s);
    // A folder selection is set first so that opening the folder can be seen to clear it too.
    model->setFolderSelection({m_dir.filePath(u"Shoot"_s)});
    view->openFolder(m_dir.filePath(u"Shoot"_s));
    EXPECT_EQ(view->search(), QString());
    EXPECT_TRUE(model->mediaSelection().isEmpty() && model->folderSelection().isEmpty());
    // Inside Shoot only the Day 1 subfolder shows; b-roll is one level further down.
    EXPECT_EQ(shownNames(), QStringList{u"Day 1"_s});
    EXPECT_EQ(view->searchPrompt(), u"Search folder"_s);
}

TEST_F(LibraryPanel, MenusCountPickedItemsAndMissingRootsOfferLocate) {
    importLibrary();
    makeView();
    const QString shoot = m_dir.filePath(u"Shoot"_s);
    // Two assets and one folder are selected: reload counts only the two assets, while delete
    // counts all three items.
    model->setMediaSelection({model->project().assets[0].id, model->project().assets[1].id});
    model->setFolderSelection({shoot});
    QStringList titles;
    for (const LibraryMenuItem &item : view->menuFor(rowOf(u"beach walk"_s)))
        titles.append(item.title);
    EXPECT_TRUE(titles.contains(u"Reload 2 Items from Disk"_s))
        << titles.join(u"|"_s).toStdString();
    EXPECT_TRUE(titles.contains(u"Delete 3 Items"_s));
    titles.clear();
    for (const LibraryMenuItem &item : view->menuFor(rowOf(u"lost take"_s)))
        titles.append(item.title);
    EXPECT_EQ(titles.first(), u"Locate…"_s);
    EXPECT_FALSE(titles.contains(u"Reload from Disk"_s));
    // The library root goes missing on disk.
    ASSERT_TRUE(QDir(shoot).rename(shoot, m_dir.filePath(u"Shoot moved"_s)));
    view->refresh();
    titles.clear();
    for (const LibraryMenuItem &item : view->menuFor(rowOf(u"Shoot"_s)))
        titles.append(item.title);
    EXPECT_EQ(titles, (QStringList{u"Locate…"_s, {}, u"Open"_s, {}, u"Delete 3 Items"_s}));
}

// Hovering an item shows its facts; names come from files and show as written, never as markup.
TEST_F(LibraryPanel, TooltipsShowFactsAsPlainText) {
    importLibrary();
    Project p = model->project();
    MediaAsset talk = p.assets[1];
    // The name contains markup to prove that the tooltip escapes it rather than rendering it as
    // bold text.
    talk.name = u"<b>interview</b>"_s;
    p.assets.replace(1, talk);
    model->setProject(p);
    makeView();
    const QString shoot = m_dir.filePath(u"Shoot"_s);
    // Sends a real ToolTip help event, then turns the shown rich text into plain text, so
    // unescaped markup would lose its tags and fail the comparison.
    const auto shownTip = [&](int row) {
        QListView *list = view->listView();
        const QRect cell = list->visualRect(view->listModel()->index(row));
        QHelpEvent help(QEvent::ToolTip, cell.center(),
                        list->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(list->viewport(), &help);
        // "(none)" tells a missing tooltip apart from an empty one.
        if (!QToolTip::isVisible())
            return u"(none)"_s;
        QTextDocument doc;
        doc.setHtml(QToolTip::text());
        return doc.toPlainText();
    };
    const struct {
        QString name, tip;
    } rows[] = {
        {u"Shoot"_s,
         u"Shoot · 1 item. Double-click to open; it follows the folder on your computer."_s},
        {u"beach walk"_s, u"beach walk · 0:02 · 320×180 · 25 fps"_s},
        {u"<b>interview</b>"_s, u"<b>interview</b> · 0:02 · 320×180 · 25 fps"_s},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name.toStdString());
        EXPECT_EQ(view->toolTipFor(rowOf(r.name)), r.tip);
        EXPECT_EQ(shownTip(rowOf(r.name)), r.tip);
    }
    // A folder gone from disk says so on the next update.
    ASSERT_TRUE(QDir(shoot).rename(shoot, m_dir.filePath(u"Shoot moved"_s)));
    view->refresh();
    EXPECT_EQ(shownTip(rowOf(u"Shoot"_s)), u"Shoot can't be found. Right-click to locate it."_s);
    // Hides the tooltip so it isn't still showing in the next test.
    QToolTip::hideText();
}

// The pointer moving from one tile to the next: the first one's highlight fades out as the
// second one's fades in, with the hover cue; under reduced motion both change at once.
TEST_F(LibraryPanel, HoverHighlightFadesBetweenTiles) {
    // Two assets whose files don't exist, so no import or posters are needed just to hover.
    Project p;
    for (const QString &name : {u"one"_s, u"two"_s}) {
        MediaAsset a;
        a.name = name;
        a.path = m_dir.filePath(name + u".mp4"_s);
        a.duration = 2;
        p.assets.append(a);
    }
    model->setProject(p);
    makeView();
    QListView *list = view->listView();
    const MediaPick one = view->listModel()->item(0).pick, two = view->listModel()->item(1).pick;
    const auto moveTo = [&](int row) {
        const QPoint at = list->visualRect(view->listModel()->index(row)).bottomLeft() +
                          QPoint(4, -4); // below the thumbnail: no scrub
        QMouseEvent move(QEvent::MouseMove, at, list->viewport()->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, {});
        QApplication::sendEvent(list->viewport(), &move);
    };
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "motion");
        appearance.setReducedMotion(reduced);
        // Each pass starts with nothing hovered and waits for any earlier fade to reach 0.
        view->setHoveredRow(-1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->hoverAmount(one) == 0; }));
        moveTo(0);
        EXPECT_EQ(view->hoveredRow(), 0);
        // With motion the amount starts at 0 and rises; under reduced motion it is 1 at once.
        EXPECT_EQ(view->hoverAmount(one), reduced ? 1 : 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->hoverAmount(one) == 1; }));
        moveTo(1);
        // On the move the old tile is still fully lit while the new one starts from 0, unless
        // motion is reduced.
        EXPECT_EQ(view->hoverAmount(one), reduced ? 0 : 1);
        EXPECT_EQ(view->hoverAmount(two), reduced ? 1 : 0);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return view->hoverAmount(one) == 0 && view->hoverAmount(two) == 1; }));
    }
}

TEST_F(LibraryPanel, PanelDropsTakeLocalFilesInTheirOrder) {
    makeView();
    const QString a = video(u"a.mp4"_s, u"0"_s), b = video(u"b.mp4"_s, u"90"_s);
    // A web URL is refused; only local files are taken.
    auto web = fileDrop({u"https://example.com/x.mp4"_s});
    EXPECT_FALSE(sendDrop(*view, *web, {100, 200}));
    auto files = fileDrop({b, a});
    EXPECT_TRUE(sendDrop(*view, *files, {100, 200}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->project().assets.size() == 2; }, 30000));
    // Assets keep the drop's order, b before a, not the names' order.
    EXPECT_EQ(model->project().assets[0].name, u"b"_s);
    EXPECT_EQ(model->project().assets[1].name, u"a"_s);
}

// Updates in place: a copy of the list kept only from the model's signals, reading the rows
// they name while they are sent, ends equal to the new list; rows that stay keep their
// persistent indexes; a reordering resets.
TEST(LibraryListModel, UpdatesInPlaceThroughItsSignals) {
    // One id per letter, kept across both lists, so the same letter is the same pick before and
    // after an update.
    QHash<QChar, QUuid> ids;
    const auto list = [&](const QString &letters, const QString &changed = {}) {
        QList<LibraryItem> out;
        for (const QChar c : letters) {
            if (!ids.contains(c))
                ids.insert(c, QUuid::createUuid());
            MediaAsset a;
            a.id = ids[c];
            a.name = QString(c) + (changed.contains(c) ? u" (changed)"_s : QString());
            // Letters in `changed` keep their id but get a new name, which must arrive as a
            // dataChanged.
            out.append({MediaPick::asset(a.id), a, std::nullopt, std::nullopt});
        }
        return out;
    };
    const struct {
        QString from, to, changed;
        bool reset;
    } rows[] = {
        {u""_s, u"abc"_s, {}, false},        {u"abcdefgh"_s, u"bf"_s, {}, false},
        {u"bf"_s, u"abcdefgh"_s, {}, false}, {u"abcde"_s, u"xbycz"_s, u"c"_s, false},
        {u"abc"_s, u""_s, {}, false},        {u"ab"_s, u"ba"_s, {}, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE((r.from + u" → "_s + r.to).toStdString());
        LibraryListModel model;
        model.setItems(list(r.from));
        // Qt's model checker reports what it finds as warnings; they fail the case.
        static QStringList complaints;
        complaints.clear();
        const QtMessageHandler before =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &c, const QString &m) {
                if (QByteArray(c.category) == "qt.modeltest")
                    complaints.append(m);
            });
        // Puts the earlier handler back however the case ends.
        const auto restore = qScopeGuard([&] { qInstallMessageHandler(before); });
        // Checks each signal the model sends against its own rules, reporting problems as warnings
        // caught above.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::Warning);
        QStringList shadow;
        const auto name = [&](int row) {
            return model.data(model.index(row), Qt::DisplayRole).toString();
        };
        for (int i = 0; i < model.rowCount(); ++i)
            shadow.append(name(i));
        bool reset = false;
        // Rows are read back while each signal is sent, so inserted rows must already hold their
        // data when rowsInserted fires.
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&](auto, int first, int last) {
            shadow.remove(first, last - first + 1);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](auto, int first, int last) {
            for (int i = first; i <= last; ++i)
                shadow.insert(i, name(i));
        });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](auto from, auto to) {
            for (int i = from.row(); i <= to.row(); ++i)
                shadow[i] = name(i);
        });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [&] {
            reset = true;
            shadow.clear();
            for (int i = 0; i < model.rowCount(); ++i)
                shadow.append(name(i));
        });
        // Persistent indexes taken before the update must follow their rows through removals and
        // insertions.
        QList<QPersistentModelIndex> stay;
        for (int i = 0; i < model.rowCount(); ++i)
            stay.append(QPersistentModelIndex(model.index(i)));

        const QList<LibraryItem> next = list(r.to, r.changed);
        model.setItems(next);
        EXPECT_EQ(model.items(), next);
        QStringList names;
        for (const LibraryItem &it : next)
            names.append(it.asset->name);
        EXPECT_EQ(shadow, names);
        EXPECT_EQ(reset, r.reset);
        // After a reset the persistent indexes are not checked. stay[i] belongs to letter i of the
        // old list and stays valid only if that letter is still there.
        for (int i = 0; !r.reset && i < stay.size(); ++i) {
            const QChar c = r.from[i];
            EXPECT_EQ(stay[i].isValid(), r.to.contains(c)) << c.toLatin1();
            if (stay[i].isValid()) {
                EXPECT_EQ(model.item(stay[i].row()).pick, MediaPick::asset(ids[c]));
            }
        }
        // rowOf must agree with each item's position in the new list.
        for (const LibraryItem &it : next)
            EXPECT_EQ(model.rowOf(it.pick), next.indexOf(it));
        EXPECT_TRUE(complaints.isEmpty()) << complaints.join(u"\n"_s).toStdString();
    }
}

TEST(WindowDropCatcherRoutes, TimelineStripFilesAndNothing) {
    // The canvas covers x 300 to 900 and y 200 to 500.
    const QRect canvas(300, 200, 600, 300);
    using R = WindowDropCatcher::Route;
    struct Row {
        QPoint at;
        std::optional<QRect> canvas;
        bool files;
        R route;
    } rows[] = {
        {{400, 300}, canvas, false, R::timeline}, {{124, 300}, canvas, true, R::timeline},
        {{122, 300}, canvas, true, R::import},    {{400, 100}, canvas, true, R::import},
        {{400, 100}, canvas, false, R::none},     {{400, 300}, std::nullopt, true, R::import},
    };
    for (const Row &r : rows)
        EXPECT_EQ(WindowDropCatcher::route(r.at, r.canvas, r.files), r.route)
            << r.at.x() << "," << r.at.y();
}

TEST(WindowDropCatcherRoutes, HandsTimelineDragsToTheCanvasAndRefusesWithoutAModel) {
    GestureFixtures::Clips c;
    GestureFixtures::GestureFixture f(GestureFixtures::basicProject(&c));
    QWidget root;
    root.resize(1400, 700);
    f.canvas->setParent(&root);
    f.canvas->move(300, 200);
    root.show();
    QCoreApplication::processEvents();
    QPointer<TimelineCanvas> canvas = f.canvas.get();
    // A QPointer lets the catcher's lambda return null once the canvas has been destroyed.
    auto *catcher =
        new WindowDropCatcher(*f.model, &root, [canvas]() -> TimelineCanvas * { return canvas; });
    const QUuid asset = f.model->project().assets[0].id;
    // A library payload carried as text only, with no URLs.
    auto data = fileDrop({}, u"framewick:"_s + asset.toString(QUuid::WithoutBraces).toUpper());
    // Over the header strip the drag becomes the canvas's, at time zero of the lane.
    const QPoint strip(200, 200 + int(f.rowY(TrackKind::video, 0)));
    QDragEnterEvent enter(strip, Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(&root, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(catcher->onTimeline());
    EXPECT_FALSE(canvas->preview().ghosts.isEmpty());
    // Off the timeline a library drag is no import.
    QDragMoveEvent away(QPoint(50, 50), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(&root, &away);
    EXPECT_FALSE(away.isAccepted());
    EXPECT_TRUE(canvas->preview().ghosts.isEmpty());
    EXPECT_FALSE(f.model->importDropHover());
    // Files off the timeline show the import state.
    auto files = fileDrop({video(u"a.mp4"_s, u"0"_s)});
    QDragMoveEvent over(QPoint(50, 50), Qt::CopyAction, files.get(), Qt::LeftButton, {});
    QApplication::sendEvent(&root, &over);
    EXPECT_TRUE(over.isAccepted());
    EXPECT_TRUE(f.model->importDropHover());
    // With the model gone, a drop with files is refused.
    canvas->setParent(nullptr);
    f.canvas.reset();
    f.model.reset();
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, files.get(), Qt::LeftButton, {});
    QApplication::sendEvent(&root, &drop);
    EXPECT_FALSE(drop.isAccepted());
}

// A reveal eases the list to the item over the navigation cue's 0.20 s; under reduced motion
// the list is there at once.
TEST_F(LibraryPanel, RevealEasesToTheItemAndJumpsUnderReducedMotion) {
    importLibrary();
    Project p = model->project();
    const MediaAsset first = p.assets[0];
    // Sixty copies named "take 00" to "take 59" make the list taller than the 260 px view.
    for (int i = 0; i < 60; ++i) {
        MediaAsset copy = first;
        copy.id = QUuid::createUuid();
        copy.name = u"take %1"_s.arg(i, 2, 10, QChar(u'0'));
        p.assets.append(copy);
    }
    model->setProject(p);
    // Set before the view is built so it opens as a list.
    UserDefaults::setValue(u"mediaLayout"_s, u"list"_s);
    makeView({300, 260});
    QScrollBar *bar = view->listView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the list scrolls";

    struct Row {
        bool reduced;
        QString name;
    };
    // take 50 lies far down for the eased reveal; take 05 tests the jump under reduced motion.
    const Row rows[] = {{false, u"take 50"_s}, {true, u"take 05"_s}};
    for (const Row &r : rows) {
        appearance.setReducedMotion(r.reduced);
        const int row = rowOf(r.name);
        ASSERT_GE(row, 0);
        const QUuid id = view->listModel()->item(row).pick.id;
        const int from = bar->value();
        model->setMediaReveal(MediaReveal{MediaPick::asset(id), QUuid::createUuid()});
        QCoreApplication::processEvents(); // the queued scroll
        auto *easing = view->findChild<QVariantAnimation *>(u"revealScroll"_s);
        if (r.reduced) {
            EXPECT_TRUE(!easing || easing->state() != QAbstractAnimation::Running) << "no easing";
        } else {
            ASSERT_TRUE(easing);
            EXPECT_EQ(easing->duration(), 200);
            EXPECT_EQ(easing->state(), QAbstractAnimation::Running);
            // The easing starts from where the list was, so the first value matches the value
            // before the reveal.
            EXPECT_EQ(bar->value(), from) << "it starts where the list was";
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return easing->state() == QAbstractAnimation::Stopped; }, 5000));
        }
        // Centred on the item.
        const QRect item = view->listView()->visualRect(view->listModel()->index(row));
        // Within one item height of the viewport's middle counts as centred.
        EXPECT_LE(std::abs(item.center().y() - view->listView()->viewport()->height() / 2),
                  item.height())
            << r.name.toStdString();
    }
}
