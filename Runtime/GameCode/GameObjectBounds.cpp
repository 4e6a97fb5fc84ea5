/*
 * Reads bounds off the game object's own renderer, leaving children out. The world variant takes
 * the renderer's box as it is; the local one carries the renderer's local box through world space
 * into the transform's space. Each bool variant writes the result on both outcomes.
 */
#include "Runtime/GameCode/GameObjectBounds.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Matrix4x4Simd.h"

namespace
{
Renderer* RendererOf(Korva::GameObject& gameObject)
{
    return static_cast<Renderer*>(gameObject.QueryComponentImplementation(ClassID(Renderer)));
}

bool IsZero(const Vector3f& v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}
}

bool CalculateWorldAABB(Korva::GameObject& gameObject, AABB* result)
{
    if (Renderer* renderer = RendererOf(gameObject))
    {
        renderer->GetWorldAABB(*result);
        // Only an extent of zero on all three axes counts as empty; a flat box with extent (5, 0,
        // 5) is accepted.
        if (!IsZero(result->GetExtent()))
            return true;
    }
    *result = AABB::zero;
    return false;
}

AABB CalculateWorldAABB(Korva::GameObject& gameObject)
{
    AABB result = AABB::zero;
    CalculateWorldAABB(gameObject, &result);
    return result;
}

bool CalculateLocalAABB(Korva::GameObject& gameObject, AABB* result)
{
    Renderer* renderer = RendererOf(gameObject);
    Transform* transform = gameObject.QueryComponentTransform();
    if (renderer != nullptr && transform != nullptr)
    {
        // The matrix and local box below come from cached data, which is refreshed first when
        // marked stale.
        if (renderer->IsTransformDirty() || renderer->IsBoundsDirty())
        {
            renderer->UpdateTransformInfo();
            renderer->ClearTransformDirty();
        }
        const Renderer::TransformInfo& info = renderer->GetTransformInfo();
        if (!IsZero(info.localAABB.GetExtent()))
        {
            const Matrix4x4f worldToLocal = transform->GetWorldToLocalMatrix();
            Matrix4x4f toLocal;
            // The right-hand matrix applies first: renderer space to world, then world to object
            // space. If the two are inverses, the product is the identity and the box is
            // unchanged.
            MultiplyMatrices4x4(&worldToLocal, &info.worldMatrix, &toLocal);
            TransformAABB(info.localAABB, toLocal, *result);
            return true;
        }
    }
    *result = AABB::zero;
    return false;
}
