/*
 * Fills the parser's records and frees the tree they form. The Add and Set methods append what the
 * text declares, mostly without looking for duplicates, while channel bindings are checked against
 * fixed rules before they are stored. Property attributes are split into flag bits and leftover
 * names. Ownership runs downwards through raw pointers: a shader deletes its sub-shaders, these
 * their passes, a normal pass its programs, and a program its sub-programs.
 */
#include "Runtime/Shaders/ShaderParser/ShaderParserRecords.h"

#include <cmath>
#include <cstdio>

#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/TextureCombiner.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace Vireshold
{
namespace
{
// The position of a name is its bit number, so the order must match the kShaderPropFlag values:
// "Normal" at index 3 gives 1 << 3 = 8, which is kShaderPropFlagNormal.
const char* const kShaderPropertyFlagNames[] = { "HideInInspector", "PerRendererData", "NoScaleOffset", "Normal",
                                                 "HDR", "Gamma" };
struct FlagSynonym
{
    const char* name;
    uint32_t flag;
};
// Further spellings of flags that already have a name above; they sit apart because a position in
// that table fixes the bit.
const FlagSynonym kShaderPropertyFlagSynonyms[] = { { "sRGB", kShaderPropFlagGamma } };

void FillDefault(ParserProperty& p, float x, float y, float z, float w)
{
    p.defaultValue[0] = x;
    p.defaultValue[1] = y;
    p.defaultValue[2] = z;
    p.defaultValue[3] = w;
}
}

int32_t TruncateParserNumber(float value)
{
    if (std::isnan(value))
        return 0;
    // The bound is 2 to the power 31 because a float cannot hold 2147483647 exactly; the largest
    // float below the bound still fits the integer.
    if (value >= 2147483648.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return (int32_t)value;
}

ParserBindChannels::ParserBindChannels() : targetMap(0), sourceMap(0)
{
    for (int i = 0; i < kParserVertexComponentCount; ++i)
        channels[i] = -1;
}

static void ReportInvalidBinding(int channel, int component, ShaderErrors* errors)
{
    // Callers may pass no error sink; the binding is still refused, only silently.
    if (errors == nullptr)
        return;
    char message[96];
    std::snprintf(message, sizeof(message), "Invalid channel binding (%d to %d)", channel, component);
    errors->AddShaderError(message, 0, false, false);
}

// Component -1 and components 12 to 27 take any of the eight channels. Below 12 the pairs are
// fixed: channel 0 to component 0, 1 to 2, 2 to 1, and channels 3 to 7 to any of components 3 to
// 11. So (4, 7) passes, while (1, 1) is reported and refused.
bool CheckChannelBinding(int channel, int component, ShaderErrors* errors)
{
    bool ok;
    if (channel < 0 || channel >= kParserShaderChannelCount)
        ok = false; // unknown channel name: never bindable
    else if (component == -1 || (component >= 12 && component <= 27))
        ok = true;
    else if (channel == 0 && component == 0)
        ok = true;
    else if (channel == 1 && component == 2)
        ok = true;
    else if (channel == 2 && component == 1)
        ok = true;
    else if (channel >= 3 && channel <= 7 && component >= 3 && component <= 11)
        ok = true;
    else
        ok = false;
    if (!ok)
        ReportInvalidBinding(channel, component, errors);
    return ok;
}

void ParserBindChannels::Bind(int channel, int component, bool check, ShaderErrors* errors)
{
    // A channel outside the shader channels would shift past the source map: it fails unchecked too.
    if (channel < 0 || channel >= kParserShaderChannelCount || component < -1 ||
        component >= kParserVertexComponentCount)
    {
        ReportInvalidBinding(channel, component, errors);
        return;
    }
    // The pairing rules apply only on request; the range test above holds in either case, as it
    // protects the array index and both shifts.
    if (check && !CheckChannelBinding(channel, component, errors))
        return;
    // Component -1 names no target, so just the channel's use is recorded in sourceMap. Bind(3, 5,
    // ...) instead sets channels[5] to 3, bit 5 of targetMap and bit 3 of sourceMap.
    if (component != -1)
    {
        channels[component] = channel;
        targetMap |= 1u << component;
    }
    sourceMap |= 1u << channel;
}

// Bindings in `other` win over those here, and components unbound there keep their present
// channel.
void ParserBindChannels::MergeWith(const ParserBindChannels& other)
{
    for (int i = 0; i < kParserVertexComponentCount; ++i)
    {
        const int channel = other.channels[i];
        if (channel == -1)
            continue;
        channels[i] = channel;
        targetMap |= 1u << i;
        // `channels` is a public field that can be written without Bind, so the range is tested
        // again before the shift.
        if (channel >= 0 && channel < kParserShaderChannelCount)
            sourceMap |= 1u << channel;
    }
}

void ParserShaderState::AddTags(const ParserTagMap& other)
{
    // map::insert leaves an existing key alone: merging {1: 9, 2: 3} into {1: 5} gives {1: 5, 2:
    // 3}.
    for (const ParserTagMap::value_type& tag : other)
        tags.insert(tag);
}

void ParserGrabPass::AddTags(const ParserTagMap& other)
{
    for (const ParserTagMap::value_type& tag : other)
        tags.insert(tag);
}

ParserProperty::ParserProperty(const KorvaStr& inName, const KorvaStr& inDescription, Type inType,
                               const ParserStringList& inAttributes)
    : name(inName), description(inDescription), type(inType), flags(0)
{
    // Clears all four numbers, so a float property, which sets just the first, leaves the rest at
    // 0.
    FillDefault(*this, 0, 0, 0, 0);
    for (const KorvaStr& attribute : inAttributes)
    {
        uint32_t flag = 0;
        for (size_t i = 0; i < sizeof(kShaderPropertyFlagNames) / sizeof(kShaderPropertyFlagNames[0]); ++i)
        {
            if (StrICmp(attribute.c_str(), kShaderPropertyFlagNames[i]) == 0)
                flag = 1u << i;
        }
        for (const FlagSynonym& synonym : kShaderPropertyFlagSynonyms)
        {
            if (StrICmp(attribute.c_str(), synonym.name) == 0)
                flag = synonym.flag;
        }
        // Recognised attributes become bits and are dropped from the list; unknown ones are kept
        // in their order. "HDR" and "sRGB" together give 16 | 32 = 48.
        if (flag != 0)
            flags |= flag;
        else
            attributes.push_back(attribute);
    }
}

void ParserProperties::AddColorProperty(const KorvaStr& name, const KorvaStr& description,
                                        const ParserStringList& attributes, const float v[4])
{
    properties.push_back(ParserProperty(name, description, ParserProperty::kColor, attributes));
    FillDefault(properties.back(), v[0], v[1], v[2], v[3]);
}

void ParserProperties::AddVectorProperty(const KorvaStr& name, const KorvaStr& description,
                                         const ParserStringList& attributes, const float v[4])
{
    properties.push_back(ParserProperty(name, description, ParserProperty::kVector, attributes));
    FillDefault(properties.back(), v[0], v[1], v[2], v[3]);
}

void ParserProperties::AddFloatProperty(const KorvaStr& name, const KorvaStr& description,
                                        const ParserStringList& attributes, float value)
{
    properties.push_back(ParserProperty(name, description, ParserProperty::kFloat, attributes));
    properties.back().defaultValue[0] = value;
}

// Packs the limits behind the default: value 0.5 between 0 and 1 is stored as {0.5, 0, 1, 0}. The
// value is not clamped to the limits.
void ParserProperties::AddRangeProperty(const KorvaStr& name, const KorvaStr& description,
                                        const ParserStringList& attributes, float value, float minimum,
                                        float maximum)
{
    properties.push_back(ParserProperty(name, description, ParserProperty::kRange, attributes));
    FillDefault(properties.back(), value, minimum, maximum, 0);
}

void ParserProperties::AddTextureProperty(const KorvaStr& name, const KorvaStr& description,
                                          const ParserStringList& attributes, const ParserTextureProperty& texture)
{
    properties.push_back(ParserProperty(name, description, ParserProperty::kTexture, attributes));
    properties.back().defaultTexture = texture;
}

ParserSubProgram::ParserSubProgram()
{
    vectorParams.reserve(8);
    matrixParams.reserve(4);
    textureParams.reserve(4);
}

void ParserSubProgram::SetKeywords(const ParserStringList& names)
{
    // A new list replaces the earlier set instead of adding to it.
    keywords.Reset();
    for (const KorvaStr& name : names)
    {
        // `keywords::` means the namespace although a member has the same name, since lookup
        // before `::` skips variables. Create can return a key outside the set's range, which the
        // test below filters out.
        const ShaderKeyword key = keywords::Create(name.c_str());
        if (key >= 0 && key < kMaxShaderKeywords)
            keywords.Enable(key);
    }
}

// Until the first SetConstBuffer call, parameters go to the sub-program's own list; afterwards
// they go to the buffer declared last. Declaration order therefore decides where a parameter ends
// up.
void ParserSubProgram::AddVectorParam(int type, int index, int dimension, const KorvaStr& name)
{
    VectorParameter p;
    p.name = name;
    p.type = type;
    p.index = index;
    p.dimension = dimension;
    (constantBuffers.empty() ? vectorParams : constantBuffers.back().vectorParams).push_back(p);
}

// Follows the same routing as AddVectorParam.
void ParserSubProgram::AddMatrixParam(int type, int index, const KorvaStr& name, int rows)
{
    MatrixParameter p;
    p.name = name;
    p.type = type;
    p.index = index;
    p.rowCount = rows;
    (constantBuffers.empty() ? matrixParams : constantBuffers.back().matrixParams).push_back(p);
}

// Stays on the sub-program itself, even after a constant buffer has been opened.
void ParserSubProgram::AddTextureParam(int index, const KorvaStr& name, int dimension, int samplerIndex)
{
    TextureParameter p;
    p.name = name;
    p.index = index;
    p.samplerIndex = samplerIndex;
    p.dimension = dimension;
    textureParams.push_back(p);
}

void ParserSubProgram::AddBufferParam(int index, const KorvaStr& name)
{
    BufferBinding b;
    b.name = name;
    b.index = index;
    bufferParams.push_back(b);
}

// Opens a buffer that receives the vector and matrix parameters added next, until another call
// opens a new one.
void ParserSubProgram::SetConstBuffer(const KorvaStr& name, int size)
{
    ConstantBuffer cb;
    cb.name = name;
    cb.size = size;
    constantBuffers.push_back(cb);
}

// Records just the name and index; it neither looks up nor requires a matching entry in
// constantBuffers.
void ParserSubProgram::BindCB(const KorvaStr& name, int index)
{
    BufferBinding b;
    b.name = name;
    b.index = index;
    constantBufferBindings.push_back(b);
}

ParserProgram::~ParserProgram()
{
    for (ParserSubProgram* sub : subPrograms)
        delete sub;
}

ParserSetTexture::ParserSetTexture()
    : textureName(-1)
    , combColor(combiner::kDefaultColorCombiner)
    , combAlpha(combiner::kDefaultAlphaCombiner)
    , hasConstantColor(false)
    , usesLightmapMatrix(false)
{
    constantColor.Set(0, 0, 0, 0);
}

// The slots must be null from the start because the destructor deletes all of them, and deleting
// null does nothing.
ParserPass::ParserPass() : ParserBasePass(kPassNormal)
{
    for (int i = 0; i < kParserProgramSlots; ++i)
        programs[i] = nullptr;
}

ParserPass::~ParserPass()
{
    for (int i = 0; i < kParserProgramSlots; ++i)
        delete programs[i];
}

ParserSubShader::~ParserSubShader()
{
    // Deletes through the base pointer, which relies on the virtual destructor of ParserBasePass
    // to release what a derived pass holds.
    for (ParserBasePass* pass : passes)
        delete pass;
}

ParserShader::~ParserShader()
{
    for (ParserSubShader* sub : subShaders)
        delete sub;
}
}
