/*
 * Stores one group's levels of detail and answers questions about them: which levels list a
 * renderer, how large the group is in world space, and which local box holds its renderers. Levels
 * must be added finest first, because LODGroupManager selects the first level whose threshold fits
 * and measures a fade band against the level before it. The index that AddLODGroup writes back
 * ties the group to its entry in the manager.
 */
#include "Runtime/Graphics/LOD/LODGroup.h"

#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Utilities/LogAssert.h"

// Index 0 is the manager's reserved entry, so a new group refers to no real entry until it has
// been added.
LODGroup::LODGroup(Korva::GameObject* gameObject)
    : m_GameObject(gameObject), m_Size(1.0f), m_LODGroupIndex(0), m_CachedRenderers(kMemRenderer)
{
}

int LODGroup::AddLOD(float screenRelativeHeight, int fadeMode, float fadeTransitionWidth)
{
    if (m_LODs.count >= kMaximumLODLevels)
    {
        ErrorString("A LOD group holds at most 8 levels");
        return -1;
    }
    LOD& lod = m_LODs.items[m_LODs.count];
    lod.screenRelativeHeight = screenRelativeHeight;
    lod.fadeMode = fadeMode;
    lod.fadeTransitionWidth = fadeTransitionWidth;
    lod.renderers.clear();
    // The old count is the new level's index: the first call returns 0 and the eighth 7.
    return m_LODs.count++;
}

void LODGroup::GetLODGroupIndexAndMask(Renderer* renderer, unsigned* index, unsigned* mask) const
{
    unsigned bits = 0;
    for (int i = 0; i < GetLODCount(); ++i)
    {
        const dynamic_array<PPtr<Renderer> >& renderers = GetLOD(i).renderers;
        for (size_t r = 0; r < renderers.size(); ++r)
        {
            // Instance IDs are compared, so the listed references are not turned into pointers
            // here. A null renderer matches nothing and gets mask 0.
            if (renderer != nullptr && renderers[r].GetInstanceID() == renderer->GetInstanceID())
            {
                bits |= 1u << i;
                // One hit per level is enough. A renderer listed in levels 0 and 2 ends with mask
                // 1 | 4 = 5.
                break;
            }
        }
    }
    *index = (unsigned)m_LODGroupIndex;
    *mask = bits;
}

void LODGroup::RemoveFromCachedRenderers(Renderer* renderer)
{
    for (size_t i = 0; i < m_CachedRenderers.size(); ++i)
    {
        if (m_CachedRenderers[i] == renderer)
        {
            // The last entry fills the gap, so the order of the list is not kept. Only the first
            // match is removed.
            m_CachedRenderers[i] = m_CachedRenderers.back();
            m_CachedRenderers.resize_uninitialized(m_CachedRenderers.size() - 1);
            return;
        }
    }
}

float LODGroup::GetWorldSpaceScale() const
{
    Transform* transform = m_GameObject != nullptr ? m_GameObject->QueryComponentTransform() : nullptr;
    if (transform == nullptr)
        return 1.0f;
    const Vector3f scale = transform->GetWorldScaleLossy();
    // Absolute values make a mirrored scale count by its length: (-3, 1, 2) gives 3.
    float largest = std::fabs(scale.x);
    if (std::fabs(scale.y) > largest)
        largest = std::fabs(scale.y);
    if (std::fabs(scale.z) > largest)
        largest = std::fabs(scale.z);
    return largest;
}

void GetLODGroupAABB(MinMaxAABB& result, LODGroup& group)
{
    result.Init();
    Transform* groupTransform =
        group.GetGameObjectPtr() != nullptr ? group.GetGameObjectPtr()->QueryComponentTransform() : nullptr;
    Matrix4x4f worldToLocal;
    worldToLocal.SetIdentity();
    if (groupTransform != nullptr)
        worldToLocal = groupTransform->GetWorldToLocalMatrix();
    for (int i = 0; i < group.GetLODCount(); ++i)
    {
        const dynamic_array<PPtr<Renderer> >& renderers = group.GetLOD(i).renderers;
        for (size_t r = 0; r < renderers.size(); ++r)
        {
            Renderer* renderer = renderers[r];
            if (renderer == nullptr || renderer->GetGameObjectPtr() == nullptr)
                continue;
            Transform* transform = renderer->GetGameObjectPtr()->QueryComponentTransform();
            if (transform == nullptr)
                continue;
            // Refreshes the renderer's local bounds when they are stale.
            AABB world;
            renderer->GetWorldAABB(world);
            // The product applies the renderer's local-to-world matrix first and the group's
            // world-to-local matrix second. Taking the local box through it in one step avoids
            // boxing it a second time in world space, which would loosen the result under
            // rotation.
            Matrix4x4f toGroup = worldToLocal;
            toGroup *= transform->GetLocalToWorldMatrix();
            AABB local;
            TransformAABB(renderer->GetTransformInfo().localAABB, toGroup, local);
            result.Encapsulate(MinMaxAABB(local));
        }
    }
}
