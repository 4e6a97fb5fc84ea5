/*
 * Prepares the data a cull works on: the planes it tests against and, per renderer list, an index
 * array with room for all its renderers. The arrays come from the frame's temporary memory and are
 * freed in reverse order of creation.
 */
#include "Runtime/Camera/Culling/CullingParameters.h"

#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Utilities/LogAssert.h"

// Overwrites the list without freeing it, so a used one must be destroyed first.
void InitIndexList(IndexList& list, int n)
{
    list.size = 0;
    list.reservedSize = n > 0 ? n : 0;
    list.indices = n > 0 ? static_cast<int*>(KORVA_MALLOC(kMemTempAlloc, sizeof(int) * (size_t)n)) : nullptr;
}

void DestroyIndexList(IndexList& list)
{
    if (list.indices != nullptr)
        KORVA_FREE(kMemTempAlloc, list.indices);
    list.indices = nullptr;
    list.size = 0;
    list.reservedSize = 0;
}

void SetCullingPlanes(CullingParameters& parameters, const Plane* planes, int planeCount)
{
    if (planeCount < 0 || planeCount > kMaxCullingPlanes || (planeCount > 0 && planes == nullptr))
    {
        ErrorString("SetCullingPlanes: at most 10 culling planes can be used");
        // Of 12 planes the first 10 are kept; a negative count or null planes leaves none.
        planeCount = planeCount > kMaxCullingPlanes && planes != nullptr ? kMaxCullingPlanes : 0;
    }
    for (int i = 0; i < planeCount; ++i)
        parameters.cullingPlanes[i] = planes[i];
    parameters.cullingPlaneCount = planeCount;
    // Packs the stored copy, so it has to follow the loop.
    parameters.optimizedPlaneCount = PrepareOptimizedPlanes(parameters.cullingPlanes, planeCount,
                                                            parameters.optimizedCullingPlanes);
}

void CreateCullingOutput(const RendererCullData* lists, CullingOutput& output)
{
    for (int i = 0; i < kVisibleListCount; ++i)
        InitIndexList(output.visible[i], (int)lists[i].rendererCount);
}

void DestroyCullingOutput(CullingOutput& output)
{
    // Freed in the reverse order of creation: the frame's temporary memory is a stack.
    for (int i = kVisibleListCount - 1; i >= 0; --i)
        DestroyIndexList(output.visible[i]);
}

// Counts lists, not renderers: 5, 0, 3, 0, 0 gives 2.
int CountListsWithValidRendererCount(const RendererCullData* lists)
{
    int count = 0;
    for (int i = 0; i < kVisibleListCount; ++i)
        if (lists[i].rendererCount != 0)
            ++count;
    return count;
}
