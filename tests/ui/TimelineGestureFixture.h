// A timeline canvas on a real EditorModel, driven by pointer, wheel, key and drop events the
// way a person's hand would send them.
#pragma once

#include "ScreensFolder.h"

#include "editor/EditorModel.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "ui/timeline/TimelineCanvas.h"

#include "TimelineTestProjects.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

namespace GestureFixtures {

// Two video and two audio tracks (the new project's), with:
//   a: video 0–4 s on V1 linked to sound 0–4 s on A1
//   b: video 5–9 s on V1
//   c: sound 2–6 s on A2
struct Clips {
    Clip a, aSound, b, c;
};

// Builds a project from Project's default tracks plus one 60 s 1920×1080 asset with audio, then
// adds clips a, aSound, b and c. When out is given, it receives copies of the four clips.
inline Project basicProject(Clips *out = nullptr) {
    Project p;
    const QUuid v1 = p.videoTracks[0].id;
    const QUuid a1 = p.audioTracks[0].id;
    const QUuid a2 = p.audioTracks[1].id;
    MediaAsset asset;
    asset.kind = MediaKind::video;
    asset.name = QStringLiteral("Shot.mov");
    asset.path = QStringLiteral("/media/Shot.mov");
    asset.duration = 60;
    asset.width = 1920;
    asset.height = 1080;
    asset.hasAudio = true;
    p.assets.append(asset);
    Clips c;
    c.a = Clip(v1, ClipKind::video, 0, 4);
    c.a.assetID = asset.id;
    c.a.sourceStart = 10;
    // a and aSound share a fresh linkID, which is what makes them a linked video/sound pair.
    c.a.linkID = QUuid::createUuid();
    c.aSound = Clip(a1, ClipKind::audio, 0, 4);
    c.aSound.assetID = asset.id;
    c.aSound.sourceStart = 10;
    c.aSound.linkID = c.a.linkID;
    c.b = Clip(v1, ClipKind::video, 5, 4);
    c.b.assetID = asset.id;
    c.c = Clip(a2, ClipKind::audio, 2, 4);
    c.c.assetID = asset.id;
    for (const Clip &k : {c.a, c.aSound, c.b, c.c})
        p.clips.append(k);
    if (out)
        *out = c;
    return p;
}

struct GestureFixture {
    QTemporaryDir dir;
    std::unique_ptr<EditorModel> model;
    std::unique_ptr<TimelineCanvas> canvas;

    // Settings, config and app paths are redirected into the temporary directory before the model
    // exists, and snapping, initial centring and initial fitting are switched off. The view is set
    // again after the canvas is shown and events are processed, so tests start from pps 100 at
    // offset 0.
    explicit GestureFixture(const Project &project, QSize size = {1000, 400}, double pps = 100) {
        TimelineTestProjects::ensureApplication();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
        model = std::make_unique<EditorModel>(QString());
        model->setProject(project);
        model->setSnapping(false);
        model->view().needsInitialCentering = false;
        model->view().needsInitialFit = false;
        model->view().setViewWidth(size.width());
        model->view().setViewHeight(size.height());
        model->setTimelineView(pps, 0, 0, 62);
        canvas = std::make_unique<TimelineCanvas>(*model);
        canvas->resize(size);
        canvas->show();
        QCoreApplication::processEvents();
        model->setTimelineView(pps, 0, 0, 62);
    }
    // The canvas was built on *model, so it is destroyed first. The test paths are reset
    // afterwards.
    ~GestureFixture() {
        canvas.reset();
        model.reset();
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }

    const Project &project() const { return model->project(); }
    const Clip &clip(const QUuid &id) const { return *model->project().findClip(id); }
    QRectF rect(const QUuid &id) const {
        return *TimelineGeometry::clipRect(clip(id), canvas->layout(), canvas->viewport());
    }
    // A point inside the body of a clip, below an audio clip's gain line.
    QPointF body(const QUuid &id, double fraction = 0.5) const {
        const QRectF r = rect(id);
        // Whole points, as a real pointer reports them.
        return {std::round(r.left() + r.width() * fraction),
                std::round(r.top() + r.height() * 0.75)};
    }
    // Returns the view y at the middle of the matching row, or -1 when no row has that kind and
    // index.
    double rowY(TrackKind kind, qsizetype index) const {
        for (const auto &row : canvas->layout().rows)
            if (row.track.kind == kind && row.index == index)
                return canvas->viewport().viewY(row.y + row.height / 2);
        return -1;
    }
    qsizetype undoSteps() const { return model->undoStack().size(); }

    void send(QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers modifiers) {
        QMouseEvent e(type, p, canvas->mapToGlobal(p), button, buttons, modifiers);
        QApplication::sendEvent(canvas.get(), &e);
    }
    void press(QPointF p, Qt::KeyboardModifiers m = {}) {
        QTest::mousePress(canvas.get(), Qt::LeftButton, m, p.toPoint());
    }
    void moveTo(QPointF p, Qt::KeyboardModifiers m = {}) {
        // Goes through send rather than QTest, so the move event reports the left button as held.
        send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton, m);
    }
    void release(QPointF p, Qt::KeyboardModifiers m = {}) {
        QTest::mouseRelease(canvas.get(), Qt::LeftButton, m, p.toPoint());
    }
    // Press, move in a few steps, release.
    void dragFrom(QPointF from, QPointF to, Qt::KeyboardModifiers m = {}) {
        // Four equal steps; for example, from x 0 to 100 the moves are at 25, 50, 75 and 100.
        press(from, m);
        for (int i = 1; i <= 4; ++i)
            moveTo(from + (to - from) * (i / 4.0), m);
        release(to, m);
    }
};

// No two clips on one track cover the same time.
inline bool noOverlaps(const Project &p) {
    // Compares every ordered pair of clips. The 1e-6 tolerance lets clips that only touch pass.
    for (const Clip &x : p.clips)
        for (const Clip &y : p.clips)
            if (x.id != y.id && x.trackID == y.trackID && x.start < y.end() - 1e-6 &&
                y.start < x.end() - 1e-6)
                return false;
    return true;
}

} // namespace GestureFixtures
