/*
 * Exercises the handoff module end to end on real temporary folders: name sanitizing, manifest
 * coding and file order, the verified copier, font lookup, the package writer, the package
 * verifier and the gather step that prepares the writer's input. HandoffScene builds a saved
 * project with linked folders, a LUT, derived sounds, a text clip and one received job as a Source
 * for buildPackage. GatherScene sets up the PrepareInput, current project and jobs that gather
 * turns into such a Source. Writer tests read back the built manifest.json, project.wick and
 * readme, run verifyPackage, then resolve the received project's archive paths and build again to
 * check that a package survives a second handoff, while refusal tests compare folder listings to
 * show a failed build leaves nothing behind.
 */
#include "K5Fixtures.h"

#include "k5/handoff/K5Handoff.h"
#include "k5/jobs/K5Ledger.h"
#include "k5/official/K5OfficialRequest.h"
#include "k5/orlo/K5OrloStaging.h"
#include "k5/reference/K5ReferenceIdentity.h"
#include "model/K5PortableArchivePaths.h"
#include "model/SavedDocument.h"
#include "platform/CanonicalPath.h"
#include "platform/fonts/FontFiles.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace K5Handoff;

namespace {

// Lower-case hex SHA-256, the form the manifest stores; callers upper-case it where a
// case-insensitive match is under test.
QString handoffSha(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Creates the parent folders, then truncates and writes; open and write failures are ignored.
// Returns the path, so a call can stand where the file name is needed.
QString handoffWrite(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Problem errors give their description; any other error is prefixed with "(other) ", so a table
// can tell a non-problem error, as in the fifo manifest case, from a problem with the same words.
QString problemOf(const K5Error &error) {
    return error.problem() ? error.problem()->errorDescription : u"(other) "_s + error.message();
}

// Every entry under a folder, for "left as it was" checks.
QStringList handoffListing(const QString &folder) {
    // Names are cut at the folder's length, so each starts with "/" and two folders with the same
    // layout give equal listings.
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(it.next().mid(folder.size()));
    // Sorted so that the file system's iteration order can't make two equal trees compare unequal.
    names.sort();
    return names;
}

// A size-2 3D cube: eight rows, one per lattice point, enough for the look to parse.
const char *cubeText = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// A saved project with media in nested linked folders, a look file, reversed and
// voice-isolated sounds, a text clip and one ready job: what the package build takes.
struct HandoffScene {
    // Owns every file of the scene; it is removed when the scene is destroyed.
    QTemporaryDir dir;
    // home holds loose files; outer is a linked media folder inside home and inner a second one
    // inside outer; out is where packages are written, outside both.
    QString home, outer, inner, out;
    Source source;
    // The one received take; it is copied into source.jobs at the end of the constructor, so later
    // edits to job do not reach the source.
    K5Job job;
    QUuid shotID = QUuid::createUuid();

    HandoffScene() {
        const QString root = dir.path();
        home = root + u"/home"_s;
        outer = home + u"/linked"_s;
        inner = outer + u"/inner"_s;
        out = root + u"/out"_s;
        QDir().mkpath(inner + u"/day 1"_s);
        QDir().mkpath(out);
        const K5Media &media = K5Media::shared();
        // Colon and backslash in the name exercise safeName; the manifest expects the file as
        // a-b-c.mp4.
        QFile::copy(media.video, inner + u"/day 1/a:b\\c.mp4"_s);
        QFile::copy(media.otherVideo, outer + u"/wide.mp4"_s);
        QFile::copy(media.audio, home + u"/voice.m4a"_s);
        // take.mp4 is the received file of the ready job, a copy of the same video as the nested
        // asset.
        QFile::copy(media.video, home + u"/take.mp4"_s);
        handoffWrite(home + u"/Look.CUBE"_s, cubeText);
        handoffWrite(home + u"/rev.wav"_s, "reversed sound");
        handoffWrite(home + u"/voice.wav"_s, "voice stem");
        handoffWrite(home + u"/rest.wav"_s, "rest stem");

        Project &p = source.project;
        p.k5ProjectID = QUuid::createUuid();
        // Folders are listed outer first, so (*p.folders)[0] is outer and [1] is inner in the
        // writer test.
        p.folders = SharedList<MediaFolder>();
        MediaFolder outerFolder;
        outerFolder.path = outer;
        MediaFolder innerFolder;
        innerFolder.path = inner;
        p.folders->append(outerFolder);
        p.folders->append(innerFolder);
        // Appends a one-second asset and returns a copy so its id can be used by clips; assets
        // land at indexes 0, 1 and 2 in call order.
        const auto asset = [&](const QString &path, MediaKind kind) {
            MediaAsset a;
            a.path = path;
            a.name = QFileInfo(path).fileName();
            a.kind = kind;
            a.duration = 1;
            p.assets.append(a);
            return a;
        };
        const MediaAsset nested = asset(inner + u"/day 1/a:b\\c.mp4"_s, MediaKind::video);
        asset(outer + u"/wide.mp4"_s, MediaKind::video);
        const MediaAsset sound = asset(home + u"/voice.m4a"_s, MediaKind::audio);
        Clip picture;
        picture.kind = ClipKind::video;
        picture.assetID = nested.id;
        picture.trackID = p.videoTracks[0].id;
        picture.duration = 1;
        picture.grade = ColorGrade();
        // An absolute look path outside the media folders; the package copies it under Looks/<clip
        // id>.
        picture.grade->look = home + u"/Look.CUBE"_s;
        p.clips.append(picture);
        Clip backwards;
        backwards.kind = ClipKind::audio;
        backwards.assetID = sound.id;
        backwards.trackID = p.audioTracks[0].id;
        backwards.duration = 1;
        // This clip needs the reversed sound from source.sounds.
        backwards.reversed = true;
        p.clips.append(backwards);
        // A second clip on the same sound, with its own id, not reversed, placed at 2 and with
        // voice isolation, so both kinds of derived sound are needed for one asset.
        Clip cleaned = backwards;
        cleaned.id = QUuid::createUuid();
        cleaned.reversed.reset();
        cleaned.start = 2;
        cleaned.voiceIsolation = VoiceIsolation();
        p.clips.append(cleaned);
        Clip title;
        title.kind = ClipKind::text;
        // Text goes on the second video track; its font is the one the manifest lists by name.
        title.trackID = p.videoTracks[1].id;
        title.duration = 1;
        title.text.fontName = u"DejaVu Sans"_s;
        p.clips.append(title);
        K5Shot shot;
        shot.id = shotID;
        shot.title = u"雨夜"_s;
        p.k5Shots = SharedList<K5Shot>();
        p.k5Shots->append(shot);
        // Three files for the one sound, in the order the writer maps them to
        // Audio/<id>/reverse.wav, voice.wav and rest.wav.
        source.sounds.insert(sound.id,
                             {home + u"/rev.wav"_s, home + u"/voice.wav"_s, home + u"/rest.wav"_s});
        source.transcript.insert(sound.id, QJsonObject{{u"text"_s, u"hello"_s}});

        job.id = QUuid::createUuid();
        // The job's project and shot match the project, so the take is carried.
        job.projectID = *p.k5ProjectID;
        job.shotID = shotID;
        job.workflowID = u"wf"_s;
        job.phase = u"ready"_s;
        job.createdAt = 12.5;
        job.fileURL = QUrl::fromLocalFile(home + u"/take.mp4"_s);
        // Upper-cased digest: the writer test still accepts this take, so the take digest
        // comparison ignores case.
        job.sha256 = handoffSha(k5ReadFile(home + u"/take.mp4"_s)).toUpper();
        source.jobs = {job};
    }

    // Each call uses a fresh cancel flag and writes to out/name, which must not exist yet.
    K5Result<QString> build(const QString &name = u"pkg"_s) {
        return buildPackage(source, out + u'/' + name, makeCancelFlag());
    }
};

} // namespace

TEST(K5HandoffNames, SafeNameTable) {
    // Each unsafe character, tab and zero-width space included, becomes one dash, so "::" gives
    // two; names that are empty, "." or ".." become "media", while "..." and non-ASCII letters and
    // emoji are kept.
    const QList<std::pair<QString, QString>> cases{
        {u"a:b\\c"_s, u"a-b-c"_s},
        {u"x/y"_s, u"x-y"_s},
        {u"tab\there"_s, u"tab-here"_s},
        {u"zero\u200Bwidth"_s, u"zero-width"_s},
        {u"::"_s, u"--"_s},
        {u""_s, u"media"_s},
        {u"."_s, u"media"_s},
        {u".."_s, u"media"_s},
        {u"..."_s, u"..."_s},
        {u"雨夜 😀.mov"_s, u"雨夜 😀.mov"_s},
    };
    for (const auto &[in, expected] : cases)
        EXPECT_EQ(safeName(in), expected) << in.toStdString();
}

TEST(K5HandoffManifest, CodingAndOrder) {
    Manifest manifest;
    manifest.projectID = QUuid::createUuid();
    manifest.fonts = {u"A"_s};
    manifest.files = {{u"b"_s, 1, QString(64, u'0'), u"source-media"_s}};
    const QJsonObject object = manifest.toJson();
    // Round trip through toJson and fromJson gives back an equal manifest.
    EXPECT_EQ(Manifest::fromJson(object).value(), manifest);
    // The incomplete-evidence count is left out of the JSON when it is zero.
    EXPECT_FALSE(object.contains(u"incompleteInputEvidence"_s));
    QJsonObject noFonts = object;
    noFonts.remove(u"fonts"_s);
    // fonts is a required key.
    EXPECT_FALSE(Manifest::fromJson(noFonts).ok());
    // Slashes are written unescaped.
    EXPECT_FALSE(encodeJson(QJsonObject{{u"p"_s, u"a/b"_s}}).contains("\\/"));

    QList<File> files;
    // The paths mix digits, upper and lower case, a character high in the BMP, an astral emoji and
    // two spellings of "é".
    for (const QString &path : {u"a"_s, u"Fonts/1-x.ttf"_s, u"B"_s, u"Audio/z/rest.wav"_s,
                                u"x\uFF01"_s, u"x\U0001F600"_s, u"1"_s, u"e\u0301"_s, u"\u00E9a"_s})
        files.append({path, 0, {}, {}});
    sortFiles(files);
    QStringList order;
    for (const File &file : files)
        order.append(file.path);
    // "é" written decomposed sorts as its composed form; U+FF01 before U+1F600 by scalar.
    EXPECT_EQ(order, (QStringList{u"1"_s, u"Audio/z/rest.wav"_s, u"B"_s, u"Fonts/1-x.ttf"_s, u"a"_s,
                                  u"x\uFF01"_s, u"x\U0001F600"_s, u"e\u0301"_s, u"\u00E9a"_s}));

    Project project;
    // An empty name, an exact duplicate and a name differing only in case.
    for (const QString &font : {u"Noto"_s, u""_s, u"DejaVu"_s, u"Noto"_s, u"noto"_s}) {
        Clip text;
        text.kind = ClipKind::text;
        text.text.fontName = font;
        project.clips.append(text);
    }
    // Empty names are dropped, duplicates collapse, case makes a different name, and the result is
    // sorted.
    EXPECT_EQ(projectFontNames(project), (QStringList{u"DejaVu"_s, u"Noto"_s, u"noto"_s}));
    EXPECT_EQ(projectFontNames(Project()), QStringList());
}

TEST(K5HandoffCopier, CopyTable) {
    QTemporaryDir dir;
    const QString src = dir.path() + u"/src"_s;
    const QString root = dir.path() + u"/root"_s;
    QDir().mkpath(src + u"/folder"_s);
    QDir().mkpath(root);
    // 1 MiB; "more" is one byte longer, so the two non-empty files differ only in their last byte.
    const QByteArray mib(1048576, 'x');
    handoffWrite(src + u"/empty"_s, {});
    handoffWrite(src + u"/one"_s, mib);
    handoffWrite(src + u"/more"_s, mib + "y");
    // twin is a symlink to one; pipe is a fifo, not a regular file.
    QFile::link(src + u"/one"_s, src + u"/twin"_s);
    ::mkfifo(QFile::encodeName(src + u"/pipe"_s).constData(), 0600);

    // Root folder and cancel flag are given; the two empty members are left at their defaults.
    Copier copier{root, {}, {}, makeCancelFlag()};
    // An empty file copies fine: zero bytes and the digest of empty input.
    const auto empty = copier.copyVerified(src + u"/empty"_s, u"e/empty"_s, u"r"_s);
    ASSERT_TRUE(empty.ok()) << empty.message().toStdString();
    EXPECT_EQ(empty.value().bytes, 0);
    EXPECT_EQ(empty.value().sha256, handoffSha({}));
    // An expected digest given in upper case still matches the lower-case computed one.
    const auto one =
        copier.copyVerified(src + u"/one"_s, u"o/one"_s, u"first"_s, handoffSha(mib).toUpper());
    ASSERT_TRUE(one.ok()) << one.message().toStdString();
    EXPECT_EQ(one.value().bytes, 1048576);
    const auto more = copier.copyVerified(src + u"/more"_s, u"o/more"_s, u"r"_s);
    ASSERT_TRUE(more.ok());
    EXPECT_EQ(more.value().sha256, handoffSha(mib + "y"));
    // The copy keeps the source's modification time.
    EXPECT_EQ(QFileInfo(root + u"/o/more"_s).lastModified(),
              QFileInfo(src + u"/more"_s).lastModified());

    // The same file through a link and a ".." form: the first entry, nothing copied.
    const auto twin = copier.copyVerified(src + u"/folder/../twin"_s, u"t/twin"_s, u"other"_s);
    ASSERT_TRUE(twin.ok());
    // The link and the ".." path resolve to the same file as one, so the call returns the first
    // entry unchanged and records nothing new: files still holds empty, one and more.
    EXPECT_EQ(twin.value(), one.value());
    EXPECT_FALSE(QFile::exists(root + u"/t/twin"_s));
    EXPECT_EQ(copier.files.size(), 3);
    // Same file with a wrong expected digest: the earlier copy does not exempt it from the check,
    // and the error names the file by the name asked for.
    EXPECT_EQ(
        problemOf(
            copier.copyVerified(src + u"/twin"_s, u"t/x"_s, u"r"_s, QString(64, u'A')).error()),
        u"原片摘要不匹配：twin"_s);

    struct Failure {
        QString source, target, expected;
    };
    handoffWrite(src + u"/other"_s, "o");
    // A missing source, a directory, a fifo, and a target name already taken by a different
    // source.
    const QList<Failure> failures{
        {src + u"/gone"_s, u"g"_s, u"移交依赖缺失或不可读：gone"_s},
        {src + u"/folder"_s, u"f"_s, u"素材不是可复制的普通文件：folder"_s},
        {src + u"/pipe"_s, u"p"_s, u"素材不是可复制的普通文件：pipe"_s},
        {src + u"/other"_s, u"o/one"_s, u"移交文件名冲突：o/one"_s},
    };
    for (const Failure &f : failures) {
        const auto result = copier.copyVerified(f.source, f.target, u"r"_s);
        ASSERT_FALSE(result.ok()) << f.expected.toStdString();
        EXPECT_EQ(problemOf(result.error()), f.expected);
    }
    // The name conflict left the earlier copy at o/one untouched.
    EXPECT_EQ(k5ReadFile(root + u"/o/one"_s), mib);
    // A regular copy whose expected digest does not match gets the changed-or-mismatch sentence.
    EXPECT_EQ(
        problemOf(copier.copyVerified(src + u"/other"_s, u"x/other"_s, u"r"_s, QString(64, u'0'))
                      .error()),
        u"复制期间源文件变化，或副本摘要不匹配：other"_s);
}

TEST(K5HandoffCopier, TouchedSourceAndCancelFail) {
    QTemporaryDir dir;
    // 64 MiB, so the copy takes long enough for the toucher thread to append during it.
    const QString big = handoffWrite(dir.path() + u"/big"_s, QByteArray(64 << 20, 'z'));
    Copier copier{dir.path() + u"/root"_s, {}, {}, makeCancelFlag()};
    std::atomic_bool stop = false;
    // Appends one byte about every millisecond until told to stop, so the source changes while it
    // is copied.
    std::thread toucher([&] {
        while (!stop) {
            QFile file(big);
            file.open(QIODevice::Append);
            file.write("!");
            file.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto touched = copier.copyVerified(big, u"big"_s, u"r"_s);
    // Stopped and joined before the asserts, so the thread can't outlive a failed assertion.
    stop = true;
    toucher.join();
    ASSERT_FALSE(touched.ok());
    EXPECT_EQ(problemOf(touched.error()), u"复制期间源文件变化，或副本摘要不匹配：big"_s);

    // cancel is the copier's shared flag, so setting it stops the next copy.
    copier.cancel->store(true);
    const auto cancelled = copier.copyVerified(big, u"again"_s, u"r"_s);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_TRUE(isCancelled(cancelled.error()));
    // Nothing lands at the target: size() is 0 whether the file is empty or absent.
    EXPECT_EQ(QFileInfo(dir.path() + u"/root/again"_s).size(), 0);
}

TEST(K5HandoffFonts, LookupTable) {
    // A misspelled name finds nothing rather than a near match.
    EXPECT_FALSE(FontFiles::locate(u"DejaVu Snas Typo"_s));
    // A face name finds a file of that face; a lower-case family name still finds the family.
    const auto bold = FontFiles::locate(u"DejaVuSans-Bold"_s);
    ASSERT_TRUE(bold);
    EXPECT_TRUE(QFileInfo(bold->file).fileName().contains(u"Bold"_s)) << bold->file.toStdString();
    const auto family = FontFiles::locate(u"dejavu sans"_s);
    ASSERT_TRUE(family);
    EXPECT_TRUE(FontFiles::isSystemFont(CanonicalPath::of(family->file)));
    EXPECT_GE(FontFiles::faceCount(family->file), 1);
    QTemporaryDir dir;
    // A file that is not a font counts zero faces.
    EXPECT_EQ(FontFiles::faceCount(handoffWrite(dir.path() + u"/bad.ttf"_s, "not a font")), 0);
}

TEST(K5HandoffWriter, RealRunVerifiesAndRoundTrips) {
    if (!K5Media::shared().ready())
        GTEST_SKIP() << "ffmpeg made no media";
    HandoffScene scene;
    // A renamed copy of a system font stands for a font the user installed.
    const QString userFont = scene.home + u"/MyFace.ttf"_s;
    // Copied from the located system font to a path outside the system folders, so it has to
    // travel in the package.
    QFile::copy(CanonicalPath::of(FontFiles::locate(u"DejaVu Sans"_s)->file), userFont);
    scene.source.fontFiles = {userFont};
    // umask 027 during the build: the package folder is expected readable by group but not by
    // others, so the writer honours the process mask.
    const mode_t mask = ::umask(027);
    const auto built = scene.build();
    ::umask(mask);
    ASSERT_TRUE(built.ok()) << built.message().toStdString();
    const QString pkg = scene.out + u"/pkg"_s;
    // The result is the project file inside the canonical package path.
    EXPECT_EQ(built.value(), CanonicalPath::of(pkg) + u"/project.wick"_s);
    // No entry with the writer's staging prefix remains in out after success.
    EXPECT_EQ(handoffListing(scene.out).filter(u".lumo-k5-transfer-"_s), QStringList());
    EXPECT_EQ(QFileInfo(pkg).permissions() & QFile::ReadGroup, QFile::ReadGroup);
    EXPECT_EQ(QFileInfo(pkg).permissions() & QFile::ReadOther, QFileDevice::Permissions());

    const auto manifest =
        Manifest::fromJson(QJsonDocument::fromJson(k5ReadFile(pkg + u"/manifest.json"_s)).object());
    ASSERT_TRUE(manifest.ok());
    QMap<QString, QString> roles;
    QByteArray sums;
    for (const File &file : manifest.value().files) {
        roles.insert(file.path, file.role);
        // Lines in sha256sum's check format: digest, two spaces, relative path.
        sums += file.sha256.toLatin1() + "  " + file.path.toUtf8() + "\n";
    }
    const Project &p = scene.source.project;
    // Linked folders land under Media/<folder id>-<folder name>; files keep their subfolders and
    // get safeName applied.
    const QString outerPath = u"Media/"_s + json::uuidString((*p.folders)[0].id) + u"-linked"_s;
    const QString innerPath = u"Media/"_s + json::uuidString((*p.folders)[1].id) + u"-inner"_s;
    EXPECT_EQ(roles.value(innerPath + u"/day 1/a-b-c.mp4"_s), u"source-media"_s);
    EXPECT_EQ(roles.value(outerPath + u"/wide.mp4"_s), u"source-media"_s);
    EXPECT_TRUE(QFileInfo(pkg + u'/' + outerPath).isDir());
    // assets[2] is the voice sound, whose derived files go under Audio/<asset id>.
    const QString soundID = json::uuidString(p.assets[2].id);
    EXPECT_EQ(roles.value(u"Audio/"_s + soundID + u"/reverse.wav"_s), u"reversed-audio"_s);
    EXPECT_EQ(roles.value(u"Audio/"_s + soundID + u"/voice.wav"_s), u"voice-isolation"_s);
    EXPECT_EQ(roles.value(u"Audio/"_s + soundID + u"/rest.wav"_s), u"voice-isolation"_s);
    // Installed fonts travel under Fonts, numbered from 1.
    EXPECT_EQ(roles.value(u"Fonts/1-MyFace.ttf"_s), u"project-font"_s);
    // The look goes under Looks/<id of the clip using it>, keeping its name and case.
    EXPECT_EQ(roles.value(u"Looks/"_s + json::uuidString(p.clips[0].id) + u"/Look.CUBE"_s),
              u"LUT"_s);
    EXPECT_EQ(roles.values().count(u"local-take"_s), 1);
    // fonts lists the names the text clips use; the installed font file is not among them.
    EXPECT_EQ(manifest.value().fonts, QStringList{u"DejaVu Sans"_s});
    EXPECT_EQ(manifest.value().incompleteInputEvidence, 0);
    // The package gets a project id of its own.
    EXPECT_NE(manifest.value().projectID, *p.k5ProjectID);

    // The manifest's digests are the files' own.
    handoffWrite(scene.dir.path() + u"/sums"_s, sums);
    QProcess check;
    check.setWorkingDirectory(pkg);
    // --quiet prints only failures; exit code 0 means every listed digest matches the file on
    // disk.
    check.start(u"sha256sum"_s, {u"--quiet"_s, u"-c"_s, scene.dir.path() + u"/sums"_s});
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();

    const QString readme = QString::fromUtf8(k5ReadFile(pkg + u"/移交说明.md"_s));
    EXPECT_TRUE(readme.contains(u"复制了 4 个登记素材、1 个本地候选和 1 份已有转录。"_s))
        << readme.toStdString();
    EXPECT_TRUE(readme.contains(u"工程使用的字体：DejaVu Sans。本包附带 1 个字体文件"_s));
    // The open command is named as the menu bar shows it.
    EXPECT_TRUE(readme.contains(u"用 lumo-k5 的「File › Open…」打开 project.wick。"_s));
    // The readme ends without a final newline.
    EXPECT_FALSE(readme.endsWith(u'\n'));

    // The verifier accepts it, and the received project packs again with new take ids.
    const auto verified = verifyPackage(pkg, makeCancelFlag());
    ASSERT_TRUE(verified.ok()) << verified.message().toStdString();
    // verifyPackage's value is the project file path that SavedDocument reads.
    auto received = SavedDocument::read(verified.value());
    ASSERT_TRUE(received);
    ASSERT_TRUE(received->project.k5Archive);
    ASSERT_EQ(received->project.k5Archive->takes.size(), 1);
    const QUuid firstTake = received->project.k5Archive->takes[0].id;
    Project again = received->project;
    // nullopt means every archive path resolved inside pkg.
    ASSERT_EQ(resolveArchivePaths(again, pkg, true), std::nullopt);
    // With the received take adopted and includeAll false, only that take is carried.
    again.k5Shots->edit(0).adoptedCandidateID = firstTake;
    Source second;
    second.project = again;
    second.includeAll = false;
    const auto repacked = buildPackage(second, scene.out + u"/pkg2"_s, makeCancelFlag());
    ASSERT_TRUE(repacked.ok()) << repacked.message().toStdString();
    const auto reread = SavedDocument::read(repacked.value());
    ASSERT_EQ(reread->project.k5Archive->takes.size(), 1);
    const QUuid newTake = reread->project.k5Archive->takes[0].id;
    // Each build gives takes new ids, and the adoption follows to the new id.
    EXPECT_NE(newTake, firstTake);
    EXPECT_EQ((*reread->project.k5Shots)[0].adoptedCandidateID, newTake);
    // The derived sounds stay in the archive under one entry for the one sound asset.
    EXPECT_EQ(reread->project.k5Archive->sounds.size(), 1);
    EXPECT_TRUE(verifyPackage(scene.out + u"/pkg2"_s, makeCancelFlag()).ok());
}

TEST(K5HandoffWriter, RefusalsLeaveTheParentAsItWas) {
    if (!K5Media::shared().ready())
        GTEST_SKIP() << "ffmpeg made no media";
    HandoffScene scene;
    // taken is an existing folder and linked-folder a symlink to it; both are refused as targets.
    QDir().mkpath(scene.out + u"/taken"_s);
    QFile::link(scene.out + u"/taken"_s, scene.out + u"/linked-folder"_s);
    // Names relative to out, so a fresh scene with the same layout yields the same listing.
    const QStringList before = handoffListing(scene.out);
    struct Case {
        QString name;
        std::function<void(HandoffScene &)> change;
        QString target;
        QString expected;
    };
    const QList<Case> cases{
        {u"taken"_s, {}, scene.out + u"/taken"_s, u"请选择还不存在的新移交目录。"_s},
        {u"link"_s, {}, scene.out + u"/linked-folder"_s, u"请选择还不存在的新移交目录。"_s},
        {u"watched"_s,
         {},
         scene.inner + u"/pkg"_s,
         u"目标位于原工程正在监听的素材目录内，请另选位置，以免副本被原工程自动导入。"_s},
        {u"missing media"_s, [](HandoffScene &s) { QFile::remove(s.outer + u"/wide.mp4"_s); },
         scene.out + u"/pkg"_s, u"移交依赖缺失或不可读：wide.mp4"_s},
        {u"bad look"_s, [](HandoffScene &s) { handoffWrite(s.home + u"/Look.CUBE"_s, "nothing"); },
         scene.out + u"/pkg"_s, u"外部调色 LUT 不可读：Look.CUBE"_s},
        {u"changed take"_s, [](HandoffScene &s) { s.source.jobs[0].sha256 = QString(64, u'c'); },
         scene.out + u"/pkg"_s, u"复制期间源文件变化，或副本摘要不匹配：take.mp4"_s},
        {u"take without digest"_s, [](HandoffScene &s) { s.source.jobs[0].sha256.reset(); },
         scene.out + u"/pkg"_s,
         u"旧候选没有可核对的收片摘要，不能作为已验证原片移交。可只移交已登记素材和时间线，普通媒体按本地复制校验。"_s},
        {u"audio-only take"_s,
         [](HandoffScene &s) {
             s.source.jobs[0].fileURL = QUrl::fromLocalFile(s.home + u"/voice.m4a"_s);
         },
         scene.out + u"/pkg"_s, u"已收原片不能作为视频打开：voice.m4a"_s},
        {u"bad font"_s,
         [](HandoffScene &s) {
             s.source.fontFiles = {handoffWrite(s.home + u"/broken.ttf"_s, "not a font")};
         },
         scene.out + u"/pkg"_s, u"无法读取用于移交的字体：broken.ttf"_s},
    };
    for (const Case &c : cases) {
        HandoffScene fresh;
        // Each case builds a fresh scene, so its target is rewritten from the first scene's folder
        // to the fresh one.
        const QString target = QString(c.target).replace(scene.dir.path(), fresh.dir.path());
        QDir().mkpath(fresh.out + u"/taken"_s);
        // Recreated in the fresh scene so its listing starts equal to before.
        QFile::link(fresh.out + u"/taken"_s, fresh.out + u"/linked-folder"_s);
        if (c.change)
            c.change(fresh);
        const auto result = buildPackage(fresh.source, target, makeCancelFlag());
        ASSERT_FALSE(result.ok()) << c.name.toStdString();
        EXPECT_EQ(problemOf(result.error()), c.expected) << c.name.toStdString();
        // Whatever refused the build, the parent holds what it held before, and the watched inner
        // folder gains no transfer entry.
        EXPECT_EQ(handoffListing(fresh.out), before) << c.name.toStdString();
        EXPECT_EQ(handoffListing(fresh.inner).filter(u"transfer"_s), QStringList());
    }

    // A cancel before the build leaves nothing either.
    const CancelFlag cancel = makeCancelFlag();
    // Set before the build starts.
    cancel->store(true);
    const auto cancelled = buildPackage(scene.source, scene.out + u"/pkg"_s, cancel);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_TRUE(isCancelled(cancelled.error()));
    EXPECT_EQ(handoffListing(scene.out), before);
}

TEST(K5HandoffWriter, CandidatesAndEvidence) {
    if (!K5Media::shared().ready())
        GTEST_SKIP() << "ffmpeg made no media";
    HandoffScene scene;
    // A copy of the ready job with a new id and provider, pointing at the linked wide.mp4 with its
    // lower-case digest.
    K5Job official = scene.job;
    official.id = QUuid::createUuid();
    official.provider = u"minimax"_s;
    official.fileURL = QUrl::fromLocalFile(scene.outer + u"/wide.mp4"_s);
    official.sha256 = handoffSha(k5ReadFile(scene.outer + u"/wide.mp4"_s));
    // The same job still running: counted as unfinished, never copied.
    K5Job waiting = scene.job;
    waiting.id = QUuid::createUuid();
    waiting.phase = u"running"_s;
    scene.source.jobs = {scene.job, official, waiting};

    // includeAll is left at its default, which carries every received take.
    const auto all = scene.build(u"all"_s);
    ASSERT_TRUE(all.ok()) << all.message().toStdString();
    const auto manifest = Manifest::fromJson(
        QJsonDocument::fromJson(k5ReadFile(scene.out + u"/all/manifest.json"_s)).object());
    // One candidate lacks input evidence and one is unfinished; allReceivedTakes is set for this
    // full build.
    EXPECT_EQ(manifest.value().incompleteInputEvidence, 1);
    EXPECT_EQ(manifest.value().unfinishedOrUnreceived, 1);
    EXPECT_TRUE(manifest.value().allReceivedTakes);
    const auto document = SavedDocument::read(all.value());
    // Only the two received jobs become takes; the running one does not.
    ASSERT_EQ(document->project.k5Archive->takes.size(), 2);
    // The official take is a file the project already had: one copy, one asset.
    EXPECT_EQ(document->project.assets.size(), 4);
    // The official take points at its Media/ copy.
    EXPECT_TRUE(document->project.k5Archive->takes[1].path.startsWith(u"Media/"_s));

    scene.source.includeAll = false;
    // With includeAll false, the adopted take is the only one carried.
    scene.source.project.k5Shots->edit(0).adoptedCandidateID = official.id;
    const auto adopted = scene.build(u"adopted"_s);
    ASSERT_TRUE(adopted.ok()) << adopted.message().toStdString();
    const auto only = SavedDocument::read(adopted.value());
    ASSERT_EQ(only->project.k5Archive->takes.size(), 1);
    EXPECT_EQ((*only->project.k5Shots)[0].adoptedCandidateID, only->project.k5Archive->takes[0].id);
}

TEST(K5HandoffWriter, ReviewedReferencesTravelAndUnreadOnesRefuse) {
    if (!K5Media::shared().ready())
        GTEST_SKIP() << "ffmpeg made no media";
    HandoffScene scene;
    const QString reference = scene.home + u"/ref.mp4"_s;
    QFile::copy(K5Media::shared().video, reference);
    // The reference's identity, read from the file, becomes the shot's reviewed source.
    const auto identity = K5ReferenceIdentity::read(QUrl::fromLocalFile(reference), true);
    ASSERT_TRUE(identity.ok()) << identity.message().toStdString();
    K5ReferenceOrigin origin;
    origin.source = identity.value();
    origin.end = 1;
    scene.source.project.k5Shots->edit(0).referenceReview = origin;

    const auto built = scene.build();
    ASSERT_TRUE(built.ok()) << built.message().toStdString();
    const QString pkg = scene.out + u"/pkg"_s;
    // Reference files go under References/<shot id> with their own name.
    const QString copied = u"References/"_s + json::uuidString(scene.shotID) + u"/ref.mp4"_s;
    EXPECT_TRUE(QFileInfo(pkg + u'/' + copied).isFile());
    auto received = SavedDocument::read(built.value());
    ASSERT_TRUE(received);
    Project opened = received->project;
    ASSERT_EQ(resolveArchivePaths(opened, pkg, true), std::nullopt);
    const K5ReferenceFile &moved = (*opened.k5Shots)[0].referenceReview->source;
    // After resolving, the reference points at the canonical copy in the package and keeps its
    // digest.
    EXPECT_EQ(moved.path, CanonicalPath::of(pkg) + u'/' + copied);
    EXPECT_EQ(moved.sha256, origin.source.sha256);

    // A provenance record this build can't read names a file it can't check.
    HandoffScene unread;
    K5Shot &shot = unread.source.project.k5Shots->edit(0);
    // A record this build cannot read still names a file; the build refuses and names the shot by
    // its title.
    shot.unreadReferenceReview = QJsonObject{{u"source"_s, QJsonObject{{u"path"_s, reference}}}};
    const auto refused = unread.build();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(problemOf(refused.error()), u"参考视频记录不可读：雨夜"_s);
}

TEST(K5HandoffVerifier, DamageTable) {
    if (!K5Media::shared().ready())
        GTEST_SKIP() << "ffmpeg made no media";
    HandoffScene scene;
    const auto built = scene.build();
    ASSERT_TRUE(built.ok()) << built.message().toStdString();
    const QString pkg = scene.out + u"/pkg"_s;
    // The intact manifest, read once for the first file path.
    const QJsonObject manifest =
        QJsonDocument::fromJson(k5ReadFile(pkg + u"/manifest.json"_s)).object();
    const QByteArray projectBytes = k5ReadFile(pkg + u"/project.wick"_s);

    // Reads a package's manifest, lets edit change the files array and the object, then writes
    // both back with the package's own JSON encoder.
    const auto editManifest = [](const QString &folder,
                                 const std::function<void(QJsonArray &, QJsonObject &)> &edit) {
        QJsonObject object =
            QJsonDocument::fromJson(k5ReadFile(folder + u"/manifest.json"_s)).object();
        QJsonArray files = object.value(u"files"_s).toArray();
        edit(files, object);
        object.insert(u"files"_s, files);
        handoffWrite(folder + u"/manifest.json"_s, encodeJson(object));
    };
    // Index of the first file with that role, or -1 when none has it.
    const auto entryOf = [](const QJsonArray &files, const QString &role) {
        for (qsizetype i = 0; i < files.size(); ++i)
            if (files[i].toObject().value(u"role"_s).toString() == role)
                return i;
        return qsizetype(-1);
    };
    // Re-encodes the project with one edit and updates the project entry's size and digest, so the
    // manifest still matches and only the project's own checks can fail.
    const auto rewriteProject = [&](const QString &folder,
                                    const std::function<void(Project &)> &edit) {
        auto document = SavedDocument::decode(projectBytes);
        edit(document->project);
        const QByteArray bytes = *document->encode(SavedDocument::Layout::pretty);
        handoffWrite(folder + u"/project.wick"_s, bytes);
        editManifest(folder, [&](QJsonArray &files, QJsonObject &) {
            const qsizetype i = entryOf(files, u"project"_s);
            QJsonObject entry = files[i].toObject();
            entry.insert(u"bytes"_s, bytes.size());
            entry.insert(u"sha256"_s, handoffSha(bytes));
            files[i] = entry;
        });
    };
    struct Case {
        QString name;
        std::function<void(const QString &)> damage;
        QString expected;
    };
    // The first listed file, used by the cases that damage one media file.
    const QString media =
        manifest.value(u"files"_s).toArray()[0].toObject().value(u"path"_s).toString();
    const QList<Case> cases{
        {u"intact"_s, [](const QString &) {}, {}},
        {u"schema 2"_s,
         [&](const QString &f) {
             editManifest(f, [](QJsonArray &, QJsonObject &o) { o.insert(u"schema"_s, 2); });
         },
         u"无法识别此移交清单。"_s},
        {u"no files"_s,
         [&](const QString &f) { editManifest(f, [](QJsonArray &a, QJsonObject &) { a = {}; }); },
         u"无法识别此移交清单。"_s},
        {u"truncated"_s,
         [&](const QString &f) {
             QFile file(f + u'/' + media);
             // One byte shorter, so size and digest both differ from the manifest.
             file.resize(file.size() - 1);
         },
         u"移交校验失败："_s + media},
        {u"flipped"_s,
         [&](const QString &f) {
             QByteArray bytes = k5ReadFile(f + u"/project.wick"_s);
             // Swaps the middle byte between space and tab, and any other byte becomes a space, so
             // the byte always changes.
             bytes[bytes.size() / 2] = bytes[bytes.size() / 2] == ' ' ? '\t' : ' ';
             handoffWrite(f + u"/project.wick"_s, bytes);
         },
         u"移交校验失败：project.wick"_s},
        {u"folder"_s,
         [&](const QString &f) {
             QFile::remove(f + u'/' + media);
             // The listed file is replaced by a folder of the same name.
             QDir().mkpath(f + u'/' + media);
         },
         u"移交校验失败："_s + media},
        {u"upper-case digest"_s,
         [&](const QString &f) {
             editManifest(f, [](QJsonArray &a, QJsonObject &) {
                 QJsonObject e = a[0].toObject();
                 // An upper-cased stored digest fails verification: the verifier wants lower case
                 // although the copier accepts either.
                 e.insert(u"sha256"_s, e.value(u"sha256"_s).toString().toUpper());
                 a[0] = e;
             });
         },
         u"移交校验失败："_s + media},
        {u"twin path"_s,
         [&](const QString &f) {
             // A duplicated entry and an absolute path share one sentence; the ".." path below
             // gets a different one.
             editManifest(f, [](QJsonArray &a, QJsonObject &) { a.append(a[0]); });
         },
         u"清单包含重复或非法路径。"_s},
        {u"absolute path"_s,
         [&](const QString &f) {
             editManifest(f, [](QJsonArray &a, QJsonObject &) {
                 QJsonObject e = a[0].toObject();
                 e.insert(u"path"_s, u"/etc/hostname"_s);
                 a[0] = e;
             });
         },
         u"清单包含重复或非法路径。"_s},
        {u"dot-dot path"_s,
         [&](const QString &f) {
             editManifest(f, [](QJsonArray &a, QJsonObject &) {
                 QJsonObject e = a[0].toObject();
                 e.insert(u"path"_s, u"Media/../x"_s);
                 a[0] = e;
             });
         },
         u"移交工程包含无效相对引用。"_s},
        {u"unlisted project"_s,
         [&](const QString &f) {
             editManifest(
                 f, [&](QJsonArray &a, QJsonObject &) { a.removeAt(entryOf(a, u"project"_s)); });
         },
         u"清单未列出工程文件。"_s},
        {u"other id"_s,
         [&](const QString &f) {
             editManifest(f, [](QJsonArray &, QJsonObject &o) {
                 // A new random id in the manifest no longer matches the project's.
                 o.insert(u"projectID"_s, json::uuidString(QUuid::createUuid()));
             });
         },
         u"工程编号与移交清单不一致。"_s},
        {u"no archive"_s,
         [&](const QString &f) { rewriteProject(f, [](Project &p) { p.k5Archive.reset(); }); },
         u"工程编号与移交清单不一致。"_s},
        {u"unlisted dependency"_s,
         [&](const QString &f) {
             editManifest(
                 f, [&](QJsonArray &a, QJsonObject &) { a.removeAt(entryOf(a, u"local-take"_s)); });
         },
         u"有工程依赖未列入移交清单。"_s},
        {u"Missing"_s,
         [&](const QString &f) {
             // A clip pointing at an asset id that no asset has.
             rewriteProject(f, [](Project &p) { p.clips.edit(0).assetID = QUuid::createUuid(); });
         },
         u"时间线片段缺少已登记的素材：Missing"_s},
        {u"twin ids"_s,
         [&](const QString &f) {
             // Two assets given the same id.
             rewriteProject(f, [](Project &p) { p.assets.edit(1).id = p.assets[0].id; });
         },
         u"素材库含重复编号。"_s},
        {u"fifo manifest"_s,
         [&](const QString &f) {
             // A fifo at the manifest's name is refused as a non-problem error.
             QFile::remove(f + u"/manifest.json"_s);
             ::mkfifo(QFile::encodeName(f + u"/manifest.json"_s).constData(), 0600);
         },
         u"(other) 无法读取 manifest.json：不是普通文件。"_s},
        {u"huge manifest"_s,
         [&](const QString &f) {
             QFile file(f + u"/manifest.json"_s);
             // One byte past maxManifestBytes gets the unrecognized-manifest sentence.
             file.resize(maxManifestBytes + 1);
         },
         u"无法识别此移交清单。"_s},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString copy = scene.dir.path() + u"/copy"_s + QString::number(++n);
        // cp -a keeps modes and times, so each case damages its own faithful copy.
        ASSERT_TRUE(k5Run(u"cp"_s, {u"-a"_s, pkg, copy}));
        c.damage(copy);
        // A file absent from the manifest is added to every copy; the intact case passing shows
        // extra files are ignored.
        handoffWrite(copy + u"/unlisted-extra"_s, "ignored");
        const auto result = verifyPackage(copy, makeCancelFlag());
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(result.ok()) << c.name.toStdString() << result.message().toStdString();
            continue;
        }
        ASSERT_FALSE(result.ok()) << c.name.toStdString();
        EXPECT_EQ(problemOf(result.error()), c.expected) << c.name.toStdString();
    }
    const CancelFlag cancel = makeCancelFlag();
    cancel->store(true);
    // A set cancel flag makes verification report cancellation.
    EXPECT_TRUE(isCancelled(verifyPackage(pkg, cancel).error()));
}

namespace {

// What `gather` is handed after the sounds were made: a saved document, a captioned voice
// asset with its transcript, a picture asset without one, a text clip in a system font.
struct GatherScene {
    QTemporaryDir dir;
    // What gather is handed: the document path, the project and the transcript lookup.
    PrepareInput input;
    // The project as it stands at handoff; it and currentPath must still match input for gather to
    // go on.
    Project current;
    std::optional<QString> currentPath;
    QList<K5Job> jobs;
    // Passed to gather as its last argument; false skips font lookup.
    bool includeFonts = true;
    MediaAsset voice, picture;

    GatherScene() {
        // The document file only has to exist; its content is the two bytes "{}".
        input.documentPath = handoffWrite(dir.path() + u"/walk.wick"_s, "{}");
        Project &p = input.project;
        p.k5ProjectID = QUuid::createUuid();
        voice.path = dir.path() + u"/voice.m4a"_s;
        voice.name = u"voice.m4a"_s;
        voice.kind = MediaKind::audio;
        picture.path = dir.path() + u"/wide.mp4"_s;
        picture.name = u"wide.mp4"_s;
        p.assets.append(voice);
        p.assets.append(picture);
        Clip spoken(p.audioTracks[0].id, ClipKind::audio, 0, 1);
        spoken.assetID = voice.id;
        spoken.captioned = true;
        p.clips.append(spoken);
        Clip seen(p.videoTracks[0].id, ClipKind::video, 0, 1);
        seen.assetID = picture.id;
        p.clips.append(seen);
        // Two text clips in one font, at 0 and 1, so the same font name appears twice.
        for (int i = 0; i < 2; ++i) {
            Clip title(p.videoTracks[1].id, ClipKind::text, i, 1);
            title.text.fontName = u"DejaVu Sans"_s;
            p.clips.append(title);
        }
        // A caption track makes the captioned voice clip require a transcript.
        p.captions = CaptionTrack();
        const QUuid voiceID = voice.id;
        // Only the voice asset has a transcript; the picture gets none.
        input.transcriptOf = [voiceID](const MediaAsset &asset) -> std::optional<QJsonObject> {
            if (asset.id == voiceID)
                return QJsonObject{{u"text"_s, u"hello"_s}};
            return std::nullopt;
        };
        // current starts equal to the input project, so a case's change is the only difference.
        current = p;
        currentPath = input.documentPath;
    }

    K5Result<Source> run() const {
        return gather(input, current, currentPath, jobs, true, includeFonts);
    }
};

} // namespace

TEST(K5HandoffGather, RefusalTable) {
    struct Case {
        QString name;
        std::function<void(GatherScene &)> change;
        QString expected;
    };
    const QString unsaved = u"请先打开并保存要移交的原生工程。"_s;
    const QString changed = u"准备声音期间工程发生变化，请核对后重新移交。"_s;
    // Three states of the input document give the unsaved sentence; a closed, re-saved or edited
    // current project gives the changed sentence; then a missing transcript for a captioned clip
    // and an unlocatable font.
    const QList<Case> cases{
        {u"unsaved"_s, [](GatherScene &s) { s.input.documentPath.reset(); }, unsaved},
        {u"restoring"_s, [](GatherScene &s) { s.input.needsRestore = true; }, unsaved},
        {u"background"_s, [](GatherScene &s) { s.input.isBackground = true; }, unsaved},
        {u"closed meanwhile"_s, [](GatherScene &s) { s.currentPath.reset(); }, changed},
        {u"saved as another file"_s,
         [](GatherScene &s) { s.currentPath = handoffWrite(s.dir.path() + u"/b.wick"_s, "{}"); },
         changed},
        {u"edited"_s, [](GatherScene &s) { s.current.clips.edit(1).start = 3; }, changed},
        {u"no transcript"_s, [](GatherScene &s) { s.input.transcriptOf = {}; },
         u"字幕依赖的转录尚未就绪：voice.m4a。请在当前工程完成字幕转录后重试。"_s},
        {u"substituted font"_s,
         [](GatherScene &s) {
             s.input.project.clips.edit(2).text.fontName = u"DejaVu Snas Typo"_s;
             // Both copies take the misspelled font, so only the font lookup can fail.
             s.current = s.input.project;
         },
         u"当前电脑无法定位字体：DejaVu Snas Typo。可先安装字体，或仅列出名称移交。"_s},
    };
    for (const Case &c : cases) {
        GatherScene scene;
        // The unchanged scene must pass first, so each refusal comes from its change alone.
        ASSERT_TRUE(scene.run().ok()) << c.name.toStdString();
        c.change(scene);
        const auto result = scene.run();
        ASSERT_FALSE(result.ok()) << c.name.toStdString();
        EXPECT_EQ(problemOf(result.error()), c.expected) << c.name.toStdString();
    }
}

TEST(K5HandoffGather, TranscriptsJobsAndFonts) {
    GatherScene scene;
    // A transcript only the portable archive holds (a received project) is carried over.
    K5PortableArchive archive;
    // Only the archive holds a transcript for the picture; transcriptOf gives none for it.
    archive.transcripts.insert(scene.picture.id, QJsonObject{{u"text"_s, u"kept"_s}});
    scene.input.project.k5Archive = archive;
    scene.current = scene.input.project;
    // The project's jobs: same id and document (also through a link), in list order.
    const QString link = scene.dir.path() + u"/link.wick"_s;
    // A symlink to the document, for a job whose document path differs only in spelling.
    QFile::link(*scene.input.documentPath, link);
    const auto job = [&](const QUuid &project, const QString &document) {
        K5Job j;
        j.id = QUuid::createUuid();
        j.projectID = project;
        j.wickURL = QUrl::fromLocalFile(document);
        return j;
    };
    const QUuid id = *scene.input.project.k5ProjectID;
    const QString other = handoffWrite(scene.dir.path() + u"/other.wick"_s, "{}");
    // Kept: the job through the link and the one on the document itself; dropped: another project
    // id, and the same id on another document.
    scene.jobs = {job(id, link), job(QUuid::createUuid(), *scene.input.documentPath),
                  job(id, other), job(id, *scene.input.documentPath)};

    const auto source = scene.run();
    ASSERT_TRUE(source.ok()) << source.message().toStdString();
    // wick is the canonical document path.
    EXPECT_EQ(source.value().wick, CanonicalPath::of(*scene.input.documentPath));
    EXPECT_EQ(source.value().transcript.size(), 2);
    EXPECT_EQ(source.value().transcript.value(scene.voice.id).value(u"text"_s), u"hello"_s);
    EXPECT_EQ(source.value().transcript.value(scene.picture.id).value(u"text"_s), u"kept"_s);
    QList<QUuid> kept;
    for (const K5Job &j : source.value().jobs)
        kept.append(j.id);
    // Kept jobs follow the order of the job list.
    EXPECT_EQ(kept, (QList<QUuid>{scene.jobs[0].id, scene.jobs[3].id}));
    // Two clips in one system font: found, and no file travels.
    EXPECT_EQ(source.value().fontFiles, QStringList());

    // A file heard as no words (no sound) carries nothing, unless a caption waits on it.
    GatherScene silent;
    // A transcript with no words and an empty language, returned for every asset.
    const QJsonObject nothingHeard{{u"words"_s, QJsonArray()}, {u"language"_s, QString()}};
    silent.input.transcriptOf = [nothingHeard](const MediaAsset &) {
        return std::optional<QJsonObject>(nothingHeard);
    };
    const auto quiet = silent.run();
    ASSERT_TRUE(quiet.ok()) << quiet.message().toStdString();
    // Only the captioned voice keeps it; the picture's wordless transcript is dropped.
    EXPECT_EQ(quiet.value().transcript.keys(), QList<QUuid>{silent.voice.id});

    // Without a caption track a missing transcript is no refusal, only no entry; without
    // fonts no font is looked up, so a name the computer lacks passes.
    GatherScene plain;
    plain.input.project.captions.reset();
    plain.input.project.clips.edit(2).text.fontName = u"DejaVu Snas Typo"_s;
    plain.input.transcriptOf = {};
    plain.current = plain.input.project;
    plain.includeFonts = false;
    const auto bare = plain.run();
    ASSERT_TRUE(bare.ok()) << bare.message().toStdString();
    EXPECT_TRUE(bare.value().transcript.isEmpty());
    EXPECT_EQ(bare.value().fontFiles, QStringList());

    // A project without an id keeps no job.
    plain.input.project.k5ProjectID.reset();
    plain.current = plain.input.project;
    plain.jobs = {job(id, *plain.input.documentPath)};
    // Without a project id, even a job on the same document is dropped.
    EXPECT_TRUE(plain.run().value().jobs.isEmpty());
}

TEST(K5HandoffInputs, ReferenceInputsFollowTheArchive) {
    K5PortableArchive::Take take;
    // A take without references gives no inputs.
    EXPECT_TRUE(referenceInputs(take).empty());
    take.references = QList<K5PortableArchive::Reference>{
        {u"first_frame"_s, u"/p/References/T/1-a.png"_s, QString(64, u'a')},
        {u"reference_images"_s, u"/p/References/T/2-a.png"_s, QString(64, u'b')}};
    const std::vector<Input> inputs = referenceInputs(take);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].role, u"first_frame"_s);
    EXPECT_EQ(inputs[0].original, u"/p/References/T/1-a.png"_s);
    EXPECT_EQ(inputs[0].digest, QString(64, u'a'));
    EXPECT_EQ(inputs[1].role, u"reference_images"_s);
    EXPECT_EQ(inputs[1].original, u"/p/References/T/2-a.png"_s);
    // Archive inputs are not frozen: they come straight from the package.
    EXPECT_FALSE(inputs[0].frozen || inputs[1].frozen);
}

TEST(K5HandoffWriter, ReceivedInputsTravelFromTheirFrozenCopies) {
    if (!K5Media::shared().ready())
        GTEST_SKIP() << "ffmpeg made no media";
    HandoffScene scene;
    const QString home = scene.home;
    QList<QUuid> intents;
    // Clones the ready job with a new id and workflow, records the id for cleanup and creates its
    // ledger intent folder, where the frozen copies live.
    const auto received = [&](const QString &workflow) {
        K5Job j = scene.job;
        j.id = QUuid::createUuid();
        j.workflowID = workflow;
        intents.append(j.id);
        QDir().mkpath(K5Ledger::intentDirectory(j.id));
        return j;
    };
    const QByteArray stillA = "still A", stillB = "still B", first = "first frame",
                     image = "reference image";

    // A recipe run: two inputs of one file name; the first was edited after its frozen copy
    // was made, the second has no frozen copy.
    K5Job recipe = received(u"recipe"_s);
    // Two image attachments both named still.png, from folders a and b, with digests taken before
    // any edit.
    K5OrloRequest request;
    request.workflowID = u"recipe"_s;
    request.version = u"1.0.0"_s;
    for (const auto &[folder, bytes] : {std::pair{u"a"_s, stillA}, std::pair{u"b"_s, stillB}}) {
        K5OrloAttachment attachment;
        attachment.role = K5OrloRole::images;
        attachment.source =
            QUrl::fromLocalFile(handoffWrite(home + u'/' + folder + u"/still.png"_s, bytes));
        attachment.sha256 = handoffSha(bytes);
        request.inputs.append(attachment);
    }
    recipe.orloRequest = request;
    // A frozen copy for input 0 only, with the original bytes.
    handoffWrite(K5OrloStaging::stagingPath(request, recipe.id, 0), stillA);
    // a/still.png changes after freezing, so only its frozen copy still matches the digest; b
    // keeps matching its original.
    handoffWrite(home + u"/a/still.png"_s, "edited since");

    // An official run whose input was moved away since; its frozen copy stays.
    K5Job official = received(u"official"_s);
    official.provider = u"minimax"_s;
    K5OfficialRequest paid;
    paid.duration = 6;
    K5OfficialInput input;
    input.role = K5OfficialRole::first;
    // first.JPG is never written; only the frozen reference-0.jpg holds these bytes.
    input.source = QUrl::fromLocalFile(home + u"/first.JPG"_s);
    input.sha256 = handoffSha(first);
    paid.inputs.append(input);
    official.providerSettings = QMap<QString, QString>{
        {u"request"_s, QString::fromUtf8(QJsonDocument(paid.toJson()).toJson())}};
    handoffWrite(K5Ledger::intentDirectory(official.id) + u"reference-0.jpg"_s, first);

    // A reference image, moved away since, under an upper-case digest.
    K5Job still = received(u"image"_s);
    still.referenceURL = QUrl::fromLocalFile(home + u"/Ref.PNG"_s);
    // An upper-case digest, still accepted.
    still.referenceSHA256 = handoffSha(image).toUpper();
    handoffWrite(K5Ledger::intentDirectory(still.id) + u"reference.png"_s, image);

    // Evidence that cannot be had: no decodable request, a malformed digest.
    K5Job unproven = received(u"unproven"_s);
    unproven.provider = u"minimax"_s;
    // "{" does not decode as a request.
    unproven.providerSettings = QMap<QString, QString>{{u"request"_s, u"{"_s}};
    K5Job badDigest = received(u"bad digest"_s);
    badDigest.referenceURL = still.referenceURL;
    // "abc" is not a 64-character digest.
    badDigest.referenceSHA256 = u"abc"_s;
    scene.source.jobs = {scene.job, recipe, official, still, unproven, badDigest};

    const auto built = scene.build();
    // Intent folders are removed right after the build, so the checks below see only what the
    // package holds.
    for (const QUuid &intent : intents)
        QDir(K5Ledger::intentDirectory(intent)).removeRecursively();
    ASSERT_TRUE(built.ok()) << built.message().toStdString();
    const QString pkg = scene.out + u"/pkg"_s;
    const auto manifest =
        Manifest::fromJson(QJsonDocument::fromJson(k5ReadFile(pkg + u"/manifest.json"_s)).object());
    ASSERT_TRUE(manifest.ok());
    // The two lacking evidence are unproven and bad digest; every other take is fully proven.
    EXPECT_EQ(manifest.value().incompleteInputEvidence, 2);
    EXPECT_TRUE(QString::fromUtf8(k5ReadFile(pkg + u"/移交说明.md"_s))
                    .contains(u"缺少历史输入证明的候选数：2。"_s));
    QMap<QString, QString> roles;
    for (const File &file : manifest.value().files)
        roles.insert(file.path, file.role);

    const auto document = SavedDocument::read(built.value());
    ASSERT_TRUE(document);
    QMap<QString, K5PortableArchive::Take> takes;
    for (const K5PortableArchive::Take &take : document->project.k5Archive->takes)
        takes.insert(take.label.section(u" · "_s, 0, 0), take);
    ASSERT_EQ(takes.size(), 6);
    struct Expected {
        QString workflow;
        QList<std::tuple<QString, QString, QByteArray>> references; // role, name, bytes
    };
    // Files are numbered from 1 in input order, with roles first_frame, reference_images or
    // reference_image by where they came from; recipe input 1 must hold the frozen bytes, not the
    // edited file.
    const QList<Expected> expected{
        {u"wf"_s, {}},
        {u"recipe"_s,
         {{u"reference_images"_s, u"1-still.png"_s, stillA},
          {u"reference_images"_s, u"2-still.png"_s, stillB}}},
        {u"official"_s, {{u"first_frame"_s, u"1-first.JPG"_s, first}}},
        {u"image"_s, {{u"reference_image"_s, u"1-Ref.PNG"_s, image}}},
        {u"unproven"_s, {}},
        {u"bad digest"_s, {}},
    };
    for (const Expected &e : expected) {
        const K5PortableArchive::Take take = takes.value(e.workflow);
        const std::string name = e.workflow.toStdString();
        if (e.references.isEmpty()) {
            // No references key at all, not an empty list.
            EXPECT_FALSE(take.references) << name;
            continue;
        }
        ASSERT_TRUE(take.references) << name;
        ASSERT_EQ(take.references->size(), e.references.size()) << name;
        for (qsizetype i = 0; i < e.references.size(); ++i) {
            const auto &[role, file, bytes] = e.references[i];
            const K5PortableArchive::Reference &reference = (*take.references)[i];
            EXPECT_EQ(reference.role, role) << name;
            // Each sits under References/<take id>, marked candidate-reference, with exactly the
            // expected bytes.
            EXPECT_EQ(reference.path, u"References/"_s + json::uuidString(take.id) + u'/' + file)
                << name;
            EXPECT_EQ(reference.checksum, handoffSha(bytes)) << name;
            EXPECT_EQ(roles.value(reference.path), u"candidate-reference"_s) << name;
            EXPECT_EQ(k5ReadFile(pkg + u'/' + reference.path), bytes) << name;
        }
    }
    // The intent folders are gone and the package still verifies.
    ASSERT_TRUE(verifyPackage(pkg, makeCancelFlag()).ok());

    // Handed off again with every candidate: the archive's inputs are copied and checked once
    // more under the new take ids, and count as complete evidence.
    Project again = document->project;
    ASSERT_EQ(resolveArchivePaths(again, pkg, true), std::nullopt);
    Source second;
    second.project = again;
    const auto repacked = buildPackage(second, scene.out + u"/pkg2"_s, makeCancelFlag());
    ASSERT_TRUE(repacked.ok()) << repacked.message().toStdString();
    const auto reread = SavedDocument::read(repacked.value());
    ASSERT_EQ(reread->project.k5Archive->takes.size(), 6);
    for (const K5PortableArchive::Take &take : reread->project.k5Archive->takes) {
        if (!take.label.startsWith(u"recipe"_s))
            continue;
        ASSERT_TRUE(take.references);
        ASSERT_EQ(take.references->size(), 2);
        // The already numbered name gets another prefix: 2-still.png becomes 2-2-still.png.
        EXPECT_EQ((*take.references)[1].path,
                  u"References/"_s + json::uuidString(take.id) + u"/2-2-still.png"_s);
        EXPECT_EQ((*take.references)[1].checksum, handoffSha(stillB));
    }
    const auto secondManifest = Manifest::fromJson(
        QJsonDocument::fromJson(k5ReadFile(scene.out + u"/pkg2/manifest.json"_s)).object());
    // Zero now: the two takes that lacked evidence in the first package are not counted again.
    EXPECT_EQ(secondManifest.value().incompleteInputEvidence, 0);
    EXPECT_TRUE(verifyPackage(scene.out + u"/pkg2"_s, makeCancelFlag()).ok());
}
