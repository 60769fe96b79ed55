#include "platform/HeapPolicy.h"

#include <QThread>

#include <algorithm>

#include <malloc.h>

namespace HeapPolicy {

void limitArenas() {
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, std::clamp(2 * QThread::idealThreadCount(), 2, 8));
#endif
}

} // namespace HeapPolicy
