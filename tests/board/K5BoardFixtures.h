// What the board tests share: jobs and shots made to order, a tab of a real editor model over
// a saved document with a job store over the test's ledger, and the board in a window.
#pragma once

#include "../editor/EditorFixtures.h"
#include "../k5/K5JobFixtures.h"
#include "../ui/AlertWatch.h"
#include "../ui/KitFixtures.h"
#include "../ui/ScreensFolder.h"
#include "k5/K5Credentials.h"
#include "k5/K5Gateway.h"
#include "k5/K5Jobs.h"
#include "k5/board/K5Board.h"
#include "k5/board/K5BoardInputs.h"
#include "k5/board/K5BoardModel.h"
#include "k5/board/K5SheetLayout.h"
#include "ui/board/K5AccountSheet.h"
#include "ui/board/K5BoardSheets.h"
#include "ui/board/K5BoardStyle.h"
#include "ui/board/K5RoutePicker.h"
#include "ui/board/K5ShotBoard.h"
#include "ui/board/K5ShotForm.h"
#include "ui/board/K5ShotList.h"
#include "ui/k5/K5BackendStrip.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/ThemeStore.h"
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace k5board {

inline K5Job boardJob(const QUuid &project, const QString &document, const QUuid &shot,
                      const QString &workflow, qint64 seconds, double createdAt,
                      std::optional<QString> provider = std::nullopt, QString phase = u"ready"_s) {
    K5Job job = k5MemberJob(document);
    job.projectID = project;
    job.shotID = shot;
    job.workflowID = workflow;
    job.duration = seconds;
    job.createdAt = createdAt;
    job.provider = std::move(provider);
    job.phase = std::move(phase);
    return job;
}

inline SharedList<K5Shot> sharedShots(const QList<K5Shot> &shots) {
    SharedList<K5Shot> list;
    for (const K5Shot &shot : shots)
        list.append(shot);
    return list;
}

inline const QString standard = K5Gateway::quickProfileStandardID;
inline const QString fine = K5Gateway::quickProfileFineID;

inline K5Shot namedShot(const QString &title, const QString &prompt = u"雨夜街头"_s) {
    K5Shot shot;
    shot.id = QUuid::createUuid();
    shot.title = title;
    shot.prompt = prompt;
    return shot;
}

// A tab of a real editor model over a saved .wick document, the job store over a ledger in
// the test's folder, and the window's board memory.
struct BoardTab {
    EditorFixture f;
    K5CredentialScope credentials;
    std::unique_ptr<EditorModel> m;
    std::unique_ptr<K5Jobs> jobs;
    K5BoardInputs inputs;
    QString path = f.dir.filePath(u"雨夜.wick"_s);
    QList<K5Shot> shots;
    int openedTimeline = 0;

    explicit BoardTab(int shotCount = 0, bool saved = true) {
        m = f.makeModel();
        m->setNeedsRestore(false);
        f.loop.runPending();
        Project p;
        for (int i = 0; i < shotCount; ++i)
            shots.append(namedShot(i == 0 ? u"开场：雨夜街头"_s : u"镜头 %1"_s.arg(i + 1),
                                   u"一个人撑伞走过霓虹灯下的街道，镜头缓慢推近。"_s));
        if (!shots.isEmpty())
            p.k5Shots = sharedShots(shots);
        m->setProject(p);
        if (saved) {
            EXPECT_TRUE(m->save(path));
            EXPECT_TRUE(m->ensureK5ProjectID());
        }
        jobs = std::make_unique<K5Jobs>();
        k5Wait(jobs->reload());
    }
    std::unique_ptr<K5BoardModel> board() {
        auto made = std::make_unique<K5BoardModel>(
            *m, inputs, [this] { ++openedTimeline; }, *jobs);
        made->appear();
        return made;
    }
    void addJob(const K5Job &job) {
        ASSERT_TRUE(K5Ledger::save(job));
        k5Wait(jobs->reload());
    }
    QUuid projectID() const { return *m->project().k5ProjectID; }
    const K5Shot &live(int i) const { return (*m->project().k5Shots)[i]; }
    qsizetype shotCount() const { return m->project().k5Shots ? m->project().k5Shots->size() : 0; }
};

// Pictures use one CJK face whatever the machine has, and the theme's widget palette as the
// program's start puts it in effect.
struct CJKFont {
    QFont before = QApplication::font();
    QPalette palette = QApplication::palette();
    CJKFont() {
        QApplication::setFont(QFont(u"Noto Sans CJK SC"_s));
        QApplication::setPalette(ThemeStore::widgetPalette());
    }
    ~CJKFont() {
        QApplication::setFont(before);
        QApplication::setPalette(palette);
    }
};

// The board in a window of its own, the size of the main window's surface.
struct BoardWindow {
    QWidget window;
    K5ShotBoard *view;
    BoardWindow(BoardTab &t, QSize size = {1180, 720}) {
        window.resize(size);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        view = new K5ShotBoard(
            *t.m, t.inputs, [&t] { ++t.openedTimeline; }, *t.jobs, &window);
        column->addWidget(view);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(30);
    }
    K5BoardModel &board() { return view->board(); }
    QDialog *sheet() { return view->sheets().dialog(); }
    bool save(const QImage &image, const char *name) {
        return image.save(screensFolder() + u"/"_s + QString::fromLatin1(name));
    }
};

inline bool showsLabel(QWidget *root, const QString &text) {
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root) && label->text() == text)
            return true;
    return false;
}

} // namespace k5board
