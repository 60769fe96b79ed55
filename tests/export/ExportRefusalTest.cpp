#include "ExportTestSupport.h"

#include "export/MissingFiles.h"

#include <QDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString refusalClip() {
    return makeMedia(QStringLiteral("refusal-clip.mp4"),
                     {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=1", "-f",
                      "lavfi", "-i", "sine=frequency=500:sample_rate=48000:duration=1", "-c:v",
                      "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-shortest"});
}

ExportSettings soundFile() {
    ExportSettings s;
    s.format = ExportSettings::Format::wav;
    return s;
}

class ExportRefusalTest : public ExportTest {
  protected:
    // A copy of the test clip under `name` that a row may take away.
    QString copyOfClip(const QString &name) {
        const QString path = QDir(root.path()).filePath(name);
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(refusalClip(), path));
        return path;
    }
};

} // namespace

TEST_F(ExportRefusalTest, MissingMediaOrLookFilesFailBeforeAnythingIsWritten) {
    struct Row {
        const char *name;
        ExportSettings settings;
        std::function<Project()> make;
        QString want; // empty: the export goes out
    };
    const QString mediaGone = QStringLiteral("Some media is missing: “%1”. Relink it, then export "
                                             "again.");
    const QString looksGone =
        QStringLiteral("Some look files are missing: “%1”. Relink them, then export again.");
    const Row rows[] = {
        {"opened, then its file went away", ExportSettings(),
         [&] {
             const Project p = smallProject(copyOfClip("opened.mp4"), 1, 160, 120);
             QFile::remove(p.assets[0].path);
             return p;
         },
         mediaGone.arg("opened.mp4")},
        {"never opened", ExportSettings(),
         [&] {
             Project p = smallProject(refusalClip(), 1, 160, 120);
             MediaAsset gone = p.assets[0];
             gone.id = QUuid::createUuid();
             gone.path = QDir(root.path()).filePath("never.mov");
             gone.name = QStringLiteral("never.mov");
             p.assets.append(gone);
             Clip over(p.videoTracks[1].id, ClipKind::video, 0, 1);
             over.assetID = gone.id;
             p.clips.append(over);
             return p;
         },
         mediaGone.arg("never.mov")},
        {"a sound file's media", soundFile(),
         [&] {
             const Project p = smallProject(copyOfClip("sound.mp4"), 1, 160, 120);
             QFile::remove(p.assets[0].path);
             return p;
         },
         mediaGone.arg("sound.mp4")},
        {"a look file", ExportSettings(),
         [&] {
             Project p = smallProject(refusalClip(), 1, 160, 120);
             ColorGrade grade;
             grade.look = QDir(root.path()).filePath("warm.cube");
             p.editClip(p.clips[0].id)->grade = grade;
             return p;
         },
         looksGone.arg("warm.cube")},
        {"media and a look", ExportSettings(),
         [&] {
             Project p = smallProject(copyOfClip("both.mp4"), 1, 160, 120);
             QFile::remove(p.assets[0].path);
             ColorGrade grade;
             grade.look = QDir(root.path()).filePath("cool.cube");
             p.editClip(p.clips[0].id)->grade = grade;
             return p;
         },
         mediaGone.arg("both.mp4") + " " + looksGone.arg("cool.cube")},
        // What the export leaves out anyway does not stop it.
        {"on a hidden track",
         ExportSettings(),
         [&] {
             Project p = smallProject(refusalClip(), 1, 160, 120);
             MediaAsset gone = p.assets[0];
             gone.id = QUuid::createUuid();
             gone.path = QDir(root.path()).filePath("hidden.mov");
             p.assets.append(gone);
             Clip over(p.videoTracks[1].id, ClipKind::video, 0, 1);
             over.assetID = gone.id;
             ColorGrade grade;
             grade.look = QDir(root.path()).filePath("hidden.cube");
             over.grade = grade;
             p.clips.append(over);
             p.updateTrack(p.videoTracks[1].id, [](Track &t) { t.hidden = true; });
             return p;
         },
         {}},
    };
    for (const Row &row : rows) {
        const Project p = row.make();
        const QString path =
            outPath(QStringLiteral("refused.") + fileExtension(row.settings.format));
        writeBytes(path, "old");
        const ExportQueue::Item item = exportOnce(p, row.settings, path, 60);
        if (row.want.isEmpty()) {
            EXPECT_EQ(item.status, ExportQueue::Status::done)
                << row.name << qPrintable(item.failure);
            EXPECT_EQ(decodeErrors(path), QByteArray()) << row.name;
            continue;
        }
        EXPECT_EQ(item.status, ExportQueue::Status::failed) << row.name;
        EXPECT_EQ(item.failure, row.want) << row.name;
        EXPECT_EQ(readBytes(path), "old") << row.name;
        EXPECT_EQ(filesIn(out.path()), QStringList{QFileInfo(path).fileName()}) << row.name;
        QFile::remove(path);

        // The viewer still builds what it can show.
        CompositionBuilder::Options options;
        options.size = QSizeF(160, 120);
        EXPECT_TRUE(CompositionBuilder::build(p, store, options).has_value()) << row.name;
    }
}

TEST_F(ExportRefusalTest, AnUnwritableDestinationFailsBeforeTheLoudnessPass) {
    // Should the pass start, it waits here; the check must come first.
    std::atomic<bool> measured{false};
    Exporter::setMeasureHookForTesting([&] { measured = true; });
    const QString readOnly = QDir(root.path()).filePath("read-only");
    QDir().mkpath(readOnly);
    ::chmod(QFile::encodeName(readOnly).constData(), 0555);
    struct Row {
        const char *name;
        QString path;
        QString want; // the start of the failure
    };
    const bool asRoot = ::geteuid() == 0; // root writes in a folder of mode 0555
    const Row rows[] = {
        {"no such folder", QDir(out.path()).filePath("nowhere/film.mp4"),
         QStringLiteral("Couldn't write to “%1”: No such file or directory")
             .arg(QDir(out.path()).filePath("nowhere"))},
        {"a system folder", QStringLiteral("/proc/lumo-export-test.mp4"),
         QStringLiteral("Couldn't write to “/proc”")},
        {"a name over the limit", outPath(QString(256, QLatin1Char('x')) + ".mp4"),
         QStringLiteral("The name “")},
        {"read-only folder", QDir(readOnly).filePath("film.mp4"),
         asRoot ? QString()
                : QStringLiteral("Couldn't write to “%1”: Permission denied").arg(readOnly)},
    };
    ExportSettings s;
    s.loudness = -16;
    const Project p = smallProject(refusalClip(), 1, 160, 120);
    for (const Row &row : rows) {
        if (row.want.isEmpty())
            continue;
        ExportQueue queue(loop);
        queue.enqueue(p, store, s, row.path);
        // Known within the call: no waiting, measuring or preparing first.
        ASSERT_EQ(queue.exporter().state().kind, Exporter::State::Kind::failed) << row.name;
        EXPECT_TRUE(queue.exporter().state().message.startsWith(row.want))
            << row.name << ": " << qPrintable(queue.exporter().state().message);
    }
    EXPECT_FALSE(measured.load());
    EXPECT_EQ(filesIn(out.path()), QStringList());
    EXPECT_EQ(filesIn(readOnly), QStringList());
    ::chmod(QFile::encodeName(readOnly).constData(), 0755);
    Exporter::setMeasureHookForTesting({});
}

TEST_F(ExportRefusalTest, NamesUpToTheLimitAreWritten) {
    // The hidden temporary name is 13 bytes longer than the destination's; its stem gives way,
    // never splitting a character ("é" is two bytes, lying across the cut).
    const Project p = smallProject(refusalClip(), 1, 160, 120);
    const QString a = QString(241, QLatin1Char('a')) + QStringLiteral("é");
    const std::pair<QString, int> names[] = {
        {QString(239, QLatin1Char('a')) + ".mp4", 243},
        {a + ".mp4", 247},
        {a + QString(8, QLatin1Char('c')) + ".mp4", 255},
    };
    for (const auto &[name, bytes] : names) {
        ASSERT_EQ(QFile::encodeName(name).size(), bytes);
        const QString path = outPath(name);
        const ExportQueue::Item item = exportOnce(p, ExportSettings(), path);
        ASSERT_EQ(item.status, ExportQueue::Status::done)
            << bytes << ": " << qPrintable(item.failure);
        EXPECT_EQ(filesIn(out.path()), QStringList{name}) << bytes;
        EXPECT_EQ(decodeErrors(path), QByteArray()) << bytes;
        QFile::remove(path);
    }
}

TEST(MissingFilesTest, ListsEachNameOnce) {
    Project p;
    MediaAsset a;
    a.path = QStringLiteral("/nonexistent/a.mp4");
    a.name = QStringLiteral("a.mp4");
    a.kind = MediaKind::video;
    p.assets.append(a);
    for (int i = 0; i < 3; ++i) {
        Clip c(p.videoTracks[0].id, ClipKind::video, i, 1);
        c.assetID = a.id;
        ColorGrade grade;
        grade.look = QStringLiteral("/nonexistent/look.cube");
        c.grade = grade;
        p.clips.append(c);
    }
    const MissingFiles missing = MissingFiles::of(p, true, true);
    EXPECT_EQ(missing.media, QStringList{"a.mp4"});
    EXPECT_EQ(missing.looks, QStringList{"look.cube"});
    // A sound file's export shows no picture: its looks do not count.
    EXPECT_EQ(MissingFiles::of(p, false, true).looks, QStringList());
    EXPECT_FALSE(MissingFiles().message());
}
