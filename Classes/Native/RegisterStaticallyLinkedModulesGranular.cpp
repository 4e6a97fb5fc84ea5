// Stand-in until the scripting bridge's module list is built: no optional module is linked yet.
#include "Runtime/Utilities/ModuleManager.h"

void RegisterStaticallyLinkedModulesGranular()
{
}
