// Pipeline and depth-stencil states by key, and turning the recorded state into encoder commands at each draw.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/Metal/Metal.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/ffp/FixedFunctionBuiltins.h"
#include "Runtime/GfxDevice/ffp/ShaderGeneratorMetal.h"
#include "Runtime/GfxDevice/metal/BuffersMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GpuProgramsMetal.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
// Engine value n becomes Metal value n - 1, while 0 becomes 7, which is always. A test that is
// switched off or out of range therefore passes everything.
const int kCompareFunctionsMetal[] = { 7, 0, 1, 2, 3, 4, 5, 6, 7 };
// The values agree with Metal's; the table is there so that Lookup can turn an out-of-range
// operation into 0, keep.
const int kStencilOpMetal[] = { 0, 1, 2, 3, 4, 5, 6, 7 };
// The engine orders its blend factors differently from Metal, so they must go through this table.
// Engine value 5 gives 4, source alpha, and 10 gives 5, one minus source alpha.
const int kBlendModeMetal[] = { 0, 1, 6, 2, 7, 4, 3, 8, 9, 10, 5 };
const int kCullModesMetal[] = { 0, 1, 2 };
// Indexed by the clamped topology in DrawBuffers. Entries 0 and 2 both draw plain triangle lists.
const int kTopologyMetal[] = { MTLPrimitiveTypeTriangle, MTLPrimitiveTypeTriangleStrip, MTLPrimitiveTypeTriangle,
                               MTLPrimitiveTypeLine,     MTLPrimitiveTypeLineStrip,     MTLPrimitiveTypePoint };

// Out-of-range engine values (states come from shader data) take the first entry.
template <size_t N>
int Lookup(const int (&table)[N], int value)
{
    return value >= 0 && (size_t)value < N ? table[value] : table[0];
}

int BlendOpMetal(int op)
{
    // Values 0 to 4 are the same in Metal (add, subtract, reverse subtract, min, max); anything
    // else becomes add.
    return op >= 0 && op <= 4 ? op : 0;
}

// Vertex formats by channel format (0 float, 1 half, 2 colour, 3 byte) and dimension 1 to 4.
int AttributeFormat(const ChannelInfo& channel)
{
    // The entries are MTLVertexFormat values, with 0 for combinations that have no format here,
    // such as a single half. Format 1 with dimension 2 gives 25, two halves. A colour is four
    // normalised bytes whatever its dimension says.
    static const int kFormats[4][4] = { { 28, 29, 30, 31 }, { 0, 25, 26, 27 }, { 9, 9, 9, 9 }, { 0, 1, 2, 3 } };
    if (channel.format > 3 || channel.dimension < 1 || channel.dimension > 4)
        return 0;
    return kFormats[channel.format][channel.dimension - 1];
}

uint32_t TextureFormatOf(const RenderSurfaceMetal* surface, bool second)
{
    // Format 0 tells Metal that there is no attachment. Dummy surfaces report it too, and
    // GetPipeline leaves blending alone for a colour slot with this format.
    if (surface == nullptr || metal::IsDummySurface(surface))
        return 0;
    const MTLTexture* texture = second ? surface->secondTexture.get() : surface->texture.get();
    return texture != nullptr ? (uint32_t)texture->pixelFormat() : 0;
}

// The inputs a key's program reads: targets 0 to 11 by semantic, else the numbered attributes 12 to 27. The
// generic texture coordinate (3) is not an input here.
bool IsInputTarget(int target, bool semantic)
{
    return semantic ? target < 12 && target != 3 : target >= 12;
}

// Process-wide, as the generated texts depend only on the state.
struct FixedFunctionPrograms
{
    std::map<ffp::State, GpuProgramMetal*, ffp::VertexStateCompare> vertex;
    std::map<ffp::State, GpuProgramMetal*, ffp::FragmentStateCompare> fragment;
    GpuProgramParameters vertexParams;
    GpuProgramParameters fragmentParams;
    bool paramsFilled = false;
};

// Returns a reference to the pointer itself, so that SetupFixedFunctionPrograms can create the
// cache on first use and ClearFixedFunctionPrograms can set it back to null.
FixedFunctionPrograms*& FixedFunction()
{
    static FixedFunctionPrograms* programs = nullptr;
    return programs;
}

Vector4f AsVector(const ColorRGBAf& c)
{
    return Vector4f(c.r, c.g, c.b, c.a);
}

std::shared_ptr<MTLStencilDescriptor> StencilFace(int func, int fail, int zfail, int pass, int readMask,
                                                  int writeMask)
{
    // A null descriptor switches the stencil test off for that face.
    if (func == 0)
        return nullptr;
    auto face = std::make_shared<MTLStencilDescriptor>();
    face->stencilCompareFunction = Lookup(kCompareFunctionsMetal, func);
    face->stencilFailureOperation = Lookup(kStencilOpMetal, fail);
    face->depthFailureOperation = Lookup(kStencilOpMetal, zfail);
    face->depthStencilPassOperation = Lookup(kStencilOpMetal, pass);
    face->readMask = (uint32_t)readMask;
    face->writeMask = (uint32_t)writeMask;
    return face;
}
}

// The maps own their programs, and null entries for failed ones are harmless to delete. The plain
// pointers kept in m_CurrentPrograms and in pipeline keys do not keep a program alive.
void GfxDeviceMetal::ClearFixedFunctionPrograms()
{
    FixedFunctionPrograms*& programs = FixedFunction();
    if (programs == nullptr)
        return;
    for (auto& entry : programs->vertex)
        delete entry.second;
    for (auto& entry : programs->fragment)
        delete entry.second;
    delete programs;
    programs = nullptr;
}

size_t GfxDeviceMetal::FixedFunctionProgramCount()
{
    const FixedFunctionPrograms* programs = FixedFunction();
    // Counts map entries, so programs that failed and were cached as null are included.
    return programs != nullptr ? programs->vertex.size() + programs->fragment.size() : 0;
}

// Reduces the device state to what the generated programs depend on. Values that would give the
// same program are folded together where possible, so that they share a cache entry.
void GfxDeviceMetal::FillFFPState(ffp::State& state, const ChannelAssigns& channels) const
{
    // Fields not set below, such as the combiners of unused stages, must be equal for equal states
    // because the state serves as a map key.
    std::memset(&state, 0, sizeof(state));
    state.flags = m_Lighting ? ffp::kFlagLighting : 0;
    if (m_Lighting)
    {
        const int count = std::clamp(m_LightCount, 0, (int)kMaxLights);
        state.lightCount = (uint8_t)count;
        bool allDirectional = true;
        for (int i = 0; i < count; ++i)
        {
            // Four bits per light: a light of type 1 at index 2 adds 0x100.
            state.lightTypes |= ((uint32_t)m_LightTypes[i] & 0xFu) << (4 * i);
            if (m_LightTypes[i] != kLightDirectional)
                allDirectional = false;
        }
        // Also true with lighting on and no lights at all, since the loop then finds nothing to
        // clear it.
        if (allDirectional)
            state.flags |= ffp::kFlagAllLightsDirectional;
        if (m_Specular)
            state.flags |= ffp::kFlagSeparateSpecular;
        // Mode 0 sets no flag. An unsupported mode is logged and otherwise treated like 0.
        if (m_ColorMaterial == 1)
            state.flags |= ffp::kFlagColorMaterialEmission;
        else if (m_ColorMaterial == 2)
            state.flags |= ffp::kFlagColorMaterialAmbientDiffuse;
        else if (m_ColorMaterial != 0)
            ErrorString("Unsupported color material mode");
    }
    const int stages = std::clamp(m_TextureStageCount, 0, (int)ffp::kMaxStages);
    state.texUnitCount = (uint8_t)stages;
    for (int i = 0; i < stages; ++i)
    {
        // One bit per stage, so a cube map on stage 2 adds 4.
        if (m_TextureStages[i].dimension == kTexDimCUBE)
            state.texUnitCube |= (uint8_t)(1 << i);
        state.colorCombiners[i] = m_TextureStages[i].colorCombiner;
        state.alphaCombiners[i] = m_TextureStages[i].alphaCombiner;
    }
    // A negative fog mode is stored as 0.
    state.fogMode = (int8_t)std::max(m_FogParams.fogMode, 0);
    const int alphaTest = m_CurrentBlendState != nullptr ? m_CurrentBlendState->sourceState.alphaTest : 0;
    // Disabled, always and negative functions all become 0, as none of them should make a separate
    // program.
    state.alphaTest = alphaTest == kFuncDisabled || alphaTest == kFuncAlways || alphaTest < 0 ? 0 : (int8_t)alphaTest;
    // DrawBuffers sets m_VertexColorsPresent from the channels of the current draw before this
    // runs.
    if (!m_VertexColorsPresent)
        state.flags |= ffp::kFlagNoVertexColor;
    // A normal counts whichever of the first twelve targets it feeds.
    for (int t = 0; t < 12; ++t)
        if (channels.GetSourceForTarget(t) == kShaderChannelNormal)
            state.flags |= ffp::kFlagHasNormal;
}

// Finds or generates the two programs for the current state, makes them current, reserves their
// constant space and applies the built-in values to them. Vertex and fragment programs are cached
// in separate maps with their own comparisons, so one state may find one of them and still need
// the other.
void GfxDeviceMetal::SetupFixedFunctionPrograms(const ChannelAssigns& channels)
{
    ffp::State state;
    FillFFPState(state, channels);
    FixedFunctionPrograms*& cache = FixedFunction();
    if (cache == nullptr)
        cache = new FixedFunctionPrograms();
    auto vertex = cache->vertex.find(state);
    auto fragment = cache->fragment.find(state);
    GpuProgramMetal* vs = vertex != cache->vertex.end() ? vertex->second : nullptr;
    GpuProgramMetal* fs = fragment != cache->fragment.end() ? fragment->second : nullptr;
    // When both are needed, one library is compiled from the joint text and both entries are taken
    // from it. When one was found, just the text of the other is generated and compiled.
    if (vs == nullptr && fs == nullptr)
    {
        std::shared_ptr<MTLLibrary> library = CreateMTLLibraryFromSource(ffp::metal::BuildShaderSource(state).c_str());
        vs = CreateMetalShaderFromLibrary(kShaderVertex, library.get(), "ffpMtlVProgMain");
        fs = CreateMetalShaderFromLibrary(kShaderFragment, library.get(), "ffpMtlFShaderMain");
    }
    else if (fs == nullptr)
        fs = CreateMetalShaderSource(kShaderFragment, ffp::metal::BuildFShaderSource(state).c_str(), "ffpMtlFShaderMain");
    else if (vs == nullptr)
        vs = CreateMetalShaderSource(kShaderVertex, ffp::metal::BuildVProgSource(state).c_str(), "ffpMtlVProgMain");
    // A failed program is cached as null: its draws are skipped and it is not made again.
    if (vertex == cache->vertex.end())
        cache->vertex.emplace(state, vs);
    if (fragment == cache->fragment.end())
        cache->fragment.emplace(state, fs);
    m_CurrentPrograms[kShaderVertex] = vs;
    m_CurrentPrograms[kShaderFragment] = fs;
    // The parameter layouts do not depend on the state, so one pair is filled once and shared by
    // all generated programs.
    if (!cache->paramsFilled)
    {
        ffp::metal::FillProgramParams(cache->vertexParams, cache->fragmentParams);
        cache->paramsFilled = true;
    }
    m_CurrentProgramParams[kShaderVertex] = &cache->vertexParams;
    m_CurrentProgramParams[kShaderFragment] = &cache->fragmentParams;

    // The block has to be laid out before the programs are applied, since StageDestination yields
    // null for anything beyond the space a stage was given.
    m_ConstantBuffers.BeginAllocConstants();
    m_ConstantBuffers.AllocConstantSpace(kShaderVertex, cache->vertexParams.GetConstantBuffers()[0].m_Size);
    m_ConstantBuffers.AllocConstantSpace(kShaderFragment, cache->fragmentParams.GetConstantBuffers()[0].m_Size);
    m_ConstantBuffers.EndAllocConstants();

    // The built-in values are updated first because ApplyFFPGpuProgram is handed them at the end.
    // A stage that uses the lightmap transform takes it from the built-ins instead of its own
    // scale and offset.
    BuiltinShaderParamValues& builtins = m_BuiltinParamValues;
    for (int i = 0; i < std::clamp(m_TextureStageCount, 0, (int)kMaxStages); ++i)
    {
        builtins.SetVectorParam(ffp::kVecTextureEnvColor0 + i, AsVector(m_TextureStages[i].color));
        builtins.SetVectorParam(ffp::kVecTextureST0 + i, m_TextureStages[i].useLightmapST
                                                               ? builtins.GetVectorParam(kShaderVecLightmapST)
                                                               : m_TextureStages[i].scaleOffset);
    }
    if (m_Lighting)
    {
        const ffp::MaterialColors material = { AsVector(m_Material.emission), AsVector(m_Material.ambient),
                                               AsVector(m_Material.diffuse), AsVector(m_Material.specular),
                                               m_Material.shininess };
        ffp::SetLightingBuiltins(builtins, material, m_LightCount);
    }
    ffp::SetFogBuiltins(builtins, m_FogParams);
    if (vs != nullptr)
        vs->ApplyFFPGpuProgram(cache->vertexParams, builtins);
    if (fs != nullptr)
        fs->ApplyFFPGpuProgram(cache->fragmentParams, builtins);
}

// Collects what a pipeline state is built from: programs, vertex layout, blend state and
// attachment formats. GetPipeline works from this key, so anything new that affects a pipeline has
// to be added here as well, or draws would share a pipeline that does not suit them.
void GfxDeviceMetal::BuildPipeKey(PipeKey& key, const VertexDeclarationMetal* declaration,
                                  const ChannelAssigns& channels, const VertexStreamSource* streams,
                                  int streamCount) const
{
    // Clears strides, formats and flags that the code below may leave unset, so that equal inputs
    // give equal keys.
    std::memset(&key, 0, sizeof(key));
    // The cast gives null for a program of another class, and GetPipeline then leaves that
    // function unset.
    key.vertexProgram = dynamic_cast<const GpuProgramMetal*>(m_CurrentPrograms[kShaderVertex]);
    key.fragmentProgram = dynamic_cast<const GpuProgramMetal*>(m_CurrentPrograms[kShaderFragment]);
    key.declaration = declaration;
    key.blendState = m_CurrentBlendState;
    key.targetMask = channels.GetTargetMap();
    key.sourceMask = channels.GetSourceMap();
    for (int t = 0; t < kVertexCompCount; ++t)
        key.sources[t] = (int8_t)channels.GetSourceForTarget(t);
    for (int i = 0; i < std::min(streamCount, 4); ++i)
        key.strides[i] = (uint8_t)(streams[i].stride & 0xFF);
    // Metal requires the formats and the sample count of a pipeline to match those of the pass it
    // draws in.
    const FramebufferAttachmentsMetal& fbo = metal::g_KorvaFBO;
    for (int i = 0; i < std::min(fbo.colorCount, 8); ++i)
        key.colorFormats[i] = TextureFormatOf(fbo.color[i], false);
    key.depthFormat = TextureFormatOf(fbo.depth, false);
    key.stencilFormat = TextureFormatOf(fbo.depth, true);
    key.sampleCount = fbo.color[0] != nullptr ? fbo.color[0]->samples : 1;
    key.depthWrite = m_CurrentDepthState != nullptr ? m_CurrentDepthState->sourceState.depthWrite : 0;
    key.hasStencil = fbo.depth != nullptr && fbo.depth->secondTexture != nullptr ? 1 : 0;
    // A single target from 0 to 11 with a valid source switches the whole key to semantic inputs.
    // With none, the numbered targets from 12 up are used.
    for (int t = 0; t < 12; ++t)
        if (key.sources[t] >= 0 && key.sources[t] < kShaderChannelCount)
            key.semanticInputs = 1;
    for (int t = 0; t < kVertexCompCount; ++t)
    {
        if ((key.targetMask & (1u << t)) == 0 || !IsInputTarget(t, key.semanticInputs != 0))
            continue;
        const int source = key.sources[t];
        // The program reads this input but the mesh does not supply it. The flag makes DrawBuffers
        // bind the default attribute buffer, so the fetch has something to read.
        if (source < 0 || source >= kShaderChannelCount || declaration == nullptr ||
            declaration->GetChannels()[source].dimension == 0)
            key.needsDefaultAttribute = 1;
    }
}

// Returns the pipeline for a key, building it on first use. The map owns the state and the caller
// gets a plain pointer, which may be null.
MTLRenderPipelineState* GfxDeviceMetal::GetPipeline(const PipeKey& key)
{
    auto found = m_Pipelines.find(key);
    if (found != m_Pipelines.end())
        return found->second.get();

    MTLRenderPipelineDescriptor desc;
    desc.depthAttachmentPixelFormat = (int)key.depthFormat;
    desc.stencilAttachmentPixelFormat = (int)key.stencilFormat;
    desc.sampleCount = key.sampleCount;
    for (int i = 0; i < std::min(metal::g_KorvaFBO.colorCount, 8); ++i)
    {
        MTLRenderPipelineColorAttachmentDescriptor& color = desc.colorAttachments[i];
        color.pixelFormat = (int)key.colorFormats[i];
        if (key.blendState == nullptr || key.colorFormats[i] == 0)
            continue;
        const GfxBlendState& b = key.blendState->sourceState;
        // Source times one plus destination times zero, with all four channels written, is the
        // same as no blending, so the descriptor keeps its defaults. A state that differs just in
        // its write mask goes on to the blend setup, because the mask is set there.
        const bool opaque = b.srcBlend == kBlendOne && b.dstBlend == kBlendZero && b.srcBlendAlpha == kBlendOne &&
                            b.dstBlendAlpha == kBlendZero && b.blendOp == kBlendOpAdd &&
                            b.blendOpAlpha == kBlendOpAdd && b.renderTargetWriteMask == 15;
        if (opaque)
            continue;
        color.blendingEnabled = true;
        color.rgbBlendOperation = BlendOpMetal(b.blendOp);
        color.alphaBlendOperation = BlendOpMetal(b.blendOpAlpha);
        color.sourceRGBBlendFactor = Lookup(kBlendModeMetal, b.srcBlend);
        color.sourceAlphaBlendFactor = Lookup(kBlendModeMetal, b.srcBlendAlpha);
        color.destinationRGBBlendFactor = Lookup(kBlendModeMetal, b.dstBlend);
        color.destinationAlphaBlendFactor = Lookup(kBlendModeMetal, b.dstBlendAlpha);
        color.writeMask = (int)(b.renderTargetWriteMask & 15);
    }
    if (key.vertexProgram != nullptr)
        desc.vertexFunction = key.vertexProgram->GetFunctionRef();
    if (key.fragmentProgram != nullptr)
    {
        desc.fragmentFunction = key.fragmentProgram->GetFunctionRef();
        if (const NSString* name = key.fragmentProgram->GetName())
            desc.label = name->string();
    }

    // Entries 0 to 3 are the vertex streams; entry 4 stands for the default attribute buffer.
    bool streamUsed[5] = {};
    int emitted = 0;
    for (int t = 0; t < kVertexCompCount; ++t)
    {
        if ((key.targetMask & (1u << t)) == 0 || !IsInputTarget(t, key.semanticInputs != 0))
            continue;
        // Starts from the default channel and is replaced when the declaration has the source with
        // a non-zero dimension. The conditions mirror those for needsDefaultAttribute in
        // BuildPipeKey and must stay in step with them.
        ChannelInfo channel = m_DefaultChannel;
        const int source = key.sources[t];
        if (source >= 0 && source < kShaderChannelCount && key.declaration != nullptr &&
            key.declaration->GetChannels()[source].dimension != 0)
            channel = key.declaration->GetChannels()[source];
        // Semantic inputs are numbered in target order without gaps: targets 0, 2 and 5 become
        // attributes 0, 1 and 2. Numbered inputs keep their place, so target 14 is attribute 2.
        // The vertex program has to number its inputs the same way.
        const int index = key.semanticInputs != 0 ? emitted++ : t - 12;
        MTLVertexAttributeDescriptor& attribute = desc.vertexDescriptor.attributes[index];
        attribute.format = AttributeFormat(channel);
        attribute.offset = channel.offset;
        // Buffer index 0 holds the constants, so stream 0 is at index 1. Streams from 4 up share
        // index 5, where DrawBuffers binds the default attributes.
        attribute.bufferIndex = std::min<int>(channel.stream, 4) + 1;
        streamUsed[std::min<int>(channel.stream, 4)] = true;
    }
    for (int stream = 0; stream < 4; ++stream)
        if (streamUsed[stream] && key.strides[stream] != 0)
        {
            MTLVertexBufferLayoutDescriptor& layout = desc.vertexDescriptor.layouts[stream + 1];
            layout.stride = key.strides[stream];
            layout.stepFunction = MTLVertexStepFunctionPerVertex;
            layout.stepRate = 1;
        }
    if (streamUsed[4])
    {
        MTLVertexBufferLayoutDescriptor& layout = desc.vertexDescriptor.layouts[5];
        layout.stride = 16;
        // The same 16 bytes are read for every vertex. Metal wants a step rate of 0 with the
        // constant step function.
        layout.stepFunction = MTLVertexStepFunctionConstant;
        layout.stepRate = 0;
    }

    std::shared_ptr<MTLRenderPipelineState> state;
    if (metal::g_Device != nullptr)
    {
        std::shared_ptr<NSError> error;
        state = metal::g_Device->newRenderPipelineStateWithDescriptor(desc, &error);
        if (error != nullptr)
            printf_console("Metal: Error creating pipeline state: %s\n%s\n", error->localizedDescription().c_str(),
                           error->localizedFailureReason().c_str());
    }
    // Taken before the state is moved into the map. A null result is stored too, so a key that
    // failed is not compiled and logged again at each draw.
    MTLRenderPipelineState* result = state.get();
    m_Pipelines.emplace(key, std::move(state));
    return result;
}

// Returns the depth-stencil state for a key, creating it on first use; the map keeps ownership.
// Without a device it returns null and caches nothing, so a later call can still create the state.
MTLDepthStencilState* GfxDeviceMetal::GetDepthStencil(const DepthStencilKey& key)
{
    auto found = m_DepthStencils.find(key);
    if (found != m_DepthStencils.end())
        return found->second.get();
    if (metal::g_Device == nullptr)
        return nullptr;
    std::shared_ptr<MTLStencilDescriptor> front;
    std::shared_ptr<MTLStencilDescriptor> back;
    // Without a stencil state both faces stay null and no stencil test is made. Front and back
    // have their own function and operations but share the read and write masks.
    if (key.stencilState != nullptr)
    {
        const GfxStencilState& s = key.stencilState->sourceState;
        front = StencilFace(s.stencilFuncFront, s.stencilFailOpFront, s.stencilZFailOpFront, s.stencilPassOpFront,
                            s.readMask, s.writeMask);
        back = StencilFace(s.stencilFuncBack, s.stencilFailOpBack, s.stencilZFailOpBack, s.stencilPassOpBack,
                           s.readMask, s.writeMask);
    }
    MTLDepthStencilDescriptor desc;
    // Without a depth state, value 0 selects the always function and depth writes are off, so
    // depth neither rejects nor records anything.
    desc.depthCompareFunction =
        Lookup(kCompareFunctionsMetal, key.depthState != nullptr ? key.depthState->sourceState.depthFunc : 0);
    desc.depthWriteEnabled = key.depthState != nullptr && key.depthState->sourceState.depthWrite != 0;
    // Before 8.1 the faces follow the inverted projection.
    const bool swap = !_ios81orNewer && key.invertProjection != 0;
    desc.frontFaceStencil = swap ? back : front;
    desc.backFaceStencil = swap ? front : back;
    desc.label = Format("DepthState_#%i", (int)m_DepthStencils.size()).c_str();
    std::shared_ptr<MTLDepthStencilState> state = metal::g_Device->newDepthStencilStateWithDescriptor(desc);
    MTLDepthStencilState* result = state.get();
    m_DepthStencils.emplace(key, std::move(state));
    return result;
}

// Writes the per-draw matrices that the current programs ask for into the constant block, binds
// the block for each stage and then moves on to a copy of it.
void GfxDeviceMetal::BeforeDrawCall()
{
    Matrix4x4f worldView;
    GetWorldViewMatrix(worldView);
    metal::PrepareRenderTargetIfNeeded();
    // Read after PrepareRenderTargetIfNeeded, so that an encoder started there is the one that
    // receives the bindings.
    MTLRenderCommandEncoder* encoder = metal::g_CurrentEncoder.get();
    for (int type = kShaderVertex; type < kShaderTypeCount; ++type)
    {
        if (m_CurrentPrograms[type] == nullptr || m_CurrentProgramParams[type] == nullptr)
            continue;
        const BuiltinShaderParamIndices& indices = m_CurrentProgramParams[type]->GetBuiltinParams();
        for (int i = 0; i < kShaderInstanceMatCount; ++i)
        {
            // The byte offset of the matrix within the constants of the stage; a negative one
            // means the program does not use it.
            const int offset = indices.mat[i].gpuIndex;
            if (offset < 0)
                continue;
            Matrix4x4f m;
            switch (i)
            {
                case kShaderInstanceMatMVP:
                    m = GetDeviceProjectionMatrix();
                    m *= worldView;
                    break;
                case kShaderInstanceMatMV:
                    m = worldView;
                    break;
                case kShaderInstanceMatTransMV:
                    m = worldView;
                    m.Transpose();
                    break;
                case kShaderInstanceMatInvTransMV:
                    InvertMatrix4x4_General3D(worldView.GetPtr(), m.GetPtr());
                    m.Transpose();
                    break;
                case kShaderInstanceMatM:
                    m = m_WorldMatrix;
                    break;
                case kShaderInstanceMatInvM:
                    InvertMatrix4x4_General3D(m_WorldMatrix.GetPtr(), m.GetPtr());
                    break;
                case kShaderInstanceMatNormalMatrix:
                {
                    // Normals need the inverse transpose of the upper 3x3 part, so that they stay
                    // perpendicular under uneven scaling. It is placed in an identity matrix
                    // stored by columns: row 1 of column 2 goes to element 9.
                    Matrix3x3f normal(worldView);
                    normal.InvertTranspose();
                    m = Matrix4x4f::identity;
                    for (int c = 0; c < 3; ++c)
                        for (int r = 0; r < 3; ++r)
                            m.m_Data[4 * c + r] = normal.Get(r, c);
                    break;
                }
            }
            // 64 bytes are the 16 floats of a matrix. StageDestination returns the start of the
            // stage, so the offset is added for the copy; when it returns null the matrix is
            // skipped.
            if (uint8_t* base = m_ConstantBuffers.StageDestination(type, offset, 64))
                std::memcpy(base + offset, m.GetPtr(), 64);
        }
        m_ConstantBuffers.BindBuffer(type, 0, encoder);
    }
    // Has to follow the binding above. This draw reads the block that was bound, while constants
    // set afterwards go into the copy and cannot change it.
    m_ConstantBuffers.CopyPreviousBlockForNewDrawCall();
}

// Draws a list of ranges with the current state. It settles the programs, finds the pipeline,
// writes the constants, sends the encoder the state that has changed and then issues one draw per
// range.
void GfxDeviceMetal::DrawBuffers(IndexBuffer* indexBuffer, const VertexStreamSource* vertexStreams, int streamCount,
                                 const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl,
                                 const ChannelAssigns& channels)
{
    // Must come before SetupFixedFunctionPrograms, since FillFFPState turns it into a flag of the
    // generated program.
    m_VertexColorsPresent = channels.GetSourceForTarget(kVertexCompColor) == kShaderChannelColor;
    // If either program is missing, both are replaced by generated ones.
    if (m_CurrentPrograms[kShaderVertex] == nullptr || m_CurrentPrograms[kShaderFragment] == nullptr)
        SetupFixedFunctionPrograms(channels);
    // A generated program that failed to compile draws nothing.
    if (m_CurrentPrograms[kShaderVertex] == nullptr || m_CurrentPrograms[kShaderFragment] == nullptr)
        return;
    const VertexDeclarationMetal* declaration = static_cast<const VertexDeclarationMetal*>(vertexDecl);
    if (declaration == nullptr)
        return;
    // Four is the number of strides in the key, and these streams take buffer indices 1 to 4.
    streamCount = std::clamp(streamCount, 0, 4);

    PipeKey key;
    BuildPipeKey(key, declaration, channels, vertexStreams, streamCount);
    MTLRenderPipelineState* pipeline = GetPipeline(key);
    BeforeDrawCall();
    MTLRenderCommandEncoder* encoder = metal::g_CurrentEncoder.get();
    // A refused pipeline (cached as nil) and a draw without a pass draw nothing.
    if (pipeline == nullptr || encoder == nullptr)
        return;
    // A new Metal encoder begins without any of this state, so the remembered pipeline and the
    // dirty flags below hold just for the encoder they were applied to.
    if (pipeline != m_CurrentPipeline)
    {
        encoder->setRenderPipelineState(pipeline);
        m_CurrentPipeline = pipeline;
    }
    if (m_DepthStencilDirty)
    {
        m_DepthStencilDirty = false;
        DepthStencilKey dsKey;
        std::memset(&dsKey, 0, sizeof(dsKey));
        dsKey.depthState = m_CurrentDepthState;
        dsKey.stencilState = m_CurrentStencilState;
        dsKey.invertProjection = m_InvertProjectionMatrix ? 1 : 0;
        if (MTLDepthStencilState* depthStencil = GetDepthStencil(dsKey))
            encoder->setDepthStencilState(depthStencil);
        // The reference value is not part of the key, so changing it does not create another
        // depth-stencil state. Negative values become 0.
        encoder->setStencilReferenceValue((uint32_t)std::max(m_StencilRef, 0));
    }
    // Without a raster state the flag stays set, and the settings are sent at the first draw that
    // has one.
    if (m_RasterDirty && m_CurrentRasterState != nullptr)
    {
        m_RasterDirty = false;
        const GfxRasterState& raster = m_CurrentRasterState->sourceState;
        // A forced cull mode takes precedence over the one in the raster state.
        const int cull = m_ForceCullMode != kCullUnknown ? (int)m_ForceCullMode : raster.cullMode;
        encoder->setCullMode(Lookup(kCullModesMetal, cull));
        int winding = 0;
        // Winding 0 is clockwise and 1 counter-clockwise. Equal backface modes give 0 with a
        // normal projection and 1 with an inverted one; unequal modes swap the two. With culling
        // off it stays 0.
        if (cull != kCullOff)
            winding = ((m_BackfaceMode == m_UserBackfaceMode) == m_InvertProjectionMatrix) ? 1 : 0;
        encoder->setFrontFacingWinding(winding);
        encoder->setDepthBias((float)raster.depthBias + m_GlobalDepthBias,
                              raster.slopeScaledDepthBias + m_GlobalSlopeDepthBias, 0.0f);
        encoder->setTriangleFillMode(m_Wireframe ? 1 : 0);
    }
    if (m_TexturesDirty)
    {
        for (int type = 0; type < kShaderTypeCount; ++type)
            for (int unit = 0; unit < kMaxTextureUnits; ++unit)
                if (m_BoundTextures[type][unit] != -1 && m_BoundTextures[type][unit] != 0)
                    m_Textures.SetTexture((ShaderType)type, unit, unit, m_BoundTextures[type][unit], kTexDim2D, 0.0f);
        m_TexturesDirty = false;
    }

    GfxDeviceStats::DrawStats& stats = m_Stats.GetDrawStats();
    MTLBuffer* indices = indexBuffer != nullptr ? static_cast<IndexBufferMetal*>(indexBuffer)->GetMetalBuffer() : nullptr;
    for (int k = 0; k < drawRangeCount; ++k)
    {
        const DrawBuffersRange& range = drawRanges[k];
        // The base vertex is applied by moving the start of each stream: with a stride of 32, base
        // vertex 100 gives offset 3200. Ranges that share a base vertex need no new bindings.
        if (k == 0 || range.baseVertex != drawRanges[k - 1].baseVertex)
            for (int l = 0; l < streamCount; ++l)
            {
                MTLBuffer* buffer = vertexStreams[l].buffer != nullptr
                                        ? static_cast<VertexBufferMetal*>(vertexStreams[l].buffer)->GetMetalBuffer()
                                        : nullptr;
                const int32_t offset = (int32_t)(vertexStreams[l].stride * range.baseVertex);
                // Compared with what was last bound, so a stream that has not moved is not set
                // again.
                if (buffer != m_BoundVertexBuffers[l] || offset != m_BoundVertexOffsets[l])
                {
                    encoder->setVertexBuffer(buffer, (size_t)offset, l + 1);
                    m_BoundVertexBuffers[l] = buffer;
                    m_BoundVertexOffsets[l] = offset;
                }
            }
        // Index 5 matches the constant-step layout set up in GetPipeline.
        if (key.needsDefaultAttribute != 0)
            encoder->setVertexBuffer(m_DefaultAttributeBuffer.get(), 0, 5);
        const int topology = std::clamp((int)range.topology, 0, (int)kPrimitivePoints);
        int n;
        if (indexBuffer != nullptr)
        {
            // Index type 0 means 16-bit indices, and the last argument is a byte offset into the
            // index buffer. The indices count from the base vertex, which the stream offsets
            // already include.
            encoder->drawIndexedPrimitives(kTopologyMetal[topology], range.indexCount, 0, indices, range.firstIndexByte);
            n = (int)range.indexCount;
        }
        else
        {
            encoder->drawPrimitives(kTopologyMetal[topology], range.firstVertex, range.vertexCount);
            n = (int)range.vertexCount;
        }
        // The primitive count is derived from the number of indices, or of vertices when there is
        // no index buffer.
        m_Stats.AddDrawCall((int)GetPrimitiveCountForIndices((uint32_t)n, (GfxPrimitiveType)topology, true),
                            (int)range.vertexCount);
        // Counted on the first range, so a call with several ranges adds one batch and a call with
        // none adds nothing.
        if (k == 0)
            stats.rangeCalls[GfxDeviceStats::kRangeBatches] += 1;
    }
}
