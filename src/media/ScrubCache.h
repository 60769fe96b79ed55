// Scrub proxy pictures of a media store, shown while skimming and scrubbing.
#pragma once

class ScrubCache {
  public:
    // True when the cache can serve every visible layer at that time.
    bool covers(double time) const {
        (void)time;
        return false;
    }
};
