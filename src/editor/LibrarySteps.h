// Small pieces the library operations share: finding an asset by id, the folder the library
// shows once its folder left the tree, and running asynchronous steps one after another.
#pragma once

#include "media/MediaLibrary.h"
#include "model/Project.h"

#include <functional>
#include <memory>
#include <optional>

namespace LibrarySteps {

std::optional<qsizetype> assetIndex(const Project &p, const QUuid &id);

// The nearest folder above `from` that the tree still has, inside the same library folders;
// none once the walk leaves every root.
std::optional<QString> nearestShownFolder(const MediaTree &tree, const QString &from);

// Runs `step` for 0..count-1 one after another, each calling its `next` when its (possibly
// asynchronous) work has ended, then `finished`. Steps that end before returning are followed
// without recursion, so thousands of them never deepen the stack.
struct InTurn : std::enable_shared_from_this<InTurn> {
    qsizetype count = 0;
    qsizetype index = 0;
    std::function<void(qsizetype, std::function<void()>)> step;
    std::function<void()> finished;

    void run();
};

} // namespace LibrarySteps
