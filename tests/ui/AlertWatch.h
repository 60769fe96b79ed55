#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>

// Runs `look` at once from the event loop, then every `intervalMs`, until it returns true or
// has run `tries` times; it runs inside whatever modal loop is open by then. Each run is a
// timer of its own holding `look` (and the state it keeps), so nothing is left at the end.
inline void lookUntil(int intervalMs, int tries, std::function<bool()> look, bool first = true) {
    QTimer::singleShot(first ? 0 : intervalMs, [=, look = std::move(look)]() mutable {
        if (!look() && tries > 1)
            lookUntil(intervalMs, tries - 1, std::move(look), false);
    });
}

// Runs `act` on the alert once it is on screen, from inside its exec().
inline void whenAlertShown(std::function<void(QMessageBox &)> act) {
    lookUntil(10, 500, [act = std::move(act)] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return false;
        act(*box);
        return true;
    });
}
