#pragma once

// The ball, found by the tag "Player". For now it keeps the run flags and the speed the controller gives it.
#include <cstdint>

#include "KorvaEngine/Behaviour.h"

namespace Game
{
struct SphereMovement : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    float speed;
    int32_t whichDir;
    bool gameOver;
    bool moving;

    // Starts the ball at 2.2.
    void SetMoving();
    // Back at the start, (0, 1.22, 2.5); gameOver stays as it is.
    void SetGameStarted();
};

void DefineSphereMovement(BrannocImage* image);
void RegisterSphereMovementMembers();
}
