#pragma once

// A tap area in the scene: when touch 0 ends inside the area where it began, each (target, method) pair gets the
// method by the engine's message sending, in order. The area is the own position on screen (through the main
// camera) plus or minus the half-size, in pixels. Acting on the release keeps the tap that presses a button from
// also counting as a tap of the game (which acts when a touch begins).
//
// Pair i: the method is methods[i]; the target is targets[i] when set, else the object tagged targetTags[i] when
// that tag is given (no message when none has it), else the own object.
#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/MathTypes.h"

namespace Game
{
struct TapButton : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    BrannocArray* targets;    // GameObject[]
    BrannocArray* targetTags; // string[]
    BrannocArray* methods;    // string[]
    KorvaEngine::Vector2 halfSize;

    // Not stored: whether touch 0 began inside the area.
    bool m_Pressed;

    void Update();
    void OnDisable();
    // Whether the screen point lies in the area; false without a main camera.
    bool Contains(const KorvaEngine::Vector2& point);
    // Sends each pair's method to its target.
    void Fire();
};

void RegisterTapButton(BrannocImage* image);
}
