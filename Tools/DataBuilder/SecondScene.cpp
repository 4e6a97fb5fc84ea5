// Level 1's scene, stored in "level0": its level managers and a marker drawn with baked lightmap 0.
#include "Runtime/Graphics/MeshRenderer.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
const int kLightmapCount = 1;
}

void BuildSecondScene(BuiltFile& level)
{
    BuildLevelManagers(level, kLightmapCount);
    Transform* root = BuildGameObject(level, "Level", nullptr).QueryComponentTransform();
    Korva::GameObject& marker =
        BuildGameObject(level, "Marker", root, Vector3f(1.0f, 0.0f, 0.0f), Vector3f(0.0f, 90.0f, 0.0f));
    MeshRenderer* renderer = level.Produce<MeshRenderer>();
    if (renderer == nullptr)
        return;
    // Stored as a renderer new from code: one empty material slot.
    renderer->SmartReset();
    renderer->SetLightmapIndexInt(0, kLightmapBaked);
    Korva::GameObject::AddComponentInternal(marker, *renderer);
}
