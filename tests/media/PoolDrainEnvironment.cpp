// The shared stores (scene tags, transcripts) work on the work pool and may still be reading a
// file when the last test ends. This suite runs without an application object, whose destructor
// would wait for that pool, so the process would tear down Qt's statics under a running reader.
// Wait for the pool, bounded, before exiting.
#include "platform/WorkPool.h"

#include <gtest/gtest.h>

#include <QThreadPool>

namespace {

class PoolDrainEnvironment final : public ::testing::Environment {
  public:
    void TearDown() override { workPool().waitForDone(20000); }
};

[[maybe_unused]] ::testing::Environment *const poolDrainEnvironment =
    ::testing::AddGlobalTestEnvironment(new PoolDrainEnvironment);

} // namespace
