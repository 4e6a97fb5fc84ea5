#pragma once

// One rendering pass of a sub-shader and its render state. Every state value is a constant or a float property
// read when the state is built; built device states are cached per key. A pass is either a normal pass (state,
// programs, fixed-function texture stages), a use-pass placeholder, or a grab pass that copies the screen into a
// texture for later passes.
#include <cstdint>
#include <map>

#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/ShaderProgram.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

class RenderTexture;
class Shader;
class ShaderErrors;

namespace Vireshold
{
class PropertySheet;
class ShaderPassContext;
class TexEnv;
struct ParserGrabPass;
struct ParserPass;
struct ParserShaderState;

// A constant (name -1) or the float property `name`.
class FloatVal
{
public:
    float val = 0.0f;
    FastPropertyName name;

    static FloatVal Constant(float value)
    {
        FloatVal v;
        v.val = value;
        return v;
    }
    static FloatVal Property(FastPropertyName property)
    {
        FloatVal v;
        v.name = property;
        return v;
    }
};

// The vector property `name`, or with name -1 each component on its own.
class VectorVal
{
public:
    VectorVal() { w.val = 1.0f; }

    FloatVal x, y, z, w;
    FastPropertyName name;
};

// The value of a state value for a sheet and context.
float ResolveFloat(const FloatVal& value, const PropertySheet* sheet, const ShaderPassContext& context);
Vector4f ResolveVector(const VectorVal& value, const PropertySheet* sheet, const ShaderPassContext& context);
// Truncates towards zero; values beyond the 32-bit range saturate and NaN gives 0.
int32_t TruncateStateValue(float value);

typedef std::map<int, int> ShaderTagMap; // tag name id -> tag value id

// One fixed-function texture stage.
class TextureBinding
{
public:
    FastPropertyName m_TextureName;
    uint32_t m_CombColor = 0x01010000u;
    uint32_t m_CombAlpha = 0x01050004u;
    VectorVal m_ConstantColorValue;
    bool m_HasConstantColor = false;
    bool m_UsesLightmapMatrix = false;

    TextureBinding() { m_ConstantColorValue.w.val = 0.0f; }
};

struct ShaderBlendStateDesc
{
    FloatVal srcBlend = FloatVal::Constant(1.0f);
    FloatVal destBlend = FloatVal::Constant(0.0f);
    FloatVal srcBlendAlpha = FloatVal::Constant(1.0f);
    FloatVal destBlendAlpha = FloatVal::Constant(0.0f);
    FloatVal blendOp = FloatVal::Constant(0.0f);
    FloatVal blendOpAlpha = FloatVal::Constant(0.0f);
    FloatVal colorMask = FloatVal::Constant(15.0f);
    FloatVal alphaTest = FloatVal::Constant(0.0f);
    FloatVal alphaToMask = FloatVal::Constant(0.0f);

    void ToGfxBlendState(const PropertySheet* sheet, const ShaderPassContext& context, GfxBlendState& out) const;
};

struct ShaderDepthStateDesc
{
    FloatVal depthWrite = FloatVal::Constant(1.0f);
    FloatVal depthFunc = FloatVal::Constant(4.0f);

    void ToGfxDepthState(const PropertySheet* sheet, const ShaderPassContext& context, GfxDepthState& out) const;
};

struct ShaderRasterStateDesc
{
    FloatVal cullMode = FloatVal::Constant(2.0f);
    FloatVal offsetUnits = FloatVal::Constant(0.0f);
    FloatVal offsetFactor = FloatVal::Constant(0.0f);

    void ToGfxRasterState(const PropertySheet* sheet, const ShaderPassContext& context, GfxRasterState& out) const;
};

struct ShaderStencilStateDesc
{
    struct OpDesc
    {
        FloatVal comp = FloatVal::Constant(8.0f);
        FloatVal pass = FloatVal::Constant(0.0f);
        FloatVal fail = FloatVal::Constant(0.0f);
        FloatVal zFail = FloatVal::Constant(0.0f);

        bool IsDefault() const;
    };

    FloatVal readMask = FloatVal::Constant(255.0f);
    FloatVal writeMask = FloatVal::Constant(255.0f);
    OpDesc both;
    OpDesc front;
    OpDesc back;

    void ToGfxStencilState(const PropertySheet* sheet, const ShaderPassContext& context, const GfxRasterState& raster,
                           GfxStencilState& out) const;
};

class Pass;

class ShaderState
{
public:
    struct DeviceStates
    {
        uint32_t key;
        DeviceBlendState* blend;
        DeviceDepthState* depth;
        DeviceRasterState* raster;
        DeviceStencilState* stencil;
    };

    ShaderState();
    ~ShaderState();
    ShaderState(const ShaderState&) = delete;
    ShaderState& operator=(const ShaderState&) = delete;

    // Converts the blocks for the key and interns the four device states; a key already built is kept.
    void BuildDeviceStates(uint32_t key, const PropertySheet* sheet, const ShaderPassContext& context);
    // Collects the properties the blocks read (built-ins excluded) and adds them to the shader-wide list.
    void FindPropsAffectingStateBlocks(const PropertySheet* defaultSheet, dynamic_array<int>& shaderWideNames);
    // Sets programs and render states on the device; the vertex program's channels, or null for fixed function.
    ChannelAssigns* ApplyShaderState(uint32_t key, const PropertySheet* sheet, ShaderPassContext& context,
                                     Shader* shader, Pass* pass);
    bool IsShaderStateSupported() const;
    bool GetSupportsFullForwardShadows() const;
    // The entry of the key, or null.
    const DeviceStates* FindDeviceStates(uint32_t key) const;

    // Keeps a supported program for the stage with a reference of its own; an unsupported one only sets the
    // has-unsupported-program flag.
    void SetProgram(int stage, Program* program, Shader* shader);
    void RemoveUnsupportedPrograms(Shader* shader);
    // The sub-program of every stage for the context's keywords, falling back to the default shader's.
    void FindSubProgramsToUse(Shader* shader, const Pass* pass, SubProgram* subPrograms[kShaderTypeCount],
                              ShaderPassContext& context);

    Program* GetProgram(int stage) const { return stage >= 0 && stage < kShaderTypeCount ? m_Programs[stage] : nullptr; }
    const ShaderKeywordSetArray& GetUnsupportedVariants() const { return m_UnsupportedVariants; }
    bool HasUnsupportedProgram() const { return m_HasUnsupportedProgram; }
    const dynamic_array<DeviceStates>& GetDeviceStates() const { return m_DeviceStates; }
    const dynamic_array<int>& GetStateProperties() const { return m_StateProperties; }
    bool DependsOnUndeclaredProperties() const { return m_DependsOnUndeclaredProperties; }

    // Filled from the parsed state; property names read by fixed-function values go into `names`.
    void FromParsedShaderState(const ParserShaderState& parsed, PropertyNamesSet& names);

    dynamic_array<DeviceStates> m_DeviceStates;
    FloatVal m_AlphaTestRef;
    FloatVal m_Shininess;
    VectorVal m_Color;
    VectorVal m_MatDiffuse;
    VectorVal m_MatAmbient;
    VectorVal m_MatSpecular;
    VectorVal m_MatEmissive;
    FloatVal m_StencilRef;
    bool m_Lighting;
    bool m_SeparateSpecular;
    FloatVal m_FogStart;
    FloatVal m_FogEnd;
    FloatVal m_FogDensity;
    VectorVal m_FogColor;
    int32_t m_FogMode;       // -1: the global fog mode
    int32_t m_ColorMaterial; // 0 off, 1 emission, 2 ambient and diffuse

private:
    Program* m_Programs[kShaderTypeCount]; // slot 0 stays null
    ShaderKeywordSetArray m_UnsupportedVariants;
    bool m_HasUnsupportedProgram;
    dynamic_array<int> m_StateProperties;
    bool m_DependsOnUndeclaredProperties;

public:
    ShaderBlendStateDesc m_Blend;
    ShaderDepthStateDesc m_Depth;
    ShaderRasterStateDesc m_Raster;
    ShaderStencilStateDesc m_Stencil;
    int32_t m_LightMode;
    int32_t m_GpuProgramID;
};

// MurmurHash2A of the current values of the names; 0 for none.
uint32_t ComputeStateBlockValuesHash(const dynamic_array<int>& names, const PropertySheet* sheet,
                                     const ShaderPassContext& context);

// The texture environment a fixed-function stage reads (any dimension).
TexEnv* GetTexEnvForBinding(const TextureBinding& binding, const PropertySheet* sheet,
                            const ShaderPassContext& context);

class Pass
{
public:
    enum PassType
    {
        kPassNormal = 0,
        kPassUse = 1,
        kPassGrab = 2
    };

    // Allocate with KORVA_NEW under kMemShader; the last Release frees it.
    explicit Pass(PassType type = kPassNormal);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    void Retain() { ++m_RefCount; }
    void Release();
    int GetRefCount() const { return m_RefCount; }

    ChannelAssigns* ApplyPass(uint32_t stateKey, const PropertySheet* sheet, ShaderPassContext& context,
                              Shader* shader);
    bool IsPassSupported(const PropertySheet* sheet);
    void SetupPassOptions();
    void CollectPassChannels(const PropertySheet* sheet);
    void BuildDefaultChannels(const PropertySheet* sheet);
    uint32_t ComputePassValuesHash(const ShaderKeywordSet& keywords, const PropertySheet* sheet,
                                   const ShaderPassContext& context, Shader* shader);

    // Null when the device cannot use the pass here (a deferred pass without deferred support).
    static Pass* CreateFromParsedPass(const ParserPass& parsed, ShaderErrors& errors, Shader* shader);
    static Pass* CreateFromParsedPass(const ParserGrabPass& parsed);

    static TexEnv* GetTexEnvForBinding(const TextureBinding& binding, const PropertySheet* sheet,
                                       const ShaderPassContext& context)
    {
        return Vireshold::GetTexEnvForBinding(binding, sheet, context);
    }
    // The frame's grab textures go back to the temporary pool.
    static void ClearGrabPassFrameState();
    // The pool has released every temporary texture: forget the grabbed ones.
    static void DidClearAllTempRenderTextures();
    static RenderTexture* GetSharedGrabTexture();
    static int GetNamedGrabTextureCount();

    ShaderState& GetState() { return m_State; }
    const ShaderState& GetState() const { return m_State; }
    ChannelAssigns& GetChannels() { return m_Channels; }
    const ChannelAssigns& GetChannels() const { return m_Channels; }
    const KorvaStr& GetName() const { return m_Name; }
    // Stored upper-case.
    void SetName(const KorvaStr& name);
    PassType GetPassType() const { return m_Type; }
    int GetTextureBindingCount() const { return m_TextureBindingCount; }
    const TextureBinding* GetTextureBindings() const { return m_TextureBindings; }
    // Replaces the stages with `count` default bindings.
    TextureBinding* AllocateTextureBindings(int count);
    TextureCombinersHandle GetTextureCombiners() const { return m_TextureCombiners; }
    bool GetRequiresSoftVegetation() const { return m_RequiresSoftVegetation; }
    // A skipped pass is left out by draws that walk a sub-shader's passes themselves.
    bool IsSkipped() const { return m_Skipped; }
    void SetSkipped(bool skipped) { m_Skipped = skipped; }
    ShaderTagMap& GetTags() { return m_Tags; }
    const ShaderTagMap& GetTags() const { return m_Tags; }
    // The value id of the tag, or -1.
    int GetTag(int nameID) const;
    FastPropertyName GetGrabTextureName() const { return m_GrabTextureName; }
    void SetGrabTextureName(FastPropertyName name) { m_GrabTextureName = name; }
    PropertyNamesSet& GetPropertyNames() { return m_PropertyNames; }
    const PropertyNamesSet& GetPropertyNames() const { return m_PropertyNames; }

private:
    void ApplyGrabPass();

    ShaderState m_State;
    ChannelAssigns m_Channels;
    KorvaStr m_Name;
    PassType m_Type;
    int32_t m_TextureBindingCount;
    TextureBinding* m_TextureBindings;
    TextureCombinersHandle m_TextureCombiners;
    int32_t m_RefCount;
    bool m_RequiresSoftVegetation;
    bool m_Skipped = false;
    ShaderTagMap m_Tags;
    FastPropertyName m_GrabTextureName; // -1: "_GrabTexture"
    PropertyNamesSet m_PropertyNames;
};

// Light modes by pass, render paths by light mode.
enum { kPassLightModeCount = 12 };
extern const char* const kPassLightModeTypeNames[kPassLightModeCount];
extern const int kPassLightModeToRenderPath[kPassLightModeCount];
}
