/*
 * Fills in the fixed table of capabilities and limits that the engine consults when running on
 * Metal; apart from the device name, each value is a constant rather than a query to the device.
 */
#include "Platform/Metal/Metal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

void GraphicsCaps::InitMetal()
{
    printf_console("Initializing Metal device caps\n");
    // The device may not exist yet when this runs, in which case the name is left empty and the
    // constants below still apply.
    deviceName = metal::g_Device != nullptr ? metal::g_Device->name().c_str() : "";
    vendorName = "Apple";
    driverVersion = "Metal";
    deviceVersion = "Metal";
    apiName = "Metal";
    vendorID = 0;
    deviceID = 0;

    shaderLevel = 30;
    // Inputs without mesh data read the device's default attribute buffer.
    defaultStreamChannels = 0;
    videoMemoryMB = 128.0f;
    maxVertexLights = 8;
    maxAnisoLevel = 16;
    maxTextureImageUnits = 16;
    maxFixedFunctionStages = 16;
    maxTextureSize = 4096;
    maxCubemapSize = 4096;
    maxRenderTextureSize = 4096;
    maxRenderTargets = 4;

    hasAnisoFilter = true;
    hasMipLevelBias = true;
    hasMipMaxLevel = true;
    hasMultisampleRenderTextures = true;
    hasBlendColorFactors = true;
    hasSeparateAlphaBlend = true;
    hasBlendSubtract = true;
    hasBlendMinMax = true;
    hasS3TC = false;
    hasRenderTextureMipmaps = true;

    // Just this entry is switched off explicitly; formats missing from the list below keep
    // whatever value they had before the call.
    supportsTextureFormat[9] = false;
    for (int format : { 14, 15, 16, 17, 18, 19, 20, 30, 31, 32, 33, 41, 42, 43, 44, 45, 46, 47 })
        supportsTextureFormat[format] = true;
    // Render targets have their own table, indexed by render texture format, so 14 here and 14 in
    // the list above are unrelated entries.
    for (int format : { 0, 1, 2, 3, 4, 5, 6, 8, 11, 12, 13, 14, 15, 16, 17, 18, 19 })
        supportsRenderTextureFormat[format] = true;

    has3DTextures = true;
    npotTextures = 2;
    npotRenderTextures = 2;
    hasSRGBReadWrite = true;
    hasClearIgnoringViewport = false;
    hasRenderToTexture = true;
    hasRenderToCubemap = true;
    hasStencilInDepthBuffer = true;
    hasStencil = true;
    hasDepthTextureStencil = true;
    hasScreenSpaceShadowCollector = false;
    hasVertexLitMultiStage = false;
    hasGPUSkinning = false;
    needsVertexColorSwizzle = false;
    hasTiledGPUClear = true;
    hasTwoSidedStencil = true;
    hasHalfFloatVertices = true;
    immediateUsesDynamicBuffer = true;
}
