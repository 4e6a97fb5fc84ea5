// The terrain module's registration. Linking it links the wind manager, whose runtime initialise and clean-up pair
// lives beside WindManager::GetInstance.
#include "Runtime/Terrain/WindManager.h"
#include "Runtime/Terrain/SpeedTreeWindAsset.h"
#include "Runtime/Terrain/WindZone.h"

namespace
{
WindManager* (*const volatile kTerrainModuleEntries[])() = {&WindManager::GetInstance};
// Linking the module links its classes.
void (*const volatile kTerrainModuleClasses[])() = {&RegisterClass_WindZone, &RegisterClass_SpeedTreeWindAsset};
}

void RegisterModule_Terrain()
{
    (void)kTerrainModuleEntries;
    (void)kTerrainModuleClasses;
}
