// Per keystroke in the Magic prompt: the options for the "@" query and the scan of the text for
// bold mentions, over a project of 10,000 media files and 5,000 clips. The index (sorted,
// lower-cased words) is made once per project revision and measured on its own.
#include "magic/MagicMention.h"

#include <benchmark/benchmark.h>

namespace {

struct MentionsBenchSetup {
    Project project;
    QList<MediaAsset> media;
    QList<MagicMention::ClipLabel> clips;
    QList<MagicMention::MarkerLabel> markers;
    QList<MagicMention::FolderLabel> folders;

    // 10,000 files under one root in 20 day folders (file i sits in Day i % 20). Clips alternate
    // between the first two video tracks, with clip i at 2i s, and use files 0 to 4,999 once each.
    // There are 50 markers, all named the same, 7 s apart.
    MentionsBenchSetup() {
        MediaFolder root;
        root.path = QStringLiteral("/lib/Shoot");
        // The folder and marker lists get new shared lists before anything is appended to them.
        project.folders = SharedList<MediaFolder>{};
        project.folders->append(root);
        for (int i = 0; i < 10000; ++i) {
            MediaAsset a;
            a.path = QStringLiteral("/lib/Shoot/Day %1/Take %2.mov").arg(i % 20).arg(i);
            a.name = QStringLiteral("Take %1.mov").arg(i);
            a.duration = 10;
            project.assets.append(a);
        }
        for (int i = 0; i < 5000; ++i) {
            Clip c(project.videoTracks[i % 2].id, ClipKind::video, i * 2.0, 2);
            c.assetID = project.assets[i % 10000].id;
            project.clips.append(c);
        }
        project.markers = SharedList<Marker>{};
        for (int i = 0; i < 50; ++i) {
            Marker m;
            m.time = i * 7.0;
            m.name = QStringLiteral("Beat");
            project.markers->append(m);
        }
        // The media list is a copy of the project's assets, in the same order.
        media = QList<MediaAsset>(project.assets.begin(), project.assets.end());
        clips = MagicMention::clipLabels(project);
        markers = MagicMention::markerLabels(project);
        folders = MagicMention::folderLabels(project);
    }
};

// Built once on first use and shared by every mentions benchmark, so only the first call pays for
// setup.
const MentionsBenchSetup &mentionsBenchSetup() {
    static const MentionsBenchSetup setup;
    return setup;
}

void BM_MentionClipLabels(benchmark::State &state) {
    const auto &s = mentionsBenchSetup();
    for (auto _ : state)
        benchmark::DoNotOptimize(MagicMention::clipLabels(s.project));
}
BENCHMARK(BM_MentionClipLabels)->Unit(benchmark::kMillisecond);

void BM_MentionMarkerAndFolderLabels(benchmark::State &state) {
    const auto &s = mentionsBenchSetup();
    for (auto _ : state) {
        benchmark::DoNotOptimize(MagicMention::markerLabels(s.project));
        benchmark::DoNotOptimize(MagicMention::folderLabels(s.project));
    }
}
BENCHMARK(BM_MentionMarkerAndFolderLabels)->Unit(benchmark::kMillisecond);

// Times building the whole index from the four label lists, the cost paid once per project
// revision.
void BM_MentionIndexPerRevision(benchmark::State &state) {
    const auto &s = mentionsBenchSetup();
    for (auto _ : state)
        benchmark::DoNotOptimize(MentionIndex(s.media, s.clips, s.markers, s.folders));
}
BENCHMARK(BM_MentionIndexPerRevision)->Unit(benchmark::kMillisecond);

void BM_MentionKeystroke(benchmark::State &state) {
    const auto &s = mentionsBenchSetup();
    // Built once, outside timing, as after a revision, so the loop measures only one keystroke's
    // work: the options for the query and the scan of the full text.
    const MentionIndex index(s.media, s.clips, s.markers, s.folders);
    const QString text = QStringLiteral(
        "cut @Take 42 and @clip:Take 7·2 at @Beat·3, then @folder:Day 3 and @playhead, "
        "between 0:10 and 0:20 @Take 99");
    const QString query = QStringLiteral("Take 99");
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.options(query, 50));
        benchmark::DoNotOptimize(index.find(text));
    }
}
BENCHMARK(BM_MentionKeystroke)->Unit(benchmark::kMicrosecond);

} // namespace
