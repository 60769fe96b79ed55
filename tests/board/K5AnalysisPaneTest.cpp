// The video analysis pane through its window: the member route against the member fake (the
// catalogue, a model, the consent, upload and job, stop, the report from the history), the
// agent route against the fake agent installed as "codex-acp" on PATH (option pickers, the
// consent, frames and the report, disconnect), the selected video of the tab, the report
// copied, saved as JSON and as text through the real file panels, a new shot from the prompt,
// and the pane opened from the board and from the reference review. Pictures are checked at
// computed places.
#include "K5BoardFixtures.h"

#include "../k5/K5ReferenceFixtures.h"
#include "k5/acp/K5AnalysisACP.h"
#include "k5/analysis/K5AnalysisViewModel.h"
#include "k5/reference/K5ReferenceReview.h"
#include "platform/sandbox/ProcessGroup.h"
#include "ui/k5/K5AnalysisPane.h"
#include "ui/k5/K5ReferenceReviewSheet.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QThreadPool>

using namespace k5board;

namespace k5analysispane {

template <class F> bool waitUntil(F done, int ms = 120000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(20);
    return done();
}

void click(QAbstractButton *b) {
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << b->text().toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
}

// A check box takes clicks on its box and words only: click its box.
void tick(QCheckBox *box) {
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->isVisible() && box->isEnabled()) << box->text().toStdString();
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

// Typed as a user does: ASCII as key presses, Chinese as an input method's commit.
void type(QWidget *field, const QString &text) {
    field->setFocus();
    QString run;
    bool ascii = true;
    const auto flush = [&] {
        if (run.isEmpty())
            return;
        if (ascii) {
            QTest::keyClicks(field, run);
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(run);
            QApplication::sendEvent(field, &commit);
        }
        run.clear();
    };
    for (const QChar c : text) {
        const bool isAscii = c.unicode() < 0x80;
        if (isAscii != ascii) {
            flush();
            ascii = isAscii;
        }
        run.append(c);
    }
    flush();
}

QPushButton *buttonWithText(QWidget *root, const QString &text) {
    for (QPushButton *b : root->findChildren<QPushButton *>())
        if (b->text() == text && b->isVisibleTo(root))
            return b;
    return nullptr;
}

// The open file panel (a Qt widget dialog here): the path typed into its name field, then
// Return, as a user does.
void answerPanel(QFileDialog *panel, const QString &path) {
    ASSERT_TRUE(panel);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 60000));
    auto *name = panel->findChild<QLineEdit *>(u"fileNameEdit"_s);
    ASSERT_TRUE(name);
    name->selectAll();
    type(name, path);
    QTest::keyClick(name, Qt::Key_Return);
}

// Whether `area` of the picture holds a pixel far from `background` (text, a frame, a mark).
bool inked(const QImage &image, const QRect &area, const QColor &background) {
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right());
             ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) >
                120)
                return true;
        }
    return false;
}

QRect areaOf(QWidget *widget, QWidget *root, qreal ratio) {
    const QRect r(widget->mapTo(root, QPoint(0, 0)), widget->size());
    return QRect(r.topLeft() * ratio, r.size() * ratio);
}

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A tab whose library holds the test videos, a sound and a still, with a clip of the first.
struct MediaTab : BoardTab {
    MediaAsset video, otherVideo, sound, still;
    QUuid videoClip, otherClip, solidClip;
    MediaTab() : BoardTab(1) {
        const auto asset = [](const QString &path, MediaKind kind) {
            MediaAsset a;
            a.path = path;
            a.name = QFileInfo(path).fileName();
            a.kind = kind;
            a.duration = 1;
            return a;
        };
        video = asset(K5Media::shared().video, MediaKind::video);
        otherVideo = asset(K5Media::shared().otherVideo, MediaKind::video);
        sound = asset(K5Media::shared().audio, MediaKind::audio);
        still = asset(f.dir.filePath(u"still.png"_s), MediaKind::image);
        Project p = m->project();
        p.assets = {video, otherVideo, sound, still};
        Clip first(p.videoTracks[0].id, ClipKind::video, 0, 1);
        first.assetID = video.id;
        Clip second(p.videoTracks[0].id, ClipKind::video, 1, 1);
        second.assetID = otherVideo.id;
        Clip solid(p.videoTracks[0].id, ClipKind::solid, 2, 1);
        videoClip = first.id;
        otherClip = second.id;
        solidClip = solid.id;
        p.clips = {first, second, solid};
        m->setProject(p);
    }
};

// The pane alone in a window, the board's sheet size.
struct PaneWindow {
    QWidget window;
    K5AnalysisPane *pane;
    PaneWindow(BoardTab &t, std::optional<QUrl> source = std::nullopt) {
        window.resize(880, 620);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        pane = new K5AnalysisPane(*t.m, std::move(source), &window, t.jobs.get());
        column->addWidget(pane);
    }
    void show() {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    }
    K5AnalysisViewModel &analysis() { return pane->analysis(); }
    QImage picture(const char *name) {
        // Laid out and painted before the grab.
        QApplication::processEvents();
        QTest::qWait(50);
        const QImage image = window.grab().toImage();
        EXPECT_TRUE(image.save(screensFolder() + u"/"_s + QString::fromLatin1(name)));
        return image;
    }
};

void memberControl(const QString &what, const QJsonObject &value) {
    const K5Gateway gateway(u"member-key"_s);
    ASSERT_TRUE(k5Wait(gateway.json(u"/_control/"_s + what, "POST", value)).ok());
}

int memberRequestsTo(const QString &path) {
    int count = 0;
    for (const QJsonValue &request : K5MemberFake::shared().requests())
        count += request.toObject().value(u"path"_s).toString() == path;
    return count;
}

} // namespace k5analysispane

using namespace k5analysispane;

class K5AnalysisPaneViews : public KitTest {
  protected:
    void SetUp() override {
        KitTest::SetUp();
        ASSERT_TRUE(K5Media::shared().ready()) << "ffmpeg could not make the test media";
        ASSERT_TRUE(K5MemberFake::shared().ready()) << "the member fake did not start";
        // Every member request of these tests goes to the fake.
        K5MemberFake::shared().use();
        m_path = qgetenv("PATH");
    }
    void TearDown() override {
        qputenv("PATH", m_path);
        K5GatewayTesting::setEndpoint({}, {});
        K5ReferenceReviewSheet::choosePathForTesting = {};
        for (K5ReferenceReviewSheet *sheet : K5ReferenceReviewSheet::openSheets())
            sheet->done(QDialog::Rejected);
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(20);
        KitTest::TearDown();
    }
    // The fake agent under `name` in a folder put first on PATH, with `options` for the fake;
    // the provider's own arguments are passed on only when `passArguments`.
    void installAgent(const QString &name, const QString &options = {}, bool passArguments = true) {
        const QString tool = m_tools.filePath(name);
        QFile script(tool);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write((u"#!/bin/sh\nexec /usr/bin/python3 '"_s +
                      QStringLiteral(LUMO_K5_TESTS_DIR "/fake_acp_agent.py") + u"' --log '"_s +
                      m_tools.filePath(u"agent.log"_s) + u"' "_s + options +
                      (passArguments ? u" \"$@\"\n"_s : u"\n"_s))
                         .toUtf8());
        script.close();
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", m_tools.path().toUtf8() + ':' + m_path);
    }
    void installCodex() { installAgent(u"codex-acp"_s); }

    QByteArray m_path;
    QTemporaryDir m_tools;
};

// The one video of the tab's timeline and library selections, whatever mixes them.
TEST_F(K5AnalysisPaneViews, SelectedVideoIsTheOneVideoOfBothSelections) {
    MediaTab t;
    struct Case {
        const char *name;
        IDSet clips;
        IDSet library;
        std::optional<QString> expected; // the video's path
    };
    const QList<Case> cases{
        {"nothing selected", {}, {}, std::nullopt},
        {"a library video", {}, {t.video.id}, t.video.path},
        {"a clip of a video", {t.videoClip}, {}, t.video.path},
        {"a clip and its own asset count once", {t.videoClip}, {t.video.id}, t.video.path},
        {"a clip and another library video", {t.videoClip}, {t.otherVideo.id}, std::nullopt},
        {"two clips of two videos", {t.videoClip, t.otherClip}, {}, std::nullopt},
        {"two library videos", {}, {t.video.id, t.otherVideo.id}, std::nullopt},
        {"a sound", {}, {t.sound.id}, std::nullopt},
        {"a still", {}, {t.still.id}, std::nullopt},
        {"a video with a sound and a still",
         {},
         {t.video.id, t.sound.id, t.still.id},
         t.video.path},
        {"a clip without an asset", {t.solidClip}, {}, std::nullopt},
    };
    PaneWindow w(t);
    w.show();
    // Showing the pane loads the member catalogue, and the source row waits for it.
    ASSERT_TRUE(waitUntil([&] { return !w.analysis().busy(); }));
    QPushButton *use = w.pane->useSelectedButton();
    for (const Case &c : cases) {
        t.m->setSelection(c.clips);
        t.m->setMediaSelection(c.library);
        const std::optional<QUrl> video = K5AnalysisPane::selectedVideo(*t.m);
        ASSERT_EQ(video.has_value(), c.expected.has_value()) << c.name;
        if (video)
            EXPECT_EQ(video->toLocalFile(), *c.expected) << c.name;
        EXPECT_EQ(use->isVisible(), c.expected.has_value()) << c.name << ": follows the tab";
    }
    // "使用所选素材" takes the video and shows its name.
    t.m->setSelection({t.videoClip});
    t.m->setMediaSelection({});
    click(use);
    ASSERT_TRUE(w.analysis().source());
    EXPECT_EQ(w.analysis().source()->toLocalFile(), t.video.path);
    EXPECT_EQ(w.pane->sourceLabel()->text(), u"original.mp4"_s);
}

// Member route: catalogue, a remote model and its consent, the upload and the job, "停止本地
// 等待", then the report read from the history, copied, saved as the job's JSON and made
// into a shot. A new member credential reloads the catalogue.
TEST_F(K5AnalysisPaneViews, MemberRouteFromCatalogueToReport) {
    CJKFont font;
    BoardTab t(1);
    ASSERT_TRUE(t.jobs->storeKey(u"member-key"_s).ok());
    memberControl(u"models"_s,
                  {{u"data"_s, QJsonArray{QJsonObject{{u"id"_s, u"Qwen3.8-27B-Instruct"_s}}}}});
    const QJsonObject vision{{u"vision"_s, QJsonObject{{u"ok"_s, true}}},
                             {u"json"_s, QJsonObject{{u"ok"_s, true}}}};
    memberControl(u"connections"_s,
                  {{u"data"_s, QJsonArray{QJsonObject{{u"id"_s, u"local"_s},
                                                      {u"version"_s, 1},
                                                      {u"name"_s, u"本机"_s},
                                                      {u"model"_s, u"Qwen3.8-27B-Instruct"_s},
                                                      {u"enabled"_s, true}},
                                          QJsonObject{{u"id"_s, u"conn_a"_s},
                                                      {u"version"_s, 4},
                                                      {u"name"_s, u"<b>视觉</b>"_s},
                                                      {u"model"_s, u"vision-x"_s},
                                                      {u"enabled"_s, true},
                                                      {u"capabilities"_s, vision}}}}});
    PaneWindow w(t);
    K5AnalysisPane *pane = w.pane;
    K5AnalysisViewModel &a = w.analysis();
    w.show();
    ASSERT_TRUE(waitUntil([&] { return !a.busy() && !a.models().isEmpty(); }))
        << a.status().toStdString();

    // The catalogue preselects the local connection: no empty row, no consent asked.
    QComboBox *models = pane->modelPicker();
    ASSERT_TRUE(models->isVisible());
    ASSERT_EQ(models->count(), 2);
    EXPECT_EQ(models->itemText(0), u"本机 · Qwen3.8-27B-Instruct"_s);
    EXPECT_EQ(models->itemText(1), u"<b>视觉</b> · vision-x"_s);
    EXPECT_EQ(models->currentIndex(), 0);
    EXPECT_TRUE(pane->capabilityLabel()->isVisible());
    EXPECT_EQ(pane->capabilityLabel()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(pane->consentToggle()->isVisible());
    EXPECT_FALSE(pane->startButton()->isEnabled()) << "no video yet";
    EXPECT_EQ(pane->sourceLabel()->text(), u"尚未选择视频"_s);

    // A cancelled file panel leaves the status as it was; a chosen file becomes the source.
    a.setStatus(u"之前的状态"_s);
    click(pane->chooseButton());
    ASSERT_TRUE(pane->filePanel());
    pane->filePanel()->reject();
    QApplication::processEvents();
    EXPECT_EQ(a.status(), u"之前的状态"_s);
    click(pane->chooseButton());
    answerPanel(pane->filePanel(), K5Media::shared().video);
    ASSERT_TRUE(a.source());
    EXPECT_EQ(a.source()->toLocalFile(), K5Media::shared().video);
    EXPECT_EQ(pane->sourceLabel()->text(), u"original.mp4"_s);
    EXPECT_TRUE(a.status().isEmpty());
    EXPECT_TRUE(pane->startButton()->isEnabled()) << "the local model needs no consent";

    // The remote model: consent asked, and a model change takes it back.
    models->setFocus();
    QTest::keyClick(models, Qt::Key_Down);
    EXPECT_EQ(a.modelID(), u"conn_a"_s);
    EXPECT_EQ(pane->capabilityLabel()->text(), u"视觉能力已通过"_s);
    QCheckBox *consent = pane->consentToggle();
    ASSERT_TRUE(consent->isVisible());
    EXPECT_EQ(consent->text(), u"允许 TRIVO 将本次视频分析内容发送给所选外部模型"_s);
    EXPECT_FALSE(pane->startButton()->isEnabled());
    tick(consent);
    EXPECT_TRUE(a.consent());
    EXPECT_TRUE(pane->startButton()->isEnabled());
    QTest::keyClick(models, Qt::Key_Up);
    QTest::keyClick(models, Qt::Key_Down);
    EXPECT_EQ(a.modelID(), u"conn_a"_s);
    EXPECT_FALSE(a.consent()) << "a model change clears the consent";
    EXPECT_FALSE(consent->isChecked());
    tick(consent);

    // Start: the video goes up, the job is submitted and polled; stopping ends the local wait.
    type(pane->focusField(), u"运镜"_s);
    EXPECT_EQ(a.focus(), u"运镜"_s);
    click(pane->startButton());
    EXPECT_FALSE(a.consent()) << "each consent covers one run";
    ASSERT_TRUE(waitUntil([&] { return !a.historyID().isEmpty() || !a.busy(); }))
        << a.status().toStdString();
    ASSERT_TRUE(a.busy()) << a.status().toStdString();
    const QString job = a.historyID();
    EXPECT_TRUE(job.startsWith(u"ana_"_s)) << job.toStdString();
    EXPECT_TRUE(pane->progress()->isVisible());
    EXPECT_FALSE(pane->chooseButton()->isEnabled());
    EXPECT_FALSE(models->isEnabled());
    QPushButton *stop = pane->stopButton();
    EXPECT_EQ(stop->text(), u"停止本地等待"_s);
    click(stop);
    EXPECT_FALSE(a.busy());
    EXPECT_EQ(a.status(), u"已停止本地等待。已提交任务可从历史分析续查。"_s);
    EXPECT_EQ(pane->statusLabel()->text(), a.status());
    EXPECT_FALSE(stop->isVisible());
    int posted = 0; // the job is left running at the service
    for (const QJsonValue &request : K5MemberFake::shared().requests()) {
        const QJsonObject r = request.toObject();
        posted += r.value(u"method"_s).toString() != u"GET"_s &&
                  r.value(u"path"_s).toString().startsWith(u"/v1/analysis/jobs/"_s + job);
    }
    EXPECT_EQ(posted, 0);

    // The job finished at the service: read from the history picker.
    memberControl(u"analysis-job"_s,
                  {{u"id"_s, job},
                   {u"asset_id"_s, u"ast_x"_s},
                   {u"status"_s, u"succeeded"_s},
                   {u"result"_s, QJsonObject{{u"description"_s, u"<i>夜景街道</i>"_s},
                                             {u"observations"_s, QJsonArray{u"霓虹"_s}},
                                             {u"prompt"_s, u"rainy neon street"_s}}}});
    QComboBox *history = pane->historyPicker();
    ASSERT_TRUE(history->isVisible());
    EXPECT_EQ(history->itemText(0), u"选择已有任务"_s);
    EXPECT_EQ(history->currentText(), job);
    history->setFocus();
    QTest::keyClick(history, Qt::Key_Home);
    EXPECT_TRUE(a.historyID().isEmpty());
    EXPECT_FALSE(pane->openHistoryButton()->isEnabled()) << "no job chosen";
    QTest::keyClick(history, Qt::Key_Down);
    EXPECT_EQ(a.historyID(), history->currentText());
    while (a.historyID() != job && history->currentIndex() < history->count() - 1)
        QTest::keyClick(history, Qt::Key_Down);
    ASSERT_EQ(a.historyID(), job);
    click(pane->openHistoryButton());
    ASSERT_TRUE(waitUntil([&] { return !a.busy(); }));
    ASSERT_FALSE(a.report().isEmpty()) << a.status().toStdString();
    QLabel *report = pane->reportLabel();
    ASSERT_TRUE(report->isVisible());
    EXPECT_EQ(report->text(), a.report());
    EXPECT_TRUE(report->text().startsWith(u"<i>夜景街道</i>"_s));
    EXPECT_EQ(report->textFormat(), Qt::PlainText);
    EXPECT_EQ(pane->statusLabel()->textFormat(), Qt::PlainText);
    ASSERT_TRUE(a.reportData());

    // The picture: the report, its buttons and the chosen remote model.
    tick(consent);
    // The report's rows are laid out by a posted request: until then there is nothing to
    // scroll, and a busy machine may not have run it yet.
    ASSERT_TRUE(waitUntil([&] {
        pane->scrollArea()->ensureWidgetVisible(pane->newShotButton());
        return pane->scrollArea()->verticalScrollBar()->value() > 0;
    })) << "the report is below the fold";
    const QImage image = w.picture("k5-analysis-trivo.png");
    const qreal ratio = image.devicePixelRatio();
    const QColor background = image.pixelColor(int(4 * ratio), image.height() / 2);
    EXPECT_TRUE(inked(image, areaOf(report, &w.window, ratio), background)) << "report drawn";
    EXPECT_TRUE(inked(image, areaOf(consent, &w.window, ratio), background)) << "consent drawn";
    EXPECT_TRUE(inked(image, areaOf(pane->newShotButton(), &w.window, ratio), background));

    // A change of the model updates the rows in place: the scroll position and the focus stay.
    QScrollBar *bar = pane->scrollArea()->verticalScrollBar();
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0) << "the report is below the fold";
    pane->copyReportButton()->setFocus();
    a.setStatus(u"别的状态"_s);
    a.setFocus(u"运镜和光线"_s);
    EXPECT_EQ(pane->statusLabel()->text(), u"别的状态"_s);
    EXPECT_EQ(pane->focusField()->toPlainText(), u"运镜和光线"_s);
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(w.window.focusWidget(), pane->copyReportButton());

    // Copied as plain text; saved as the job's JSON under its proposed name.
    QGuiApplication::clipboard()->setText(u"old"_s);
    click(pane->copyReportButton());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), a.report());
    const QString status = a.status();
    click(pane->saveReportButton());
    QFileDialog *save = pane->filePanel();
    ASSERT_TRUE(save);
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(save->findChild<QLineEdit *>(u"fileNameEdit"_s)->text(), job + u"-分析报告.json"_s);
    const QString saved = t.f.dir.filePath(u"report.json"_s);
    answerPanel(save, saved);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(saved); }, 10000));
    EXPECT_EQ(readAll(saved), *a.reportData()) << "the JSON bytes unchanged";
    EXPECT_NE(readAll(saved), a.report().toUtf8());
    EXPECT_EQ(a.status(), status) << "success leaves the status";

    // A new shot from the prompt, without a planned length.
    const qsizetype shots = t.shotCount();
    click(pane->newShotButton());
    ASSERT_EQ(t.shotCount(), shots + 1);
    const K5Shot &made = t.live(int(shots));
    EXPECT_EQ(made.title, u"反推镜头"_s);
    EXPECT_EQ(made.prompt, u"rainy neon street"_s);
    EXPECT_FALSE(made.plannedSeconds.has_value());
    EXPECT_EQ(a.status(), u"已在镜头板新建镜头。"_s);

    // Another member credential: the catalogue and history are read again.
    const int catalogues = memberRequestsTo(u"/v1/model-connections"_s);
    ASSERT_TRUE(t.jobs->storeKey(u"other-member-key"_s).ok());
    EXPECT_TRUE(a.report().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !a.busy(); }));
    EXPECT_EQ(memberRequestsTo(u"/v1/model-connections"_s), catalogues + 1);
    EXPECT_EQ(a.modelID(), u"local"_s);
    EXPECT_FALSE(pane->reportLabel()->isVisible());
}

// Agent route: the fake agent connects, its options are pickers (the permission mode never),
// the consent names the agent, the frames go out and the report and prompt come back; a text
// report is saved as "视频反推.txt"; "断开会话" ends a hanging request; hiding the pane stops the
// agent.
TEST_F(K5AnalysisPaneViews, AgentRouteWithOptionsConsentAndReport) {
    installCodex();
    CJKFont font;
    MediaTab t;
    PaneWindow w(t);
    K5AnalysisPane *pane = w.pane;
    K5AnalysisViewModel &a = w.analysis();
    w.show();
    ASSERT_TRUE(waitUntil([&] { return !a.busy(); }));
    click(pane->providerButton(2));
    EXPECT_EQ(a.provider(), K5AnalysisProvider::codex);
    EXPECT_EQ(pane->providerButton(2)->text(), u"Codex ACP"_s);
    ASSERT_TRUE(waitUntil([&] { return a.acpReady().has_value() || !a.busy(); }));
    ASSERT_TRUE(a.acpReady()) << a.status().toStdString();
    EXPECT_FALSE(pane->modelPicker()->isVisible());

    const QList<QComboBox *> pickers = pane->optionPickers();
    ASSERT_EQ(pickers.size(), a.acpReady()->options.size());
    ASSERT_GE(pickers.size(), 2);
    EXPECT_FALSE(pane->findChild<QComboBox *>(u"analysisOption-mode"_s));
    QComboBox *thought = pane->findChild<QComboBox *>(u"analysisOption-thought_level"_s);
    ASSERT_TRUE(thought && thought->isVisible());
    EXPECT_EQ(thought->currentData().toString(), u"low"_s);
    EXPECT_FALSE(pane->noOptionsLabel()->isVisible());

    // Without a video the consent is offered but disabled, and nothing starts.
    QCheckBox *consent = pane->consentToggle();
    ASSERT_TRUE(consent->isVisible());
    EXPECT_EQ(consent->text(), u"允许将所选视频的最多 6 张抽帧、时间码和关注点发送给 Codex ACP"_s);
    EXPECT_FALSE(consent->isEnabled());
    EXPECT_FALSE(pane->startButton()->isEnabled());

    // An option chosen in its picker is applied by the agent; the picker kept its place.
    thought->setFocus();
    QTest::keyClick(thought, Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return !a.busy(); }));
    ASSERT_TRUE(a.acpReady()) << a.status().toStdString();
    EXPECT_EQ(thought, pane->findChild<QComboBox *>(u"analysisOption-thought_level"_s))
        << "updated in place";
    EXPECT_NE(thought->currentData().toString(), u"low"_s);
    bool applied = false;
    for (const K5ACPOption &option : a.acpReady()->options)
        if (option.id == u"thought_level"_s)
            applied = option.current == thought->currentData().toString();
    EXPECT_TRUE(applied);

    // The selected library video, the consent, a focus the fake answers with a report.
    t.m->setMediaSelection({t.video.id});
    click(pane->useSelectedButton());
    EXPECT_TRUE(consent->isEnabled());
    tick(consent);
    EXPECT_TRUE(pane->startButton()->isEnabled());
    type(pane->focusField(), u"#report 看运镜"_s);
    const QImage image = w.picture("k5-analysis-acp.png");
    const qreal ratio = image.devicePixelRatio();
    const QColor background = image.pixelColor(int(4 * ratio), image.height() / 2);
    EXPECT_TRUE(inked(image, areaOf(consent, &w.window, ratio), background)) << "consent drawn";
    for (QComboBox *picker : pickers)
        EXPECT_TRUE(inked(image, areaOf(picker, &w.window, ratio), background))
            << picker->objectName().toStdString();

    click(pane->startButton());
    ASSERT_TRUE(waitUntil([&] { return !a.busy(); }));
    EXPECT_EQ(a.status(), u"分析完成"_s);
    ASSERT_TRUE(a.report().startsWith(u"抽帧 "_s))
        << a.report().toStdString() << a.status().toStdString();
    EXPECT_FALSE(a.prompt().isEmpty());
    EXPECT_FALSE(a.reportData());
    EXPECT_EQ(pane->reportLabel()->text(), a.report());
    EXPECT_TRUE(pane->newShotButton()->isVisible());

    // No JSON from an agent: the text is saved.
    click(pane->saveReportButton());
    QFileDialog *save = pane->filePanel();
    ASSERT_TRUE(save);
    EXPECT_EQ(save->findChild<QLineEdit *>(u"fileNameEdit"_s)->text(), u"视频反推.txt"_s);
    const QString saved = t.f.dir.filePath(u"视频反推.txt"_s);
    answerPanel(save, saved);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(saved); }, 10000));
    EXPECT_EQ(QString::fromUtf8(readAll(saved)), a.report());

    // A folder that is not there: the write's error is the status, and nothing is left.
    click(pane->saveReportButton());
    const QString nowhere = t.f.dir.filePath(u"gone/视频反推.txt"_s);
    answerPanel(pane->filePanel(), nowhere);
    ASSERT_TRUE(waitUntil([&] { return a.status() != u"分析完成"_s; }, 10000));
    EXPECT_FALSE(a.status().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(nowhere));

    const qsizetype shots = t.shotCount();
    click(pane->newShotButton());
    ASSERT_EQ(t.shotCount(), shots + 1);
    EXPECT_EQ(t.live(int(shots)).prompt, a.prompt());
    EXPECT_EQ(t.live(int(shots)).title, u"反推镜头"_s);

    // A failed analysis drops the session: reconnect, then a request that hangs is cut off.
    if (!a.acpReady()) {
        click(pane->refreshButton());
        ASSERT_TRUE(waitUntil([&] { return a.acpReady().has_value() || !a.busy(); }));
    }
    ASSERT_TRUE(a.acpReady()) << a.status().toStdString();
    tick(consent);
    pane->focusField()->selectAll();
    QTest::keyClicks(pane->focusField(), u"#hang"_s);
    click(pane->startButton());
    ASSERT_TRUE(waitUntil([&] { return a.status().startsWith(u"正在分析"_s) || !a.busy(); }));
    ASSERT_TRUE(a.busy()) << a.status().toStdString();
    const qint64 group = a.agentGroup();
    ASSERT_GT(group, 0);
    EXPECT_EQ(pane->stopButton()->text(), u"断开会话"_s);
    click(pane->stopButton());
    EXPECT_FALSE(a.busy());
    EXPECT_FALSE(a.acpReady());
    EXPECT_EQ(a.status(), u"已断开 ACP 会话。"_s);
    EXPECT_EQ(pane->statusLabel()->text(), u"已断开 ACP 会话。"_s);
    EXPECT_TRUE(waitUntil([&] { return ProcessGroup::liveMembers(pid_t(group)).isEmpty(); }));

    // Connected again, then the pane goes away: the agent is stopped.
    click(pane->refreshButton());
    ASSERT_TRUE(waitUntil([&] { return a.acpReady().has_value() || !a.busy(); }));
    const qint64 again = a.agentGroup();
    ASSERT_GT(again, 0);
    w.window.hide();
    EXPECT_FALSE(a.acpReady());
    EXPECT_TRUE(waitUntil([&] { return ProcessGroup::liveMembers(pid_t(again)).isEmpty(); }));
}

// The board's "视频反推" opens the pane without a video; Escape closes it. The review's
// "语义反推…" opens it with the review's video.
TEST_F(K5AnalysisPaneViews, OpenedFromTheBoardAndFromTheReview) {
    const QString video = k5FourShots();
    if (video.isEmpty())
        GTEST_SKIP() << "needs ffmpeg";
    BoardTab t(1);
    BoardWindow w(t);
    auto *entry = w.view->findChild<QPushButton *>(u"analysisButton"_s);
    click(entry);
    EXPECT_EQ(w.board().sheet(), BoardSheet::analysis);
    QDialog *sheet = w.sheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, 60000));
    auto *pane = sheet->findChild<K5AnalysisPane *>();
    ASSERT_TRUE(pane && pane->isVisible());
    EXPECT_FALSE(pane->analysis().source());
    EXPECT_EQ(pane->sourceLabel()->text(), u"尚未选择视频"_s);
    EXPECT_TRUE(buttonWithText(sheet, u"关闭"_s));
    EXPECT_GE(sheet->width(), 650);
    EXPECT_GE(sheet->height(), 420);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(w.board().sheet());

    // The review of a chosen reference: the side sheet's pane starts from its video.
    click(w.view->findChild<QPushButton *>(u"referenceReviewButton"_s));
    ASSERT_EQ(K5ReferenceReviewSheet::openSheets().size(), 1);
    K5ReferenceReviewSheet *review = K5ReferenceReviewSheet::openSheets().front();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(review, 60000));
    K5ReferenceReviewSheet::choosePathForTesting = [video] { return std::optional(video); };
    click(review->findChild<QPushButton *>(u"reviewStartChoose"_s));
    ASSERT_TRUE(waitUntil([&] { return !review->review().busy(); }));
    click(buttonWithText(review, u"语义反推…"_s));
    auto *side = review->findChild<QDialog *>(u"reviewSemanticSheet"_s);
    ASSERT_TRUE(side && side->isVisible());
    auto *analysis = side->findChild<K5AnalysisPane *>();
    ASSERT_TRUE(analysis && analysis->isVisible());
    ASSERT_TRUE(analysis->analysis().source());
    EXPECT_EQ(analysis->analysis().source()->toLocalFile(), video);
    EXPECT_EQ(analysis->sourceLabel()->text(), QFileInfo(video).fileName());
    click(buttonWithText(side, u"关闭语义反推"_s));
    EXPECT_TRUE(
        waitUntil([&] { return !review->findChild<QDialog *>(u"reviewSemanticSheet"_s); }, 10000));
}

// A build without the member service's address: the pane does not offer the member route it
// cannot use, and opens on an agent found here, whose "刷新连接" works.
TEST_F(K5AnalysisPaneViews, WithoutTheMemberServiceItOpensOnAnAgent) {
    if (K5AnalysisProviders::executable(K5AnalysisProvider::antigravity))
        GTEST_SKIP() << "an Antigravity agent is installed here and would be the one opened";
    installCodex();
    K5GatewayTesting::withoutEndpoint();
    CJKFont font;
    BoardTab t(1);
    BoardWindow w(t, {1280, 820});
    click(w.view->findChild<QPushButton *>(u"analysisButton"_s));
    QDialog *sheet = w.sheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, 60000));
    auto *pane = sheet->findChild<K5AnalysisPane *>();
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->analysis().provider(), K5AnalysisProvider::codex);
    EXPECT_FALSE(pane->providerButton(0)->isVisibleTo(pane)) << "the member route";
    EXPECT_TRUE(pane->providerButton(2)->isVisibleTo(pane));
    EXPECT_TRUE(pane->providerButton(2)->isChecked());
    ASSERT_TRUE(waitUntil([&] { return pane->analysis().acpReady().has_value(); }))
        << pane->analysis().status().toStdString();
    EXPECT_TRUE(pane->refreshButton()->isVisible());
    EXPECT_TRUE(pane->refreshButton()->isEnabled());
    QApplication::processEvents();
    EXPECT_TRUE(sheet->grab().save(screensFolder() + u"/k5-analysis-without-member-service.png"_s));
    QTest::keyClick(sheet, Qt::Key_Escape);
}

// Antigravity asking for a login offers its terminal command for copying; an agent without
// options says it uses the session's defaults.
TEST_F(K5AnalysisPaneViews, AgentLoginCommandAndSessionDefaults) {
    installAgent(u"agy"_s, u"--login"_s, false);
    installAgent(u"codex-acp"_s, u"--no-options"_s);
    BoardTab t(1);
    PaneWindow w(t);
    K5AnalysisPane *pane = w.pane;
    K5AnalysisViewModel &a = w.analysis();
    w.show();
    ASSERT_TRUE(waitUntil([&] { return !a.busy(); }));
    EXPECT_FALSE(pane->loginButton()->isVisible());

    click(pane->providerButton(1));
    ASSERT_TRUE(waitUntil([&] { return !a.busy(); }));
    ASSERT_TRUE(a.terminalLogin()) << a.status().toStdString();
    EXPECT_TRUE(a.terminalLogin()->endsWith(u"/agy' acp --login"_s))
        << a.terminalLogin()->toStdString();
    EXPECT_FALSE(pane->optionPickers().size());
    QPushButton *login = pane->loginButton();
    EXPECT_EQ(login->text(), u"复制 Antigravity 终端登录命令"_s);
    QGuiApplication::clipboard()->setText(u"old"_s);
    click(login);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), *a.terminalLogin());
    EXPECT_EQ(a.status(), u"在终端完成 Google 登录后，点击「刷新连接」。"_s);
    EXPECT_EQ(pane->statusLabel()->text(), a.status());

    click(pane->providerButton(2));
    EXPECT_FALSE(login->isVisible()) << "only Antigravity is signed in from a terminal";
    ASSERT_TRUE(waitUntil([&] { return !a.busy(); }));
    ASSERT_TRUE(a.acpReady()) << a.status().toStdString();
    EXPECT_TRUE(pane->optionPickers().isEmpty());
    EXPECT_TRUE(pane->noOptionsLabel()->isVisible());
    EXPECT_EQ(pane->noOptionsLabel()->text(), u"客户端使用会话默认配置。"_s);
}

// The presenter's video is handed over once per pane and only as a local file; the focus
// field grows from two lines to four.
TEST_F(K5AnalysisPaneViews, InitialSourceAppliedOnceAndOnlyAsAFile) {
    BoardTab t(1);
    {
        PaneWindow w(t, QUrl(u"https://example.com/film.mp4"_s));
        w.show();
        EXPECT_FALSE(w.analysis().source());
        EXPECT_EQ(w.pane->sourceLabel()->text(), u"尚未选择视频"_s);
    }
    PaneWindow w(t, QUrl::fromLocalFile(K5Media::shared().video));
    w.show();
    K5AnalysisViewModel &a = w.analysis();
    ASSERT_TRUE(waitUntil([&] { return !a.busy(); }));
    ASSERT_TRUE(a.source());
    EXPECT_EQ(a.source()->toLocalFile(), K5Media::shared().video);
    a.choose(QUrl::fromLocalFile(K5Media::shared().otherVideo));
    w.window.hide();
    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window, 60000));
    // Shown again, the pane reloads the member catalogue; the focus field is disabled until the
    // load has ended, and keys typed into it meanwhile would be lost.
    ASSERT_TRUE(waitUntil([&] { return !a.busy(); }));
    EXPECT_EQ(a.source()->toLocalFile(), K5Media::shared().otherVideo) << "applied once";
    EXPECT_EQ(w.pane->sourceLabel()->text(), u"other.mp4"_s);

    QPlainTextEdit *focus = w.pane->focusField();
    const int two = focus->height();
    const auto heightFor = [&](int lines) {
        QStringList text;
        for (int i = 0; i < lines; ++i)
            text.append(u"line"_s);
        focus->setFocus();
        focus->selectAll();
        QTest::keyClick(focus, Qt::Key_Delete);
        for (int i = 0; i < lines; ++i) {
            if (i > 0)
                QTest::keyClick(focus, Qt::Key_Return);
            QTest::keyClicks(focus, u"line"_s);
        }
        EXPECT_EQ(a.focus(), text.join(u'\n'));
        return focus->height();
    };
    EXPECT_EQ(heightFor(1), two);
    const int three = heightFor(3);
    const int four = heightFor(4);
    EXPECT_GT(three, two);
    EXPECT_GT(four, three);
    EXPECT_EQ(heightFor(7), four) << "at most four lines, then it scrolls";
}

// An agent whose permission mode is an option named "Model sandbox" shows no picker for it; an
// agent asking for a login only at the prompt is offered the terminal login as at connecting;
// the status line says what keeps "开始反推" disabled once a video is chosen.
TEST_F(K5AnalysisPaneViews, NoPermissionPickerLoginAtThePromptAndWhatIsMissing) {
    installAgent(u"codex-acp"_s, u"--sandbox-option"_s);
    MediaTab t;
    PaneWindow w(t);
    K5AnalysisPane *pane = w.pane;
    K5AnalysisViewModel &a = w.analysis();
    w.show();
    ASSERT_TRUE(waitUntil([&] { return !a.busy(); }));
    click(pane->providerButton(2));
    ASSERT_TRUE(waitUntil([&] { return !a.busy(); }));
    ASSERT_TRUE(a.acpReady()) << a.status().toStdString();
    EXPECT_FALSE(pane->findChild<QComboBox *>(u"analysisOption-sandbox"_s));
    EXPECT_FALSE(pane->findChild<QComboBox *>(u"analysisOption-model_mode"_s));
    QComboBox *model = pane->findChild<QComboBox *>(u"analysisOption-model"_s);
    ASSERT_TRUE(model);
    for (int i = 0; i < model->count(); ++i)
        EXPECT_NE(model->itemData(i).toString(), u"full-access"_s);

    // A video chosen: the line names the missing consent; ticked, the line is empty.
    EXPECT_EQ(pane->statusLabel()->text(), u"请先选择视频。"_s);
    t.m->setMediaSelection({t.video.id});
    click(pane->useSelectedButton());
    EXPECT_FALSE(pane->startButton()->isEnabled());
    EXPECT_EQ(pane->statusLabel()->text(), u"请勾选上方的发送授权，每次授权只用于一次反推。"_s);
    w.picture("k5-analysis-start-hint.png");
    tick(pane->consentToggle());
    EXPECT_TRUE(pane->startButton()->isEnabled());
    EXPECT_TRUE(pane->statusLabel()->text().isEmpty());

    // Antigravity that demands its login only when prompted.
    installAgent(u"agy"_s, {}, false);
    click(pane->providerButton(1));
    ASSERT_TRUE(waitUntil([&] { return !a.busy(); }));
    ASSERT_TRUE(a.acpReady()) << a.status().toStdString();
    EXPECT_FALSE(pane->loginButton()->isVisible());
    tick(pane->consentToggle());
    // The frames' time labels follow the focus in the agent's text: a space ends the code.
    type(pane->focusField(), u"#error=-32000 看运镜"_s);
    click(pane->startButton());
    ASSERT_TRUE(waitUntil([&] { return !a.busy(); }));
    EXPECT_EQ(a.status(), K5AnalysisACP::loginRequiredMessage);
    ASSERT_TRUE(a.terminalLogin());
    EXPECT_TRUE(a.terminalLogin()->endsWith(u"/agy' acp --login"_s));
    EXPECT_TRUE(pane->loginButton()->isVisible());
    w.picture("k5-analysis-login-at-prompt.png");
}
