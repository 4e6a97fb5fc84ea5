// The terrain module's registration: its entries in the module manager's lists (the terrain manager is made and
// published at initialisation). Linking it links the wind managers and the patch index cache, whose runtime
// initialise and clean-up pairs live beside their entry points.
#include "Runtime/Terrain/SpeedTreeWindAsset.h"
#include "Runtime/Terrain/SpeedTreeWindManager.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainIndexGenerator.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/Tree.h"
#include "Runtime/Terrain/WindManager.h"
#include "Runtime/Terrain/WindZone.h"
#include "Runtime/Utilities/ModuleManager.h"

namespace
{
// Only referenced, never called through this type.
typedef void (*ModuleEntry)();
const ModuleEntry volatile kTerrainModuleEntries[] = {
    reinterpret_cast<ModuleEntry>(&WindManager::GetInstance),
    reinterpret_cast<ModuleEntry>(&SpeedTreeWindManager::GetInstance),
    reinterpret_cast<ModuleEntry>(&TerrainIndexGenerator::GetOptimizedIndexStrip),
    reinterpret_cast<ModuleEntry>(&QuadTreeNodeRenderer::StaticInitialize)};
// Linking the module links its classes.
void (*const volatile kTerrainModuleClasses[])() = {&RegisterClass_WindZone, &RegisterClass_SpeedTreeWindAsset,
                                                    &RegisterClass_Tree, &RegisterClass_TerrainData,
                                                    &RegisterClass_Terrain};
}

void RegisterModule_Terrain()
{
    (void)kTerrainModuleEntries;
    (void)kTerrainModuleClasses;
    ModuleManager& modules = ModuleManager::Get();
    modules.registerModuleICalls.Register(&RegisterModuleICalls_Terrain);
    modules.initializeModule.Register(&InitializeModule_Terrain);
    modules.cleanupModule.Register(&CleanupModule_Terrain);
}
