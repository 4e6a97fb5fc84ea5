#pragma once

// Stand-in until skinned meshes are built: there are none to update.
#include "Runtime/Utilities/StandInTrace.h"

class SkinnedMeshRenderer
{
public:
    static void UpdateAllSkinnedMeshes(int updateType, void* list)
    {
        standin::Trace("SkinnedMeshRenderer::UpdateAllSkinnedMeshes");
    }
};
