/*
 * Gives pooled floor objects two behaviours: one stops iTween animations when OnSpawned is called,
 * the other shifts its object on each Update. The script runtime reaches them through thunks that
 * cast the script object to its own type. DefineFloorTiles has to run before
 * RegisterFloorTileMembers, which adds methods and fields to the class pointers that the first one
 * fills.
 */
#include "Game/Play/FloorTiles.h"

#include "Game/Kits/iTween.h"
#include "KorvaEngine/Time.h"
#include "KorvaEngine/Transform.h"

namespace Game
{
using namespace KorvaEngine;

BrannocClass* CubeDespawn::s_Class = nullptr;
BrannocClass* CubeMovement::s_Class = nullptr;

void CubeDespawn::OnSpawned()
{
    iTween::Stop(gameObject());
}

void CubeMovement::Update()
{
    // Scaling by the frame time makes the speed independent of the frame rate: a speed of 2 and a
    // frame of 0.02 s give 0.04 units along a unit-length direction.
    transform()->Translate(movementDir * speed * Time::deltaTime());
}

namespace
{
BrannocObject* OnSpawnedThunk(BrannocObject* self, void**)
{
    static_cast<CubeDespawn*>(self)->OnSpawned();
    return nullptr;
}
BrannocObject* UpdateThunk(BrannocObject* self, void**)
{
    static_cast<CubeMovement*>(self)->Update();
    return nullptr;
}
}

void DefineFloorTiles(BrannocImage* image)
{
    CubeDespawn::s_Class = brannoc::DefineClass(
        image, {.name = "CubeDespawn", .parent = DizeVevozidez::s_Class, .size = sizeof(CubeDespawn)});
    CubeMovement::s_Class = brannoc::DefineClass(
        image, {.name = "CubeMovement", .parent = DizeVevozidez::s_Class, .size = sizeof(CubeMovement)});
}

void RegisterFloorTileMembers()
{
    brannoc::AddMethod(CubeDespawn::s_Class, {.name = "OnSpawned", .thunk = &OnSpawnedThunk});
    brannoc::AddField(CubeMovement::s_Class, {.name = "movementDir",
                                              .type = brannoc_class_get_type(Vector3::s_Class),
                                              .offset = brannoc::FieldOffset(&CubeMovement::movementDir)});
    brannoc::AddField(CubeMovement::s_Class, {.name = "speed",
                                              .type = brannoc_class_get_type(brannoc::Core().Single),
                                              .offset = brannoc::FieldOffset(&CubeMovement::speed)});
    brannoc::AddMethod(CubeMovement::s_Class, {.name = "Update", .thunk = &UpdateThunk});
}
}
