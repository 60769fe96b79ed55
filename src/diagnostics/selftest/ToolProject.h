// What the tool checks start from: a new project holding only the run's video assets, and the
// asset their clips are cut from. Pure.
#pragma once

#include "model/Project.h"

#include <optional>

namespace SelfTest {

// `Project()` with the run project's video assets, in their order.
Project videoAssetProject(const Project &run);
// The first asset with sound lasting at least 4 s.
std::optional<MediaAsset> soundingAssetOfFourSeconds(const Project &project);

} // namespace SelfTest
