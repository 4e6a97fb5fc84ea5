#pragma once

// Bounds of a game object from its renderer.
#include "Runtime/Geometry/AABB.h"

namespace Korva
{
class GameObject;
}

// The renderer's world bounds; false (and AABB::zero) without a renderer or with an extent of exactly zero.
bool CalculateWorldAABB(Korva::GameObject& gameObject, AABB* result);
AABB CalculateWorldAABB(Korva::GameObject& gameObject);
// The renderer's bounds in the game object's local space; false (and AABB::zero) without a renderer or with empty
// local bounds.
bool CalculateLocalAABB(Korva::GameObject& gameObject, AABB* result);
