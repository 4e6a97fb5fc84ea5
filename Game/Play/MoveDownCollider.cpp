/*
 * Lets floor tiles drop once they touch this trigger and then recycles them. OnTriggerEnter starts
 * one MoveAndDespawn coroutine per tile; after the drop it takes the tile out of the controller's
 * list, which adds a new tile at the far end during a run, and returns the old one to the pool.
 * GameController::GameOver stops the coroutine by its registered name.
 */
#include "Game/Play/MoveDownCollider.h"

#include "Game/Kits/LeanTween.h"
#include "Game/Kits/Pool.h"
#include "Game/Play/GameController.h"
#include "KorvaEngine/Physics.h"
#include "KorvaEngine/Transform.h"
#include "KorvaEngine/YieldInstructions.h"
#include "Platform/ScriptRuntime/ScriptCoroutine.h"

namespace Game
{
using namespace KorvaEngine;

BrannocClass* MoveDownCollider::s_Class = nullptr;

void MoveDownCollider::Start()
{
    // Needs an object tagged GameController in the scene; MoveAndDespawn uses the stored pointer
    // without looking it up again.
    gameC = GameObject::FindGameObjectWithTag("GameController")->GetComponent<GameController>().Get();
}

void MoveDownCollider::OnTriggerEnter(Collider* other)
{
    Ref<Collider> collider(other);
    if (brannoc::ToUTF8(collider->transform()->tag()) == "floorCube")
        StartCoroutine("MoveAndDespawn", other);
}

void MoveDownCollider::StopAllCoroutinesNow()
{
    StopCoroutine("MoveAndDespawn");
}

namespace
{
brannoc::ScriptIterator MoveAndDespawn(MoveDownCollider* self, Collider* other)
{
    Ref<Collider> collider(other);
    LeanTween::moveLocalY(collider->gameObject(), -8.0f, 1.0f)->setEase(EaseType::easeInOutSine);
    // The drop takes 1 s, so the tile has been down for about 1.1 s when it is recycled.
    co_yield WaitForSeconds::New(2.1f);
    // The tile may have gone back to the pool during the wait, for example through
    // CheckFloorPositions. Going on would despawn it twice and build a surplus tile.
    if (!collider->gameObject()->activeSelf())
        co_return;
    // Runs before the despawn, so a replacement spawned inside this call cannot be the tile that
    // is just leaving.
    Ref<GameController>(self->gameC)->RemoveFromCubeList(collider->transform());
    PoolManager::Pools["MainPool"]->Despawn(collider->transform());
}

BrannocObject* StartThunk(BrannocObject* self, void**)
{
    static_cast<MoveDownCollider*>(self)->Start();
    return nullptr;
}
BrannocObject* OnTriggerEnterThunk(BrannocObject* self, void** args)
{
    static_cast<MoveDownCollider*>(self)->OnTriggerEnter(static_cast<Collider*>(args[0]));
    return nullptr;
}
BrannocObject* MoveAndDespawnThunk(BrannocObject* self, void** args)
{
    // Written out by hand because CoroutineThunk only fits bodies that take the script object
    // alone, and this one also needs the collider.
    return MoveAndDespawn(static_cast<MoveDownCollider*>(self), static_cast<Collider*>(args[0])).GetEnumerator();
}
BrannocObject* StopAllThunk(BrannocObject* self, void**)
{
    static_cast<MoveDownCollider*>(self)->StopAllCoroutinesNow();
    return nullptr;
}
}

void DefineMoveDownCollider(BrannocImage* image)
{
    MoveDownCollider::s_Class = brannoc::DefineClass(
        image, {.name = "MoveDownCollider", .parent = DizeVevozidez::s_Class, .size = sizeof(MoveDownCollider)});
}

void RegisterMoveDownColliderMembers()
{
    BrannocClass* klass = MoveDownCollider::s_Class;
    brannoc::AddField(klass, {.name = "gameC",
                              .type = brannoc_class_get_type(GameController::s_Class),
                              .offset = brannoc::FieldOffset(&MoveDownCollider::gameC)});
    BrannocType* colliderType = brannoc_class_get_type(Collider::s_Class);
    brannoc::AddMethod(klass, {.name = "Start", .thunk = &StartThunk});
    brannoc::AddMethod(klass, {.name = "OnTriggerEnter", .thunk = &OnTriggerEnterThunk, .parameters = {colliderType}});
    brannoc::AddMethod(klass, {.name = "MoveAndDespawn",
                               .thunk = &MoveAndDespawnThunk,
                               .returnType = brannoc_class_get_type(brannoc::Core().IEnumerator),
                               .parameters = {colliderType}});
    brannoc::AddMethod(klass, {.name = "StopAllCoroutinesNow", .thunk = &StopAllThunk});
}
}
