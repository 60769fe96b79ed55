// What a build may lack: the member service's address (LUMO_K5_BASE_URL) and the maker's four
// recipe ids (LUMO_K5_MAKER_RECIPES) are build settings, empty by default. Every surface that
// needs one says so in these sentences, kept here so they read the same everywhere.
#pragma once

#include <QString>

#include <optional>

namespace K5BuildSettings {

inline const QString memberServiceMissingText =
    QStringLiteral("此版本未配置成员服务地址（构建设置 LUMO_K5_BASE_URL），成员路线不可用。");
inline const QString makerRecipesMissingText =
    QStringLiteral("此版本未配置作者的四个配方编号（构建设置 LUMO_K5_MAKER_RECIPES），"
                   "作者的四个 1.3.0 配方版本无法核验成片节点，一律不予列出和执行。");

// The sentence when the build (or a test) names no member service address; none otherwise.
std::optional<QString> memberServiceMissing();
// The sentence when the build names none of the maker's recipe ids; none otherwise.
std::optional<QString> makerRecipesMissing();
// The same sentence for a refused recipe version that may be one of the maker's (their
// version) while the build names none of their ids; none otherwise.
std::optional<QString> makerVersionUnverifiable(const QString &version);

} // namespace K5BuildSettings
