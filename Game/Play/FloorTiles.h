#pragma once

// Behaviours of floor tiles: CubeDespawn stops a reused tile's leftover iTween animations, CubeMovement moves its
// object along a fixed direction every frame.
#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/MathTypes.h"

namespace Game
{
struct CubeDespawn : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    void OnSpawned();
};

struct CubeMovement : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    KorvaEngine::Vector3 movementDir;
    float speed;

    void Update();
};

void DefineFloorTiles(BrannocImage* image);
void RegisterFloorTileMembers();
}
