// Snapshots of the timeline for agents and the self-tests: the project built at preview size
// on the main thread (the build reads the media store), the frame drawn off it.
#include "editor/EditorModel.h"
#include "render/CompositionBuilder.h"
#include "render/TimelineImageGenerator.h"

#include <QPointer>

void EditorModel::timelineFrame(const Project &project, double seconds, FrameDone done) {
    CompositionBuilder::Options options;
    options.audio = false;
    options.size = CompositionBuilder::previewSize(project, 640);
    std::optional<BuiltTimeline> built = CompositionBuilder::build(project, *m_media, options);
    if (!built) {
        done(std::nullopt);
        return;
    }
    auto generator = std::make_shared<TimelineImageGenerator>(
        std::make_shared<BuiltTimeline>(std::move(*built)));
    QPointer<EditorModel> self(this);
    MainLoop *loop = m_mainLoop;
    MediaStore::runInBackground([generator, seconds, self, loop, done = std::move(done)]() {
        std::optional<QImage> image = generator->image(seconds);
        loop->post([self, image = std::move(image), done]() {
            if (self)
                done(image);
        });
    });
}

void EditorModel::timelineFrame(double seconds, bool atPlayhead, FrameDone done) {
    timelineFrame(m_project, atPlayhead ? m_playhead : seconds, std::move(done));
}
