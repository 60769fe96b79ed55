/*
 * Exercises the reference command. Draft rows become timed REA shots, and invalid arguments are
 * refused with a message before any output folder appears. Native analysis never starts the
 * configured interpreter. Auto analysis continues with a note when no interpreter is found, while
 * explicit rea analysis fails. A saved project document supplies the cuts when rea analysis runs.
 * savedProject builds such a document from the four-shot video.
 */
#include "K5ReferenceFixtures.h"

#include "k5/rea/K5ReferenceCommand.h"
#include "model/SavedDocument.h"

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Message expected whenever the wick_path and project_id pair is incomplete, has the wrong file
// type or carries an id that is not a UUID.
const QString noDocument = u"读取已审镜头时需同时提供 .wick 路径和工程 UUID。"_s;

// A saved project document whose shots were written from the four-shot fixture.
QString savedProject(const QString &name, const std::optional<QUuid> &projectID) {
    // Scans the video, drafts rows with no earlier shots and empty keep and replace texts, and
    // writes them to shots. These are stored compactly with the given project id; nullopt yields a
    // document without an id. EXPECT is used instead of ASSERT because the function returns a
    // value.
    const auto scanned = K5ReferenceScan::scan(QUrl::fromLocalFile(k5FourShots()));
    EXPECT_TRUE(scanned.ok());
    const auto shots = K5ReferenceDraft::write(
        K5ReferenceDraft::drafts(scanned.value(), {}, {}, {}), scanned.value(), {});
    EXPECT_TRUE(shots.ok());
    SavedDocument document;
    document.project.k5ProjectID = projectID;
    SharedList<K5Shot> list;
    for (const K5Shot &shot : shots.value())
        list.append(shot);
    document.project.k5Shots = list;
    const QString path = k5ReferencePath(name);
    EXPECT_TRUE(document.write(path, SavedDocument::Layout::compact));
    return path;
}

} // namespace

// Each shot ends where the next row starts, and the last one ends at the given duration: 0 to 2.5,
// then 2.5 to 7. A row's target becomes projectShotID, and a row without one leaves it empty.
TEST(K5ReferenceCommand, RangesFromRows) {
    const QUuid target = QUuid::createUuid();
    const QList<K5ReferenceDraft> rows{
        {QUuid::createUuid(), 0, u"a"_s, u"pa"_s, u"k"_s, u"r"_s, u"本地模板"_s, std::nullopt,
         std::nullopt},
        {QUuid::createUuid(), 2.5, u"b"_s, u"pb"_s, {}, {}, u"Agent"_s, target, std::nullopt}};
    const QList<K5REAShot> shots = K5ReferenceCommand::reaShots(rows, 7);
    ASSERT_EQ(shots.size(), 2);
    EXPECT_EQ(shots[0].end, 2.5);
    EXPECT_EQ(shots[1].end, 7.0);
    EXPECT_EQ(shots[0].prompt, u"pa"_s);
    EXPECT_EQ(shots[1].draftMethod, u"Agent"_s);
    EXPECT_EQ(shots[1].projectShotID, target);
    EXPECT_FALSE(shots[0].projectShotID);
}

// Every case must fail with its exact message and must never create the fresh output directory.
// The existing-folder case uses a video that does not exist and still reports the folder. "Auto"
// fails because analysis names are matched exactly.
TEST(K5ReferenceCommand, ArgumentsAreReadBeforeAnythingElse) {
    QTemporaryDir dir;
    const QString video = k5FourShots();
    const QString fresh = dir.filePath(u"out"_s);
    const QString existing = dir.filePath(u"exists"_s);
    QDir().mkdir(existing);
    // Saved without k5ProjectID, so a matching call still fails with the identity mismatch.
    const QString wrongID = savedProject(u"no-id.wick"_s, std::nullopt);
    const QString fifo = dir.filePath(u"pipe.wick"_s);
    // A named pipe; opening it for reading would block until a writer appears, which the last call
    // must avoid.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString id = json::uuidString(QUuid::createUuid());
    struct Case {
        const char *name;
        QJsonObject arguments;
        QString message;
    };
    const Case cases[] = {
        {"no video", {{"output_directory"_L1, fresh}}, u"请为 video_path 提供绝对路径。"_s},
        {"relative video",
         {{"video_path"_L1, u"a.mp4"_s}, {"output_directory"_L1, fresh}},
         u"请为 video_path 提供绝对路径。"_s},
        {"video not text",
         {{"video_path"_L1, 5}, {"output_directory"_L1, fresh}},
         u"参数 video_path 需要文本。"_s},
        {"no output", {{"video_path"_L1, video}}, u"请为 output_directory 提供绝对路径。"_s},
        {"Auto",
         {{"video_path"_L1, video}, {"output_directory"_L1, fresh}, {"analysis"_L1, u"Auto"_s}},
         u"analysis 支持 auto、native、rea。"_s},
        {"analysis not text",
         {{"video_path"_L1, video}, {"output_directory"_L1, fresh}, {"analysis"_L1, true}},
         u"参数 analysis 需要文本。"_s},
        {"an existing empty folder",
         {{"video_path"_L1, u"/nonexistent/a.mp4"_s}, {"output_directory"_L1, existing}},
         u"导出目录已经存在，请指定新目录。"_s},
        {"project id alone",
         {{"video_path"_L1, video}, {"output_directory"_L1, fresh}, {"project_id"_L1, id}},
         u"请为 wick_path 提供绝对路径。"_s},
        {"document alone",
         {{"video_path"_L1, video}, {"output_directory"_L1, fresh}, {"wick_path"_L1, wrongID}},
         noDocument},
        {"a json document",
         {{"video_path"_L1, video},
          {"output_directory"_L1, fresh},
          {"wick_path"_L1, dir.filePath(u"p.json"_s)},
          {"project_id"_L1, id}},
         noDocument},
        {"not a uuid",
         {{"video_path"_L1, video},
          {"output_directory"_L1, fresh},
          {"wick_path"_L1, wrongID},
          {"project_id"_L1, u"12"_s}},
         noDocument},
        {"a project without an id",
         {{"video_path"_L1, video},
          {"output_directory"_L1, fresh},
          {"wick_path"_L1, wrongID},
          {"project_id"_L1, id}},
         u"工程身份不匹配。"_s},
        {"keep not text",
         {{"video_path"_L1, video}, {"output_directory"_L1, fresh}, {"keep"_L1, 1}},
         u"参数 keep 需要文本。"_s},
    };
    for (const Case &c : cases) {
        const auto outcome = K5ReferenceCommand::reference(c.arguments);
        EXPECT_EQ(outcome.message(), c.message) << c.name;
        EXPECT_FALSE(QFileInfo::exists(fresh)) << c.name;
    }
    // A FIFO named as the document is refused at once, not waited on.
    const auto piped = K5ReferenceCommand::reference({{"video_path"_L1, video},
                                                      {"output_directory"_L1, fresh},
                                                      {"wick_path"_L1, fifo},
                                                      {"project_id"_L1, id}});
    EXPECT_FALSE(piped.ok());
    EXPECT_FALSE(piped.message().isEmpty());
}

TEST(K5ReferenceCommand, NativeNeverRunsTheRules) {
    QTemporaryDir dir;
    // An interpreter that leaves a mark when anything starts it.
    const QString mark = dir.filePath(u"ran"_s);
    const QString python = dir.filePath(u"python"_s);
    {
        QFile f(python);
        f.open(QIODevice::WriteOnly);
        f.write(("#!/bin/sh\ntouch '" + mark + "'\nexit 1\n").toUtf8());
        // The owner execute bit lets the script be started as a program, so an absent mark shows
        // that nothing started it.
        f.setPermissions(f.permissions() | QFile::ExeOwner);
    }
    K5ReferenceCommand::ReferenceSetup setup;
    setup.python = python;
    const QString out = dir.filePath(u"native"_s);
    const auto outcome = K5ReferenceCommand::reference({{"video_path"_L1, k5FourShots()},
                                                        {"output_directory"_L1, out},
                                                        {"analysis"_L1, u"native"_s}},
                                                       {}, setup);
    ASSERT_TRUE(outcome.ok()) << outcome.message().toStdString();
    // The mark file does not exist, so the script never ran.
    EXPECT_FALSE(QFile::exists(mark));
    const QJsonObject r = outcome.value();
    EXPECT_EQ(r.value("shot_count"_L1).toInt(), 4);
    EXPECT_FALSE(r.value("rea_measured"_L1).toBool());
    EXPECT_FALSE(r.contains("analysis_note"_L1));
    EXPECT_EQ(r.value("cut_source"_L1).toString(), u"automatic_draft"_s);
    EXPECT_EQ(r.value("video_md"_L1).toString(), out + u"/VIDEO.md"_s);
    EXPECT_EQ(r.value("handbook"_L1).toString(), out + u"/制作手册.md"_s);
    EXPECT_TRUE(QFile::exists(out + u"/VIDEO.md"_s));
}

// The interpreter path does not exist. The default analysis goes on and writes handbook.json, with
// K5REABook::noPython as the note. Asking for rea explicitly fails with that same text and leaves
// no output folder behind.
TEST(K5ReferenceCommand, AutoGoesOnWithTheNoteAndReaFails) {
    QTemporaryDir dir;
    K5ReferenceCommand::ReferenceSetup setup;
    setup.python = u"/nonexistent/python3"_s;
    const QString autoOut = dir.filePath(u"auto"_s);
    const auto automatic = K5ReferenceCommand::reference(
        {{"video_path"_L1, k5FourShots()}, {"output_directory"_L1, autoOut}}, {}, setup);
    ASSERT_TRUE(automatic.ok()) << automatic.message().toStdString();
    EXPECT_FALSE(automatic.value().value("rea_measured"_L1).toBool());
    EXPECT_EQ(automatic.value().value("analysis_note"_L1).toString(), K5REABook::noPython);
    EXPECT_TRUE(QFile::exists(autoOut + u"/handbook.json"_s));

    const QString reaOut = dir.filePath(u"rea"_s);
    const auto rea = K5ReferenceCommand::reference({{"video_path"_L1, k5FourShots()},
                                                    {"output_directory"_L1, reaOut},
                                                    {"analysis"_L1, u"rea"_s}},
                                                   {}, setup);
    EXPECT_EQ(rea.message(), K5REABook::noPython);
    EXPECT_FALSE(QFileInfo::exists(reaOut));
}

// The .WICK extension is in upper case and the project id is given in lower case, yet both are
// accepted. The cuts come from the saved shots, rea analysis runs with the system interpreter, and
// no lumo-k5-rea-* folder is left in the temporary directory.
TEST(K5ReferenceCommand, SavedShotsGiveTheCutsAndTheRulesRun) {
    QTemporaryDir dir;
    const QUuid project = QUuid::createUuid();
    const QString document = savedProject(u"saved.WICK"_s, project);
    K5ReferenceCommand::ReferenceSetup setup;
    setup.python = u"/usr/bin/python3"_s;
    setup.run.temporary = dir.path();
    const QString out = dir.filePath(u"book"_s);
    const auto outcome =
        K5ReferenceCommand::reference({{"video_path"_L1, k5FourShots()},
                                       {"output_directory"_L1, out},
                                       {"wick_path"_L1, document},
                                       {"project_id"_L1, json::uuidString(project).toLower()},
                                       {"analysis"_L1, u"rea"_s}},
                                      {}, setup);
    ASSERT_TRUE(outcome.ok()) << outcome.message().toStdString();
    EXPECT_EQ(outcome.value().value("cut_source"_L1).toString(), u"saved_project"_s);
    EXPECT_TRUE(outcome.value().value("rea_measured"_L1).toBool());
    EXPECT_EQ(outcome.value().value("shot_count"_L1).toInt(), 4);
    EXPECT_EQ(QDir(dir.path()).entryList({u"lumo-k5-rea-*"_s}, QDir::Dirs).size(), 0);
}
