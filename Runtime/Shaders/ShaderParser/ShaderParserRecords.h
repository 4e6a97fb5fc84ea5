/*
 * Declares the records that carry parsed shader text from the grammar to the builder. A
 * ParserShader holds properties and sub-shaders, a sub-shader holds passes, and a normal pass
 * holds a render state, texture stages and programs made of sub-programs. Numbers in a state are
 * either constants or references to properties, marked by a name other than -1. Records that own
 * raw pointers delete them in their destructors and forbid copying, so each such object needs a
 * single owner.
 */
#pragma once

// Plain records that mirror the shader text; the parser fills them and the shader builder turns them into the
// runtime model.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Utilities/KorvaStr.h"

// Declared outside the namespace because the class is global; inside it, this would name a
// different type.
class ShaderErrors;

namespace Vireshold
{
// A value that is either a constant (name -1) or read from the float property `name`.
struct ParserFloatVal
{
    float val;
    int32_t name;
};

// Leaving out `name` makes a constant, as -1 stands for no property.
inline ParserFloatVal MakeParserFloat(float value, int32_t name = -1)
{
    ParserFloatVal v;
    v.val = value;
    v.name = name;
    return v;
}

// Can refer to a property as a whole through `name`, or component by component through the name in
// each of x to w.
struct ParserVectorValue
{
    ParserFloatVal x, y, z, w;
    int32_t name; // vector property; -1 when the components apply

    // Makes all components constants and drops an earlier property reference, so a property name
    // has to be assigned after this call.
    void Set(float vx, float vy, float vz, float vw)
    {
        x = MakeParserFloat(vx);
        y = MakeParserFloat(vy);
        z = MakeParserFloat(vz);
        w = MakeParserFloat(vw);
        name = -1;
    }
};

struct ParsedStencilOp
{
    ParserFloatVal pass;
    ParserFloatVal fail;
    ParserFloatVal zFail;
    ParserFloatVal comp;
};

// Component and channel numbers are used as bit positions, so both counts must stay within the 32
// bits of targetMap and sourceMap.
enum { kParserVertexComponentCount = 28, kParserShaderChannelCount = 8, kParserProgramSlots = 6 };

// Holds one value per key, which is what lets AddTags keep the first value of a repeated tag.
typedef std::map<int, int> ParserTagMap;

// Maps vertex components to shader channels. The masks repeat the array in bit form, so changes
// should go through Bind or MergeWith to keep the three in step.
struct ParserBindChannels
{
    ParserBindChannels();

    // With `check`, an invalid pair is reported and not bound. A channel outside 0..7 never binds.
    void Bind(int channel, int component, bool check, ShaderErrors* errors);
    void MergeWith(const ParserBindChannels& other);

    int32_t channels[kParserVertexComponentCount]; // -1 = unbound
    // Bit i is set once component i has a channel.
    uint32_t targetMap;
    // Bit c is set once channel c is used, including uses with component -1 that leave no entry in
    // `channels`.
    uint32_t sourceMap;
};

// True for a pair the fixed vertex inputs accept; otherwise reports "Invalid channel binding (%d to %d)".
bool CheckChannelBinding(int channel, int component, ShaderErrors* errors);

// Render settings of one block, copied whole when the state stack grows. Only the name, channels
// and tags initialise themselves; CreateDefaultShaderState has to set the rest before anything
// reads it.
struct ParserShaderState
{
    KorvaStr name;
    ParserFloatVal zTest;
    ParserFloatVal zWrite;
    ParserFloatVal alphaTest;
    ParserFloatVal alphaTestRef;
    ParserFloatVal shininess;
    ParserFloatVal culling;
    ParserFloatVal offsetFactor;
    ParserFloatVal offsetUnits;
    bool lighting;
    ParserFloatVal alphaToMask;
    ParserFloatVal srcBlend, destBlend, srcBlendAlpha, destBlendAlpha;
    ParserFloatVal blendOp, blendOpAlpha;
    ParserFloatVal colorMask;
    ParserVectorValue color;
    ParserVectorValue matDiffuse;
    ParserVectorValue matAmbient;
    ParserVectorValue matSpecular;
    ParserVectorValue matEmissive;
    bool separateSpecular;
    ParsedStencilOp stencilOp;
    ParsedStencilOp stencilOpFront;
    ParsedStencilOp stencilOpBack;
    ParserFloatVal stencilReadMask;
    ParserFloatVal stencilWriteMask;
    ParserFloatVal stencilRef;
    ParserFloatVal fogStart;
    ParserFloatVal fogEnd;
    ParserFloatVal fogDensity;
    ParserVectorValue fogColor;
    int32_t fogMode;
    int32_t gpuProgramID;
    int32_t colorMaterial;
    ParserBindChannels channels;
    ParserTagMap tags;
    int32_t lod;

    // Inserts the tags whose names are not present yet.
    void AddTags(const ParserTagMap& other);
};

struct ParserTextureProperty
{
    ParserTextureProperty() : dimension(5) {}
    KorvaStr defaultName;
    int32_t dimension;
};

// The constructor of ParserProperty derives these bits from positions in kShaderPropertyFlagNames,
// so a new flag needs its name at the same position there.
enum { kShaderPropFlagHideInInspector = 1 << 0, kShaderPropFlagPerRendererData = 1 << 1,
       kShaderPropFlagNoScaleOffset = 1 << 2, kShaderPropFlagNormal = 1 << 3, kShaderPropFlagHDR = 1 << 4,
       kShaderPropFlagGamma = 1 << 5 };

typedef std::vector<KorvaStr> ParserStringList;

struct ParserProperty
{
    enum Type { kColor = 0, kVector = 1, kFloat = 2, kRange = 3, kTexture = 4 };

    ParserProperty(const KorvaStr& name, const KorvaStr& description, Type type, const ParserStringList& attributes);

    KorvaStr name;
    KorvaStr description;
    // Just the attributes that matched no flag; the matched ones are found in `flags`.
    ParserStringList attributes;
    Type type;
    uint32_t flags;
    // Meaning depends on `type`: four components for kColor and kVector, the first number alone
    // for kFloat, and value, minimum, maximum for kRange. A kTexture property leaves them at 0 and
    // uses defaultTexture.
    float defaultValue[4];
    ParserTextureProperty defaultTexture;
};

struct ParserProperties
{
    void AddColorProperty(const KorvaStr& name, const KorvaStr& description, const ParserStringList& attributes,
                          const float vector[4]);
    void AddVectorProperty(const KorvaStr& name, const KorvaStr& description, const ParserStringList& attributes,
                           const float vector[4]);
    void AddFloatProperty(const KorvaStr& name, const KorvaStr& description, const ParserStringList& attributes,
                          float value);
    void AddRangeProperty(const KorvaStr& name, const KorvaStr& description, const ParserStringList& attributes,
                          float value, float minimum, float maximum);
    void AddTextureProperty(const KorvaStr& name, const KorvaStr& description, const ParserStringList& attributes,
                            const ParserTextureProperty& texture);

    // Kept in the order of the Add calls; a repeated name yields a second entry.
    std::vector<ParserProperty> properties;
};

enum ShaderParamType { kShaderParamFloat = 0, kShaderParamInt = 1, kShaderParamBool = 2, kShaderParamHalf = 3,
                       kShaderParamShort = 4 };

// One program variant with its text, keywords and parameter tables. It owns no raw pointers, so it
// can be copied, unlike the ParserProgram that holds it.
struct ParserSubProgram
{
    struct VectorParameter
    {
        KorvaStr name;
        int32_t type;
        int32_t index;
        int32_t dimension;
    };
    struct MatrixParameter
    {
        KorvaStr name;
        int32_t type;
        int32_t index;
        int32_t rowCount;
    };
    struct TextureParameter
    {
        KorvaStr name;
        int32_t index;
        int32_t samplerIndex;
        int32_t dimension;
    };
    struct BufferBinding
    {
        KorvaStr name;
        int32_t index;
    };
    // Carries its own matrix and vector lists, which AddMatrixParam and AddVectorParam fill while
    // this is the last buffer declared.
    struct ConstantBuffer
    {
        KorvaStr name;
        std::vector<MatrixParameter> matrixParams;
        std::vector<VectorParameter> vectorParams;
        int32_t size;
    };

    ParserSubProgram();

    void SetKeywords(const ParserStringList& names);
    void AddVectorParam(int type, int index, int dimension, const KorvaStr& name);
    void AddMatrixParam(int type, int index, const KorvaStr& name, int rows);
    void AddTextureParam(int index, const KorvaStr& name, int dimension, int samplerIndex);
    void AddBufferParam(int index, const KorvaStr& name);
    void SetConstBuffer(const KorvaStr& name, int size);
    void BindCB(const KorvaStr& name, int index);

    KorvaStr programText;
    ParserBindChannels channels;
    ShaderKeywordSet keywords;
    std::vector<VectorParameter> vectorParams;
    std::vector<MatrixParameter> matrixParams;
    std::vector<TextureParameter> textureParams;
    std::vector<BufferBinding> bufferParams;
    std::vector<ConstantBuffer> constantBuffers;
    // Name and index pairs from BindCB, kept apart from the layouts in constantBuffers; the name
    // is what links the two.
    std::vector<BufferBinding> constantBufferBindings;
};

struct ParserProgram
{
    ParserProgram() {}
    ~ParserProgram();
    // A copy would share the sub-program pointers, and both destructors would delete them.
    ParserProgram(const ParserProgram&) = delete;
    ParserProgram& operator=(const ParserProgram&) = delete;

    // Owned; entries must come from `new`.
    std::vector<ParserSubProgram*> subPrograms;
};

struct ParserSetTexture
{
    ParserSetTexture();

    int32_t textureName;
    uint32_t combColor;
    uint32_t combAlpha;
    ParserVectorValue constantColor;
    // Tells a colour that was given from the zero colour set by the constructor.
    bool hasConstantColor;
    bool usesLightmapMatrix;
};

// Common base that lets one list hold the three kinds of pass. Each derived constructor passes its
// own PassType, so passType tells which downcast is valid.
struct ParserBasePass
{
    enum PassType { kPassNormal = 0, kPassUse = 1, kPassGrab = 2 };

    explicit ParserBasePass(PassType type) : passType(type) {}
    // Virtual because ParserSubShader deletes passes through this type.
    virtual ~ParserBasePass() {}

    int32_t passType;
};

struct ParserPass : public ParserBasePass
{
    ParserPass();
    ~ParserPass() override;
    ParserPass(const ParserPass&) = delete;
    ParserPass& operator=(const ParserPass&) = delete;

    // The constructor does not fill this in; assign a complete state before reading it.
    ParserShaderState state;
    std::vector<ParserSetTexture> textures;
    // Owned, with null for a slot that has no program. Ownership has to be exclusive, as the
    // destructor deletes each slot.
    ParserProgram* programs[kParserProgramSlots];
};

// Stores just the name of the pass it refers to and holds no pointer to it.
struct ParserUsePass : public ParserBasePass
{
    explicit ParserUsePass(const KorvaStr& name) : ParserBasePass(kPassUse), useName(name) {}
    KorvaStr useName;
};

struct ParserGrabPass : public ParserBasePass
{
    ParserGrabPass() : ParserBasePass(kPassGrab) {}
    void AddTags(const ParserTagMap& other);

    KorvaStr name;
    KorvaStr textureName;
    ParserTagMap tags;
};

// A plain vector that does not delete its entries. Passes gain an owner once they sit in
// ParserSubShader::passes; until then whoever holds the list must free them.
typedef std::vector<ParserBasePass*> ParserPassList;

struct ParserSubShader
{
    ParserSubShader() : lod(0) {}
    ~ParserSubShader();
    ParserSubShader(const ParserSubShader&) = delete;
    ParserSubShader& operator=(const ParserSubShader&) = delete;

    ParserPassList passes;
    ParserTagMap tags;
    int32_t lod;
};

// Root of the record tree: deleting it releases every sub-shader, pass and program attached to it.
// PreParseShader relies on this to discard a failed parse.
struct ParserShader
{
    ParserShader() : fallbackOff(false) {}
    ~ParserShader();
    ParserShader(const ParserShader&) = delete;
    ParserShader& operator=(const ParserShader&) = delete;

    std::vector<ParserProperty> properties;
    std::vector<ParserSubShader*> subShaders;
    KorvaStr name;
    KorvaStr customEditor;
    KorvaStr fallback;
    // A vector of pairs and not a map, so order and repeated names are preserved.
    std::vector<std::pair<KorvaStr, KorvaStr> > dependencies;
    bool fallbackOff;
};

// A number of the text as an integer: truncated, saturated to the 32-bit range, NaN as 0.
int32_t TruncateParserNumber(float value);
}
