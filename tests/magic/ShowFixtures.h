// A fixed window for Magic shows: a timeline canvas laid out as rows of 62 points per track at
// a zoom of 80 points per second, anchors as a test registers them, and a count of frames.
#pragma once

#include "../editor/EditorFixtures.h"
#include "editor/MagicState.h"
#include "magic/MagicShow.h"
#include "magic/ShowGeometry.h"
#include "magic/ShowRun.h"

#include <QHash>

struct FakeShowGeometry : ShowGeometry {
    QSizeF size{1480, 900};
    QRectF timeline{0, 500, 1160, 400}; // canvas top 500 points below the window top
    QHash<QString, QRectF> anchors;
    bool seen = true;
    bool shows = true;
    bool reduced = false;
    double pps = 80;
    int draws = 0;
    MagicMarks lastMarks;

    bool showsTimeline(const EditorModel &) const override { return shows; }
    bool windowSeen() const override { return seen; }
    QSizeF windowSize() const override { return size; }
    bool reducedMotion() const override { return reduced; }
    std::optional<QRectF> anchor(const QString &key) const override {
        const auto it = anchors.constFind(key);
        return it == anchors.cend() ? std::nullopt : std::optional(*it);
    }
    QRectF timelineArea() const override { return timeline; }
    double timeX(double t) const override { return timeline.left() + 176 + t * pps; }
    std::optional<QRectF> clipRect(const Clip &clip, const Project &project) const override {
        qsizetype row = -1;
        for (qsizetype i = 0; i < project.videoTracks.size(); ++i)
            if (project.videoTracks[i].id == clip.trackID)
                row = i;
        for (qsizetype i = 0; i < project.audioTracks.size(); ++i)
            if (project.audioTracks[i].id == clip.trackID)
                row = project.videoTracks.size() + i;
        if (row < 0)
            return std::nullopt;
        return QRectF(timeX(clip.start), timeline.top() + 30 + 63 * double(row),
                      clip.duration * pps, 62);
    }
    void draw(const ShowFrame &frame) override {
        ++draws;
        lastMarks = frame.marks;
    }
};

// A model, a registered fake window and Magic at rest; everything is put back afterwards.
struct ShowFixture : EditorFixture {
    FakeShowGeometry geometry;
    std::unique_ptr<EditorModel> model;
    QUuid v1;
    QUuid v2;

    ShowFixture() {
        MagicState::shared().reset();
        MagicState::shared().setMainLoop(&loop);
        MagicShow::setGeometry(&geometry);
        model = makeModel();
        v1 = model->project().videoTracks[0].id;
        v2 = model->project().videoTracks[1].id;
    }
    ~ShowFixture() {
        if (MagicShow::current())
            MagicShow::current()->stop();
        MagicShow::setGeometry(nullptr);
        MagicState::shared().reset();
        MagicState::shared().setMainLoop(nullptr);
    }

    // Puts `count` solid clips of 2 s side by side on the first video track, as one step
    // that is then forgotten (the tests count undo steps from here).
    QList<QUuid> seedClips(int count) {
        Project p = model->project();
        QList<QUuid> ids;
        for (int i = 0; i < count; ++i) {
            p.clips.append(Clip(v1, ClipKind::solid, i * 2.0, 2.0));
            ids.append(p.clips.back().id);
        }
        model->setProject(p);
        model->setUndoStack({});
        return ids;
    }

    // Runs the current show to its end on the manual clock.
    void playOut(double limit = 60) {
        for (double waited = 0; MagicShow::current() && waited < limit; waited += 0.1)
            loop.advance(0.1);
    }
};
