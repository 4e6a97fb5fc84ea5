/*
 * Turns the parser's records into the runtime shader objects. ParseShader runs the text through
 * the parser, then IntShader::CreateFromParsedShader fills a default property sheet, builds the
 * sub-shaders with their passes, and finally resolves the fallback and links. The program and
 * sub-program builders do the same for the variants of one shader stage, registering parameters
 * and constant buffers. Property names used by programs are gathered in a names set passed down
 * through the calls, and messages go to a shared ShaderErrors. A part that cannot be used is left
 * out, and a null result tells the caller to do without it.
 */
#include "Runtime/Shaders/ShaderImpl/ShaderBuilder.h"

#include <cstdio>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"
#include "Runtime/Shaders/ShaderParser/ShaderParserRecords.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace Vireshold
{
namespace
{
enum { kShadowsNativeKeyword = 11 };
// The device keys a constant buffer by its size in 16 bits; the size is rounded up to 16 bytes.
const int kShaderBuilderMaxConstantBufferSize = 0xFFF0;

// Works in two passes over bit masks: targetMap says which vertex components have a source
// channel, sourceMap which channels are read at all. A sourceMap of 5 (binary 101) binds channels
// 0 and 2.
void CopyChannels(const ParserBindChannels& bindings, ChannelAssigns& channels)
{
    for (int component = 0; component < kParserVertexComponentCount; ++component)
    {
        // A set bit is not enough; a negative channel marks a component without a source and is
        // passed over.
        if ((bindings.targetMap & (1u << component)) != 0 && bindings.channels[component] >= 0)
            channels.Bind(bindings.channels[component], component);
    }
    for (int channel = 0; channel < kParserShaderChannelCount; ++channel)
    {
        // Channels are bound here without a target component, which records that the program reads
        // them.
        if ((bindings.sourceMap & (1u << channel)) != 0)
            channels.Bind(channel, kVertexCompNone);
    }
}

// constantBuffer is the position in the parameter object's buffer list, or -1 for values outside
// every constant buffer. Each name also goes into the names set.
void AddValueParams(GpuProgramParameters& params, const std::vector<ParserSubProgram::VectorParameter>& vectors,
                    const std::vector<ParserSubProgram::MatrixParameter>& matrices, int constantBuffer,
                    PropertyNamesSet& names)
{
    for (const ParserSubProgram::VectorParameter& p : vectors)
        params.AddVectorParam(p.index, (::ShaderParamType)p.type, p.dimension, p.name.c_str(), constantBuffer, &names);
    for (const ParserSubProgram::MatrixParameter& p : matrices)
        params.AddMatrixParam(p.index, (::ShaderParamType)p.type, p.name.c_str(), p.rowCount, 4, constantBuffer,
                              &names);
}
}

SubProgram* SubProgram::CreateFromParsedSubProgram(const ParserSubProgram& parsed, PropertyNamesSet& names)
{
    SubProgram* subProgram = new SubProgram(parsed.programText, &names);
    subProgram->SetKeywords(parsed.keywords);

    CopyChannels(parsed.channels, subProgram->m_Channels);
    // A program that lists no channels would otherwise ask for no vertex data, so it gets at least
    // the position.
    if (subProgram->m_Channels.IsEmpty())
        subProgram->m_Channels.Bind(kShaderChannelVertex, kVertexCompVertex);

    GpuProgramParameters& params = *subProgram->m_Params;
    AddValueParams(params, parsed.vectorParams, parsed.matrixParams, -1, names);

    GpuProgramParameters::ConstantBufferList& buffers = params.GetConstantBuffers();
    // Sized once before the loop, so that position i matches the parsed buffer i and the reference
    // taken in each round stays valid.
    buffers.resize(parsed.constantBuffers.size());
    GfxDevice* device = GetUncheckedGfxDevice();
    for (size_t i = 0; i < parsed.constantBuffers.size(); ++i)
    {
        const ParserSubProgram::ConstantBuffer& source = parsed.constantBuffers[i];
        GpuProgramParameters::ConstantBuffer& buffer = buffers[i];
        buffer.m_Name.Init(source.name.c_str());
        // Remains -1 when no binding carries the name of this buffer.
        buffer.m_BindIndex = -1;
        // The size comes from the shader file and goes to the device as an allocation: a block the device
        // cannot describe gets no storage, and writes into it are dropped.
        if (source.size < 0 || source.size > kShaderBuilderMaxConstantBufferSize)
        {
            ErrorString(Format("Shader '%s': constant buffer '%s' size %d is out of range (0 to %d)",
                               g_LastParsedShaderName.c_str(), source.name.c_str(), source.size,
                               kShaderBuilderMaxConstantBufferSize)
                            .c_str());
            buffer.m_Size = 0;
            // The values are still registered under position i, so their names reach the set and
            // the positions of later buffers do not shift.
            AddValueParams(params, source.vectorParams, source.matrixParams, (int)i, names);
            continue;
        }
        // Rounds up to a multiple of 16: 20 becomes 35 & ~15 = 32, and 32 stays 32. The largest
        // accepted size, 0xFFF0, is a multiple already, so rounding cannot push it past 16 bits.
        buffer.m_Size = (source.size + 15) & ~15;
        for (const ParserSubProgram::BufferBinding& binding : parsed.constantBufferBindings)
        {
            if (binding.name == source.name)
            {
                buffer.m_BindIndex = binding.index;
                // The first binding with the name wins; later duplicates are ignored.
                break;
            }
        }
        // Programs can be built with no device present; the buffer then keeps its size and binding
        // but is not announced.
        if (device != nullptr)
            device->SetConstantBufferInfo(buffer.m_Name.index, buffer.m_Size);
        AddValueParams(params, source.vectorParams, source.matrixParams, (int)i, names);
    }
    params.MakeReady();

    for (const ParserSubProgram::TextureParameter& p : parsed.textureParams)
        params.AddTextureParam(p.index, p.samplerIndex, p.name.c_str(), (TextureDimension)p.dimension, &names);
    for (const ParserSubProgram::BufferBinding& p : parsed.bufferParams)
        params.AddBufferParam(p.index, p.name.c_str(), &names);
    return subProgram;
}

// Variants that cannot be used are skipped, so the program may hold fewer sub-programs than were
// parsed, or none, and positions in it need not match the parsed list.
Program* Program::CreateFromParsedProgram(const ParserProgram& parsed, ShaderType stage, int gpuProgramID,
                                          PropertyNamesSet& names, Shader* shader)
{
    Program* program = KORVA_NEW(Program, kMemShader)((int)parsed.subPrograms.size(), stage);
    program->SetGpuProgramID(gpuProgramID);
    const GfxDevice* device = GetUncheckedGfxDevice();
    // With no device at all this is false, so the shadow map check below still applies.
    const bool nullRenderer = device != nullptr && device->GetRenderer() == kGfxRendererNull;
    for (size_t i = 0; i < parsed.subPrograms.size(); ++i)
    {
        const ParserSubProgram& source = *parsed.subPrograms[i];
        // Variants comparing shadows in hardware need native shadow maps.
        if (!nullRenderer && !gGraphicsCaps.hasNativeShadowMap && source.keywords.IsEnabled(kShadowsNativeKeyword))
            continue;
        if (CheckGpuProgramUsable(source.programText.c_str()) != 0)
            continue;
        SubProgram* subProgram = SubProgram::CreateFromParsedSubProgram(source, names);
        // Only the first parsed variant is compiled at this point; i counts parsed variants, not
        // those that were added.
        if (i == 0)
            subProgram->EnsureCompiled();
        program->AddSubProgram(subProgram);
    }
    return program;
}

// Adds the passes in the order they were parsed. A normal pass that fails is merely left out, but
// a UsePass that brings in nothing discards the whole sub-shader and returns null.
SubShader* SubShader::CreateFromParsedSubShader(const ParserSubShader& parsed, DependencyShaders& dependencyShaders,
                                                bool useListOnly, ShaderErrors& errors, Shader* shader)
{
    SubShader* subShader = KORVA_NEW(SubShader, kMemShader)();
    subShader->m_Passes.reserve(parsed.passes.size());
    for (const ParserBasePass* base : parsed.passes)
    {
        switch (base->passType)
        {
        case ParserBasePass::kPassNormal:
            if (Pass* pass = Pass::CreateFromParsedPass(*static_cast<const ParserPass*>(base), errors, shader))
                subShader->AddPass(pass);
            break;
        case ParserBasePass::kPassGrab:
            subShader->AddPass(Pass::CreateFromParsedPass(*static_cast<const ParserGrabPass*>(base)));
            break;
        case ParserBasePass::kPassUse:
        {
            const KorvaStr& text = static_cast<const ParserUsePass*>(base)->useName;
            // Shader names may contain slashes themselves, so the last one separates the pass:
            // "Effects/Glow/BLUR" gives shader "Effects/Glow" and pass "BLUR". A slash at position
            // 0 would leave an empty shader name and is reported like a missing one.
            const size_t slash = text.rfind('/');
            int added = 0;
            if (slash == KorvaStr::npos || slash == 0)
            {
                errors.AddShaderError(
                    KorvaStr("UsePass: unable to separate shader/passname part in '") + text + "'", -1, false, false);
            }
            else
            {
                const KorvaStr shaderName = text.substr(0, slash);
                const KorvaStr passName = text.substr(slash + 1);
                Shader* found = FindViresholdShader(shaderName, dependencyShaders, useListOnly);
                // A shader without a parsed form or sub-shaders (its own text failed, or it is the one being
                // parsed) has nothing to lend.
                const IntShader* foundParsed = found != nullptr ? found->GetParsedShader() : nullptr;
                if (foundParsed != nullptr && foundParsed->GetSubShaderCount() > 0)
                {
                    dynamic_array<Pass*> passes(kMemDynamicArray);
                    // Only the first sub-shader of the other shader is searched. Several of its
                    // passes may share the name, and all that are found are added.
                    foundParsed->GetSubShader(0).FindNamedPasses(passName, passes);
                    for (Pass* pass : passes)
                        subShader->AddPass(pass);
                    added = (int)passes.size();
                }
            }
            // Covers a malformed name, a shader that was not found or has nothing to lend, and a
            // pass name without a match.
            if (added == 0)
            {
                KORVA_DELETE(subShader, kMemShader);
                return nullptr;
            }
            break;
        }
        default:
            break;
        }
    }
    subShader->m_Tags = parsed.tags;
    subShader->m_LOD = parsed.lod;
    return subShader;
}

IntShader* IntShader::CreateFromParsedShader(const ParserShader& parsed, DependencyShaders& dependencyShaders,
                                             bool useListOnly, ShaderErrors& errors, Shader* shader)
{
    // A caller that sets useListOnly supplies the list that names are resolved from, so it must be
    // kept; otherwise it starts empty for this shader.
    if (!useListOnly)
        dependencyShaders.clear();

    IntShader* result = KORVA_NEW(IntShader, kMemShader)();
    // A shader falling back to itself could never resolve, so the name is reported and not stored.
    // An empty fallback is no error and is stored as it is.
    if (!parsed.fallback.empty() && parsed.fallback == parsed.name)
    {
        char message[512];
        // snprintf cuts a long name so that the message fits 512 bytes with its terminator.
        std::snprintf(message, sizeof(message), "can't fallback to the same shader name '%s'", parsed.fallback.c_str());
        errors.AddShaderError(message, 0, true, false);
    }
    else
    {
        result->m_FallbackName = parsed.fallback;
    }
    result->m_CustomEditorName = parsed.customEditor;
    result->m_Dependencies.assign(parsed.dependencies.begin(), parsed.dependencies.end());

    PropertySheet* sheet = KORVA_NEW(PropertySheet, kMemShader)();
    result->m_DefaultProperties = sheet;
    for (const ParserProperty& property : parsed.properties)
    {
        FastPropertyName name;
        name.Init(property.name.c_str());
        // Tags colours and properties flagged as gamma, whatever their type; the tag is kept apart
        // from the value.
        if (property.type == ParserProperty::kColor || (property.flags & kShaderPropFlagGamma) != 0)
            sheet->SetGammaTag(name);
        switch (property.type)
        {
        case ParserProperty::kTexture:
        {
            // The reference stays valid while the environment is replaced. If a name is declared
            // twice, the earlier environment is deleted here and the companions already set up are
            // reused.
            PropertySheet::TextureProperty& texture = sheet->GetTexEnvsMap()[name];
            KORVA_DELETE(texture.texEnv, kMemShader);
            texture.texEnv = KORVA_NEW(TexEnv, kMemShader)(property.defaultTexture.dimension,
                                                          property.defaultTexture.defaultName.c_str());
            texture.texEnv->SetOwnerSheet(sheet);
            // No source is given, so new companions get their defaults. A vector property declared
            // earlier as "_MainTex_ST" keeps its value, and one declared later overwrites the same
            // element, which the stored pointer still reaches.
            sheet->InitTextureProperty(name, texture, nullptr);
            break;
        }
        case ParserProperty::kFloat:
        case ParserProperty::kRange:
            // A range stores only its default value; its limits are not kept in the sheet.
            sheet->SetFloat(name, property.defaultValue[0]);
            break;
        case ParserProperty::kColor:
        case ParserProperty::kVector:
            sheet->SetVector(name, Vector4f(property.defaultValue[0], property.defaultValue[1],
                                            property.defaultValue[2], property.defaultValue[3]));
            break;
        }
    }

    for (const ParserSubShader* parsedSubShader : parsed.subShaders)
    {
        // Null stands for a sub-shader that was given up; the remaining ones keep their order.
        if (SubShader* subShader =
                SubShader::CreateFromParsedSubShader(*parsedSubShader, dependencyShaders, useListOnly, errors, shader))
            result->m_SubShaders.push_back(subShader);
    }
    // Runs once the shader's own sub-shaders are in place, and before linking, so that linking
    // sees the final result.
    result->ResolveFallback(parsed, shader, dependencyShaders, useListOnly, errors);
    result->LinkShader(dependencyShaders, useListOnly, errors);
    return result;
}

// parsedShader is an output that may be set even when the function returns null, since later
// failures do not delete the parsed tree. The caller has to deal with it in both cases.
IntShader* ParseShader(const char* text, size_t length, DependencyShaders& dependencyShaders, bool useListOnly,
                       ParserShader*& parsedShader, ShaderErrors& errors, GfxDeviceRenderer renderer, Shader* shader)
{
    // Messages left from an earlier parse must go first, because HasErrors below decides whether
    // to continue.
    errors.ClearNonProgramErrors();
    parsedShader = PreParseShader(text, length, renderer, errors);
    if (parsedShader == nullptr)
        return nullptr;
    // The parser can return a tree and still have recorded errors; nothing is built from such a
    // tree.
    if (errors.HasErrors())
        return nullptr;

    IntShader* result =
        IntShader::CreateFromParsedShader(*parsedShader, dependencyShaders, useListOnly, errors, shader);
    // Checked after the fallback has been resolved inside CreateFromParsedShader, not before.
    if (result->GetSubShaderCount() > 0)
        return result;
    // With the fallback switched off, ending up without sub-shaders is not reported, but the
    // result is still null.
    if (!parsedShader->fallbackOff)
        errors.AddShaderError("No subshaders can run on this graphics card", -1, true, false);
    KORVA_DELETE(result, kMemShader);
    return nullptr;
}
}
