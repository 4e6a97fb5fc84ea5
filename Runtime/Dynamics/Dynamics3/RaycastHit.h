#pragma once

// The engine's ray hit (laid out once, with the ray-cast interface) and its script copy.
#include <cstddef>

#include "Platform/RigidBodyKit/KitGeometry.h"
#include "Runtime/Geometry/IRaycast.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

// The script-side value: the engine hit with the collider's script object in place of the collider.
struct ScriptRaycastHit
{
    Vector3f m_Point;
    Vector3f m_Normal;
    int m_FaceID;
    float m_Distance;
    Vector2f m_UV;
    ScriptingObject* m_Collider;
};
static_assert(sizeof(ScriptRaycastHit) == sizeof(RaycastHit) &&
                  offsetof(ScriptRaycastHit, m_Collider) == offsetof(RaycastHit, m_Collider),
              "the script ray hit has the engine hit's layout");

// The engine's record of a kit hit; the collider is the hit shape's user data.
void ConvertRaycastHit(const rbk::RaycastHit& hit, RaycastHit& result);
