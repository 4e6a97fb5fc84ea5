// Stand-in until the device layer is built: the processors the system has online.
#include "Runtime/Misc/SystemInfo.h"

#include <unistd.h>

namespace systeminfo
{
int GetNumberOfCores()
{
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? (int)cores : 1;
}
}
