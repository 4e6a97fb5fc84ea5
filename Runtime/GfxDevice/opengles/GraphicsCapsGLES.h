#pragma once

// The OpenGL ES part of the capability record, kept at its end; filled while the OpenGL ES device is created.
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

struct GraphicsCaps;
struct CoreFuncGLES;
struct ExtFuncGLES;

struct GraphicsCapsGLES
{
    int32_t maxAttributes = 0;
    int32_t maxVaryings = 0;
    int32_t maxSamples = 0;
    int32_t maxVertexTextureUnits = 0; // 0: no texture reads in vertex shaders
    int32_t maxUniformBufferSize = 0;  // bytes; 0 on 2.0
    int32_t maxVertexUniforms = 0;     // components
    int32_t featureLevel = 0;          // 200 or 300
    int32_t majorVersion = 0;
    uint32_t maxSamplesQuery = 0;
    uint32_t halfFloatType = 0;
    uint32_t sRGBAlphaFormat = 0;
    uint32_t sRGBFormat = 0;
    uint32_t etcRGBFormat = 0;
    bool isPvrGpu = false;
    bool isMaliGpu = false;
    bool isAdrenoGpu = false;
    bool isTegraGpu = false;
    bool isIntelGpu = false;
    bool dropNearZeroAlphaTest = false;
    bool useDiscardToAvoidRestore = false;
    bool useClearToAvoidRestore = false;
    bool hasSRGB = false;
    bool hasNVsRGBFormats = false;
    bool hasPVRTCsRGB = false;
    bool hasBinaryShaders = false;
    bool hasUniformBuffers = false;
    bool hasUniformBufferSkinning = false;
    bool hasDebugMarker = false;
    bool hasDebugLabel = false;
    bool hasBlitFramebuffer = false;
    bool hasDiscardFramebuffer = false;
    bool hasDrawBuffers = false;
    bool hasDrawBuffersOnDefault = false;
    bool hasReadBuffer = false;
    bool hasDepth24 = false;
    bool hasTexStorage = false;
    bool hasTexStorageAlphaLuminance = false;
    bool useSizedInternalFormats = false;
    bool hasMapbuffer = false;
    bool hasMapBufferRange = false;
    bool rebindCurrentProgram = false;
    bool useHighpInFragment = false;
    bool fixTextureCubeLod = false;
    bool unbindBufferAfterUpdate = false;
    bool finishBeforeTextureUpload = false;
    bool maskColorWithBlending = false;
    bool hasHalfFloatLinearFilter = false;
    bool hasAlphaTestQCOM = false;
    bool hasKHRDebug = false;
    bool hasNVDepthNonlinear = false;
    bool hasAppleMSAA = false;
    bool hasNVMSAA = false;
    bool hasMSAAToTexture = false;
    bool hasNVCoverageSample = false;
    bool disableTexStorage = false;
    bool hasRenderToMipLevel = false;
};

// The OpenGL ES block of gGraphicsCaps once InitCapsCommon has run; null before.
extern GraphicsCapsGLES* g_GraphicsCapsGLES;

namespace gles
{
namespace internal
{
void InitCapsCommon(GfxDeviceRenderer renderer, GraphicsCaps& caps);
void InitTextureFormatSupport(GfxDeviceRenderer renderer, GraphicsCaps& caps);
// Whether a 16x16 texture of the render-texture format completes a frame buffer.
bool CheckRTFormatRenderable(int rtFormat);
// Video memory assumed for a physical memory size: a quarter of the next power of two.
float VideoMemoryMBForPhysicalMemory(int physicalMemoryMB);
// The capability halves of InitApiGLES2/3, after their entry points are in the table.
void InitCapsGLES2(GraphicsCaps& caps, const CoreFuncGLES& core, const ExtFuncGLES& ext);
void InitCapsGLES3(GraphicsCaps& caps, const CoreFuncGLES& core, const ExtFuncGLES& ext);
}
}
