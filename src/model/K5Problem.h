// An error of the generation features that carries the one sentence to show as its
// description. Shot writes, document adoption and the member client all raise it, so it lives
// below them all.
#pragma once

#include <QString>

struct K5Problem {
    QString errorDescription;
    bool operator==(const K5Problem &) const = default;
};
