#pragma once

// What the current graphics device supports. Built with conservative defaults, filled by the device while it is
// created, finished by SharedCapsPostInitialize, then read-only.
#include <cstdint>

#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Utilities/KorvaStr.h"

enum
{
    kTextureFormatCount = 60,
    kRenderTextureFormatCount = 22
};

struct GraphicsCaps
{
    GraphicsCaps();

    // Identification.
    KorvaStr deviceName;
    KorvaStr vendorName;
    KorvaStr driverVersion;
    KorvaStr deviceVersion;
    KorvaStr apiName;
    int32_t vendorID = 0;
    int32_t deviceID = 0;

    // Limits.
    int32_t shaderLevel = 20; // capability level x 10
    uint32_t defaultStreamChannels = 4; // shader channels that get a constant default stream when a mesh lacks them
    float videoMemoryMB = 16.0f;
    int32_t maxVertexLights = 8;
    int32_t maxAnisoLevel = 1;
    int32_t maxTextureImageUnits = 8;
    int32_t maxFixedFunctionStages = 1;
    int32_t maxTextureSize = 256;
    int32_t maxCubemapSize = 64;
    int32_t maxRenderTextureSize = 128;
    int32_t maxRenderTargets = 1;

    // Feature flags.
    bool hasHDRCamera = false;
    bool hasAnisoFilter = false;
    bool hasMipLevelBias = false;
    bool hasMipMaxLevel = false;
    bool hasFixedFunction = true;
    bool hasMultisampleRenderTextures = false;
    bool hasMultisampleColorSurfaceOnly = false;
    bool hasMultisampleBackBuffer = false;
    bool hasBlendColorFactors = false;
    bool hasSeparateAlphaBlend = false;
    bool hasBlendSubtract = false;
    bool hasBlendMinMax = false;
    bool hasBlendLogicOps = false;
    bool hasS3TC = false;
    bool hasRenderTextureMipmaps = false;
    bool supportsTextureFormat[kTextureFormatCount];
    bool supportsRenderTextureFormat[kRenderTextureFormatCount];
    bool hasNativeQuads = false;
    bool has3DTextures = false;
    int32_t npotTextures = 0;       // 0 none, 1 restricted, 2 full
    int32_t npotRenderTextures = 0; // same scale
    bool npotNeedsPOTForCompressed = false;
    bool hasSRGBReadWrite = false;
    bool hasClearIgnoringViewport = true;
    // The plain device clear honours the scissor, so a partial viewport needs no quad.
    bool hasClearPartialViewport = false;
    // A camera clearing under a skybox clears colour too.
    bool needsFullClearWithSkybox = false;
    bool hasMixedBitDepthRenderTargets = false;
    // Cameras may not resolve multisampled render textures themselves.
    bool forbidsCameraMultisampleResolve = false;
    bool hasRenderToTexture = false;
    bool hasRenderToCubemap = false;
    bool hasRenderTo3D = false;
    bool hasStencilInDepthBuffer = false;
    bool hasShadows = true;
    bool hasStencil = false;
    bool hasNativeDepthTexture = false;
    bool hasDepthTextureStencil = false;
    bool hasNativeShadowMap = false;
    bool hasScreenSpaceShadowCollector = true;
    // Point-light shadows: cube shadow maps exist and shaders can read them (set by no device here).
    bool hasPointLightShadows = false;
    // Point-light shadow maps encode depth in an ARGB32 colour.
    bool preferColorEncodedPointShadows = false;
    // Native shadow maps may always be sampled with filtering, or never.
    bool alwaysFilterShadowMaps = false;
    bool forbidShadowMapFiltering = false;
    bool hasTiledGPUClear = false;
    bool bindFramebufferImmediately = false;
    bool hasTwoSidedStencil = false;
    bool hasVertexLitMultiStage = true;
    bool hasGPUSkinning = false;
    bool hasHalfFloatVertices = false;
    bool hasByteVertexFormat = false;
    bool needsVertexColorSwizzle = false;
    bool fontAtlasFlag = false;
    bool cubemapFaceFlag = false;
    bool textMeshBufferFlag = false; // the buffer label of each generated text mesh (1 when set)
    bool hasGrabPass = true;
    bool immediateUsesDynamicBuffer = false;
    bool supportsLightPrePass = false;
    bool supportsDeferred = false;
    bool softShadowsUnsupported = false;
    bool renderTextureCreateFlag = false;
    bool noMipmapsOnCubeRenderTextures = false;
    bool noMipmapsOnVolumeRenderTextures = false;
    bool depthPassNeedsBias = false;
    bool gbufferFlag = false;

    // Runs once after the device exists: light pre-pass support from the limits and the physical memory.
    void SharedCapsPostInitialize();
    // Light pre-pass support for a given physical memory size (0: unknown).
    void SharedCapsPostInitialize(int physicalMemoryMB);

    // Why the GPU cannot run the player; empty: every device is accepted.
    KorvaStr CheckGPUSupported() const;

    // The common fields that depend on the OpenGL ES version; after gles::InitApi.
    void InitGLES20();
    void InitGLES30();
    // The Metal device's fixed values; the device name from the shell's Metal device.
    void InitMetal();

    GraphicsCapsGLES gles;
};

extern GraphicsCaps gGraphicsCaps;

// Tests only: a reason CheckGPUSupported reports in place of the empty one. Empty in the program.
KorvaStr& GraphicsCapsUnsupportedReasonOverride();

// The current context's OpenGL ES extension list is fetched once and cached; false while it is unavailable.
bool QueryExtension(const char* name);
// The next QueryExtension fetches the list again (a new device may run on another context).
void InvalidateExtensionCache();
// Whether `name` is a whole word of the space-separated `extensions`.
bool FindGLExtension(const char* extensions, const char* name);
