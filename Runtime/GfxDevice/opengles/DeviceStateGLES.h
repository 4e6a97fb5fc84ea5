#pragma once

// The OpenGL ES device's copy of the OpenGL state it set, the interned render-state objects and the functions
// that apply them: a change that would not change OpenGL never reaches it.
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/ffp/FFPState.h"
#include "Runtime/GfxDevice/opengles/ConstantBuffersGLES.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Utilities/dynamic_array.h"

class GlslGpuProgramGLES;
class GpuProgramParameters;
class UniformCacheGLES;

struct TextureUnitStateGLES
{
    float envColor[4];
    float texST[4]; // scale x, scale y, offset x, offset y
    float bias;     // 1000000.0: unknown
    uint32_t texture;
    uint32_t colorCombiner;
    uint32_t alphaCombiner;
    TextureDimension dimension;
};

struct DeviceBlendStateGLES : DeviceBlendState
{
    uint16_t srcBlend;
    uint16_t dstBlend;
    uint16_t srcBlendAlpha;
    uint16_t dstBlendAlpha;
    uint16_t blendOp; // 0xFFFF: no OpenGL ES equation
    uint16_t blendOpAlpha;
    uint32_t alphaFunc;
};

struct DeviceDepthStateGLES : DeviceDepthState
{
    uint32_t depthFunc;
};

struct DeviceStencilStateGLES : DeviceStencilState
{
    uint16_t stencilFuncFront;
    uint16_t stencilPassOpFront;
    uint16_t stencilFailOpFront;
    uint16_t stencilZFailOpFront;
    uint16_t stencilFuncBack;
    uint16_t stencilPassOpBack;
    uint16_t stencilFailOpBack;
    uint16_t stencilZFailOpBack;
};

namespace gles
{
// Orders state objects by the bytes of their descriptor only.
template<class T>
struct DescriptorLess
{
    bool operator()(const T& a, const T& b) const
    {
        return std::memcmp(&a.sourceState, &b.sourceState, sizeof(a.sourceState)) < 0;
    }
};

template<class T>
using StateSet = std::set<T, DescriptorLess<T>, stl_allocator<T, 16 /* GfxDevice */> >;
}

struct DeviceStateGLES
{
    enum
    {
        kMaxTextureUnits = 32,
        kMaxLights = 8
    };

    Matrix4x4f worldMatrix;
    Matrix4x4f projectionMatrix;
    Matrix4x4f worldViewMatrix;
    // Bit 0 world, bit 1 view, bit 2 projection changed.
    uint32_t transformDirtyFlags = 0;
    ConstantBuffersGLES constantBuffers;
    TextureUnitStateGLES textures[kMaxTextureUnits] = {};
    int textureUnitCount = 0;
    int activeTextureUnit = -1;
    GlslGpuProgramGLES* glslProgram = nullptr;
    GpuProgramParameters* glslProgramParams = nullptr;
    dynamic_array<uint8_t> glslProgramValues{ kMemGfxDevice };
    uint32_t activeProgram = 0;
    UniformCacheGLES* uniformCache = nullptr;
    const void* constantBufferList = nullptr; // the current program's constant-buffer list
    int lightTypes[kMaxLights] = {};
    int lightCount = 0;
    float matAmbient[4] = {};
    float matDiffuse[4] = {};
    float matSpecular[4] = {};
    float matEmissive[4] = {};
    float matShininess = 0.0f;
    float ffColor[4] = {};
    const DeviceDepthStateGLES* depthState = nullptr;
    const DeviceStencilStateGLES* stencilState = nullptr;
    const DeviceBlendStateGLES* blendState = nullptr;
    const DeviceRasterState* rasterState = nullptr;
    gles::StateSet<DeviceDepthStateGLES> depthStates;
    gles::StateSet<DeviceStencilStateGLES> stencilStates;
    gles::StateSet<DeviceBlendStateGLES> blendStates;
    gles::StateSet<DeviceRasterState> rasterStates;
    const DeviceDepthStateGLES* defaultDepthState = nullptr;
    const DeviceBlendStateGLES* maskedBlendState = nullptr;
    RectInt viewport;
    RectInt scissorRect;
    float alphaRef = -1.0f;
    int stencilRef = -1;
    uint8_t colorMaterial = 255;
    bool lighting = false;
    bool separateSpecular = false;
    bool vertexColorBound = true;
    bool backfaceMode = false;
    bool scissorEnabled = false;
};

// The device's state; null while no OpenGL ES device exists.
extern DeviceStateGLES* g_DeviceStateGLES;

namespace gles
{
// Interning: the object of the set equal to the descriptor, made on first request.
const DeviceBlendStateGLES* CreateBlendState(DeviceStateGLES& state, const GfxBlendState& desc);
const DeviceDepthStateGLES* CreateDepthState(DeviceStateGLES& state, const GfxDepthState& desc);
const DeviceStencilStateGLES* CreateStencilState(DeviceStateGLES& state, const GfxStencilState& desc);
const DeviceRasterState* CreateRasterState(DeviceStateGLES& state, const GfxRasterState& desc);

// The interned object equal to the given one (the current one when null) with one field replaced.
const DeviceBlendStateGLES* UpdateColorMask(DeviceStateGLES& state, const DeviceBlendStateGLES* blend, uint32_t mask);
const DeviceBlendStateGLES* UpdateAlphaTest(DeviceStateGLES& state, const DeviceBlendStateGLES* blend, int func);
const DeviceDepthStateGLES* UpdateDepthTest(DeviceStateGLES& state, const DeviceDepthStateGLES* depth, bool write);
const DeviceStencilStateGLES* UpdateStencilMask(DeviceStateGLES& state, const DeviceStencilStateGLES* stencil,
                                                uint8_t writeMask);
const DeviceRasterState* AddDepthBias(DeviceStateGLES& state, const DeviceRasterState* raster, float constant,
                                      float slope);
const DeviceRasterState* AddForceCullMode(DeviceStateGLES& state, const DeviceRasterState* raster, CullMode mode);

void SetBlendState(DeviceStateGLES& state, const DeviceBlendStateGLES* blend, float alphaRef);
void SetDepthState(DeviceStateGLES& state, const DeviceDepthStateGLES* depth);
void SetStencilState(DeviceStateGLES& state, const DeviceStencilStateGLES* stencil, int stencilRef);
void SetRasterState(DeviceStateGLES& state, const DeviceRasterState* raster);

void ActivateTextureUnit(DeviceStateGLES& state, int unit);
void SetTexture(DeviceStateGLES& state, TextureID texture, TextureDimension dimension, int unit);
void UseGLSLProgram(DeviceStateGLES& state, uint32_t program);

// Back to the unknown markers, then InvalidatePipelineStates.
void Invalidate(DeviceStateGLES& state);
void Invalidate(TextureUnitStateGLES& unit);
// Forces OpenGL into the default depth, blend, stencil and raster states and turns the scissor test off.
void InvalidatePipelineStates(DeviceStateGLES& state);

void ComputeFFPState(const DeviceStateGLES& state, const GfxFogParams& fog, ffp::State& key);
}
