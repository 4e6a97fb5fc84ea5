// The level managers each scene carries: its render settings (their defaults), its lightmap settings, with one
// lightmap slot per baked lightmap of the scene, and its halo manager. No lightmap textures are built yet, so the
// slots hold no texture.
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Camera/LightmapSettings.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

void BuildLevelManagers(BuiltFile& scene, int lightmapCount)
{
    // The spot cookie is stored empty: the player points it at the built-in one when the scene wakes.
    if (RenderSettings* render = scene.Produce<RenderSettings>())
        render->SetSpotCookie(PPtr<Texture2D>());
    LightmapSettings* settings = scene.Produce<LightmapSettings>();
    if (settings != nullptr)
        settings->SetLightmaps(std::vector<LightmapData>((size_t)lightmapCount));
    // The scene's halos: lights with a halo draw through it.
    scene.Produce<HaloManager>();
}
