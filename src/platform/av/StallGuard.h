// Watchdog over one blocking read loop: when the loop reports no progress for longer than the
// time-out, the read is cancelled so the loop's next read returns nothing and it ends.
// Any thread; checks every 2 s on a thread of its own. A stalled read is cancelled between
// `timeout` and `timeout` + 2 s after its last progress.
#pragma once

#include "platform/av/ReadCancel.h"

#include <memory>

class StallGuard {
  public:
    static double defaultTimeout() { return 15.0; }

    static double defaultTickInterval() { return 2.0; }

    // Holds the reader's cancel flag weakly; starts watching at once, looking every
    // `tickInterval` seconds (the default outside tests).
    explicit StallGuard(const ReadCancelPtr &reader, double timeout = defaultTimeout(),
                        double tickInterval = defaultTickInterval());
    ~StallGuard(); // stops the watch
    StallGuard(const StallGuard &) = delete;
    StallGuard &operator=(const StallGuard &) = delete;

    void touch();
    // Ends the watch; a second call does nothing.
    void stop();

  private:
    struct Impl;
    std::shared_ptr<Impl> d;
};
