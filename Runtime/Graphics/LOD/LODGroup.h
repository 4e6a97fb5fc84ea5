#pragma once

// A set of renderers split into levels of detail (level 0 the finest), each shown below a screen relative height.
// Groups reach the LOD group manager through the code that owns them; this is not a stored component.
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Renderer;
namespace Korva
{
class GameObject;
}

// Fade modes of a level.
enum LODFadeMode
{
    kLODFadeNone = 0,
    kLODFadeCrossFade = 1,  // over the whole level
    kLODFadeTransition = 2  // over a band at the level's far end
};

// Most levels a group has.
const int kMaximumLODLevels = 8;

class LODGroup
{
public:
    struct LOD
    {
        float screenRelativeHeight = 0.0f;
        int fadeMode = kLODFadeNone;
        float fadeTransitionWidth = 0.0f;
        dynamic_array<PPtr<Renderer> > renderers;
    };

    explicit LODGroup(Korva::GameObject* gameObject = nullptr);

    Korva::GameObject* GetGameObjectPtr() const { return m_GameObject; }
    void SetGameObject(Korva::GameObject* gameObject) { m_GameObject = gameObject; }

    float GetSize() const { return m_Size; }
    void SetSize(float size) { m_Size = size; }

    int GetLODCount() const { return (int)m_LODs.size(); }
    LOD& GetLOD(int index) { return m_LODs[(size_t)index]; }
    const LOD& GetLOD(int index) const { return m_LODs[(size_t)index]; }
    // Appends a level; at most kMaximumLODLevels (further ones are logged and refused). Returns its index or -1.
    int AddLOD(float screenRelativeHeight, int fadeMode = kLODFadeNone, float fadeTransitionWidth = 0.0f);

    int GetLODGroupIndex() const { return m_LODGroupIndex; }
    void SetLODGroupIndex(int index) { m_LODGroupIndex = index; }

    // index = this group's manager index; mask bit i set when the renderer is listed in level i.
    void GetLODGroupIndexAndMask(Renderer* renderer, unsigned* index, unsigned* mask) const;

    dynamic_array<Renderer*>& GetCachedRenderers() { return m_CachedRenderers; }
    // Swap-removes the renderer from the cached list.
    void RemoveFromCachedRenderers(Renderer* renderer);

    // The largest absolute component of the transform's lossy world scale (1 without a transform).
    float GetWorldSpaceScale() const;
    float GetWorldSpaceSize() const { return GetWorldSpaceScale() * m_Size; }

private:
    Korva::GameObject* m_GameObject;
    float m_Size;
    // Elements of dynamic_array are never destroyed, so the levels with their renderer arrays live in a fixed set.
    struct LODList
    {
        LOD items[kMaximumLODLevels];
        int count = 0;
        size_t size() const { return (size_t)count; }
        LOD& operator[](size_t i) { return items[i]; }
        const LOD& operator[](size_t i) const { return items[i]; }
    } m_LODs;
    int m_LODGroupIndex;
    dynamic_array<Renderer*> m_CachedRenderers;
};

// The bounds, in the group's local space, of every renderer of every level; (+inf, -inf) for none.
void GetLODGroupAABB(MinMaxAABB& result, LODGroup& group);
