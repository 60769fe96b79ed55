// A headless editor model for tests: a manual main loop, a scripted host, settings and
// derived files in a temporary folder.
#pragma once

#include "editor/EditorModel.h"
#include "model/SavedDocument.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include <sys/resource.h>

// Answers what a test tells it and records what the model asked.
class ScriptedHost : public EditorHost {
  public:
    QStringList args{QStringLiteral("lumo-k5")};
    bool launching = false;
    bool mainWindowVisible = false;
    EditorModel *active = nullptr;
    std::function<EditorModel *()> makeTab;
    QList<Alert> alerts;
    QList<int> alertAnswers; // taken from the front; 1000 when empty
    std::optional<QString> openAnswer;
    QList<MediaPanel> mediaPanels;   // every media panel shown, in order
    QList<QStringList> mediaAnswers; // the answers of the next media panels, in order
    std::optional<QString> saveAnswer;
    QStringList recents;
    int viewerScreenEnters = 0;
    int viewerScreenLeaves = 0;

    QStringList arguments() const override { return args; }
    bool isLaunching() const override { return launching; }
    EditorModel *activeModel() const override { return active; }
    EditorModel *newTab() override { return makeTab ? makeTab() : nullptr; }
    bool isMainWindowVisible() const override { return mainWindowVisible; }
    void enterViewerScreen() override { ++viewerScreenEnters; }
    void leaveViewerScreen() override { ++viewerScreenLeaves; }
    int runAlert(const Alert &alert) override {
        alerts.append(alert);
        return alertAnswers.isEmpty() ? 1000 : alertAnswers.takeFirst();
    }
    std::optional<QString> chooseFileToOpen(const QString &) override { return openAnswer; }
    QStringList chooseMedia(const MediaPanel &panel) override {
        mediaPanels.append(panel);
        return mediaAnswers.isEmpty() ? QStringList{} : mediaAnswers.takeFirst();
    }
    std::optional<QString> chooseFileToSave(const QString &, const QString &) override {
        return saveAnswer;
    }
    QStringList recentDocuments() const override { return recents; }
    void noteRecentDocument(const QString &path) override {
        recents.removeAll(path);
        recents.prepend(path);
    }
    void clearRecentDocuments() override { recents.clear(); }
};

// Files larger than `bytes` can't be written while this lives: a write failure that even
// root meets (as a full disk would give).
struct FileSizeLimit {
    rlimit old{};
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};

// Everything a model test needs; settings and files live in `dir` and go with it.
struct EditorFixture {
    QTemporaryDir dir;
    ManualMainLoop loop;
    ScriptedHost host;

    EditorFixture() {
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
    }
    ~EditorFixture() {
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }

    std::unique_ptr<EditorModel> makeModel(const QString &slot = QString(),
                                           bool isBackground = false) {
        auto model = std::make_unique<EditorModel>(slot, isBackground, &host, &loop);
        if (!host.active)
            host.active = model.get();
        return model;
    }
};

// Small file helpers of the document tests.
inline Project withClips(int count = 1) {
    Project p;
    for (int i = 0; i < count; ++i)
        p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, i * 2.0, 2.0));
    return p;
}

inline QByteArray readBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeBytes(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline std::optional<Project> readDocument(const QString &path) {
    auto doc = SavedDocument::read(path);
    return doc ? std::optional(doc->project) : std::nullopt;
}

// Every file under the fixture's folder, so a test can tell that late work wrote nothing.
inline QStringList filesUnder(const QString &folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    return files;
}

// Copies a media file to a path of the test's, making its folder.
inline QString place(const QString &source, const QString &path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(source, path)) << path.toStdString();
    return path;
}

inline MediaFolder folderAt(const QString &path) {
    MediaFolder folder;
    folder.path = path;
    return folder;
}

inline bool writeDocument(const QString &path, const Project &project,
                          SavedDocument::Layout layout = SavedDocument::Layout::pretty) {
    SavedDocument document;
    document.project = project;
    return document.write(path, layout);
}
