// Where files promised by another application are held for tabs without a document. The
// override, when set, replaces the folder under the application's data folder for every such
// tab in the process (diagnostic runs and tests point it at a scratch folder). Main thread only.
#pragma once

#include <QString>

#include <optional>

namespace PromisedMedia {

std::optional<QString> &folderOverride();

} // namespace PromisedMedia
