// The level managers each scene carries: its lightmap settings, with one lightmap slot per baked lightmap of the
// scene. No lightmap textures are built yet, so the slots hold no texture.
#include "Runtime/Camera/LightmapSettings.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

void BuildLevelManagers(BuiltFile& scene, int lightmapCount)
{
    LightmapSettings* settings = scene.Produce<LightmapSettings>();
    if (settings != nullptr)
        settings->SetLightmaps(std::vector<LightmapData>((size_t)lightmapCount));
}
