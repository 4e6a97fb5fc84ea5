// The terrain module's registration. Linking it links the wind manager, whose runtime initialise and clean-up pair
// lives beside WindManager::GetInstance.
#include "Runtime/Terrain/WindManager.h"

namespace
{
WindManager* (*const volatile kTerrainModuleEntries[])() = {&WindManager::GetInstance};
}

void RegisterModule_Terrain()
{
    (void)kTerrainModuleEntries;
}
