/*
 * Keeps the folder override in a function-local static, which stays unset until a caller assigns
 * it.
 */
#include "media/PromisedMedia.h"

namespace PromisedMedia {

std::optional<QString> &folderOverride() {
    static std::optional<QString> folder;
    return folder;
}

} // namespace PromisedMedia
