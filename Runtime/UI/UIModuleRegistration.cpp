// Stand-in until the UI canvas system is built: registers nothing.
#include "Runtime/Utilities/ModuleManager.h"

void RegisterModule_UI()
{
}
