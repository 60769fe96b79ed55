// lumo-k5-guard <lifeline descriptor> <guarded pid>: the guard of one process group (GroupGuard).
#include "platform/GroupGuard.h"

#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 3)
        return 2;
    const int lifeline = std::atoi(argv[1]);
    const pid_t program = pid_t(std::atol(argv[2]));
    if (lifeline < 0 || program <= 0)
        return 2;
    GroupGuard::watch(lifeline, program);
}
