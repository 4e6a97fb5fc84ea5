#include "Game/Play/SphereMovement.h"

#include "KorvaEngine/Transform.h"

namespace Game
{
BrannocClass* SphereMovement::s_Class = nullptr;

void SphereMovement::SetMoving()
{
    speed = 2.2f;
    moving = true;
    gameOver = false;
    whichDir = 0;
}

void SphereMovement::SetGameStarted()
{
    moving = false;
    transform()->set_position(KorvaEngine::Vector3(0.0f, 1.22f, 2.5f));
}

namespace
{
BrannocObject* Ctor(BrannocObject* self, void**)
{
    SphereMovement* ball = static_cast<SphereMovement*>(self);
    ball->speed = 1.0f;
    ball->gameOver = true;
    return nullptr;
}
template<void (SphereMovement::*Call)()>
BrannocObject* Thunk(BrannocObject* self, void**)
{
    (static_cast<SphereMovement*>(self)->*Call)();
    return nullptr;
}
}

void DefineSphereMovement(BrannocImage* image)
{
    SphereMovement::s_Class = brannoc::DefineClass(
        image, {.name = "SphereMovement", .parent = KorvaEngine::DizeVevozidez::s_Class, .size = sizeof(SphereMovement)});
}

void RegisterSphereMovementMembers()
{
    BrannocClass* klass = SphereMovement::s_Class;
    const brannoc::CoreLibrary& core = brannoc::Core();
    brannoc::AddField(klass, {.name = "speed",
                              .type = brannoc_class_get_type(core.Single),
                              .offset = brannoc::FieldOffset(&SphereMovement::speed)});
    brannoc::AddField(klass, {.name = "whichDir",
                              .type = brannoc_class_get_type(core.Int32),
                              .offset = brannoc::FieldOffset(&SphereMovement::whichDir)});
    brannoc::AddField(klass, {.name = "gameOver",
                              .type = brannoc_class_get_type(core.Boolean),
                              .offset = brannoc::FieldOffset(&SphereMovement::gameOver)});
    brannoc::AddField(klass, {.name = "moving",
                              .type = brannoc_class_get_type(core.Boolean),
                              .offset = brannoc::FieldOffset(&SphereMovement::moving)});
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &Ctor});
    brannoc::AddMethod(klass, {.name = "SetMoving", .thunk = &Thunk<&SphereMovement::SetMoving>});
    brannoc::AddMethod(klass, {.name = "SetGameStarted", .thunk = &Thunk<&SphereMovement::SetGameStarted>});
}
}
