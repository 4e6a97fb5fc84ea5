/*
 * Holds plain data for describing work to a device. The four state descriptors default to opaque
 * drawing: blending off, depth written and tested with less-or-equal, stencil off, back faces
 * culled. Their member-wise equality decides whether two descriptors are the same state. Draw
 * ranges, target setups and handles carry raw pointers or offsets and release nothing themselves.
 */
#pragma once

// The vocabulary every graphics device interprets the same way: renderers, render-state descriptors and their
// enumerations, draw records and handles.
#include <cstdint>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector4.h"

struct RenderSurfaceBase;
class VertexBuffer;

typedef int32_t TextureID;
typedef int32_t ComputeBufferID;

// The values have gaps and the null renderer is 4, so they are no dense array index and a zeroed
// variable names no renderer.
enum GfxDeviceRenderer
{
    kGfxRendererNull = 4,
    kGfxRendererOpenGLES20 = 8,
    kGfxRendererOpenGLES30 = 11,
    kGfxRendererMetal = 16
};

enum TextureDimension
{
    kTexDimUnknown = -1,
    kTexDimNone = 0,
    kTexDim1D = 1,
    kTexDim2D = 2,
    kTexDim3D = 3,
    kTexDimCUBE = 4,
    kTexDimAny = 5
};

enum CompareFunction
{
    // Means no test at all, unlike kFuncNever, which is a test that rejects everything.
    kFuncDisabled = 0,
    kFuncNever = 1,
    kFuncLess = 2,
    kFuncEqual = 3,
    kFuncLEqual = 4,
    kFuncGreater = 5,
    kFuncNotEqual = 6,
    kFuncGEqual = 7,
    kFuncAlways = 8,
    kFuncCount = 9
};

// Related factors are not adjacent: source alpha is 5 but its complement is 10. Use the names
// rather than arithmetic on the values.
enum BlendMode
{
    kBlendZero = 0,
    kBlendOne = 1,
    kBlendDstColor = 2,
    kBlendSrcColor = 3,
    kBlendOneMinusDstColor = 4,
    kBlendSrcAlpha = 5,
    kBlendOneMinusSrcColor = 6,
    kBlendDstAlpha = 7,
    kBlendOneMinusDstAlpha = 8,
    kBlendSrcAlphaSaturate = 9,
    kBlendOneMinusSrcAlpha = 10,
    kBlendCount = 11
};

// 5 to 20 are logical operations.
enum BlendOp
{
    kBlendOpAdd = 0,
    kBlendOpSub = 1,
    kBlendOpRevSub = 2,
    kBlendOpMin = 3,
    kBlendOpMax = 4,
    // First and last of the sixteen logical operations; those between have no names here, so
    // recognise them by range.
    kBlendOpLogicalClear = 5,
    kBlendOpLogicalOrInverted = 20,
    kBlendOpCount = 21
};

enum StencilOp
{
    kStencilOpKeep = 0,
    kStencilOpZero = 1,
    kStencilOpReplace = 2,
    // The Sat forms stop at the ends of the range, the Wrap forms go round: 255 in an 8-bit
    // stencil stays 255 or becomes 0.
    kStencilOpIncrSat = 3,
    kStencilOpDecrSat = 4,
    kStencilOpInvert = 5,
    kStencilOpIncrWrap = 6,
    kStencilOpDecrWrap = 7,
    kStencilOpCount = 8
};

enum CullMode
{
    kCullUnknown = -1, // as the forced cull mode: none forced
    kCullOff = 0,
    kCullFront = 1,
    kCullBack = 2
};

// Bits to be combined: depth with stencil is 6, all three are 7.
enum GfxClearFlags
{
    kGfxClearColor = 1,
    kGfxClearDepth = 2,
    kGfxClearStencil = 4,
    kGfxClearDepthStencil = kGfxClearDepth | kGfxClearStencil,
    kGfxClearAll = kGfxClearColor | kGfxClearDepth | kGfxClearStencil
};

enum GfxPrimitiveType
{
    kPrimitiveTriangles = 0,
    kPrimitiveTriangleStrip = 1,
    kPrimitiveQuads = 2, // four indices a quad
    kPrimitiveLines = 3,
    kPrimitiveLineStrip = 4,
    kPrimitivePoints = 5
};

enum ShaderType
{
    kShaderNone = 0,
    kShaderVertex = 1,
    kShaderFragment = 2,
    kShaderGeometry = 3,
    kShaderHull = 4,
    kShaderDomain = 5,
    kShaderTypeCount = 6
};

// Blending is off for srcBlend one, dstBlend zero on colour and alpha.
struct GfxBlendState
{
    // The default 15 writes all four channels; 14 writes colour and leaves alpha untouched.
    uint32_t renderTargetWriteMask = 15; // bit 3 red, 2 green, 1 blue, 0 alpha
    uint8_t srcBlend = kBlendOne;
    uint8_t dstBlend = kBlendZero;
    uint8_t srcBlendAlpha = kBlendOne;
    uint8_t dstBlendAlpha = kBlendZero;
    uint8_t blendOp = kBlendOpAdd;
    uint8_t blendOpAlpha = kBlendOpAdd;
    int8_t alphaTest = kFuncDisabled;
    uint8_t alphaToMask = 0;

    // The defaulted comparison covers every member, so a field added later takes part in equality
    // without further edits.
    bool operator==(const GfxBlendState&) const = default;
};

struct GfxDepthState
{
    uint8_t depthWrite = 1;
    // Less-or-equal lets geometry drawn again at the same depth pass the test.
    uint8_t depthFunc = kFuncLEqual; // 0: depth test off

    bool operator==(const GfxDepthState&) const = default;
};

// The reference value is not part of it: SetStencilState takes it.
struct GfxStencilState
{
    // Even when enabled, the remaining defaults pass every pixel and keep the stored value. Front
    // and back faces have separate functions and operations, but share both masks.
    uint8_t stencilEnable = 0;
    uint8_t readMask = 0xFF;
    uint8_t writeMask = 0xFF;
    uint8_t stencilFuncFront = kFuncAlways;
    uint8_t stencilPassOpFront = kStencilOpKeep;
    uint8_t stencilFailOpFront = kStencilOpKeep;
    // Applied when the stencil test passes and the depth test fails.
    uint8_t stencilZFailOpFront = kStencilOpKeep;
    uint8_t stencilFuncBack = kFuncAlways;
    uint8_t stencilPassOpBack = kStencilOpKeep;
    uint8_t stencilFailOpBack = kStencilOpKeep;
    uint8_t stencilZFailOpBack = kStencilOpKeep;

    bool operator==(const GfxStencilState&) const = default;
};

struct GfxRasterState
{
    int32_t cullMode = kCullBack;
    int32_t depthBias = 0;
    float slopeScaledDepthBias = 0.0f;

    // The slope bias is compared as a float, so a NaN there makes a descriptor unequal even to
    // itself.
    bool operator==(const GfxRasterState&) const = default;
};

// Interned device states: one per distinct descriptor, living as long as the device. Each begins with a copy of
// its descriptor.
struct DeviceBlendState
{
    GfxBlendState sourceState;
};
struct DeviceDepthState
{
    GfxDepthState sourceState;
};
struct DeviceStencilState
{
    GfxStencilState sourceState;
};
struct DeviceRasterState
{
    GfxRasterState sourceState;
};

struct VertexStreamSource
{
    // Not owned: copying or dropping this struct leaves the buffer alone.
    VertexBuffer* buffer = nullptr;
    uint32_t stride = 0;
};

struct DrawBuffersRange
{
    GfxPrimitiveType topology = kPrimitiveTriangles;
    // A byte offset, whereas indexCount counts indices: starting at the seventh 16-bit index means
    // 12 here.
    uint32_t firstIndexByte = 0;
    uint32_t indexCount = 0;
    uint32_t baseVertex = 0;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
};

enum
{
    // Sizes the colour arrays of GfxRenderTargetSetup, and so is the upper limit for its
    // colorCount.
    kMaxSupportedRenderTargets = 8
};

struct GfxRenderTargetSetup
{
    RenderSurfaceBase* color[kMaxSupportedRenderTargets] = {};
    RenderSurfaceBase* depth = nullptr;
    // Starts at 0 independently of the array, so filling colour slots means setting this as well.
    int32_t colorCount = 0;
    int32_t mipLevel = 0;
    // Zero cannot stand for none, since it is a valid face index.
    int32_t cubemapFace = -1; // none
    uint32_t flags = 0;
    // Runs parallel to the colour array: entry i belongs to color[i].
    uint8_t colorLoadAction[kMaxSupportedRenderTargets] = {};
    uint8_t colorStoreAction[kMaxSupportedRenderTargets] = {};
    uint8_t depthLoadAction = 0;
    uint8_t depthStoreAction = 0;
};

enum LightType
{
    kLightSpot = 0,
    kLightDirectional = 1,
    kLightPoint = 2,
    kLightArea = 3,
    kLightTypeCount = 4
};

struct GfxVertexLight
{
    Vector4f position;      // a directional light's direction
    Vector4f spotDirection;
    ColorRGBAf color;
    float range = 0.0f;
    float quadAtten = 0.0f;
    float spotAngle = 0.0f; // degrees; 0 or less: not a spot light
    // The default 0 equals kLightSpot, yet with the default spotAngle of 0 the light is positional
    // without being a spot.
    int32_t type = 0;       // kLightDirectional, anything else positional
};

struct GfxFogParams
{
    int32_t fogMode = 0; // 0: no fog
    ColorRGBAf color;
    float start = 0.0f;
    float end = 0.0f;
    float density = 0.0f;
};

// Handles wrapping what the device made.
struct RenderSurfaceHandle
{
    // Validity is only a null check. Copies share the pointer, so clearing one handle leaves the
    // others still reporting valid.
    RenderSurfaceBase* object = nullptr;
    bool IsValid() const { return object != nullptr; }
};
struct TextureCombinersHandle
{
    // Untyped, so whoever uses the object must cast it back to the type it was made as.
    void* object = nullptr;
    bool IsValid() const { return object != nullptr; }
};
// A type of its own, although laid out like the handles around it, so that the compiler rejects
// one kind passed for another.
struct ComputeProgramHandle
{
    void* object = nullptr;
    bool IsValid() const { return object != nullptr; }
};
struct ConstantBufferHandle
{
    void* object = nullptr;
    bool IsValid() const { return object != nullptr; }
};
