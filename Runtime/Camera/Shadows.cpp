#include "Runtime/Camera/Shadows.h"

#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"

bool CheckPlatformSupportsShadows()
{
    return gGraphicsCaps.hasRenderToTexture && gGraphicsCaps.supportsRenderTextureFormat[kRTFormatDepth] &&
           gGraphicsCaps.hasNativeShadowMap && gGraphicsCaps.npotRenderTextures != 0;
}

bool ShouldUseShadows(bool needDistance)
{
    if (!CheckPlatformSupportsShadows())
        return false;
    QualitySettings* quality = GetQualitySettingsPtr();
    if (quality == nullptr || quality->GetCurrent().shadows == 0)
        return false;
    return !needDistance || QualitySettings::GetShadowDistanceForRendering() > 0.0f;
}
