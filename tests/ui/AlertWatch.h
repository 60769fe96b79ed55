#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>

// Runs `act` on the alert once it is on screen, from inside its exec(). Each look is a timer of
// its own holding `act`, so nothing is left once the alert is found or the looks run out.
inline void whenAlertShown(std::function<void(QMessageBox &)> act, int tries = 0) {
    QTimer::singleShot(tries == 0 ? 0 : 10, [act = std::move(act), tries]() mutable {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box && box->isVisible())
            act(*box);
        else if (tries + 1 < 500)
            whenAlertShown(std::move(act), tries + 1);
    });
}
