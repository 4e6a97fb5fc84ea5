#pragma once

// The trigger behind the ball, found by the tag "MoveDownCollider": a passed floor tile that enters it drops,
// leaves the floor list and goes back to the pool.
#include "KorvaEngine/Behaviour.h"

namespace KorvaEngine
{
struct Collider;
}

namespace Game
{
struct GameController;

struct MoveDownCollider : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    GameController* gameC;

    void Start();
    void OnTriggerEnter(KorvaEngine::Collider* other);
    // Stops every running "MoveAndDespawn" of this component.
    void StopAllCoroutinesNow();
};

void DefineMoveDownCollider(BrannocImage* image);
void RegisterMoveDownColliderMembers();
}
