/*
 * Turns empty build settings into the shared user-facing sentences, returning none whenever the
 * setting in question is present.
 */
#include "k5/K5BuildSettings.h"

#include "k5/K5Gateway.h"
#include "k5/orlo/K5OrloWorkflow.h"

namespace K5BuildSettings {

std::optional<QString> memberServiceMissing() {
    if (K5Gateway::baseURL().isEmpty())
        return memberServiceMissingText;
    return std::nullopt;
}

std::optional<QString> makerRecipesMissing() {
    if (makerRecipeCount() == 0)
        return makerRecipesMissingText;
    return std::nullopt;
}

// Only the maker's own recipe version can be unverifiable, and only while the build names no
// recipe ids.
std::optional<QString> makerVersionUnverifiable(const QString &version) {
    if (version != makerRecipeVersion)
        return std::nullopt;
    return makerRecipesMissing();
}

} // namespace K5BuildSettings
