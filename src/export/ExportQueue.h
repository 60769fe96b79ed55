// A tab's queue of exports. Main thread.
#pragma once

#include <QObject>

class ExportQueue : public QObject {
    Q_OBJECT
  public:
    explicit ExportQueue(QObject *parent = nullptr) : QObject(parent) {}
    bool isBusy() const { return false; }
};
