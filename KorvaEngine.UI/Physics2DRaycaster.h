#pragma once

// KorvaEngine.EventSystems.Physics2DRaycaster: hits of 2D colliders under a pointer, in the 2D query's order, with
// the sorting of a sprite renderer on the hit object.
#include "KorvaEngine.UI/PhysicsRaycaster.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct Physics2DRaycaster : PhysicsRaycaster
{
    static BrannocClass* s_Class;

    void Raycast2D(PointerEventData* eventData, ScriptList* resultAppendList);
};
}
}
