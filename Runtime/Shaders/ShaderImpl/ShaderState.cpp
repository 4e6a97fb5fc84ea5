/*
 * Holds the render state of a pass, turns it into device state objects and applies it together
 * with the chosen programs. FromParsedShaderState copies the parsed values, each a constant or a
 * property name, and builds a first set of device states under key 0.
 * FindPropsAffectingStateBlocks records which properties feed those objects, and
 * ComputeStateBlockValuesHash turns their current values into a key, so each combination of values
 * is built once. ApplyShaderState sets programs first, then fixed-function state if there is no
 * vertex program, and last the device states found under the key. Reference values for alpha test
 * and stencil are resolved on each apply.
 */
#include <cmath>
#include <cstring>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Graphics/GraphicsHelper.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderImpl/TempAlignedBuffer.h"
#include "Runtime/Shaders/ShaderParser/ShaderParserRecords.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/MurmurHash2.h"

namespace Vireshold
{
namespace
{
int Clamp(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

int ResolveInt(const FloatVal& value, const PropertySheet* sheet, const ShaderPassContext& context)
{
    return TruncateStateValue(ResolveFloat(value, sheet, context));
}

// Forces a resolved value into 0 to high: with high 10, a value of 12 gives 10 and -3 gives 0.
// Property values can be set to anything, so range checks have to happen here and not at parse
// time.
int ResolveClamped(const FloatVal& value, const PropertySheet* sheet, const ShaderPassContext& context, int high)
{
    return Clamp(ResolveInt(value, sheet, context), 0, high);
}

// The context states are built with while a parse runs without the shared one.
const ShaderPassContext& BuildContext()
{
    if (g_SharedPassContext != nullptr)
        return *g_SharedPassContext;
    // Created on first use and not deleted, so the returned reference stays valid for the rest of
    // the run.
    static ShaderPassContext* s_Empty = new ShaderPassContext();
    return *s_Empty;
}

FloatVal FromParser(const ParserFloatVal& parsed)
{
    FloatVal value;
    // A name of -1 marks a constant. Otherwise just the name is set, and the value is looked up
    // each time it is resolved.
    if (parsed.name == -1)
        value.val = parsed.val;
    else
        value.name.index = parsed.name;
    return value;
}

VectorVal FromParser(const ParserVectorValue& parsed)
{
    VectorVal value;
    // A name for the whole vector takes precedence, and the components are then not read.
    if (parsed.name != -1)
    {
        value.name.index = parsed.name;
        return value;
    }
    value.x = FromParser(parsed.x);
    value.y = FromParser(parsed.y);
    value.z = FromParser(parsed.z);
    value.w = FromParser(parsed.w);
    return value;
}

ShaderStencilStateDesc::OpDesc FromParser(const ParsedStencilOp& parsed)
{
    ShaderStencilStateDesc::OpDesc op;
    op.comp = FromParser(parsed.comp);
    op.pass = FromParser(parsed.pass);
    op.fail = FromParser(parsed.fail);
    op.zFail = FromParser(parsed.zFail);
    return op;
}

void AddName(PropertyNamesSet& names, FastPropertyName name, uint32_t size)
{
    // Built-in properties are left out, so the set holds just those that a material or script can
    // supply.
    if (name.IsValid() && !name.IsBuiltin())
        names.Insert(name.index, size);
}

void AddNames(PropertyNamesSet& names, const FloatVal& value)
{
    // Sizes are in bytes: 4 for a float, 16 for a vector of four floats.
    AddName(names, value.name, 4);
}

void AddNames(PropertyNamesSet& names, const VectorVal& value)
{
    // Mirrors ResolveVector: once the whole vector is named, its components play no part and their
    // names must not be collected.
    if (value.name.IsValid())
    {
        AddName(names, value.name, 16);
        return;
    }
    AddNames(names, value.x);
    AddNames(names, value.y);
    AddNames(names, value.z);
    AddNames(names, value.w);
}

// A named value does not count as constant, even if the property currently holds the same number.
bool IsConstant(const FloatVal& value, float constant)
{
    return !value.name.IsValid() && value.val == constant;
}

// Keeps the order in which names were first seen. ComputeStateBlockValuesHash reads the values in
// list order, so that order has to stay stable for its keys to match.
void AppendOnce(dynamic_array<int>& list, int name)
{
    for (int existing : list)
    {
        if (existing == name)
            return;
    }
    list.push_back(name);
}
}

float ResolveFloat(const FloatVal& value, const PropertySheet* sheet, const ShaderPassContext& context)
{
    if (!value.name.IsValid())
        return value.val;
    shaderprops::PropertyLocation location;
    // The result is dereferenced without a test, so the lookup has to yield a pointer for a name
    // nobody has set as well.
    return *shaderprops::GetFloat(sheet, context, value.name, location);
}

Vector4f ResolveVector(const VectorVal& value, const PropertySheet* sheet, const ShaderPassContext& context)
{
    if (value.name.IsValid())
    {
        shaderprops::PropertyLocation location;
        return *shaderprops::GetVector(sheet, context, value.name, location);
    }
    // Components are resolved one by one, so a vector can mix constants and named properties.
    return Vector4f(ResolveFloat(value.x, sheet, context), ResolveFloat(value.y, sheet, context),
                    ResolveFloat(value.z, sheet, context), ResolveFloat(value.w, sheet, context));
}

int32_t TruncateStateValue(float value)
{
    return TruncateParserNumber(value);
}

// Conversions into device descriptors.

void ShaderBlendStateDesc::ToGfxBlendState(const PropertySheet* sheet, const ShaderPassContext& context,
                                           GfxBlendState& out) const
{
    // Clamping comes before the narrowing cast. A value of 256 would otherwise wrap to 0 in a
    // uint8_t; here it becomes 10.
    out.srcBlend = (uint8_t)ResolveClamped(srcBlend, sheet, context, 10);
    out.dstBlend = (uint8_t)ResolveClamped(destBlend, sheet, context, 10);
    out.srcBlendAlpha = (uint8_t)ResolveClamped(srcBlendAlpha, sheet, context, 10);
    out.dstBlendAlpha = (uint8_t)ResolveClamped(destBlendAlpha, sheet, context, 10);
    out.blendOp = (uint8_t)ResolveClamped(blendOp, sheet, context, 20);
    out.blendOpAlpha = (uint8_t)ResolveClamped(blendOpAlpha, sheet, context, 20);
    out.renderTargetWriteMask = (uint32_t)ResolveClamped(colorMask, sheet, context, 15);
    out.alphaTest = (int8_t)ResolveClamped(alphaTest, sheet, context, 8);
    // Treated as a switch: any value other than zero, negative or fractional ones included, turns
    // it on.
    out.alphaToMask = ResolveFloat(alphaToMask, sheet, context) != 0.0f ? 1 : 0;
}

void ShaderDepthStateDesc::ToGfxDepthState(const PropertySheet* sheet, const ShaderPassContext& context,
                                           GfxDepthState& out) const
{
    out.depthWrite = ResolveFloat(depthWrite, sheet, context) != 0.0f ? 1 : 0;
    out.depthFunc = (uint8_t)ResolveClamped(depthFunc, sheet, context, 8);
}

void ShaderRasterStateDesc::ToGfxRasterState(const PropertySheet* sheet, const ShaderPassContext& context,
                                             GfxRasterState& out) const
{
    out.cullMode = ResolveClamped(cullMode, sheet, context, 2);
    // The constant bias is an integer and loses its fraction, while the slope factor stays a
    // float. Neither is clamped, so negative offsets pass through.
    out.depthBias = ResolveInt(offsetUnits, sheet, context);
    out.slopeScaledDepthBias = ResolveFloat(offsetFactor, sheet, context);
}

// Tells whether a block was left alone, which is the case with comp 8 and the three operations 0.
// A named property makes the block non-default whatever its current value, because that value can
// change later.
bool ShaderStencilStateDesc::OpDesc::IsDefault() const
{
    return !comp.name.IsValid() && !pass.name.IsValid() && !fail.name.IsValid() && !zFail.name.IsValid() &&
           pass.val == 0.0f && fail.val == 0.0f && zFail.val == 0.0f && comp.val == 8.0f;
}

// Needs the raster state already resolved, since the cull mode decides which face the shared block
// applies to. Faces whose block is default are not written, so out must arrive initialized.
void ShaderStencilStateDesc::ToGfxStencilState(const PropertySheet* sheet, const ShaderPassContext& context,
                                               const GfxRasterState& raster, GfxStencilState& out) const
{
    // The masks are not clamped; the cast keeps the low eight bits, so 255 stays 255 and 256
    // becomes 0.
    out.readMask = (uint8_t)ResolveInt(readMask, sheet, context);
    out.writeMask = (uint8_t)ResolveInt(writeMask, sheet, context);

    const OpDesc* frontBlock = &front;
    const OpDesc* backBlock = &back;
    if (!both.IsDefault())
    {
        // The shared block replaces the block of the face that is drawn: both faces without
        // culling, the back face when front faces are culled, otherwise the front face. The culled
        // face keeps its own block.
        switch (raster.cullMode)
        {
        case kCullOff:
            frontBlock = &both;
            backBlock = &both;
            break;
        case kCullFront:
            backBlock = &both;
            break;
        default:
            frontBlock = &both;
            break;
        }
    }
    // Stencil is enabled only by a block that differs from the default; with two default blocks
    // stencilEnable keeps the value it came in with.
    if (!frontBlock->IsDefault())
    {
        out.stencilFuncFront = (uint8_t)ResolveClamped(frontBlock->comp, sheet, context, 8);
        out.stencilPassOpFront = (uint8_t)ResolveClamped(frontBlock->pass, sheet, context, 7);
        out.stencilFailOpFront = (uint8_t)ResolveClamped(frontBlock->fail, sheet, context, 7);
        out.stencilZFailOpFront = (uint8_t)ResolveClamped(frontBlock->zFail, sheet, context, 7);
        out.stencilEnable = 1;
    }
    if (!backBlock->IsDefault())
    {
        out.stencilFuncBack = (uint8_t)ResolveClamped(backBlock->comp, sheet, context, 8);
        out.stencilPassOpBack = (uint8_t)ResolveClamped(backBlock->pass, sheet, context, 7);
        out.stencilFailOpBack = (uint8_t)ResolveClamped(backBlock->fail, sheet, context, 7);
        out.stencilZFailOpBack = (uint8_t)ResolveClamped(backBlock->zFail, sheet, context, 7);
        out.stencilEnable = 1;
    }
}

// ShaderState

ShaderState::ShaderState()
    : m_DeviceStates(kMemDynamicArray)
    , m_Lighting(false)
    , m_SeparateSpecular(false)
    , m_FogMode(-1)
    , m_ColorMaterial(0)
    , m_UnsupportedVariants(kMemDynamicArray)
    , m_HasUnsupportedProgram(false)
    , m_StateProperties(kMemDynamicArray)
    , m_DependsOnUndeclaredProperties(false)
    , m_LightMode(0)
    , m_GpuProgramID(-1)
{
    // The array is not covered by the initializer list. SetProgram and the destructor test the
    // slots for null, so they must be cleared before either runs.
    for (Program*& program : m_Programs)
        program = nullptr;
}

ShaderState::~ShaderState()
{
    // Gives back the reference SetProgram took for each stored program.
    for (Program* program : m_Programs)
    {
        if (program != nullptr)
            program->Release();
    }
}

// Linear search by key. The result points into m_DeviceStates and is good only until
// BuildDeviceStates adds another entry, so look it up after building.
const ShaderState::DeviceStates* ShaderState::FindDeviceStates(uint32_t key) const
{
    for (const DeviceStates& entry : m_DeviceStates)
    {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

void ShaderState::BuildDeviceStates(uint32_t key, const PropertySheet* sheet, const ShaderPassContext& context)
{
    // The first build for a key stays. A key must therefore stand for all property values that go
    // into the state objects, or a changed value would go unnoticed.
    if (FindDeviceStates(key) != nullptr)
        return;

    GfxBlendState blend;
    blend.renderTargetWriteMask = 15;
    blend.srcBlend = 1;
    blend.dstBlend = 0;
    blend.srcBlendAlpha = 1;
    blend.dstBlendAlpha = 0;
    blend.blendOp = 0;
    blend.blendOpAlpha = 0;
    blend.alphaTest = 0;
    GfxDepthState depth;
    depth.depthWrite = 1;
    depth.depthFunc = 2;
    GfxRasterState raster;
    raster.cullMode = 2;
    raster.depthBias = 0;
    raster.slopeScaledDepthBias = 0.0f;
    GfxStencilState stencil;

    m_Blend.ToGfxBlendState(sheet, context, blend);
    m_Depth.ToGfxDepthState(sheet, context, depth);
    m_Raster.ToGfxRasterState(sheet, context, raster);
    // Comes last because it reads the cull mode that the raster conversion has just resolved.
    m_Stencil.ToGfxStencilState(sheet, context, raster, stencil);

    DeviceStates entry = { key, nullptr, nullptr, nullptr, nullptr };
    if (GfxDevice* device = GetUncheckedGfxDevice())
    {
        entry.blend = device->CreateBlendState(blend);
        entry.depth = device->CreateDepthState(depth);
        entry.raster = device->CreateRasterState(raster);
        entry.stencil = device->CreateStencilState(stencil);
    }
    m_DeviceStates.push_back(entry);
}

void ShaderState::FindPropsAffectingStateBlocks(const PropertySheet* defaultSheet, dynamic_array<int>& shaderWideNames)
{
    // Starting from empty lets this run again, for instance with another default sheet, without
    // keeping old names.
    m_StateProperties.clear();
    m_DependsOnUndeclaredProperties = false;

    // These are the values the conversions bake into device state objects. A new field used by one
    // of the ToGfx methods has to be listed here too, or a change of its property would not lead
    // to a new key. The alpha test and stencil references are absent because they are passed to
    // the device on each apply.
    const FloatVal* values[] = {
        &m_Blend.alphaTest, &m_Blend.srcBlend, &m_Blend.destBlend, &m_Blend.srcBlendAlpha, &m_Blend.destBlendAlpha,
        &m_Blend.colorMask, &m_Blend.alphaToMask, &m_Blend.blendOp, &m_Blend.blendOpAlpha,
        &m_Depth.depthWrite, &m_Depth.depthFunc,
        &m_Raster.cullMode, &m_Raster.offsetUnits, &m_Raster.offsetFactor,
        &m_Stencil.readMask, &m_Stencil.writeMask,
        &m_Stencil.both.comp, &m_Stencil.both.pass, &m_Stencil.both.fail, &m_Stencil.both.zFail,
        &m_Stencil.front.comp, &m_Stencil.front.pass, &m_Stencil.front.fail, &m_Stencil.front.zFail,
        &m_Stencil.back.comp, &m_Stencil.back.pass, &m_Stencil.back.fail, &m_Stencil.back.zFail,
    };
    for (const FloatVal* value : values)
    {
        // Constants cannot change, and built-in properties are not tracked.
        if (!value->name.IsValid() || value->name.IsBuiltin())
            continue;
        AppendOnce(m_StateProperties, value->name.index);
        // A property the default sheet lacks makes ApplyShaderState compute its own key on each
        // apply. With a null sheet that holds for all tracked names.
        if (defaultSheet == nullptr || defaultSheet->GetFloatsMap().count(value->name) == 0)
            m_DependsOnUndeclaredProperties = true;
    }
    // The caller's list gathers the names of several states without duplicates, while
    // m_StateProperties keeps this state's own.
    for (int name : m_StateProperties)
        AppendOnce(shaderWideNames, name);
}

uint32_t ComputeStateBlockValuesHash(const dynamic_array<int>& names, const PropertySheet* sheet,
                                     const ShaderPassContext& context)
{
    // Without names the key is 0, the one FromParsedShaderState builds its states under.
    if (names.empty())
        return 0;
    const size_t size = names.size() * sizeof(float);
    TempAlignedBuffer buffer(size);
    float* values = reinterpret_cast<float*>(buffer.Data());
    for (size_t i = 0; i < names.size(); ++i)
    {
        FastPropertyName name;
        name.index = names[i];
        shaderprops::PropertyLocation location;
        values[i] = *shaderprops::GetFloat(sheet, context, name, location);
    }
    // Hashes the raw bytes of the floats in list order: three names give 12 bytes. Values that
    // compare equal but differ in bits, such as 0.0 and -0.0, get different keys, which costs no
    // more than an extra entry.
    return MurmurHash2A(values, size, 0x9747B28Cu);
}

// Returns the channel assignments of the chosen vertex program, or null when vertices take the
// fixed-function path. The pointer leads into the sub-program and lives no longer than it does.
ChannelAssigns* ShaderState::ApplyShaderState(uint32_t key, const PropertySheet* sheet, ShaderPassContext& context,
                                              Shader* shader, Pass* pass)
{
    GfxDevice& device = GetGfxDevice();

    SubProgram* subPrograms[kShaderTypeCount];
    // Has to come first, since the stages it fills in decide both the program setup and whether
    // fixed-function state is needed.
    FindSubProgramsToUse(shader, pass, subPrograms, context);

    if (device.IsThreadable())
    {
        // Zeroed arrays make a stage without a program arrive at the device as null in all three
        // lists.
        GpuProgram* gpuPrograms[kShaderTypeCount] = {};
        const GpuProgramParameters* params[kShaderTypeCount] = {};
        const uint8_t* valueBuffers[kShaderTypeCount] = {};
        uint8_t* owned[kShaderTypeCount] = {};
        for (int stage = 0; stage < kShaderTypeCount; ++stage)
        {
            SubProgram* subProgram = subPrograms[stage];
            if (subProgram == nullptr)
                continue;
            GpuProgramParameters& stageParams = subProgram->GetParams();
            // Done before the size is read and the values are written, both of which go through
            // the same parameters.
            if (!stageParams.IsReady())
                stageParams.MakeReady();
            gpuPrograms[stage] = subProgram->GetGpuProgram();
            params[stage] = &stageParams;
            const int size = stageParams.GetValuesSize();
            if (size > 0)
            {
                // Property values are resolved into a private buffer now, so the device gets a
                // snapshot and does not have to read the sheet or context itself.
                owned[stage] = static_cast<uint8_t*>(KORVA_MALLOC_ALIGNED(kMemTempAlloc, size, 16));
                stageParams.PrepareValues(sheet, context, owned[stage]);
                valueBuffers[stage] = owned[stage];
            }
        }
        // The cast relies on IsThreadable having returned true.
        static_cast<GfxThreadableDevice&>(device).SetShadersThreadable(gpuPrograms, params, valueBuffers);
        // The buffers are freed as soon as the call returns, so the device must have finished with
        // them or copied them by then.
        for (uint8_t* buffer : owned)
        {
            if (buffer != nullptr)
                KORVA_FREE(kMemTempAlloc, buffer);
        }
    }
    else
    {
        device.SetShadersMainThread(subPrograms, sheet, context);
    }

    ChannelAssigns* channels = nullptr;
    if (subPrograms[kShaderVertex] != nullptr)
    {
        channels = &subPrograms[kShaderVertex]->GetChannels();
    }
    else
    {
        // A mode of -1, the constructor's default, follows the global fog mode; any other value
        // overrides it. With -1 here and a global mode of 0, fog is turned off.
        const int fogMode = m_FogMode == -1 ? g_GlobalFogMode : m_FogMode;
        if (fogMode != 0)
            GraphicsHelper::EnableFFFog(fogMode, m_FogStart, m_FogEnd, m_FogDensity, m_FogColor, sheet, context);
        else
            device.DisableFFFog();
        device.SetFFLighting(m_Lighting, m_SeparateSpecular, m_ColorMaterial);
        // Material colors matter only to lighting, so they are not resolved when it is off.
        if (m_Lighting)
            GraphicsHelper::SetFFMaterial(m_MatAmbient, m_MatDiffuse, m_MatSpecular, m_MatEmissive, m_Shininess, sheet,
                                          context);
        GraphicsHelper::SetFFColor(m_Color, sheet, context);
    }

    if (m_DependsOnUndeclaredProperties)
    {
        // Replaces the caller's key with one made from this state's own properties. A combination
        // met before finds its existing entry, and BuildDeviceStates then does nothing.
        key = ComputeStateBlockValuesHash(m_StateProperties, sheet, context);
        BuildDeviceStates(key, sheet, context);
    }
    // A state made before any device has no entry yet.
    if (m_DeviceStates.empty())
        BuildDeviceStates(0, sheet, context);
    const DeviceStates* entry = FindDeviceStates(key);
    // An unknown key falls back to the first entry. The list cannot be empty here, because the
    // step above would have filled it.
    if (entry == nullptr)
        entry = &m_DeviceStates[0];

    // The alpha test reference travels beside the cached object, so changing it does not need a
    // new blend state.
    GraphicsHelper::SetBlendState(entry->blend, m_AlphaTestRef, sheet, context);
    device.SetDepthState(entry->depth);
    device.SetRasterState(entry->raster);

    // Resolved in both cases, because the device is told the reference even when the stencil state
    // itself is skipped.
    const int stencilRef = TruncateStateValue(ResolveFloat(m_StencilRef, sheet, context));
    if (g_GlobalAllowShaderStencil)
        device.SetStencilState(entry->stencil, stencilRef);
    else
        device.SetStencilRefWhenStencilWasSkipped(stencilRef);
    return channels;
}

// Checks the programs first, then compares the blend state with the capabilities of the graphics
// card. Depth, raster and stencil state play no part in the answer.
bool ShaderState::IsShaderStateSupported() const
{
    if (m_HasUnsupportedProgram)
        return false;

    GfxBlendState blend;
    // The first entry remembers the description it was made from. Without a device its blend
    // pointer is null, and the description is then resolved again with no property sheet.
    if (!m_DeviceStates.empty() && m_DeviceStates[0].blend != nullptr)
        blend = m_DeviceStates[0].blend->sourceState;
    else
        m_Blend.ToGfxBlendState(nullptr, BuildContext(), blend);

    const GraphicsCaps& caps = gGraphicsCaps;
    const bool usesColorFactors = blend.srcBlend == 3 || blend.srcBlend == 6 || blend.dstBlend == 2 ||
                                  blend.dstBlend == 4;
    if (usesColorFactors && !caps.hasBlendColorFactors)
        return false;
    // Compares resolved values, so separate alpha settings that equal the color settings pass. A
    // srcBlend of 5 with a srcBlendAlpha of 1 fails on a card without the capability.
    if (!caps.hasSeparateAlphaBlend &&
        (blend.srcBlendAlpha != blend.srcBlend || blend.dstBlendAlpha != blend.dstBlend ||
         blend.blendOpAlpha != blend.blendOp))
        return false;
    // Operations fall into ranges: 1 and 2 need subtract support, 3 and 4 need min/max, and 5 to
    // 20 need logic operations. Operation 0 needs none of them.
    const auto isSubtract = [](int op) { return op == 1 || op == 2; };
    const auto isMinMax = [](int op) { return op == 3 || op == 4; };
    if ((isSubtract(blend.blendOp) || isSubtract(blend.blendOpAlpha)) && !caps.hasBlendSubtract)
        return false;
    if ((isMinMax(blend.blendOp) || isMinMax(blend.blendOpAlpha)) && !caps.hasBlendMinMax)
        return false;
    const bool logicOp = blend.blendOp >= 5 && blend.blendOp <= 20;
    return !logicOp || caps.hasBlendLogicOps;
}

// One stage with a shadow variant is enough. The flag read here is the one SetProgram had computed
// when it stored the program.
bool ShaderState::GetSupportsFullForwardShadows() const
{
    for (const Program* program : m_Programs)
    {
        if (program != nullptr && program->GetSupportsShadows())
            return true;
    }
    return false;
}

// Expects a freshly constructed state: BuildDeviceStates ignores a key that already exists, so a
// second call would change the values but keep the old key 0 objects.
void ShaderState::FromParsedShaderState(const ParserShaderState& parsed, PropertyNamesSet& names)
{
    m_Depth.depthFunc = FromParser(parsed.zTest);
    m_Depth.depthWrite = FromParser(parsed.zWrite);
    m_Blend.alphaTest = FromParser(parsed.alphaTest);
    m_AlphaTestRef = FromParser(parsed.alphaTestRef);
    m_Shininess = FromParser(parsed.shininess);
    m_Raster.cullMode = FromParser(parsed.culling);
    m_Raster.offsetFactor = FromParser(parsed.offsetFactor);
    m_Raster.offsetUnits = FromParser(parsed.offsetUnits);
    m_Lighting = parsed.lighting;
    m_Blend.alphaToMask = FromParser(parsed.alphaToMask);
    m_Blend.srcBlend = FromParser(parsed.srcBlend);
    m_Blend.destBlend = FromParser(parsed.destBlend);
    m_Blend.srcBlendAlpha = FromParser(parsed.srcBlendAlpha);
    m_Blend.destBlendAlpha = FromParser(parsed.destBlendAlpha);
    m_Blend.blendOp = FromParser(parsed.blendOp);
    m_Blend.blendOpAlpha = FromParser(parsed.blendOpAlpha);
    m_Blend.colorMask = FromParser(parsed.colorMask);
    m_Color = FromParser(parsed.color);
    m_MatDiffuse = FromParser(parsed.matDiffuse);
    m_MatAmbient = FromParser(parsed.matAmbient);
    m_MatSpecular = FromParser(parsed.matSpecular);
    m_MatEmissive = FromParser(parsed.matEmissive);
    m_SeparateSpecular = parsed.separateSpecular;
    m_Stencil.readMask = FromParser(parsed.stencilReadMask);
    m_Stencil.writeMask = FromParser(parsed.stencilWriteMask);
    m_StencilRef = FromParser(parsed.stencilRef);
    m_Stencil.both = FromParser(parsed.stencilOp);
    m_Stencil.front = FromParser(parsed.stencilOpFront);
    m_Stencil.back = FromParser(parsed.stencilOpBack);
    m_FogStart = FromParser(parsed.fogStart);
    m_FogEnd = FromParser(parsed.fogEnd);
    m_FogDensity = FromParser(parsed.fogDensity);
    m_FogColor = FromParser(parsed.fogColor);
    m_FogMode = parsed.fogMode;
    m_ColorMaterial = parsed.colorMaterial;
    m_GpuProgramID = parsed.gpuProgramID;

    // Collects the names that are resolved on each apply. Those behind the blend, depth, raster
    // and stencil objects are left to FindPropsAffectingStateBlocks.
    AddNames(names, m_AlphaTestRef);
    AddNames(names, m_Shininess);
    AddNames(names, m_StencilRef);
    AddNames(names, m_FogStart);
    AddNames(names, m_FogEnd);
    AddNames(names, m_FogDensity);
    AddNames(names, m_Color);
    AddNames(names, m_MatDiffuse);
    AddNames(names, m_MatAmbient);
    AddNames(names, m_MatSpecular);
    AddNames(names, m_MatEmissive);
    AddNames(names, m_FogColor);

    // Shadow casters written with the usual offset of 1, 1 need none here.
    static const CachedShaderTagID s_LightModeTagID("LIGHTMODE");
    static const CachedShaderTagID s_ShadowCasterValueID("SHADOWCASTER");
    const int s_LightModeTag = s_LightModeTagID.Get();
    const int s_ShadowCasterValue = s_ShadowCasterValueID.Get();
    ParserTagMap::const_iterator lightMode = parsed.tags.find(s_LightModeTag);
    // Both offsets must be the constant 1; an offset taken from a property, or a pair such as 1,
    // 2, is left as written.
    if (IsConstant(m_Raster.offsetFactor, 1.0f) && IsConstant(m_Raster.offsetUnits, 1.0f) &&
        lightMode != parsed.tags.end() && lightMode->second == s_ShadowCasterValue)
    {
        // Has to happen before the device states are built below, or the raster object would still
        // carry the offset of 1.
        m_Raster.offsetFactor = FloatVal::Constant(0.0f);
        m_Raster.offsetUnits = FloatVal::Constant(0.0f);
    }

    const ShaderPassContext& context = BuildContext();
    // Key 0 matches the hash of an empty name list, so a state without properties finds this entry
    // on each apply. For others it is the first entry, the one ApplyShaderState uses when a key is
    // unknown.
    BuildDeviceStates(0, &context.m_Properties, context);
}
}
