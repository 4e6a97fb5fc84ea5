// The boot scene "Init", level 0 in the main data file: its level managers and one object, whose script loads the
// play scene.
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Tools/DataBuilder/GameContent.h"

namespace gamecontent
{
Korva::GameObject& BuildBootScene(BuiltFile& mainData)
{
    if (RenderSettings* render = mainData.Produce<RenderSettings>())
        render->SetSpotCookie(PPtr<Texture2D>());
    mainData.Produce<LightmapSettings>();
    return MakeObject(mainData, "Init", nullptr);
}
}
