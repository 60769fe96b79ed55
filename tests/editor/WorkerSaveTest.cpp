#include "EditorFixtures.h"

#include "model/SavedDocument.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace Qt::Literals::StringLiterals;

namespace {

// More clips than a save writes where it is asked for.
constexpr int largeClipCount = int(EditorModel::saveInCallItems) + 500;

std::unique_ptr<EditorModel> largeSaveModel(EditorFixture &f) {
    auto m = f.makeModel();
    m->setNeedsRestore(false);
    f.loop.runPending();
    m->setProject(withClips(largeClipCount));
    m->setIsDirty(true);
    return m;
}

void addClipAsEdit(EditorModel &m) {
    Project p = m.project();
    p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, p.duration(), 1.0));
    m.setProject(std::move(p));
    m.setIsDirty(true);
    m.setLastEdit(m.mainLoop().mediaTime() - 10);
}

// Holds the tab's write queue until released, so a test sees the tab while the save waits
// for its turn there (the wait is bounded only to turn a regression into a failure).
struct HeldWriteQueue {
    std::promise<void> gate;
    bool released = false;
    explicit HeldWriteQueue(EditorModel &m) {
        m.autosaveQueue().async(
            [opened = gate.get_future().share()] { opened.wait_for(std::chrono::seconds(60)); });
    }
    void release() {
        if (!std::exchange(released, true))
            gate.set_value();
    }
    ~HeldWriteQueue() { release(); }
};

// Lets queued writes finish and their answers come back to the tab.
void finishWrites(EditorFixture &f, EditorModel &m) {
    m.autosaveQueue().sync([] {});
    f.loop.runPending();
}

} // namespace

TEST(LargeDocumentSave, WritesOnTheQueueWhileTheTabSaysItIsSaving) {
    EditorFixture f;
    auto m = largeSaveModel(f);
    const QString path = f.dir.filePath(u"Large.wick"_s);
    f.host.saveAnswer = path;
    QSignalSpy saving(m.get(), &EditorModel::savingDocumentChanged);

    HeldWriteQueue held(*m);
    m->saveAs();
    // Back from the command with nothing written and nothing adopted yet.
    EXPECT_TRUE(m->isSavingDocument());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(m->isDirty());
    EXPECT_FALSE(m->fileURL());

    held.release();
    finishWrites(f, *m);
    EXPECT_FALSE(m->isSavingDocument());
    EXPECT_EQ(saving.count(), 2);
    EXPECT_FALSE(m->isDirty());
    EXPECT_EQ(m->fileURL(), path);
    EXPECT_TRUE(m->project().k5ProjectID);
    EXPECT_EQ(readDocument(path), m->project());
    EXPECT_EQ(f.host.recents.value(0), path);
    EXPECT_FALSE(m->importError());
}

// The file holds what was there when Save was chosen; the edit made meanwhile is still
// unsaved. A Save chosen meanwhile writes it once the first write is done.
TEST(LargeDocumentSave, EditsWhileWritingStayUnsavedUntilTheNextSave) {
    for (const bool saveAgain : {false, true}) {
        SCOPED_TRACE(saveAgain ? "saved again meanwhile" : "edited only");
        EditorFixture f;
        auto m = largeSaveModel(f);
        const QString path = f.dir.filePath(u"Large.wick"_s);
        ASSERT_TRUE(m->save(path));
        addClipAsEdit(*m);
        const Project chosen = m->project();

        HeldWriteQueue held(*m);
        m->save();
        addClipAsEdit(*m);
        if (saveAgain)
            m->save();
        held.release();
        finishWrites(f, *m);

        if (saveAgain) {
            EXPECT_TRUE(m->isSavingDocument());
            finishWrites(f, *m);
            EXPECT_EQ(readDocument(path), m->project());
            EXPECT_FALSE(m->isDirty());
        } else {
            EXPECT_EQ(readDocument(path), chosen);
            EXPECT_EQ(m->project().clips.size(), largeClipCount + 2);
            EXPECT_TRUE(m->isDirty());
        }
        EXPECT_FALSE(m->isSavingDocument());
        EXPECT_EQ(m->project().k5ProjectID, chosen.k5ProjectID);
    }
}

// A write that fails (as on a full disk) leaves the file as it was and the tab dirty.
TEST(LargeDocumentSave, AFailedWriteChangesNothingAndSaysSo) {
    EditorFixture f;
    auto m = largeSaveModel(f);
    const QString path = f.dir.filePath(u"Large.wick"_s);
    ASSERT_TRUE(m->save(path));
    const QByteArray before = readBytes(path);
    addClipAsEdit(*m);
    const Project edited = m->project();
    {
        FileSizeLimit limit(4096);
        m->save();
        finishWrites(f, *m);
    }
    EXPECT_EQ(readBytes(path), before);
    EXPECT_EQ(m->importError(), u"Couldn't save to Large.wick."_s);
    EXPECT_TRUE(m->isDirty());
    EXPECT_EQ(m->project(), edited);
    EXPECT_FALSE(m->isSavingDocument());
    EXPECT_FALSE(QFileInfo::exists(m->recoveryURL()));
}

// A close, or the flush at quit, takes the write's result before it decides; the answer
// that comes back later changes nothing.
TEST(LargeDocumentSave, CloseAndQuitDecideAfterTheWrite) {
    for (const bool quitting : {false, true}) {
        SCOPED_TRACE(quitting ? "quit" : "close");
        EditorFixture f;
        auto m = largeSaveModel(f);
        const QString path = f.dir.filePath(u"Large.wick"_s);
        ASSERT_TRUE(m->save(path));
        addClipAsEdit(*m);

        m->save();
        ASSERT_TRUE(m->isSavingDocument());
        if (quitting) {
            addClipAsEdit(*m); // made while the write runs: the flush writes it after
            EXPECT_EQ(m->flushToDisk(), EditorModel::FlushResult::saved);
        } else {
            EXPECT_TRUE(m->confirmClose(false));
        }
        EXPECT_FALSE(m->isSavingDocument());
        EXPECT_FALSE(m->isDirty());
        EXPECT_EQ(readDocument(path), m->project());
        EXPECT_TRUE(f.host.alerts.isEmpty());

        f.loop.runPending();
        EXPECT_FALSE(m->isDirty());
        EXPECT_EQ(readDocument(path), m->project());
    }
}

// Autosave writes nothing while the save is on the tab, then writes what the save left.
TEST(LargeDocumentSave, AutosaveWaitsForTheSave) {
    EditorFixture f;
    auto m = largeSaveModel(f);
    const QString path = f.dir.filePath(u"Large.wick"_s);
    ASSERT_TRUE(m->save(path));
    addClipAsEdit(*m);

    HeldWriteQueue held(*m);
    m->save();
    addClipAsEdit(*m);
    m->autosaveTick();
    EXPECT_FALSE(m->autosaveInFlight());
    held.release();
    finishWrites(f, *m);
    EXPECT_TRUE(m->isDirty());
    EXPECT_FALSE(QFileInfo::exists(m->recoveryURL()));

    m->setLastEdit(f.loop.mediaTime() - 10);
    m->autosaveTick();
    EXPECT_TRUE(m->autosaveInFlight());
    finishWrites(f, *m);
    EXPECT_FALSE(m->isDirty());
    EXPECT_EQ(readDocument(path), m->project());
}
