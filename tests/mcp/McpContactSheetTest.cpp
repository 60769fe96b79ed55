// The contact sheet: which times it asks for, where each frame and label lands, a photo's
// thumbnail (turned upright), and look_at_media's words around the picture.
#include "../platform/MediaFixtures.h"
#include "McpFixtures.h"
#include "mcp/ContactSheet.h"
#include "mcp/MCPMediaDescriptions.h"
#include "mcp/MCPTools.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImageWriter>
#include <QPainter>
#include <QThread>

using namespace Qt::Literals::StringLiterals;

namespace {

// A 10 s, 320 x 240, 10 fps H.264 test clip made through ffmpeg's lavfi source; the tests treat an
// empty path as a failure to make it.
QString sheetVideo() {
    return makeMedia(u"sheet-10s.mp4"_s,
                     {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x240:rate=10:duration=10"_s,
                      u"-c:v"_s, u"libx264"_s, u"-g"_s, u"20"_s, u"-pix_fmt"_s, u"yuv420p"_s});
}

// A single 1600 x 1200 frame; its 4:3 shape is what yields the 768 x 576 thumbnail checked below.
QString sheetPhoto() {
    return makeMedia(u"sheet-photo.png"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s,
                                            u"testsrc2=size=1600x1200"_s, u"-frames:v"_s, u"1"_s});
}

// A JPEG stored 200 x 100 (left half red, right half blue) whose EXIF says to turn it a quarter
// clockwise for display.
QString sheetTurnedPhoto(const QString &folder) {
    QImage stored(200, 100, QImage::Format_RGB32);
    stored.fill(Qt::blue);
    // Red covers columns 0 to 99 and blue the rest, so the turn can be read from where the red
    // ends up.
    QPainter(&stored).fillRect(0, 0, 100, 100, Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(stored);
    // APP1 "Exif", a big-endian TIFF header and one IFD entry: Orientation (0x0112) = 6.
    const QByteArray tiff = QByteArray("MM\0*\0\0\0\x08", 8) + QByteArray("\0\x01", 2) +
                            QByteArray("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12) +
                            QByteArray("\0\0\0\0", 4);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The APP1 length counts its own two bytes plus the payload, but not the marker: the payload
    // is 6 + 26 = 32 bytes, so the length is 34.
    const int length = int(payload.size()) + 2;
    QByteArray app1("\xFF\xE1", 2);
    // The length is written big-endian, high byte first.
    app1.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    // Offset 2 is just past the JPEG start-of-image marker, so the EXIF segment comes before
    // everything the writer produced.
    jpeg.insert(2, app1);
    const QString path = folder + u"/turned.jpg"_s;
    QFile file(path);
    // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT; a failed
    // open still returns the path, and make then finds no picture.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(jpeg);
    return path;
}

// Only the path, file name, kind and duration are set, and the duration is taken as given rather
// than read from the file, so tests can pass 0 or a kind that does not match the file.
MediaAsset sheetAsset(const QString &path, MediaKind kind, double duration) {
    MediaAsset a;
    a.path = path;
    a.name = QFileInfo(path).fileName();
    a.kind = kind;
    a.duration = duration;
    return a;
}

// Hue steps by 29 degrees per cell: cell 0 is hue 0, cell 1 is 29, and cell 11 is 319, so the
// twelve cells of the largest grid all differ.
QColor sheetCellColor(int j) { return QColor::fromHsv((j * 29) % 360, 255, 230); }

// Each of red, green and blue must lie within the tolerance; alpha is not compared.
bool sheetClose(QRgb a, const QColor &b, int tolerance = 12) {
    return std::abs(qRed(a) - b.red()) <= tolerance &&
           std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// <build>/screens, where a reviewer finds the pictures of the views.
QString sheetScreensFolder() {
#ifdef QT_TESTCASE_BUILDDIR
    // When the build defines QT_TESTCASE_BUILDDIR, the folder is screens beside it; otherwise it
    // sits in the temporary folder.
    const QString folder = QDir::cleanPath(QStringLiteral(QT_TESTCASE_BUILDDIR) + u"/../screens"_s);
#else
    const QString folder = QDir::temp().filePath(u"lumo-screens"_s);
#endif
    QDir().mkpath(folder);
    return folder;
}

} // namespace

TEST(McpContactSheet, TimesAskedFor) {
    // Spread times sit at the middle of equal slices: 10 s over 6 frames gives 0.833, then a step
    // of 1.667. One frame, zero or a negative count all give the midpoint 5. Given times keep
    // their order; 100 comes back as 9.95, -3 as 0, and in a 0.02 s clip 1 comes back as 0. Of the
    // 13 times given in the last row, only the first 12 are kept.
    const struct {
        double duration;
        int frames;
        QList<double> given;
        QList<double> times;
    } rows[] = {
        {10,
         6,
         {},
         {10 * 0.5 / 6, 10 * 1.5 / 6, 10 * 2.5 / 6, 10 * 3.5 / 6, 10 * 4.5 / 6, 10 * 5.5 / 6}},
        {10, 1, {}, {5}},
        {10, 0, {}, {5}},
        {10, -4, {}, {5}},
        {10, 6, {5, 1}, {5, 1}},
        {10, 6, {100}, {9.95}},
        {10, 6, {-3}, {0}},
        {0.02, 6, {1}, {0}},
        {10,
         6,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9.5, 9.9, 0.5},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9.5, 9.9}},
    };
    for (const auto &row : rows) {
        const QList<double> got = ContactSheet::times(row.duration, row.frames, row.given);
        ASSERT_EQ(got.size(), row.times.size()) << row.frames;
        for (qsizetype i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], row.times[i], 1e-9);
    }
    // Asked for 50 spread frames, it caps them at the same 12.
    EXPECT_EQ(ContactSheet::times(10, 50, {}).size(), 12);
}

// Frames of one colour each land in their cells; gaps keep the background; labels sit in each
// cell's top-left corner.
TEST(McpContactSheet, FramesAndLabelsAtComputedPlaces) {
    // Cells are 120 x 80 with 4 px gaps, so 7 frames in 4 columns and 2 rows make a sheet of 4 *
    // 120 + 3 * 4 = 492 by 2 * 80 + 4 = 164.
    const QSize cell(120, 80);
    const struct {
        int count;
        int columns;
        int rows;
    } rows[] = {{1, 1, 1}, {4, 4, 1}, {6, 3, 2}, {7, 4, 2}, {12, 4, 3}};
    for (const auto &row : rows) {
        QList<std::pair<double, QImage>> frames;
        for (int j = 0; j < row.count; ++j) {
            QImage picture(cell, QImage::Format_RGB32);
            picture.fill(sheetCellColor(j));
            // Times go up by 1.25 s, so every cell carries a label.
            frames.append({j * 1.25, picture});
        }
        const QImage sheet = ContactSheet::draw(frames);
        EXPECT_EQ(sheet.size(), QSize(row.columns * 120 + (row.columns - 1) * 4,
                                      row.rows * 80 + (row.rows - 1) * 4))
            << row.count;
        const QColor background = QColor::fromRgbF(0.1f, 0.1f, 0.1f);
        for (int j = 0; j < row.count; ++j) {
            // Cell origins step by 124 and 84, that is the cell plus its 4 px gap.
            const int x = (j % row.columns) * 124;
            const int y = (j / row.columns) * 84;
            EXPECT_TRUE(sheetClose(sheet.pixel(x + 60, y + 60), sheetCellColor(j)))
                << row.count << " frames, cell " << j;
            // A pixel near the bottom-right corner shows that the frame fills its whole cell.
            EXPECT_TRUE(sheetClose(sheet.pixel(x + 118, y + 78), sheetCellColor(j)));
            // The label's backing darkens the cell's colour just inside its top-left corner.
            const QColor under = sheetCellColor(j);
            const QRgb label = sheet.pixel(x + 5, y + 5);
            // The red channel is about 40% of the cell's own, within 14: cell 0 is red 230, so
            // about 92.
            EXPECT_NEAR(qRed(label), under.red() * 0.4, 14) << "label backing of cell " << j;
            // The last column and the last row have no gap after them; x + 121 and y + 81 fall
            // inside the 4 px gaps.
            if (j % row.columns != row.columns - 1) {
                EXPECT_TRUE(sheetClose(sheet.pixel(x + 121, y + 40), background)) << "column gap";
            }
            if (j / row.columns != row.rows - 1) {
                EXPECT_TRUE(sheetClose(sheet.pixel(x + 60, y + 81), background)) << "row gap";
            }
        }
    }
}

// The 40 x 80 frame is placed in the second cell, which starts at x = 124; x + 10 and x + 110 fall
// in the bands beside it.
TEST(McpContactSheet, SmallerFrameIsCentredInTheCell) {
    QImage first(120, 80, QImage::Format_RGB32);
    first.fill(Qt::red);
    QImage tall(40, 80, QImage::Format_RGB32); // fits by height: 40 px wide in the middle
    tall.fill(Qt::green);
    const QImage sheet = ContactSheet::draw({{0, first}, {1, tall}});
    const int x = 124;
    EXPECT_TRUE(sheetClose(sheet.pixel(x + 60, 60), Qt::green));
    EXPECT_TRUE(sheetClose(sheet.pixel(x + 10, 60), QColor::fromRgbF(0.1f, 0.1f, 0.1f)));
    EXPECT_TRUE(sheetClose(sheet.pixel(x + 110, 60), QColor::fromRgbF(0.1f, 0.1f, 0.1f)));
}

// Six 320 x 240 frames make a 3 x 2 grid: 3 * 320 + 2 * 4 = 968 by 2 * 240 + 4 = 484. The picture
// is saved to the screens folder so it can be looked at.
TEST(McpContactSheet, VideoSheetFromTheFile) {
    ASSERT_FALSE(sheetVideo().isEmpty());
    const MediaAsset video = sheetAsset(sheetVideo(), MediaKind::video, 10);
    const auto six = ContactSheet::make(video, 6, {});
    ASSERT_TRUE(six);
    ASSERT_EQ(six->times.size(), 6);
    EXPECT_NEAR(six->times[0], 10 * 0.5 / 6, 1e-9);
    const QImage decoded = QImage::fromData(six->jpeg, "JPEG");
    EXPECT_EQ(decoded.size(), QSize(3 * 320 + 8, 2 * 240 + 4));
    decoded.save(sheetScreensFolder() + u"/mcp-contact-sheet.png"_s);

    // Given times are clamped and then drawn sorted: 5, 1, 100 and -3 become 0, 1, 5 and 9.95.
    const auto picked = ContactSheet::make(video, 6, {5, 1, 100, -3});
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->times, (QList<double>{0, 1, 5, 9.95})) << "drawn in order of time";

    // A zero duration and a sound-only asset both yield no sheet.
    EXPECT_FALSE(ContactSheet::make(sheetAsset(sheetVideo(), MediaKind::video, 0), 6, {}));
    EXPECT_FALSE(ContactSheet::make(sheetAsset(sheetVideo(), MediaKind::audio, 10), 6, {}));
}

TEST(McpContactSheet, PhotoThumbnailIsUprightAndAtMost768) {
    ASSERT_FALSE(sheetPhoto().isEmpty());
    // For a photo the given times are ignored, and the longer side becomes 768: 1600 x 1200
    // becomes 768 x 576.
    const auto photo = ContactSheet::make(sheetAsset(sheetPhoto(), MediaKind::image, 0), 6, {1});
    ASSERT_TRUE(photo);
    EXPECT_TRUE(photo->times.isEmpty());
    EXPECT_EQ(QImage::fromData(photo->jpeg, "JPEG").size(), QSize(768, 576));

    QTemporaryDir dir;
    const auto turned =
        ContactSheet::make(sheetAsset(sheetTurnedPhoto(dir.path()), MediaKind::image, 0), 6, {});
    ASSERT_TRUE(turned);
    const QImage upright = QImage::fromData(turned->jpeg, "JPEG");
    // The stored 200 x 100 image, turned a quarter, is 100 x 200; that is within 768, so it is not
    // scaled.
    ASSERT_EQ(upright.size(), QSize(100, 200));
    EXPECT_TRUE(sheetClose(upright.pixel(50, 40), Qt::red, 40)) << "the left half turns to the top";
    EXPECT_TRUE(sheetClose(upright.pixel(50, 160), Qt::blue, 40));

    // A file that does not exist yields no result.
    EXPECT_FALSE(
        ContactSheet::make(sheetAsset(dir.filePath(u"none.png"_s), MediaKind::image, 0), 6, {}));
}

// Assets are looked up both by their id and by their name; the shared note shelf is cleared first
// so that notes saved by earlier tests do not change the words.
TEST(McpContactSheet, LookAtMediaWordsAroundThePicture) {
    ASSERT_FALSE(sheetVideo().isEmpty());
    EditorFixture f;
    auto model = f.makeModel();
    Project p;
    MediaAsset video = sheetAsset(sheetVideo(), MediaKind::video, 10);
    video.name = u"walk.mp4"_s;
    MediaAsset photo = sheetAsset(sheetPhoto(), MediaKind::image, 0);
    photo.name = u"still.png"_s;
    MediaAsset sound = sheetAsset(sheetVideo(), MediaKind::audio, 10);
    sound.name = u"song.mp3"_s;
    p.assets = {video, photo, sound};
    model->setProject(p);
    MCPTools::NoteShelf::shared().clear();

    // Calls the tool, then spins the event loop for up to 60 s until the callback fires; without
    // an answer it returns one whose words read "no answer", so the test fails on the text rather
    // than hanging.
    const auto run = [&](const QJsonObject &arguments) {
        std::optional<MCPTools::ToolAnswer> answer;
        MCPTools::ToolCall call;
        call.name = u"look_at_media"_s;
        call.arguments = arguments;
        call.model = model.get();
        MCPTools::call(call, [&](MCPTools::ToolAnswer a) { answer = std::move(a); });
        mcpSpinUntil([&] { return answer.has_value(); }, 60000);
        return answer.value_or(MCPTools::ToolAnswer{{}, u"no answer"_s, {}});
    };
    // The second content item holds the words; the first is the picture itself.
    const auto words = [](const MCPTools::ToolAnswer &a) {
        return a.error ? *a.error : a.content.at(1)[u"text"_s].toString();
    };
    const QString id = video.id.toString(QUuid::WithoutBraces);
    const MCPTools::ToolAnswer sheet =
        run({{u"asset_id"_s, id}, {u"times"_s, QJsonArray{5, u"x"_s, 1}}});
    EXPECT_EQ(sheet.content.at(0)[u"mimeType"_s].toString(), u"image/jpeg"_s);
    EXPECT_EQ(words(sheet), u"walk.mp4, 10s long. Frames at 1.0s, 5.0s, left to right, top to "
                            u"bottom. Save what you see with note_media."_s);
    EXPECT_EQ(words(run({{u"asset_id"_s, id}, {u"frames"_s, 1}, {u"times"_s, QJsonArray{u"x"_s}}})),
              u"walk.mp4, 10s long. Frames at 5.0s, left to right, top to bottom. Save what you "
              u"see with note_media."_s)
        << "times holding no numbers fall back to frames";
    EXPECT_EQ(words(run({{u"asset_id"_s, u"still.png"_s}})),
              u"still.png, a photo. Save what you see with note_media."_s);
    EXPECT_EQ(words(run({{u"asset_id"_s, u"song.mp3"_s}})),
              u"song.mp3 is sound only; analyze_media finds its beats."_s);

    MCPTools::ToolCall note;
    note.name = u"note_media"_s;
    note.arguments = {{u"asset_id"_s, u"still.png"_s}, {u"notes"_s, u"test card"_s}};
    note.model = model.get();
    bool saved = false;
    // note_media answers before the call returns, so saved is checked without spinning the event
    // loop.
    MCPTools::call(note, [&](MCPTools::ToolAnswer) { saved = true; });
    ASSERT_TRUE(saved);
    EXPECT_EQ(words(run({{u"asset_id"_s, u"still.png"_s}})),
              u"still.png, a photo. Its saved notes: test card Update them with note_media if "
              u"you see more."_s);
}
