/*
 * Builds the starting data for the tool checks: a fresh Project whose assets are cleared and then
 * refilled with the run's video assets in order, and a lookup of the first asset that has audio
 * lasting 4 s or more.
 */
#include "diagnostics/selftest/ToolProject.h"

namespace SelfTest {

Project videoAssetProject(const Project &run) {
    Project project;
    project.assets.clear();
    for (const MediaAsset &asset : run.assets)
        if (asset.kind == MediaKind::video)
            project.assets.append(asset);
    return project;
}

std::optional<MediaAsset> soundingAssetOfFourSeconds(const Project &project) {
    for (const MediaAsset &asset : project.assets)
        if (asset.hasAudio && asset.duration >= 4.0)
            return asset;
    return std::nullopt;
}

} // namespace SelfTest
