/*
 * Tests K5PortableArchive's JSON coding and K5Handoff's path resolution for packaged projects.
 * archiveJson builds a full record whose transcripts and sounds are flat arrays alternating an
 * asset id with its value; decodeArchive wraps decodeRecord. The first tests check which keys are
 * required, that writing emits only set fields and always uses the pair-array form, that pair
 * order is irrelevant while take order matters, and that an older document reopens equal. A
 * fixture then builds a real package folder with a symlink leading outside it, to test how
 * references resolve when a project is opened and become relative again when it is saved.
 */
#include "model/K5PortableArchive.h"
#include "model/K5PortableArchivePaths.h"
#include "model/Project.h"
#include "model/SavedDocument.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Upper-case id text, so written ids can be compared with these strings directly.
const QString assetA = u"0A1B2C3D-0000-4000-8000-000000000001"_s;
const QString assetB = u"0A1B2C3D-0000-4000-8000-000000000002"_s;
const QString takeID = u"0A1B2C3D-0000-4000-8000-0000000000AA"_s;
const QString shotID = u"0A1B2C3D-0000-4000-8000-0000000000BB"_s;
// A 64-character hex-shaped value, the length the take's checksum field is given here.
const QString digest = QString(64, u'a');

// Asset A's sound has only the reversed file; asset B has voice and rest. This lets
// WritesOnlyWhatIsSet check that unset sound fields are left out.
QJsonObject archiveJson() {
    QJsonObject take{
        {"id", takeID},       {"shotID", shotID},          {"path", "Originals/x/take.mp4"},
        {"checksum", digest}, {"label", "recipe · 1.0.0"}, {"created", 7.5}};
    return QJsonObject{
        {"transcripts", QJsonArray{assetA, QJsonObject{{"words", QJsonArray{}}}}},
        {"sounds",
         QJsonArray{assetA, QJsonObject{{"reversed", "Audio/a/reverse.wav"}}, assetB,
                    QJsonObject{{"voice", "Audio/b/voice.wav"}, {"rest", "Audio/b/rest.wav"}}}},
        {"takes", QJsonArray{take}},
        {"fontFiles", QJsonArray{"Fonts/1-Face.ttf"}},
    };
}

std::optional<K5PortableArchive> decodeArchive(const QJsonObject &object,
                                               QString *error = nullptr) {
    return decodeRecord<K5PortableArchive>(object, error);
}

} // namespace

// takes, transcripts and sounds are required; fontFiles is optional; an unknown key is ignored and
// not written back. A pair array of odd length fails. An object keyed by id text also decodes, but
// is written back in array form.
TEST(K5PortableArchive, CodingTable) {
    struct Case {
        const char *name;
        std::function<void(QJsonObject &)> change;
        bool decodes;
    };
    const QList<Case> cases{
        {"whole", [](QJsonObject &) {}, true},
        {"no takes", [](QJsonObject &o) { o.remove("takes"); }, false},
        {"no transcripts", [](QJsonObject &o) { o.remove("transcripts"); }, false},
        {"no sounds", [](QJsonObject &o) { o.remove("sounds"); }, false},
        {"no fontFiles", [](QJsonObject &o) { o.remove("fontFiles"); }, true},
        {"extra key", [](QJsonObject &o) { o.insert("later", 3); }, true},
        {"odd pair array", [](QJsonObject &o) { o.insert("sounds", QJsonArray{assetA}); }, false},
        {"map keyed by id text",
         [](QJsonObject &o) {
             o.insert("transcripts", QJsonObject{{assetA, QJsonObject{{"words", QJsonArray{}}}}});
         },
         true},
    };
    for (const Case &c : cases) {
        QJsonObject object = archiveJson();
        c.change(object);
        const auto archive = decodeArchive(object);
        EXPECT_EQ(archive.has_value(), c.decodes) << c.name;
        if (!archive)
            continue;
        const QJsonObject written = archive->toJson();
        EXPECT_FALSE(written.contains("later")) << c.name;
        // fontFiles is written only when it was read, matching an unset optional field.
        EXPECT_EQ(written.contains("fontFiles"), object.contains("fontFiles")) << c.name;
        EXPECT_TRUE(written.value("transcripts").isArray()) << c.name;
        // Decoding what was written must give the same archive again.
        EXPECT_EQ(decodeArchive(written), archive) << c.name;
    }
}

TEST(K5PortableArchive, WritesOnlyWhatIsSet) {
    const auto archive = decodeArchive(archiveJson());
    ASSERT_TRUE(archive);
    const QJsonArray sounds = archive->toJson().value("sounds").toArray();
    ASSERT_EQ(sounds.size(), 4);
    // The written pair order is not fixed, so the value for asset A is taken from whichever slot
    // follows its id.
    const QJsonObject reversedOnly =
        sounds[0].toString() == assetA ? sounds[1].toObject() : sounds[3].toObject();
    EXPECT_EQ(reversedOnly.keys(), QStringList{u"reversed"_s});
    const QJsonObject take = archive->toJson().value("takes").toArray()[0].toObject();
    // An optional take field that was never set is left out of the written object.
    EXPECT_FALSE(take.contains("references"));
    EXPECT_EQ(take.value("id").toString(), takeID);
    EXPECT_EQ(take.value("created").toDouble(), 7.5);
    // An empty archive still writes the three required arrays, but no fontFiles.
    EXPECT_EQ(K5PortableArchive().toJson(), (QJsonObject{{"transcripts", QJsonArray{}},
                                                         {"sounds", QJsonArray{}},
                                                         {"takes", QJsonArray{}}}));
}

TEST(K5PortableArchive, PairOrderDoesNotMatterButTakeOrderDoes) {
    QJsonObject swapped = archiveJson();
    const QJsonArray sounds = swapped.value("sounds").toArray();
    // Swaps the two id/value pairs. The decoded archives stay equal, so sounds behaves as a map.
    swapped.insert("sounds", QJsonArray{sounds[2], sounds[3], sounds[0], sounds[1]});
    EXPECT_EQ(decodeArchive(swapped), decodeArchive(archiveJson()));

    // Adds a second take for the same shot under a new id. Swapping the two makes the archives
    // unequal, so takes is an ordered list, while takesOf still finds both.
    auto archive = *decodeArchive(archiveJson());
    K5PortableArchive::Take second = archive.takes[0];
    second.id = QUuid::createUuid();
    archive.takes.append(second);
    K5PortableArchive reordered = archive;
    std::swap(reordered.takes[0], reordered.takes[1]);
    EXPECT_NE(archive, reordered);
    EXPECT_EQ(archive.takesOf(*json::parseUuid(shotID)).size(), 2);
}

TEST(K5PortableArchive, OlderDocumentsOpenEqual) {
    // A document whose archive used the object-keyed map form and a sound with one key.
    QJsonObject project = Project().toJson();
    project.insert("k5Archive", archiveJson());
    // Wraps the project in a version-1 document, as a saved file would be.
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{"version", 1}, {"project", project}}).toJson();
    const auto first = SavedDocument::decode(bytes);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->project.k5Archive);
    EXPECT_EQ(first->project.k5Archive->sounds.size(), 2);
    // Encodes and decodes again. Equality shows the object-keyed map read first survives in the
    // array form it is written in.
    const auto again = SavedDocument::decode(*first->encode(SavedDocument::Layout::pretty));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->project, first->project);
}

class K5ArchivePaths : public ::testing::Test {
  protected:
    // Builds package/Media/a/clip.mov and a package/out symlink to a sibling folder outside the
    // package. canonicalRoot resolves any symlinks in the temporary path, because resolved
    // references are canonical.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = QDir(dir.path()).filePath(u"package"_s);
        outside = QDir(dir.path()).filePath(u"outside"_s);
        ASSERT_TRUE(QDir().mkpath(root + u"/Media/a"_s));
        ASSERT_TRUE(QDir().mkpath(outside));
        QFile file(root + u"/Media/a/clip.mov"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QFile::link(outside, root + u"/out"_s));
        canonicalRoot = QDir(root).canonicalPath();
    }
    QTemporaryDir dir;
    QString root;
    QString outside;
    QString canonicalRoot;
};

// With absolute = true, a relative path resolves under canonicalRoot whether or not the file
// exists, and the empty path stays empty. Segments that are ".", "..", empty (a double or trailing
// slash) or contain NUL are invalid. A path through the out symlink is refused as leading outside.
// Absolute paths outside the package are returned unchanged. With absolute = false, a path inside
// root becomes relative, but root itself and a path through out stay as given.
TEST_F(K5ArchivePaths, RuleTable) {
    const QString invalid = u"移交工程包含无效相对引用。"_s;
    const QString leads = u"移交工程的文件指向工程目录以外。"_s;
    struct Case {
        QString path;
        bool absolute;
        std::optional<QString> expected; // none: the problem below
        QString problem;
    };
    const QList<Case> cases{
        {u""_s, true, u""_s, {}},
        {u"Media/a/clip.mov"_s, true, canonicalRoot + u"/Media/a/clip.mov"_s, {}},
        {u"Media/a/missing.mov"_s, true, canonicalRoot + u"/Media/a/missing.mov"_s, {}},
        {u"Media/a/clip.mov"_s, false, u"Media/a/clip.mov"_s, {}},
        {u"./x"_s, true, std::nullopt, invalid},
        {u"../x"_s, true, std::nullopt, invalid},
        {u"a//b"_s, true, std::nullopt, invalid},
        {u"a/"_s, true, std::nullopt, invalid},
        {u"a/./b"_s, false, std::nullopt, invalid},
        {u"a/../b"_s, true, std::nullopt, invalid},
        {u"a\0b"_s, true, std::nullopt, invalid},
        {u"out/x.mov"_s, true, std::nullopt, leads},
        {u"out"_s, true, std::nullopt, leads},
        {u"/elsewhere/x.mov"_s, true, u"/elsewhere/x.mov"_s, {}},
        {u"/elsewhere/x.mov"_s, false, u"/elsewhere/x.mov"_s, {}},
        {root + u"/Media/a/clip.mov"_s, false, u"Media/a/clip.mov"_s, {}},
        {root, false, root, {}},
        {root + u"/out/x.mov"_s, false, root + u"/out/x.mov"_s, {}},
    };
    for (const Case &c : cases) {
        K5Problem problem;
        const auto got = K5Handoff::resolveArchivePath(c.path, root, c.absolute, &problem);
        EXPECT_EQ(got, c.expected) << c.path.toStdString() << " " << c.absolute;
        if (!c.expected)
            EXPECT_EQ(problem.errorDescription, c.problem) << c.path.toStdString();
    }
}

// A project without k5Archive is left exactly as it was, even though it holds a relative asset
// path.
TEST_F(K5ArchivePaths, OpeningAndSavingConvertOnlyArchiveProjects) {
    Project project;
    MediaAsset asset;
    asset.path = u"Media/a/clip.mov"_s;
    project.assets.append(asset);
    MediaAsset far;
    far.path = u"/elsewhere/far.mov"_s;
    project.assets.append(far);
    Clip graded;
    graded.grade = ColorGrade();
    graded.grade->look = u"Film print"_s;
    project.clips.append(graded);
    project.hiddenMedia = QStringList{u""_s};

    Project plain = project;
    EXPECT_EQ(K5Handoff::resolveArchivePaths(plain, root, true), std::nullopt);
    EXPECT_EQ(plain, project);

    // Once an archive is present, relative references resolve to canonical absolute paths. The
    // relative form is kept in relativePath. Absolute ones, a grade look and an empty hiddenMedia
    // entry are not treated as paths. The archive's own sound files resolve too.
    project.k5Archive = K5PortableArchive();
    K5PortableArchive::Sound sound;
    sound.reversed = u"Audio/x/reverse.wav"_s;
    project.k5Archive->sounds.insert(asset.id, sound);
    Project opened = project;
    ASSERT_EQ(K5Handoff::resolveArchivePaths(opened, root, true), std::nullopt);
    EXPECT_EQ(opened.assets[0].path, canonicalRoot + u"/Media/a/clip.mov"_s);
    EXPECT_EQ(opened.assets[0].relativePath, u"Media/a/clip.mov"_s);
    EXPECT_EQ(opened.assets[1].path, u"/elsewhere/far.mov"_s);
    EXPECT_EQ(opened.clips[0].grade->look, u"Film print"_s);
    EXPECT_EQ(opened.hiddenMedia, QStringList{u""_s});
    EXPECT_EQ(opened.k5Archive->sound(asset.id)->reversed,
              canonicalRoot + u"/Audio/x/reverse.wav"_s);

    // Saving: inside the folder relative again, outside kept absolute.
    Project saved = opened;
    // Relativizing with root strips the prefix even though the opened paths were resolved under
    // canonicalRoot.
    saved.relativizePaths(root);
    EXPECT_EQ(saved.assets[0].path, u"Media/a/clip.mov"_s);
    EXPECT_EQ(saved.assets[1].path, u"/elsewhere/far.mov"_s);
    EXPECT_EQ(saved.k5Archive->sound(asset.id)->reversed, u"Audio/x/reverse.wav"_s);

    // One bad reference refuses the whole pass and changes nothing.
    Project bad = project;
    // A take whose path climbs out with "..". Resolution is all or nothing, so this one reference
    // must leave every other path unresolved as well.
    bad.k5Archive->takes.append({QUuid::createUuid(), QUuid::createUuid(), u"../take.mp4"_s, digest,
                                 u"t"_s, 0, std::nullopt});
    const Project before = bad;
    const auto problem = K5Handoff::resolveArchivePaths(bad, root, true);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->errorDescription, u"移交工程包含无效相对引用。"_s);
    EXPECT_EQ(bad, before);
}
