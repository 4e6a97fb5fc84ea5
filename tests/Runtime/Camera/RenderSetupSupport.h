#pragma once

// Set-ups the camera and render loop tests share: the quality settings and the capabilities shadows need.
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace rendersetup
{
// Quality settings of one level, in the context's slot until the caller takes them out.
inline QualitySettings* InstallOneQualityLevel()
{
    QualitySettings* quality = static_cast<QualitySettings*>(
        Object::Produce(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
    quality->Reset();
    quality->SetQualitySettings(QualitySettings::QualitySettingsList(1), 0);
    SetManagerPtrInContext(ManagerContext::kQualitySettings, quality);
    return quality;
}

// A device that renders shadow maps into native depth textures of every render texture format, of at most the size,
// without a screen-space collector.
inline void UseShadowMapCaps(int maxRenderTextureSize)
{
    gGraphicsCaps.hasRenderToTexture = true;
    gGraphicsCaps.npotRenderTextures = 2;
    gGraphicsCaps.hasNativeShadowMap = true;
    gGraphicsCaps.hasNativeDepthTexture = true;
    gGraphicsCaps.hasScreenSpaceShadowCollector = false;
    gGraphicsCaps.videoMemoryMB = 256.0f;
    gGraphicsCaps.maxRenderTextureSize = maxRenderTextureSize;
    gGraphicsCaps.shaderLevel = 30;
    for (bool& format : gGraphicsCaps.supportsRenderTextureFormat)
        format = true;
}
}
