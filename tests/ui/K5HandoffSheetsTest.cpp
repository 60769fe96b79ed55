// Handing a project off and receiving it through the window: the File menu's flags bring up the
// sheets, the handoff sheet writes a package of real media, the receive sheet verifies it and
// opens it in a tab with its font registered, and the packaged takes of a shot are listed and
// adopted after their digest check. Pictures of both sheets and of the takes go to screens/.
#include "ScreensFolder.h"

#include "editor/EditorModel.h"
#include "editor/Workspace.h"
#include "k5/handoff/K5Handoff.h"
#include "model/SavedDocument.h"
#include "platform/AppPaths.h"
#include "platform/CanonicalPath.h"
#include "platform/UserDefaults.h"
#include "platform/fonts/FontFiles.h"
#include "ui/k5/K5HandoffPreparation.h"
#include "ui/k5/K5HandoffPresenter.h"
#include "ui/k5/K5HandoffSheet.h"
#include "ui/k5/K5HandoffTakes.h"
#include "ui/k5/K5ReceiveSheet.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include "../k5/K5Wait.h"
#include "../platform/MediaFixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QFontDatabase>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Makes a one-second 320x180, 25 fps H.264 test movie. The tests treat an empty path as failure.
QString handoffUiMovie() {
    return makeMedia(u"handoff-sheet-320.mp4"_s,
                     {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=1", "-c:v",
                      "libx264", "-pix_fmt", "yuv420p"});
}

// Unlike a plain text search, only buttons visible to root count. Buttons the sheet has hidden for
// its current state, such as close while packing, therefore read as absent.
QPushButton *buttonNamed(QWidget *root, const QString &text) {
    for (QPushButton *button : root->findChildren<QPushButton *>())
        if (button->text() == text && button->isVisibleTo(root))
            return button;
    return nullptr;
}

// True when some label visible to root shows exactly this text.
bool showsLabel(QWidget *root, const QString &text) {
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root) && label->text() == text)
            return true;
    return false;
}

// adjustSize first, so the picture shows the widget at its size hint rather than at whatever size
// it was left.
void savePicture(QWidget *widget, const QString &name) {
    widget->adjustSize();
    ASSERT_TRUE(widget->grab().save(screensFolder() + u'/' + name));
}

// Puts settings, app data and work files in a temporary folder and uses the dark palette. It
// builds a workspace and a window carrying the handoff presenter, which shows the sheets when a
// tab's flags ask for them.
struct HandoffUi {
    QTemporaryDir dir;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<QWidget> window;
    QString document;
    QUuid shotID = QUuid::createUuid();

    HandoffUi() {
        // The default locale is pinned so locale-dependent text comes out the same on every
        // machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Settings and app paths are redirected into the temporary folder here and reset in the
        // destructor.
        UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
        AppPaths::setRootForTesting(dir.filePath(u"app"_s));
        Theme::setCurrent(AppTheme::dark);
        // The window's palette, as the program sets it at start.
        QApplication::setPalette(ThemeStore::widgetPalette());
        workspace = std::make_unique<Workspace>(QStringList{u"lumo-k5"_s});
        window = std::make_unique<QWidget>();
        window->resize(900, 600);
        // The presenter is owned by the window and found again later with findChild.
        new K5HandoffPresenter(*workspace, window.get());
    }
    ~HandoffUi() {
        // The test choosers are cleared so later tests get the real dialogs again. The window goes
        // before the workspace its presenter uses.
        K5HandoffSheet::setTargetChooserForTesting({});
        K5ReceiveSheet::setFolderChooserForTesting({});
        window.reset();
        workspace.reset();
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }

    // A saved project: a movie, a text clip in a renamed font, one shot.
    void saveProject(const QString &fontFile) {
        const QString movie = handoffUiMovie();
        ASSERT_FALSE(movie.isEmpty());
        QDir().mkpath(dir.filePath(u"work"_s));
        // The local copy's name has CJK characters and a space, so packaging has to carry such
        // paths.
        const QString local = dir.filePath(u"work/雨夜 01.mp4"_s);
        ASSERT_TRUE(QFile::copy(movie, local));
        Project project;
        project.k5ProjectID = QUuid::createUuid();
        MediaAsset asset;
        asset.path = local;
        asset.name = u"雨夜 01"_s;
        asset.duration = 1;
        asset.width = 320;
        asset.height = 180;
        asset.fps = 25;
        project.assets.append(asset);
        // The picture sits on the first video track and the text clip on the second, both covering
        // 0 to 1 second.
        Clip picture(project.videoTracks[0].id, ClipKind::video, 0, 1);
        picture.assetID = asset.id;
        project.clips.append(picture);
        Clip title(project.videoTracks[1].id, ClipKind::text, 0, 1);
        title.text.fontName = fontFile;
        project.clips.append(title);
        K5Shot shot;
        shot.id = shotID;
        shot.title = u"雨夜"_s;
        project.k5Shots = SharedList<K5Shot>();
        project.k5Shots->append(shot);
        document = dir.filePath(u"work/雨夜.wick"_s);
        // Writes the project as document version 1 and opens it. Opening finishes later, hence the
        // wait on the active tab's file.
        ASSERT_TRUE((SavedDocument{1, project}.write(document, SavedDocument::Layout::pretty)));
        workspace->open(document);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return workspace->active()->fileURL() == std::optional<QString>(document); },
            20000));
    }
};

} // namespace

TEST(K5HandoffSheets, HandOffThenReceiveInANewTab) {
    HandoffUi ui;
    // A renamed copy of an installed font stands for one the user installed; fontconfig knows
    // it for this process.
    const auto dejavu = FontFiles::locate(u"DejaVu Sans Mono"_s);
    ASSERT_TRUE(dejavu);
    // ASSERT_NO_FATAL_FAILURE stops the test if an assertion inside saveProject failed.
    ASSERT_NO_FATAL_FAILURE(ui.saveProject(u"DejaVu Sans Mono"_s));
    EditorModel *sender = ui.workspace->active();

    // Raising the tab's flag is what makes the presenter create the sheet, so the test waits for
    // it to exist.
    sender->setShowK5Handoff(true);
    K5HandoffPresenter *presenter = ui.window->findChild<K5HandoffPresenter *>();
    ASSERT_TRUE(presenter);
    K5HandoffSheet *sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = presenter->handoffSheet(sender)); }, 5000));
    // The summary counts one asset and two timeline clips: the picture and the title.
    EXPECT_TRUE(showsLabel(sheet, u"雨夜 · 1 个素材 · 2 个时间线片段"_s));
    EXPECT_TRUE(showsLabel(sheet, u"使用字体：DejaVu Sans Mono"_s));
    QCheckBox *all = sheet->findChild<QCheckBox *>();
    ASSERT_TRUE(all);
    // No candidate originals are registered, so the include-all option reports 0.
    EXPECT_EQ(all->text(), u"附带全部已收候选原片（当前登记 0 条）"_s);
    savePicture(sheet, u"k5-handoff.png"_s);

    // A name that exists is refused and left as it was.
    const QString taken = ui.dir.filePath(u"taken"_s);
    QDir().mkpath(taken);
    // The chooser is offered a suggestion ending in the project's name. It answers with a folder
    // that already exists, which the sheet refuses without writing anything into it.
    K5HandoffSheet::setTargetChooserForTesting([&](QWidget *, const QString &suggested) {
        EXPECT_TRUE(suggested.endsWith(u"/雨夜-移交"_s)) << suggested.toStdString();
        return std::optional<QString>(taken);
    });
    QTest::mouseClick(buttonNamed(sheet, u"选择新目录并打包…"_s), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->busy(); }, 60000));
    EXPECT_EQ(sheet->status(), u"请选择还不存在的新移交目录。"_s);
    EXPECT_TRUE(QDir(taken).isEmpty());

    // The parent folder exists and the target does not, which is what packing requires.
    const QString target = ui.dir.filePath(u"out/雨夜-移交"_s);
    QDir().mkpath(ui.dir.filePath(u"out"_s));
    K5HandoffSheet::setTargetChooserForTesting(
        [&](QWidget *, const QString &) { return std::optional<QString>(target); });
    QTest::mouseClick(buttonNamed(sheet, u"选择新目录并打包…"_s), Qt::LeftButton);
    // While packing, the sheet is busy and offers cancel in place of close.
    EXPECT_TRUE(sheet->busy());
    EXPECT_TRUE(buttonNamed(sheet, u"取消打包"_s));
    EXPECT_FALSE(buttonNamed(sheet, u"关闭"_s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->busy(); }, 60000));
    // When done, the sheet offers to show the folder in the file manager, the pack button is gone,
    // and the package has its manifest.
    ASSERT_EQ(sheet->status(), u"移交目录已完成，原工程仍在当前窗口。"_s);
    EXPECT_TRUE(buttonNamed(sheet, u"在文件管理器中查看"_s));
    EXPECT_FALSE(buttonNamed(sheet, u"选择新目录并打包…"_s));
    savePicture(sheet, u"k5-handoff-done.png"_s);
    EXPECT_TRUE(QFile::exists(target + u"/manifest.json"_s));
    QTest::mouseClick(buttonNamed(sheet, u"关闭"_s), Qt::LeftButton);
    // Closing the sheet clears the tab's handoff flag.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sender->showK5Handoff(); }, 5000));

    // One changed byte is refused, then the intact package opens in a new tab.
    const QString damaged = ui.dir.filePath(u"damaged"_s);
    // cp -a copies the finished package, then the byte at offset 10 of its project file is
    // overwritten with '#'.
    ASSERT_EQ(QProcess::execute(u"cp"_s, {u"-a"_s, target, damaged}), 0);
    {
        QFile wick(damaged + u"/project.wick"_s);
        ASSERT_TRUE(wick.open(QIODevice::ReadWrite));
        wick.seek(10);
        wick.write("#");
    }
    const qsizetype tabsBefore = ui.workspace->count();
    sender->setShowK5Receive(true);
    K5ReceiveSheet *receive = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (receive = presenter->receiveSheet(sender)); }, 5000));
    K5ReceiveSheet::setFolderChooserForTesting(
        [&](QWidget *) { return std::optional<QString>(damaged); });
    QTest::mouseClick(buttonNamed(receive, u"选择移交目录…"_s), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !receive->busy(); }, 60000));
    // Verification names the file whose check failed, and no tab is opened.
    EXPECT_EQ(receive->note(), u"移交校验失败：project.wick"_s);
    savePicture(receive, u"k5-receive.png"_s);
    EXPECT_EQ(ui.workspace->count(), tabsBefore);

    K5ReceiveSheet::setFolderChooserForTesting(
        [&](QWidget *) { return std::optional<QString>(target); });
    // The QPointer becomes null when the sheet deletes itself, so the later check never touches a
    // freed sheet.
    const QPointer<K5ReceiveSheet> watched(receive);
    QTest::mouseClick(buttonNamed(receive, u"选择移交目录…"_s), Qt::LeftButton);
    // Paths are compared in canonical form, since the opened tab may hold the package path written
    // differently.
    const QString packaged = CanonicalPath::of(target + u"/project.wick"_s);
    EditorModel *received = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (EditorModel *tab : ui.workspace->tabs())
                if (tab->fileURL() && CanonicalPath::of(*tab->fileURL()) == packaged &&
                    tab->project().k5Archive)
                    received = tab;
            return received != nullptr;
        },
        60000));
    EXPECT_EQ(ui.workspace->count(), tabsBefore + 1);
    EXPECT_EQ(ui.workspace->active(), received);
    EXPECT_FALSE(watched && watched->isVisible()) << "the sheet closes (and deletes itself)";
    // The received assets point into the package folder, not at the sender's work files.
    EXPECT_EQ(received->project().assets[0].path.left(CanonicalPath::of(target).size()),
              CanonicalPath::of(target));
    // The received copy is given a project id of its own.
    EXPECT_NE(received->project().k5ProjectID, sender->project().k5ProjectID);
}

TEST(K5HandoffSheets, OpeningAReceivedProjectRegistersItsFonts) {
    HandoffUi ui;
    const auto dejavu = FontFiles::locate(u"DejaVu Sans"_s);
    ASSERT_TRUE(dejavu);
    // A copy of DejaVu Sans under a new file name gives the package a font file to carry.
    const QString font = ui.dir.filePath(u"MyFace.ttf"_s);
    ASSERT_TRUE(QFile::copy(CanonicalPath::of(dejavu->file), font));
    K5Handoff::Source source;
    source.project.k5ProjectID = QUuid::createUuid();
    source.fontFiles = {font};
    const QString target = ui.dir.filePath(u"fonts-pkg"_s);
    const auto built = K5Handoff::buildPackage(source, target, K5Handoff::makeCancelFlag());
    ASSERT_TRUE(built.ok()) << built.message().toStdString();
    // The package stores the font as Fonts/1-MyFace.ttf, and it is not registered until the
    // package is opened.
    EXPECT_FALSE(FontFiles::isRegistered(target + u"/Fonts/1-MyFace.ttf"_s));
    ui.workspace->open(built.value());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return FontFiles::isRegistered(target + u"/Fonts/1-MyFace.ttf"_s); }, 20000));
    // Registering the same file again reports nothing, while a missing file is reported by its
    // file name alone.
    EXPECT_EQ(FontFiles::registerFiles({target + u"/Fonts/1-MyFace.ttf"_s}), QStringList());
    EXPECT_EQ(FontFiles::registerFiles({font + u".missing"_s}),
              QStringList{u"MyFace.ttf.missing"_s});
}

TEST(K5HandoffSheets, ReceiveRefusesAFifoManifestAtOnceAndCancels) {
    HandoffUi ui;
    const QString folder = ui.dir.filePath(u"fifo"_s);
    QDir().mkpath(folder);
    // A FIFO in place of the manifest would block a plain read. The sheet must refuse it as not a
    // regular file and finish instead of hanging.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + u"/manifest.json"_s).constData(), 0600), 0);
    // The sheet is built here without a workspace and driven through verifyAndOpen directly.
    K5ReceiveSheet sheet({});
    sheet.show();
    sheet.verifyAndOpen(folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.busy(); }, 20000));
    EXPECT_EQ(sheet.note(), u"无法读取 manifest.json：不是普通文件。"_s);

    // A cancel lands before anything opens, also when the check then passes.
    sheet.verifyAndOpen(folder);
    // Cancel is clicked right after verification starts. The sheet reports that nothing was opened
    // and stays visible.
    QTest::mouseClick(buttonNamed(&sheet, u"取消校验"_s), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.busy(); }, 20000));
    EXPECT_EQ(sheet.note(), u"已取消，工程尚未打开。"_s);
    EXPECT_TRUE(sheet.isVisible());
}

TEST(K5HandoffSheets, PackagedTakesListAndAdoptAfterTheDigestCheck) {
    HandoffUi ui;
    const QString movie = handoffUiMovie();
    ASSERT_FALSE(movie.isEmpty());
    const QString folder = ui.dir.filePath(u"pkg"_s);
    QDir().mkpath(folder + u"/Originals/A"_s);
    const QString takeFile = folder + u"/Originals/A/take.mp4"_s;
    ASSERT_TRUE(QFile::copy(movie, takeFile));
    QFile file(takeFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The SHA-256 of the copied take, in lowercase hex, is recorded with the first take so its
    // check passes.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());

    Project project;
    project.k5ProjectID = QUuid::createUuid();
    K5Shot shot;
    shot.id = ui.shotID;
    shot.title = u"雨夜"_s;
    project.k5Shots = SharedList<K5Shot>();
    project.k5Shots->append(shot);
    project.k5Archive = K5PortableArchive();
    project.k5Archive->takes.append({QUuid::createUuid(), shot.id, u"Originals/A/take.mp4"_s,
                                     digest, u"电影感标准档 · 1.0.0"_s, 10, std::nullopt});
    // The second take names the same file with a digest of 64 zeros, which cannot match it.
    project.k5Archive->takes.append({QUuid::createUuid(), shot.id, u"Originals/A/take.mp4"_s,
                                     QString(64, u'0'), u"改过的原片 · 1.0.0"_s, 11, std::nullopt});
    const QString wick = folder + u"/project.wick"_s;
    ASSERT_TRUE((SavedDocument{1, project}.write(wick, SavedDocument::Layout::pretty)));
    ui.workspace->open(wick);
    EditorModel *model = ui.workspace->active();
    // Opening is asynchronous, so the test waits until the tab's project carries the archive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->project().k5Archive.has_value(); }, 20000));

    // The takes list is built for the opened project's only shot, expanded and shown.
    K5HandoffTakes takes(*model, (*model->project().k5Shots)[0]);
    takes.setExpanded(true);
    takes.resize(320, 200);
    takes.show();
    ASSERT_TRUE(takes.isVisible());
    // Both takes of the shot are counted as local.
    EXPECT_EQ(takes.findChild<QToolButton *>()->text(), u"随包原片 · 本地 2"_s);
    std::optional<K5PortableArchive::Take> previewed;
    // Preview emits previewRequested with the take. The first preview button belongs to the take
    // with the correct digest.
    QObject::connect(&takes, &K5HandoffTakes::previewRequested,
                     [&](const K5PortableArchive::Take &t) { previewed = t; });
    QTest::mouseClick(buttonNamed(&takes, u"预览"_s), Qt::LeftButton);
    ASSERT_TRUE(previewed);
    EXPECT_EQ(previewed->label, u"电影感标准档 · 1.0.0"_s);

    // The changed take is refused and nothing is placed.
    takes.adopt(model->project().k5Archive->takes[1]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !takes.busy(); }, 30000));
    EXPECT_EQ(takes.note(), u"选中原片与收片时的摘要不符，请恢复原片。"_s);
    EXPECT_TRUE(model->project().clips.isEmpty());

    // The first insert button adopts the intact take, which places one video clip on the timeline.
    QTest::mouseClick(buttonNamed(&takes, u"插入镜头"_s), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !takes.busy(); }, 30000));
    EXPECT_EQ(takes.note(), u"随包原片已采用。"_s);
    ASSERT_EQ(model->project().clips.size(), 1);
    EXPECT_EQ(model->project().clips[0].kind, ClipKind::video);
    // The list keeps the shot it was given, so the updated shot is passed in before the adopted
    // mark appears.
    takes.setShot((*model->project().k5Shots)[0]);
    EXPECT_TRUE(showsLabel(&takes, u"✓ 已采用"_s));
    savePicture(&takes, u"k5-packaged-takes.png"_s);

    Project none;
    // A project without an archive lists no takes for any shot.
    EXPECT_TRUE(K5HandoffTakes::takes(none, shot.id).isEmpty());
}

TEST(K5HandoffSheets, AnUnsavedTabIsNotHandedOff) {
    HandoffUi ui;
    EditorModel *untitled = ui.workspace->active();
    ASSERT_FALSE(untitled->fileURL());
    const K5Result<K5Handoff::Source> prepared =
        k5Wait(K5HandoffPreparation::prepare(*untitled, {}, true, true));
    ASSERT_FALSE(prepared.ok());
    EXPECT_EQ(prepared.message(), u"请先打开并保存要移交的原生工程。"_s);

    // The sheet offers no packing for it.
    untitled->setShowK5Handoff(true);
    K5HandoffPresenter *presenter = ui.window->findChild<K5HandoffPresenter *>();
    ASSERT_TRUE(presenter);
    K5HandoffSheet *sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = presenter->handoffSheet(untitled)); }, 5000));
    QPushButton *pack = buttonNamed(sheet, u"选择新目录并打包…"_s);
    ASSERT_TRUE(pack);
    // The same refusal shows in the sheet as a disabled pack button.
    EXPECT_FALSE(pack->isEnabled());
}

TEST(K5HandoffSheets, AnEditWhileTheReversedSoundIsMadeRefusesTheHandoff) {
    HandoffUi ui;
    // Makes a two-second 440 Hz AAC tone. A clip playing it backwards makes preparation produce
    // the reversed sound before it can finish.
    const QString tone =
        makeMedia(u"handoff-tone.m4a"_s,
                  {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac"});
    ASSERT_FALSE(tone.isEmpty());
    QDir().mkpath(ui.dir.filePath(u"work"_s));
    const QString local = ui.dir.filePath(u"work/tone.m4a"_s);
    ASSERT_TRUE(QFile::copy(tone, local));
    Project project;
    project.k5ProjectID = QUuid::createUuid();
    MediaAsset asset;
    asset.path = local;
    asset.name = u"tone"_s;
    asset.kind = MediaKind::audio;
    asset.duration = 2;
    asset.hasAudio = true;
    project.assets.append(asset);
    Clip backwards(project.audioTracks[0].id, ClipKind::audio, 0, 2);
    backwards.assetID = asset.id;
    backwards.reversed = true;
    project.clips.append(backwards);
    const QString document = ui.dir.filePath(u"work/tone.wick"_s);
    ASSERT_TRUE((SavedDocument{1, project}.write(document, SavedDocument::Layout::pretty)));
    ui.workspace->open(document);
    EditorModel *model = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            model = ui.workspace->active();
            return model->fileURL() == std::optional<QString>(document);
        },
        20000));

    // Preparation waits for the reversed sound; the user moves the clip meanwhile.
    QCoro::Task<K5Result<K5Handoff::Source>> preparing =
        K5HandoffPreparation::prepare(*model, {}, true, false);
    Project edited = model->project();
    // The copied project moves the clip to start at 1 s and replaces the model's project, which
    // changes what the preparation began from.
    edited.clips.edit(0).start = 1;
    model->setProject(edited);
    const K5Result<K5Handoff::Source> prepared = k5Wait(std::move(preparing));
    // Preparation sees that the project changed under it and refuses rather than packaging a mixed
    // state.
    ASSERT_FALSE(prepared.ok());
    EXPECT_EQ(prepared.message(), u"准备声音期间工程发生变化，请核对后重新移交。"_s);
}
