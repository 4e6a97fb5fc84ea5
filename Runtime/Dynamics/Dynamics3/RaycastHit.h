#pragma once

// A ray hit as scripts see it, field for field.
#include <cstdint>

#include "Platform/RigidBodyKit/KitGeometry.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class Collider;

struct RaycastHit
{
    Vector3f m_Point;
    Vector3f m_Normal;
    int m_FaceID = -1; // -1 for shapes without faces
    float m_Distance = 0.0f;
    Vector2f m_UV;
    Collider* m_Collider = nullptr;
};

// The engine's record of a kit hit; the collider is the hit shape's user data.
void ConvertRaycastHit(const rbk::RaycastHit& hit, RaycastHit& result);
