// The export sheet on a real editor model with media made by ffmpeg: opening, the preview and
// its crop frame, the form, the start action's questions and checks, and a real export that ends
// with the file in place and the pill reading done.
#include "AlertWatch.h"
#include "ScreensFolder.h"

#include "editor/EditorHost.h"
#include "editor/EditorModel.h"
#include "export/ExportQueue.h"
#include "export/ExportSheetModel.h"
#include "media/MediaStore.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "ui/export/ExportProgressPill.h"
#include "ui/export/ExportSheet.h"
#include "ui/export/PreviewPlayer.h"
#include "ui/export/PreviewPlayerBox.h"
#include "ui/kit/SheetControls.h"
#include "ui/kit/Theme.h"

#include "../platform/MediaFixtures.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// ffmpeg makes a 3 s, 640 × 360, 30 fps video with a sine tone. loadMovie treats an empty path as
// ffmpeg having failed.
QString exportSheetMovie() {
    return makeMedia(QStringLiteral("export-sheet-640.mp4"),
                     {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=3", "-f",
                      "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-c:v",
                      "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

class ExportSheetHostStub : public EditorHost {
  public:
    // Reports a single program argument, so the model sees no launch switches.
    QStringList arguments() const override { return {QStringLiteral("lumo-k5")}; }
};

struct ExportSheetFixture {
    QTemporaryDir dir;
    ExportSheetHostStub host;
    std::unique_ptr<EditorModel> model;

    // The US English locale keeps the text compared below, such as numbers and quotes, the same on
    // any machine. The settings and paths overrides are set before the model is built, so it reads
    // them.
    ExportSheetFixture() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
        Theme::setCurrent(AppTheme::dark);
        model = std::make_unique<EditorModel>(QString(), false, &host);
    }
    ~ExportSheetFixture() {
        // The model is destroyed before the overrides are cleared, so its teardown still sees the
        // temporary paths. The folder chooser hook is also reset, so it cannot leak into later
        // tests.
        model.reset();
        ExportSheet::setFolderChooserForTesting({});
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }

    // 3 s of the movie on the first video track, with its sound unless `sound` is false.
    void loadMovie(bool sound = true) {
        // The asset's fields are set by hand to match what ffmpeg was asked to make. The video
        // clip and the optional audio clip both cover 0 to 3 s of the same asset.
        const QString path = exportSheetMovie();
        ASSERT_FALSE(path.isEmpty()) << "ffmpeg made no movie";
        Project project;
        project.width = 640;
        project.height = 360;
        project.fps = 30;
        MediaAsset asset;
        asset.path = path;
        asset.name = QStringLiteral("movie");
        asset.kind = MediaKind::video;
        asset.duration = 3;
        asset.width = 640;
        asset.height = 360;
        asset.fps = 30;
        asset.hasAudio = true;
        project.assets.append(asset);
        Clip picture(project.videoTracks[0].id, ClipKind::video, 0, 3);
        picture.assetID = asset.id;
        project.clips.append(picture);
        if (sound) {
            Clip tone(project.audioTracks[0].id, ClipKind::audio, 0, 3);
            tone.assetID = asset.id;
            project.clips.append(tone);
        }
        model->load(project, std::nullopt, false);
        // After load, the test waits up to 60 s until the media store has one runtime, meaning the
        // movie opened.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->media().runtimes.size() == 1; }, 60000))
            << "the movie opened";
    }

    // The arguments are given to the sheet, which reads launch switches such as --export-vertical
    // from them.
    std::unique_ptr<ExportSheet> open(const QStringList &arguments = {"lumo-k5"}) {
        auto sheet = std::make_unique<ExportSheet>(*model, arguments);
        // showExport is set true here and cleared by reject(), which the first test checks.
        model->setShowExport(true);
        sheet->show();
        // processEvents lets the show's pending events run before the tests look at the sheet.
        QCoreApplication::processEvents();
        return sheet;
    }
};

void exportSheetMouse(QWidget *w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    // The event's button is always LeftButton, while buttons gives the held set, so a release
    // passes NoButton. The global position is mapped from the widget.
    QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// The SheetMenu fills a real QMenu, and its actions are read back with each separator as "--".
QStringList exportSheetMenuItems(SheetMenu *menu) {
    QMenu built;
    menu->fill(built);
    QStringList items;
    for (QAction *action : built.actions())
        items << (action->isSeparator() ? QStringLiteral("--") : action->text());
    return items;
}

// The alert's buttons in the order they were added: "Replace" is 0, "Cancel" 1.
void exportSheetAnswer(QMessageBox &box, int index) {
    // The buttons are found by their object names, alertButton0, alertButton1 and so on, not by
    // their text.
    auto *button = box.findChild<QPushButton *>(QStringLiteral("alertButton%1").arg(index));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

void exportSheetWaitForFrame(ExportSheet &sheet) {
    // Waits up to 30 s for the preview's first frame, then 50 ms more before a screenshot is
    // taken.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet.player().frame().isNull(); }, 30000))
        << "the preview drew a frame";
    QTest::qWait(50);
}

} // namespace

TEST(ExportSheet, OpensWithTheDocumentNameAndAPreviewThatPlays) {
    ExportSheetFixture f;
    f.loadMovie();
    f.model->setPlayhead(1.0);
    auto sheet = f.open();
    EXPECT_EQ(sheet->name(), "Untitled");
    // The expected folder comes from startingFolder with no project or remembered folder, the
    // desktop and home.
    EXPECT_EQ(sheet->folder(),
              ExportSheetModel::startingFolder(
                  std::nullopt, std::nullopt,
                  QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
                  QDir::homePath()));
    EXPECT_FALSE(sheet->nameField()->hasFocus());
    EXPECT_TRUE(sheet->exportButton()->isEnabled());
    EXPECT_FALSE(sheet->rowShows("Range"));
    EXPECT_FALSE(sheet->settings().rangeOnly);

    PreviewPlayer &player = sheet->player();
    ASSERT_TRUE(player.isReady());
    EXPECT_NEAR(player.duration(), 3, 0.05);
    EXPECT_EQ(player.renderSize(), QSize(640, 360));
    // The playhead at 1.0 s of a 3 s movie gives a progress of 1/3.
    EXPECT_NEAR(player.startTime(), 1.0, 1e-6) << "the preview starts at the playhead";
    EXPECT_NEAR(player.progress(), 1.0 / 3, 0.02);
    EXPECT_FALSE(player.isPlaying());
    exportSheetWaitForFrame(*sheet);
    sheet->grab().save(screensFolder() + QStringLiteral("/export-sheet-video.png"));

    // A click on the box plays; the position moves on; another click pauses.
    PreviewPlayerBox *box = sheet->previewBox();
    const QPointF centre(box->width() / 2.0, box->height() / 3.0);
    exportSheetMouse(box, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    exportSheetMouse(box, QEvent::MouseButtonRelease, centre, Qt::NoButton);
    EXPECT_TRUE(player.isPlaying());
    // Playback must move past 0.45 within 30 s, well beyond the starting 1/3.
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.progress() > 0.45; }, 30000))
        << "progress " << player.progress();
    player.togglePlayback();
    EXPECT_FALSE(player.isPlaying());
    // seek clamps its argument: 1.7 gives a progress of 1 and −0.2 gives 0.
    player.seek(1.7);
    EXPECT_DOUBLE_EQ(player.progress(), 1);
    player.seek(-0.2);
    EXPECT_DOUBLE_EQ(player.progress(), 0);

    // Closing stops and empties the player; a click then does nothing.
    sheet->reject();
    // After reject(), the model no longer shows the export, the player is empty, and
    // togglePlayback leaves it stopped.
    EXPECT_FALSE(f.model->showExport());
    EXPECT_FALSE(player.isReady());
    player.togglePlayback();
    EXPECT_FALSE(player.isPlaying());
}

TEST(ExportSheet, LaunchSwitchesOpenVerticalWithTheCropDraggedOverAPlayingPreview) {
    ExportSheetFixture f;
    f.loadMovie();
    auto sheet = f.open({"lumo-k5", "--export-vertical", "--play-export-preview"});
    EXPECT_EQ(sheet->settings().shape, ExportSettings::Shape::vertical);
    // With --export-vertical, the sheet opens in the vertical shape with the crop point at (0.3,
    // 0.5), not the centre.
    EXPECT_EQ(sheet->settings().reframe, QPointF(0.3, 0.5));
    EXPECT_TRUE(sheet->player().isPlaying()) << "playing right after the synchronous load";

    PreviewPlayerBox *box = sheet->previewBox();
    const std::optional<QRectF> crop = box->cropRect();
    ASSERT_TRUE(crop);
    // A 9:16 crop inside a 16:9 preview is limited by height, so it is as tall as the box, within
    // 1 px.
    EXPECT_NEAR(crop->height(), box->height(), 1) << "a 9:16 frame on 16:9 is as high as it";
    exportSheetWaitForFrame(*sheet);
    sheet->player().togglePlayback();
    sheet->grab().save(screensFolder() + QStringLiteral("/export-sheet-vertical.png"));

    // Dragging the frame 32 px right moves the point by 32 ÷ the picture's width.
    const double videoWidth =
        ExportSheetModel::cropFrame(QSizeF(box->size()), 16.0 / 9, {1080, 1920}, {0.5, 0.5})
            .video.width();
    // videoWidth is the width of the picture's rectangle inside the box, for a 16:9 source cropped
    // to 1080 × 1920. A drag is measured against this width.
    const QPointF from = crop->center();
    exportSheetMouse(box, QEvent::MouseButtonPress, from, Qt::LeftButton);
    exportSheetMouse(box, QEvent::MouseMove, from + QPointF(16, 0), Qt::LeftButton);
    exportSheetMouse(box, QEvent::MouseMove, from + QPointF(32, 0), Qt::LeftButton);
    exportSheetMouse(box, QEvent::MouseButtonRelease, from + QPointF(32, 0), Qt::NoButton);
    // The two moves add up to 32 px. If videoWidth were 320, for example, x would go from 0.3 to
    // 0.4. y does not change because the drag was horizontal.
    EXPECT_NEAR(sheet->settings().reframe.x(), 0.3 + 32 / videoWidth, 1e-6);
    EXPECT_DOUBLE_EQ(sheet->settings().reframe.y(), 0.5);
    // The sheet paused the player just before, and the drag must not start it again.
    EXPECT_FALSE(sheet->player().isPlaying()) << "a drag is not a click";
    // Far past the edge the frame stays inside the picture.
    exportSheetMouse(box, QEvent::MouseButtonPress, box->cropRect()->center(), Qt::LeftButton);
    // The pointer goes 400 px past the box's right edge, yet the crop frame stops at the picture.
    exportSheetMouse(box, QEvent::MouseMove, QPointF(box->width() + 400, 10), Qt::LeftButton);
    exportSheetMouse(box, QEvent::MouseButtonRelease, QPointF(box->width() + 400, 10),
                     Qt::NoButton);
    // The picture is centred, with (box width − videoWidth) / 2 on each side, so the frame's right
    // edge stops at the picture's right edge.
    EXPECT_NEAR(box->cropRect()->right(), box->width() - 0.5 * (box->width() - videoWidth), 1e-6);

    // Choosing a shape puts the point back in the centre.
    sheet->setShape(ExportSettings::Shape::square);
    EXPECT_EQ(sheet->settings().reframe, QPointF(0.5, 0.5));
    sheet->setShape(ExportSettings::Shape::original);
    EXPECT_FALSE(box->cropRect()) << "the sequence shape draws no crop";
}

TEST(ExportSheet, FormRowsFollowTheFormat) {
    ExportSheetFixture f;
    f.loadMovie();
    auto sheet = f.open();
    EXPECT_EQ(exportSheetMenuItems(sheet->menu("Format")), (QStringList{"MP4 Video", "WAV Audio"}));
    // The FCPXML entry appears once the fcpxmlExportEnabled default is set, even without reopening
    // the sheet.
    UserDefaults::setValue(QStringLiteral("fcpxmlExportEnabled"), true);
    EXPECT_EQ(exportSheetMenuItems(sheet->menu("Format")),
              (QStringList{"MP4 Video", "WAV Audio", "--", "FCPXML Timeline"}));
    EXPECT_EQ(exportSheetMenuItems(sheet->menu("Audio")).mid(0, 3),
              (QStringList{"No audio", "--", "As mixed"}));

    sheet->setNoAudio();
    EXPECT_EQ(sheet->menu("Audio")->label(), "No audio");
    // Choosing a loudness turns audio back on after setNoAudio. The label uses a true minus sign,
    // not a hyphen.
    sheet->setLoudness(-16);
    EXPECT_TRUE(sheet->settings().includeAudio);
    EXPECT_EQ(sheet->menu("Audio")->label(), QString::fromUtf8("−16 LUFS"));

    struct Row {
        ExportSettings::Format format;
        QStringList shown, hidden;
    };
    // Each format lists the form rows it shows and the rows it hides. The loop sets each format in
    // turn and checks both lists.
    const Row rows[] = {
        {ExportSettings::Format::mp4,
         {"Resolution", "Shape", "Codec", "Quality", "Audio"},
         {"Note"}},
        {ExportSettings::Format::wav,
         {"Audio"},
         {"Resolution", "Shape", "Codec", "Quality", "Note"}},
        {ExportSettings::Format::fcpxml,
         {"Note"},
         {"Resolution", "Shape", "Codec", "Quality", "Audio"}},
    };
    for (const Row &row : rows) {
        sheet->setFormat(row.format);
        for (const QString &r : row.shown)
            EXPECT_TRUE(sheet->rowShows(r)) << r.toStdString();
        for (const QString &r : row.hidden)
            EXPECT_FALSE(sheet->rowShows(r)) << r.toStdString();
    }
    EXPECT_EQ(sheet->extensionText(), ".fcpxml");
    sheet->grab().save(screensFolder() + QStringLiteral("/export-sheet-fcpxml.png"));
    sheet->setFormat(ExportSettings::Format::wav);
    // For WAV, the Audio menu has no "No audio" entry, and the loudness chosen earlier is kept.
    EXPECT_EQ(exportSheetMenuItems(sheet->menu("Audio")).first(), "As mixed");
    EXPECT_EQ(sheet->menu("Audio")->label(), QString::fromUtf8("−16 LUFS"));

    // The resolution menu sets the height; 4K of a 640 × 360 sequence is an upscale.
    sheet->setFormat(ExportSettings::Format::mp4);
    // A 2160 height from a 360 high sequence is an upscale, so the badge shows. std::nullopt gives
    // no chosen height, and the badge hides.
    sheet->setResolution(2160);
    EXPECT_TRUE(sheet->upscaleBadge()->isVisibleTo(sheet.get()));
    EXPECT_EQ(sheet->upscaleBadge()->text(), "Upscaled from 360p");
    sheet->setResolution(std::nullopt);
    EXPECT_FALSE(sheet->upscaleBadge()->isVisibleTo(sheet.get()));

    // The folder chooser's answer becomes the folder; cancelling keeps it.
    const QString chosen = f.dir.filePath("Movies");
    QDir().mkpath(chosen);
    // The chooser hook replaces the folder dialog. Returning the path sets the folder, and
    // returning an empty optional means a cancel, so the folder stays.
    ExportSheet::setFolderChooserForTesting([&](QWidget *, const QString &) { return chosen; });
    sheet->chooseFolder();
    EXPECT_EQ(sheet->folder(), chosen);
    ExportSheet::setFolderChooserForTesting(
        [](QWidget *, const QString &) { return std::optional<QString>(); });
    sheet->chooseFolder();
    EXPECT_EQ(sheet->folder(), chosen);
}

TEST(ExportSheet, AnEmptyTimelineDisablesExportWhileCancelStillCloses) {
    ExportSheetFixture f;
    auto sheet = f.open();
    EXPECT_FALSE(sheet->exportButton()->isEnabled());
    // With nothing to export, Return starts nothing and leaves the sheet open. Escape still closes
    // it and clears showExport.
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(f.model->exports().items().isEmpty());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(f.model->showExport());
}

TEST(ExportSheet, TheReplaceQuestionComesBeforeTheTimelineChecks) {
    ExportSheetFixture f;
    // The movie is loaded without its audio clip, so a WAV export has nothing to write.
    f.loadMovie(false);
    auto sheet = f.open();
    const QString movies = f.dir.filePath("Movies");
    QDir().mkpath(movies);
    QFile existing(movies + "/Cut.wav");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    sheet->setFolder(movies);
    sheet->setFormat(ExportSettings::Format::wav);
    // The spaces around the name are trimmed to "Cut", which matches the file made above.
    sheet->setName("  Cut  ");

    QString asked;
    QString told;
    // The watcher is armed before start(), because start() blocks in the alert's exec and the
    // watcher's timer fires inside that loop.
    whenAlertShown([&](QMessageBox &box) {
        asked = box.text();
        told = box.informativeText();
        exportSheetAnswer(box, 1);
    });
    // The first answer is Cancel (index 1), so nothing is queued and no failure is shown.
    sheet->start();
    EXPECT_EQ(asked, QString::fromUtf8("Replace “Cut.wav”?"));
    EXPECT_EQ(told, "A file with this name already exists in Movies.");
    EXPECT_EQ(sheet->name(), "Cut") << "the cleaned name stays in the field";
    EXPECT_FALSE(sheet->failure());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(f.model->exports().items().isEmpty());

    // With Replace (index 0), the check for audio on the timeline runs next. It fails, so the
    // sheet stays open and no name is remembered.
    whenAlertShown([](QMessageBox &box) { exportSheetAnswer(box, 0); });
    sheet->start();
    EXPECT_EQ(sheet->failure(), "There's no audio on the timeline.");
    EXPECT_EQ(sheet->failureLabel()->text(), "There's no audio on the timeline.");
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(f.model->exports().items().isEmpty());
    EXPECT_FALSE(f.model->project().exportName) << "nothing remembered";
}

TEST(ExportSheet, ReplacingAFolderFailsCleanlyAndANameIsNeverGivenItsExtensionTwice) {
    ExportSheetFixture f;
    f.loadMovie();
    auto sheet = f.open();
    const QString folder = f.dir.filePath("out");
    // A folder named clip.mp4 blocks the output path.
    QDir().mkpath(folder + "/clip.mp4");
    sheet->setFolder(folder);
    // The name already carries ".mp4". It is trimmed to "clip", so the path is clip.mp4 and not
    // clip.mp4.mp4.
    sheet->setName("clip.mp4");
    // Replace is answered, so the export is queued, the sheet closes, and the project remembers
    // the name and folder. The write then fails, and the folder stays where it was.
    whenAlertShown([](QMessageBox &box) { exportSheetAnswer(box, 0); });
    sheet->start();
    EXPECT_EQ(sheet->name(), "clip");
    EXPECT_EQ(f.model->project().exportName, "clip");
    EXPECT_EQ(f.model->project().exportDir, folder);
    ASSERT_EQ(f.model->exports().items().size(), 1);
    EXPECT_EQ(f.model->exports().items()[0].path, folder + "/clip.mp4");
    EXPECT_FALSE(f.model->showExport());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->exports().items()[0].isFinished(); }, 60000));
    EXPECT_EQ(f.model->exports().items()[0].status, ExportQueue::Status::failed);
    EXPECT_FALSE(f.model->exports().items()[0].failure.isEmpty());
    EXPECT_TRUE(QFileInfo(folder + "/clip.mp4").isDir()) << "the folder is left as it was";
}

TEST(ExportSheet, ARealExportEndsWithTheFileInPlaceAndThePillReadingDone) {
    ExportSheetFixture f;
    f.loadMovie();
    // The pill watches the model's own export queue and stays hidden until an item is queued.
    ExportProgressPill pill;
    pill.setQueue(&f.model->exports());
    EXPECT_FALSE(pill.isVisibleTo(nullptr));
    auto sheet = f.open();
    const QString folder = f.dir.filePath("renders");
    QDir().mkpath(folder);
    sheet->setFolder(folder);
    sheet->setName("Final");
    sheet->setResolution(720);
    // Return starts the export, closes the sheet and shows the pill.
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_EQ(f.model->exports().items().size(), 1);
    EXPECT_TRUE(pill.isVisibleTo(nullptr));
    // The wait for a full 720p export allows up to 120 s. Any failure text is printed with the
    // status check.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.model->exports().items()[0].isFinished(); }, 120000));
    EXPECT_EQ(f.model->exports().items()[0].status, ExportQueue::Status::done)
        << f.model->exports().items()[0].failure.toStdString();
    EXPECT_TRUE(QFileInfo(folder + "/Final.mp4").isFile());
    EXPECT_EQ(pill.statusText(), "Exported");

    // Reopened, the sheet starts from the remembered name and folder.
    auto again = f.open();
    // The reopened sheet takes its name and folder from the exportName and exportDir stored on the
    // project.
    EXPECT_EQ(again->name(), "Final");
    EXPECT_EQ(again->folder(), folder);
}
