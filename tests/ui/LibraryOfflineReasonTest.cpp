/*
 * Runs a death test in which a saved project with one movie and one still is opened after the AV
 * library loader has been pointed at a shared library name that can't be loaded, then reads the
 * library panel's tooltips. The check runs in a child process started by EXPECT_EXIT, so the
 * changed library names never reach the rest of the test binary. The child prints both tooltips to
 * stderr for the parent's pattern to match, and gives its verdict as its exit code.
 */
#include "KitFixtures.h"
#include "TimelineTestProjects.h"

#include "../platform/MediaFixtures.h"
#include "editor/EditorModel.h"
#include "platform/AppPaths.h"
#include "platform/av/AvLibraries.h"
#include "ui/library/LibraryListModel.h"
#include "ui/library/LibraryView.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace {

// Gives each test its own application root under the fixture's directory, and clears it again in
// TearDown so later tests don't inherit it.
class LibraryOffline : public KitTest {
  protected:
    void SetUp() override {
        TimelineTestProjects::ensureApplication();
        KitTest::SetUp();
        AppPaths::setRootForTesting(m_dir.filePath(u"app"_s));
    }
    void TearDown() override {
        AppPaths::setRootForTesting({});
        KitTest::TearDown();
    }
};

// Builds an asset by hand so the project needs no import: images get duration 0 and every other
// kind 2 s, and 160×90 is the size of the media made by the test.
MediaAsset assetOf(const QString &path, const QString &name, MediaKind kind) {
    MediaAsset a;
    a.path = path;
    a.name = name;
    a.kind = kind;
    a.duration = kind == MediaKind::image ? 0 : 2;
    a.width = 160;
    a.height = 90;
    return a;
}

} // namespace

// In a process of its own whose FFmpeg libraries can't be opened, a saved project opens with its
// movie offline: the item's tooltip says why, once, after its usual facts. A still, which Qt
// reads, says nothing of FFmpeg.
TEST_F(LibraryOffline, AnOfflineMovieSaysFFmpegsLibrariesAreMissing) {
    const QString movie =
        makeMedia(u"offline-reason.mp4"_s,
                  {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x90:rate=25:duration=2"_s,
                   u"-pix_fmt"_s, u"yuv420p"_s});
    const QString still =
        makeMedia(u"offline-reason.png"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x90"_s,
                                            u"-frames:v"_s, u"1"_s});
    ASSERT_FALSE(movie.isEmpty() || still.isEmpty()) << "ffmpeg could not make the test media";
    // The "threadsafe" style starts the test binary again for the child rather than forking, so
    // the child doesn't inherit a copy of the parent's Qt application and running threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto opensWithout = [&] {
        // Set inside the lambda so that only the child process looks for FFmpeg under this
        // impossible name.
        AvLibraries::useFFmpegSonamesForTesting({u"libnot-a-library-of-ours.so.0"_s});
        Project p;
        p.assets.append(assetOf(movie, u"movie"_s, MediaKind::video));
        p.assets.append(assetOf(still, u"still"_s, MediaKind::image));
        EditorModel model{QString()};
        model.load(p, std::nullopt, false);
        LibraryView view(model);
        view.resize(300, 520);
        view.show();
        // Returns -1 while no asset item has that name, for example before the view has listed it.
        const auto row = [&](const QString &name) {
            const QList<LibraryItem> items = view.listModel()->items();
            for (int i = 0; i < items.size(); ++i)
                if (items[i].asset && items[i].asset->name == name)
                    return i;
            return -1;
        };
        const QString why = u"Couldn't load FFmpeg's libraries: libnot-a-library-of-ours.so.0"_s;
        // The reason doesn't show up at once, so the tooltip is polled for up to 60 s while events
        // are processed.
        const bool said =
            QTest::qWaitFor([&] { return view.toolTipFor(row(u"movie"_s)).contains(why); }, 60000);
        const QString movieTip = view.toolTipFor(row(u"movie"_s));
        const QString stillTip = view.toolTipFor(row(u"still"_s));
        std::fprintf(stderr, "movie: %s\nstill: %s\n", qPrintable(movieTip), qPrintable(stillTip));
        // The usual facts come first, the reason follows on a line of its own, and it appears
        // exactly once.
        const bool once = movieTip.startsWith(u"movie · "_s) && movieTip.contains(u'\n' + why) &&
                          movieTip.count(why) == 1;
        // Without exit's destructors: media work of this process may still be running.
        std::fflush(stderr);
        // Exit code 0 only when the reason appeared, appeared once, and the still's tooltip never
        // mentions FFmpeg.
        std::_Exit(said && once && !stillTip.contains(u"FFmpeg"_s) ? 0 : 1);
    };
    // Besides the exit code, stderr must contain "movie: movie", which means the printed movie
    // tooltip begins with the asset's name.
    EXPECT_EXIT(opensWithout(), testing::ExitedWithCode(0), "movie: movie");
}
