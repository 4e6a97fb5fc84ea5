/*
 * Registers the script class KorvaEngine.Terrain with an empty constructor; Behaviour must be
 * registered first, because its s_Class is read here as the parent.
 */
#include "KorvaEngine/Terrain.h"

namespace KorvaEngine
{
BrannocClass* Terrain::s_Class = nullptr;

namespace
{
// new Terrain(): the base constructors, which set nothing here.
BrannocObject* TerrainCtor(BrannocObject*, void**)
{
    return nullptr;
}
}

void RegisterTerrain(BrannocImage* image)
{
    Terrain::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Terrain", .parent = Behaviour::s_Class});
    brannoc::AddMethod(Terrain::s_Class, {.name = ".ctor", .thunk = &TerrainCtor});
}
}
