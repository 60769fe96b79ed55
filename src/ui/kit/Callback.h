// Calls a widget's callback through a copy. An edit made by the callback can refresh the view
// that owns the widget, and the refresh hands the widget a new callback: the running one must
// not be the object that gets destroyed.
#pragma once

#include <functional>
#include <utility>

template <class R, class... Params, class... Args>
void callKept(const std::function<R(Params...)> &callback, Args &&...args) {
    if (!callback)
        return;
    const std::function<R(Params...)> kept = callback;
    kept(std::forward<Args>(args)...);
}
