// The level managers each scene carries: its render settings (their defaults), its lightmap settings, with one
// lightmap slot per baked lightmap of the scene, and its halo manager; and the one-colour lightmaps of the lit
// fixtures.
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

const ColorRGBA32 kFixtureLightmapColors[2] = {ColorRGBA32(230, 120, 40, 255), ColorRGBA32(60, 200, 170, 255)};

LightmapSettings* BuildLevelManagers(BuiltFile& scene, int lightmapCount)
{
    // The spot cookie is stored empty: the player points it at the built-in one when the scene wakes.
    if (RenderSettings* render = scene.Produce<RenderSettings>())
        render->SetSpotCookie(PPtr<Texture2D>());
    LightmapSettings* settings = scene.Produce<LightmapSettings>();
    if (settings != nullptr)
        settings->SetLightmaps(std::vector<LightmapData>((size_t)lightmapCount));
    // The scene's halos: lights with a halo draw through it.
    scene.Produce<HaloManager>();
    return settings;
}

bool BuildFixtureLightmaps(BuiltFile& file, Texture2D* lightmaps[2])
{
    const int kSize = 4;
    for (int i = 0; i < 2; ++i)
    {
        Texture2D* texture = file.Produce<Texture2D>();
        if (texture == nullptr || !texture->InitTexture(kSize, kSize, kTexFormatRGBA32, 0, 1))
        {
            ErrorString("A fixture lightmap cannot be made");
            return false;
        }
        texture->SetName(i == 0 ? "Lightmap-0_comp_light" : "Lightmap-1_comp_light");
        texture->SetFilterMode(0);
        uint8_t* pixels = texture->GetRawImageData();
        for (int p = 0; p < kSize * kSize; ++p)
        {
            pixels[p * 4 + 0] = kFixtureLightmapColors[i].r;
            pixels[p * 4 + 1] = kFixtureLightmapColors[i].g;
            pixels[p * 4 + 2] = kFixtureLightmapColors[i].b;
            pixels[p * 4 + 3] = kFixtureLightmapColors[i].a;
        }
        lightmaps[i] = texture;
    }
    return true;
}
