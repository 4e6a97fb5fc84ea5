/*
 * Implements the Metal graphics device: it remembers the state callers set, marks what changed,
 * and passes targets, clears, viewports and textures on to the metal:: helpers and the texture
 * manager. Raster, depth and stencil setters raise dirty flags, and InvalidateState drops the
 * remembered state when the render target changes or a frame is presented. Binding shaders
 * reserves constant space before the programs are applied, and property blocks then use the
 * programs and parameters remembered from that bind. The device pointer, back buffer surfaces and
 * active attachments are globals, so one device is expected to be alive at a time.
 */
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Metal/Metal.h"
#include "PlatformDependent/iPhonePlayer/ContextGLES.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/DeviceBufferRecords.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/TextureCombinerInputs.h"
#include "Runtime/GfxDevice/ffp/FixedFunctionBuiltins.h"
#include "Runtime/GfxDevice/metal/BuffersMetal.h"
#include "Runtime/GfxDevice/metal/GpuProgramsMetal.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/ShaderProgram.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

// These stay null until InitMetalSupport fills them, so no descriptor may be created through them
// before it has run.
NSClassObject* MTLDepthStencilDescriptorClass;
NSClassObject* MTLStencilDescriptorClass;
NSClassObject* MTLRenderPipelineDescriptorClass;
NSClassObject* MTLRenderPipelineColorAttachmentDescriptorClass;
NSClassObject* MTLRenderPassDescriptorClass;
NSClassObject* MTLRenderPassAttachmentDescriptorClass;
NSClassObject* MTLRenderPassColorAttachmentDescriptorClass;
NSClassObject* MTLRenderPassDepthAttachmentDescriptorClass;
NSClassObject* MTLRenderPassStencilAttachmentDescriptorClass;
NSClassObject* MTLSamplerDescriptorClass;
NSClassObject* MTLVertexDescriptorClass;
NSClassObject* MTLVertexAttributeDescriptorClass;
NSClassObject* MTLVertexBufferLayoutDescriptorClass;
NSClassObject* MTLTextureDescriptorClass;

namespace
{
// Bits of m_TransformDirty. They are separate powers of two so that several changes can be pending
// at once: a new view sets world and view together, 1 | 2 = 3.
enum
{
    kWorldDirty = 1,
    kViewDirty = 2,
    kProjectionDirty = 4
};

void ResetBackBufferSurface(RenderSurfaceBase& surface, bool color)
{
    // Assigning a fresh value clears what an earlier device left in the shared global. It replaces
    // the RenderSurfaceBase part alone, so members that a derived surface adds keep their
    // contents.
    surface = RenderSurfaceBase();
    surface.samples = 1;
    surface.backBuffer = true;
    surface.colorSurface = color;
}

// Returns one shared record per distinct descriptor, so two equal raster descriptions yield the
// same pointer and the setters can detect a change by comparing addresses. The address of the map
// element itself is handed out, so the map type must not move its elements when it grows, and
// erasing an entry would leave current-state pointers dangling.
template <typename Map, typename Descriptor>
auto* Intern(Map& map, const Descriptor& descriptor)
{
    auto it = map.find(descriptor);
    if (it == map.end())
        it = map.emplace(descriptor, typename Map::mapped_type{ descriptor }).first;
    return &it->second;
}
}

void InitMetalSupport()
{
    struct Lookup
    {
        const char* name;
        NSClassObject** global;
    };
    const Lookup lookups[] = {
        { "MTLDepthStencilDescriptor", &MTLDepthStencilDescriptorClass },
        { "MTLStencilDescriptor", &MTLStencilDescriptorClass },
        { "MTLRenderPipelineDescriptor", &MTLRenderPipelineDescriptorClass },
        { "MTLRenderPipelineColorAttachmentDescriptor", &MTLRenderPipelineColorAttachmentDescriptorClass },
        { "MTLRenderPassDescriptor", &MTLRenderPassDescriptorClass },
        { "MTLRenderPassAttachmentDescriptor", &MTLRenderPassAttachmentDescriptorClass },
        { "MTLRenderPassColorAttachmentDescriptor", &MTLRenderPassColorAttachmentDescriptorClass },
        { "MTLRenderPassDepthAttachmentDescriptor", &MTLRenderPassDepthAttachmentDescriptorClass },
        { "MTLRenderPassStencilAttachmentDescriptor", &MTLRenderPassStencilAttachmentDescriptorClass },
        { "MTLSamplerDescriptor", &MTLSamplerDescriptorClass },
        { "MTLVertexDescriptor", &MTLVertexDescriptorClass },
        { "MTLVertexAttributeDescriptor", &MTLVertexAttributeDescriptorClass },
        { "MTLVertexBufferLayoutDescriptor", &MTLVertexBufferLayoutDescriptorClass },
        { "MTLTextureDescriptor", &MTLTextureDescriptorClass },
    };
    // The classes are looked up by name at run time. Without a bundle, each of the 14 globals is
    // set to null and reported, and start-up carries on.
    const NSBundle* bundle = static_cast<const NSBundle*>(KorvaGetMetalBundle());
    for (const Lookup& lookup : lookups)
    {
        *lookup.global = bundle != nullptr ? bundle->classNamed(lookup.name) : nullptr;
        if (*lookup.global == nullptr)
            ErrorString(Format("Metal: class %s not found", lookup.name).c_str());
    }
}

VertexDeclaration* VertexDeclarationCacheMetal::CreateVertexDeclaration(const VertexChannelsInfo& layout)
{
    return KORVA_NEW(VertexDeclarationMetal, kMemGfxDevice)(layout);
}

void VertexDeclarationCacheMetal::DestroyVertexDeclaration(VertexDeclaration* declaration)
{
    // The cast to the concrete type makes the delete match the KORVA_NEW in
    // CreateVertexDeclaration, under the same memory label.
    VertexDeclarationMetal* metalDeclaration = static_cast<VertexDeclarationMetal*>(declaration);
    KORVA_DELETE(metalDeclaration, kMemGfxDevice);
}

GfxDevice* CreateMetalGfxDevice()
{
    int width = 0;
    int height = 0;
    // The shell callback supplies the screen size, so it has to run before the window rectangle is
    // set. That rectangle is set even when there turns out to be no Metal device and the function
    // returns null.
    KorvaInitMainScreenRenderingCallback(&width, &height);
    MTLDevice* device = static_cast<MTLDevice*>(KorvaGetMetalDevice());
    printf_console("Init: screen size %ix%i\n", width, height);
    if (RenderManager* renderManager = GetRenderManagerPtr())
        renderManager->SetWindowRect(Rectf(0.0f, 0.0f, (float)width, (float)height));
    if (device == nullptr)
        return nullptr;
    metal::g_Device = device;
    gGraphicsCaps.InitMetal();
    return KORVA_NEW_ALIGNED(GfxDeviceMetal, kMemGfxDevice, 16)();
}

GfxDeviceMetal::GfxDeviceMetal()
{
    InitMetalSupport();
    // CreateMetalGfxDevice has set this already; reading it again keeps the constructor
    // independent of that factory. With a null device, the default attribute buffer below is not
    // created.
    metal::g_Device = static_cast<MTLDevice*>(KorvaGetMetalDevice());
    ResetBackBufferSurface(metal::g_BackBufferColorSurface, true);
    ResetBackBufferSurface(metal::g_BackBufferDepthSurface, false);
    m_BackBufferColor = &metal::g_BackBufferColorSurface;
    m_BackBufferDepth = &metal::g_BackBufferDepthSurface;

    // The base's OnCreate already ran in its constructor.
    m_ConstantBuffers.NewFrame(0);
    InvalidateState();
    ResetFrameStats();

    m_Renderer = kGfxRendererMetal;
    // Passes hand it their resolved programs (SetShadersThreadable).
    m_IsThreadable = true;
    m_UsesOpenGLTexCoords = false;
    m_UsesHalfTexelOffset = false;
    m_InsideFrame = true;
    m_GlobalDepthBias = 0.0f;
    m_GlobalSlopeDepthBias = 0.0f;
    m_UserBackfaceMode = false;
    m_MaxBufferedFrames = -1;
    m_BufferedFrameWord = 2;
    m_BackfaceMode = false;
    m_Wireframe = false;

    // One vector of four ones, 16 bytes in all. m_DefaultChannel describes it as four components
    // at offset 0 of stream 4, one past the indices 0 to 3 that InvalidateState resets in the
    // bound-buffer tables.
    const float ones[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
    if (metal::g_Device != nullptr)
        m_DefaultAttributeBuffer = metal::g_Device->newBufferWithBytes(ones, sizeof(ones), 0);
    m_DefaultChannel.stream = 4;
    m_DefaultChannel.offset = 0;
    m_DefaultChannel.format = 0;
    m_DefaultChannel.dimension = 4;
    m_WorldMatrix = Matrix4x4f::identity;
    m_UnadjustedProjectionMatrix = Matrix4x4f::identity;
    m_WorldViewMatrix = Matrix4x4f::identity;
}

GfxDeviceMetal::~GfxDeviceMetal()
{
    // Resources go first and the device pointer last, since the buffers, pipelines and textures
    // released here belong to that device. Keep new cleanup steps above the reset of the frame
    // state.
    DeleteDynamicVBO();
    CleanupSharedBuffers();
    m_VertexDeclCache.Clear();
    m_ConstantBuffers.Clear();
    m_Pipelines.clear();
    m_DepthStencils.clear();
    ClearFixedFunctionPrograms();
    m_Textures.ClearTextureResources();
    m_DefaultAttributeBuffer.reset();
    // The default surfaces are globals that the device does not own, so its pointers are merely
    // detached. A pointer that refers to some other surface is left as it is.
    if (m_BackBufferColor == &metal::g_BackBufferColorSurface)
        m_BackBufferColor = nullptr;
    if (m_BackBufferDepth == &metal::g_BackBufferDepthSurface)
        m_BackBufferDepth = nullptr;
    metal::ResetFrameState();
    metal::g_Device = nullptr;
}

// Forgets what the encoder is believed to hold. Metal starts each render command encoder with
// default state, so anything remembered from the previous one could wrongly suppress a bind that
// is needed.
void GfxDeviceMetal::InvalidateState()
{
    GfxThreadableDevice::InvalidateState();
    m_RasterDirty = true;
    m_DepthStencilDirty = true;
    m_TexturesDirty = true;
    for (int i = 0; i < 4; ++i)
    {
        // A null buffer with offset -1 matches no real binding, so a later comparison against
        // these tables has to see a change. The stencil reference of -1 below serves the same end
        // in SetStencilState.
        m_BoundVertexBuffers[i] = nullptr;
        m_BoundVertexOffsets[i] = -1;
    }
    m_StencilRef = -1;
    m_CurrentPipeline = nullptr;
    std::fill(std::begin(m_TextureStages), std::end(m_TextureStages), TextureStage{});
    m_TextureStageCount = 0;
}

void GfxDeviceMetal::Clear(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil)
{
    metal::ClearRenderTarget(clearFlags, color, depth, stencil);
}

void GfxDeviceMetal::SetInvertProjectionMatrix(bool enable)
{
    if (m_InvertProjectionMatrix == enable)
        return;
    GfxThreadableDevice::SetInvertProjectionMatrix(enable);
    m_TransformDirty |= kProjectionDirty;
    // Flipping the projection reverses the winding of triangles on screen, so culling and the
    // choice between front and back stencil faces must be worked out again.
    m_RasterDirty = true;
    m_DepthStencilDirty = true;
}

DeviceBlendState* GfxDeviceMetal::CreateBlendState(const GfxBlendState& state)
{
    return Intern(m_BlendStates, state);
}

DeviceDepthState* GfxDeviceMetal::CreateDepthState(const GfxDepthState& state)
{
    return Intern(m_DepthStates, state);
}

DeviceStencilState* GfxDeviceMetal::CreateStencilState(const GfxStencilState& state)
{
    return Intern(m_StencilStates, state);
}

DeviceRasterState* GfxDeviceMetal::CreateRasterState(const GfxRasterState& state)
{
    return Intern(m_RasterStates, state);
}

void GfxDeviceMetal::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    m_CurrentBlendState = state;
    // Metal has no fixed alpha test, so the reference travels to the shaders as a parameter. The
    // builtin is a vector, hence the repetition: 0.5 is stored as (0.5, 0.5, 0.5, 0.5).
    m_BuiltinParamValues.SetVectorParam(ffp::kVecAlphaTestReference, Vector4f(alphaRef, alphaRef, alphaRef, alphaRef));
}

void GfxDeviceMetal::SetRasterState(const DeviceRasterState* state)
{
    if (m_CurrentRasterState != state)
        m_RasterDirty = true;
    m_CurrentRasterState = state;
}

void GfxDeviceMetal::SetDepthState(const DeviceDepthState* state)
{
    if (m_CurrentDepthState != state)
        m_DepthStencilDirty = true;
    m_CurrentDepthState = state;
}

void GfxDeviceMetal::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    // The reference counts as part of the state: the same stencil record with reference 2 instead
    // of 1 must still raise the flag.
    if (m_CurrentStencilState != state || m_StencilRef != stencilRef)
        m_DepthStencilDirty = true;
    m_CurrentStencilState = state;
    m_StencilRef = stencilRef;
}

void GfxDeviceMetal::SetUserBackfaceMode(bool enable)
{
    // The old value must be compared before it is overwritten, here and in the next three setters.
    // Setting an equal value does not lower the flag, so an earlier change that is still pending
    // is not lost.
    if (m_UserBackfaceMode != enable)
        m_RasterDirty = true;
    m_UserBackfaceMode = enable;
}

void GfxDeviceMetal::SetForceCullMode(CullMode mode)
{
    if (m_ForceCullMode != mode)
        m_RasterDirty = true;
    m_ForceCullMode = mode;
}

void GfxDeviceMetal::SetWireframe(bool wire)
{
    if (m_Wireframe != wire)
        m_RasterDirty = true;
    m_Wireframe = wire;
}

void GfxDeviceMetal::SetBackfaceMode(bool backface)
{
    if (m_BackfaceMode != backface)
        m_RasterDirty = true;
    m_BackfaceMode = backface;
}

void GfxDeviceMetal::SetGlobalDepthBias(float bias, float slopeBias)
{
    // No comparison is made here, so even an unchanged bias marks the raster state dirty.
    GfxThreadableDevice::SetGlobalDepthBias(bias, slopeBias);
    m_RasterDirty = true;
}

void GfxDeviceMetal::SetWorldMatrix(const Matrix4x4f& matrix)
{
    m_WorldMatrix = matrix;
    m_TransformDirty |= kWorldDirty;
}

void GfxDeviceMetal::SetViewMatrix(const Matrix4x4f& matrix)
{
    // World is marked as well because the stored world matrix is reset to identity below. Callers
    // must therefore set the view first and the world after it; in the other order their world
    // matrix is lost.
    m_TransformDirty |= kWorldDirty | kViewDirty;
    ffp::SetViewBuiltins(m_BuiltinParamValues, matrix, m_BuiltinParamValues.GetMatrixParam(kShaderMatProj));
    m_WorldMatrix = Matrix4x4f::identity;
}

void GfxDeviceMetal::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    // The caller's matrix is kept untouched, while the shader parameter receives a copy adjusted
    // for the texture coordinate convention and the inversion flag. GetDeviceProjectionMatrix
    // returns that adjusted copy, not the matrix passed in here.
    m_UnadjustedProjectionMatrix = matrix;
    Matrix4x4f adjusted = matrix;
    CalculateDeviceProjectionMatrix(adjusted, m_UsesOpenGLTexCoords, m_InvertProjectionMatrix);
    m_BuiltinParamValues.SetMatrixParam(kShaderMatProj, adjusted);
    m_TransformDirty |= kProjectionDirty;
}

void GfxDeviceMetal::GetWorldViewMatrix(Matrix4x4f& matrix) const
{
    // The product is formed on demand, so ten world changes between two reads cost one
    // multiplication. It is view times world, which applies the world transform to a point first.
    // The projection bit stays set, because this product does not depend on the projection.
    if ((m_TransformDirty & (kWorldDirty | kViewDirty)) != 0)
    {
        m_WorldViewMatrix = GetViewMatrix();
        m_WorldViewMatrix *= m_WorldMatrix;
        m_TransformDirty &= ~(uint32_t)(kWorldDirty | kViewDirty);
    }
    matrix = m_WorldViewMatrix;
}

const Matrix4x4f& GfxDeviceMetal::GetViewMatrix() const
{
    return m_BuiltinParamValues.GetMatrixParam(kShaderMatView);
}

const Matrix4x4f& GfxDeviceMetal::GetDeviceProjectionMatrix() const
{
    return m_BuiltinParamValues.GetMatrixParam(kShaderMatProj);
}

void GfxDeviceMetal::SetFFLighting(bool on, bool separateSpecular, int colorMaterial)
{
    m_Lighting = on;
    m_Specular = separateSpecular;
    m_ColorMaterial = (uint8_t)colorMaterial;
}

void GfxDeviceMetal::SetFFMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                                   const float emissive[4], float shininess)
{
    // Diffuse is the one colour that keeps the caller's alpha; the other three get a fixed alpha
    // of 1.
    m_Material.ambient = ColorRGBAf(ambient[0], ambient[1], ambient[2], 1.0f);
    m_Material.diffuse = ColorRGBAf(diffuse[0], diffuse[1], diffuse[2], diffuse[3]);
    m_Material.specular = ColorRGBAf(specular[0], specular[1], specular[2], 1.0f);
    m_Material.emission = ColorRGBAf(emissive[0], emissive[1], emissive[2], 1.0f);
    // Maps 0..1 to 0..128 and limits both ends: 0.5 gives 64, 3 gives 128, and -1 gives -128,
    // which the next line raises to 0.
    const float scaled = std::min(shininess, 1.0f) * 128.0f;
    m_Material.shininess = scaled < 0.0f ? 0.0f : scaled;
}

void GfxDeviceMetal::SetFFColor(const float color[4])
{
    m_BuiltinParamValues.SetVectorParam(ffp::kVecFFColor, Vector4f(color[0], color[1], color[2], color[3]));
}

void GfxDeviceMetal::EnableFFFog(const GfxFogParams& fog)
{
    m_FogParams.fogMode = fog.fogMode;
    m_FogParams.color = fog.color;
    m_FogParams.start = fog.start;
    m_FogParams.end = fog.end;
    m_FogParams.density = fog.density;
}

void GfxDeviceMetal::DisableFFFog()
{
    // Colour, start and end keep their last values. That is harmless for a later EnableFFFog,
    // which writes all five fields again.
    m_FogParams.fogMode = 0;
    m_FogParams.density = 0.0f;
}

void GfxDeviceMetal::SetViewport(const RectInt& rect)
{
    // Stored and passed on at once, so unlike the raster and depth states it needs no dirty flag.
    // The scissor rectangle works the same way.
    m_Viewport = rect;
    metal::SetActiveViewport(rect);
}

void GfxDeviceMetal::SetScissorRect(const RectInt& rect)
{
    m_ScissorRect = rect;
    metal::SetActiveScissor(rect);
}

TextureCombinersHandle GfxDeviceMetal::CreateTextureCombiners(int count, const Vireshold::TextureBinding* bindings,
                                                              const Vireshold::PropertySheet* props,
                                                              bool hasVertexColor, bool usesAddSpecular)
{
    return MakeTextureCombinersRecord<TextureCombinersMetal>(count, bindings);
}

void GfxDeviceMetal::DeleteTextureCombiners(TextureCombinersHandle& textureCombiners)
{
    FreeTextureCombinersRecord<TextureCombinersMetal>(textureCombiners);
}

void GfxDeviceMetal::SetTextureCombiners(TextureCombinersHandle textureCombiners,
                                         const Vireshold::PropertySheet* props, Vireshold::ShaderPassContext& context)
{
    const TextureCombinersMetal* combiners = static_cast<const TextureCombinersMetal*>(textureCombiners.object);
    if (combiners != nullptr)
        SetResolvedTextureCombiners(*this, textureCombiners, combiners->count, combiners->bindings, props, context);
}

void GfxDeviceMetal::SetTextureCombinersThreadable(TextureCombinersHandle textureCombiners,
                                                   const TexEnvData* texEnvData, const Vector4f* texScaleOffsets,
                                                   const Vector4f* texColors)
{
    const TextureCombinersMetal* combiners = static_cast<const TextureCombinersMetal*>(textureCombiners.object);
    // A null handle changes nothing: the stages and the count from the previous call remain in
    // force.
    if (combiners == nullptr)
        return;
    // The smallest of the record's count, the device limit and kMaxStages wins, and a negative
    // result becomes 0. With 6 combiners, a device limit of 4 and a kMaxStages of at least 4,
    // stages 0 to 3 are set up and the rest are dropped. The three input arrays must hold at least
    // that many entries.
    const int count =
        std::clamp(std::min((int)combiners->count, (int)gGraphicsCaps.maxFixedFunctionStages), 0, (int)kMaxStages);
    // Stages at or beyond this count are not cleared and may still hold data from an earlier call,
    // so readers must stop at the count.
    m_TextureStageCount = count;
    for (int i = 0; i < count; ++i)
    {
        // The dimension sits in the low four bits, and the others must be masked off before the
        // cast: 0x12 gives dimension 2.
        const TextureDimension dim = (TextureDimension)(texEnvData[i].texDim & 0xF);
        SetTexture(kShaderFragment, i, i, texEnvData[i].textureID, dim, texEnvData[i].mipBias);
        TextureStage& stage = m_TextureStages[i];
        const Vector4f& color = texColors[i];
        stage.color = ColorRGBAf(color.x, color.y, color.z, color.w);
        stage.scaleOffset = texScaleOffsets[i];
        stage.colorCombiner = combiners->bindings[i].m_CombColor;
        stage.alphaCombiner = combiners->bindings[i].m_CombAlpha;
        stage.dimension = (uint8_t)dim;
        stage.useLightmapST = combiners->bindings[i].m_UsesLightmapMatrix ? 1 : 0;
    }
}

void GfxDeviceMetal::SetTexture(ShaderType shaderType, int unit, int samplerUnit, TextureID texture,
                                TextureDimension dim, float bias)
{
    // The unit comes from shader data: the bound table has room for 32 units of six shader types.
    if ((int)shaderType < 0 || (int)shaderType >= kShaderTypeCount || unit < 0 || unit >= kMaxTextureUnits)
    {
        ErrorString(Format("Metal: texture unit %d of shader type %d is out of range", unit, (int)shaderType).c_str());
        return;
    }
    if (m_BoundTextures[shaderType][unit] == texture)
        return;
    // Recorded only on success, so a texture that could not be bound is tried again at the next
    // call instead of being taken for bound.
    if (m_Textures.SetTexture(shaderType, unit, samplerUnit, texture, dim, bias))
        m_BoundTextures[shaderType][unit] = texture;
}

void GfxDeviceMetal::SetTextureParams(TextureID texture, TextureDimension texDim, int filter, int wrap,
                                      int anisoLevel, bool hasMipMap, int colorSpace)
{
    m_Textures.SetTextureParams(texture, texDim, filter, wrap, anisoLevel, hasMipMap, colorSpace);
}

void SetValuesFunctorMetal::SetVectorVal(ShaderType shaderType, int paramType, int offset, const float* values,
                                         int columns)
{
    // Shorts and halves as such; every other non-zero type as 32-bit integers.
    const int stored = paramType == 4 || paramType == 3 ? paramType : (paramType != 0 ? 1 : 0);
    const int count = std::clamp(columns, 0, 4);
    // Asks for just the bytes that the stored form takes: three 2-byte values need 6, three 4-byte
    // values need 12. The clamp to four columns keeps the read inside a four-float vector, and a
    // null destination drops the write.
    if (uint8_t* base = constants.StageDestination(shaderType, offset, count * (stored == 1 || stored == 0 ? 4 : 2)))
        WriteToCB(constants, base, stored, offset, values, count);
}

void SetValuesFunctorMetal::SetMatrixVal(ShaderType shaderType, int paramType, int offset, const Matrix4x4f& matrix)
{
    // Matrices have two stored forms: a non-zero type becomes sixteen 2-byte values, 32 bytes, and
    // type 0 sixteen 4-byte values, 64 bytes.
    const int stored = paramType != 0 ? 3 : 0;
    if (uint8_t* base = constants.StageDestination(shaderType, offset, stored == 3 ? 32 : 64))
        WriteToCB(constants, base, stored, offset, matrix.GetPtr(), 16);
}

void ApplyMaterialPropertyBlockValuesMetal(const MaterialPropertyBlock& block, const GpuProgram* program,
                                           const GpuProgramParameters& params, ShaderType shaderType,
                                           SetValuesFunctorMetal& functor)
{
    if (program == nullptr || block.IsEmpty())
        return;
    const auto texture = [&](const MaterialPropertyBlock::Property& prop, TextureID id) {
        const GpuProgramParameters::TextureParameter* param =
            params.FindTextureParam(prop.nameIndex, (TextureDimension)prop.texDim);
        // A block may hold properties that this program does not declare. They find no parameter
        // and are skipped, here and in the value handler below, so one block can serve different
        // shaders.
        if (param != nullptr)
            functor.device.SetTexture(shaderType, param->m_Index, param->m_SamplerIndex, id,
                                      (TextureDimension)param->m_Dim, std::numeric_limits<float>::infinity());
    };
    const auto value = [&](const MaterialPropertyBlock::Property& prop, const float* padded) {
        const GpuProgramParameters::ValueParameter* param = params.FindParam(prop.nameIndex);
        if (param == nullptr)
            return;
        // Four rows mean a matrix, for which sixteen floats are read from padded, so the block
        // must supply that many. Anything else takes the vector path below.
        if (prop.rows == 4)
        {
            Matrix4x4f matrix;
            std::memcpy(matrix.GetPtr(), padded, sizeof(float) * 16);
            functor.SetMatrixVal(shaderType, param->m_Type, param->m_Index, matrix);
            return;
        }
        // One column: (x, 0, 0, 0); four: the whole vector.
        const float vector[4] = { padded[0], prop.cols == 4 ? padded[1] : 0.0f, prop.cols == 4 ? padded[2] : 0.0f,
                                  prop.cols == 4 ? padded[3] : 0.0f };
        // The column count comes from the program's parameter, not from the property: a
        // four-column property given to a two-column parameter writes just x and y.
        functor.SetVectorVal(shaderType, param->m_Type, param->m_Index, vector, param->m_ColCount);
    };
    block.ForEachProperty(texture, value);
}

void GfxDeviceMetal::SetMaterialProperties(const MaterialPropertyBlock& block)
{
    // Relies on the programs, parameters and constant space left by SetShadersThreadable, so it
    // must be called after the shaders are set. Stages that lack a program or parameters are
    // passed over.
    SetValuesFunctorMetal functor{ *this, m_ConstantBuffers };
    for (int type = kShaderVertex; type < kShaderTypeCount; ++type)
        if (m_CurrentPrograms[type] != nullptr && m_CurrentProgramParams[type] != nullptr)
            ApplyMaterialPropertyBlockValuesMetal(block, m_CurrentPrograms[type], *m_CurrentProgramParams[type],
                                                  (ShaderType)type, functor);
}

void GfxDeviceMetal::SetGpuProgramName(GpuProgram* program, const char* name)
{
    // The dynamic cast lets a null program, or one of another kind, pass through without effect.
    if (GpuProgramMetal* metalProgram = dynamic_cast<GpuProgramMetal*>(program); metalProgram != nullptr)
        metalProgram->SetName(name);
}

IndexBuffer* GfxDeviceMetal::CreateIndexBuffer()
{
    return NewDeviceBuffer<IndexBufferMetal>(*this);
}

void GfxDeviceMetal::UpdateIndexBuffer(IndexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size,
                                       const void* data, uint32_t flags)
{
    if (buffer == nullptr)
        return;
    static_cast<IndexBufferMetal*>(buffer)->Update(mode, label, data, size);
    // A call without data supplies no contents, so it is left out of the upload statistics.
    if (data != nullptr)
    {
        m_Stats.GetDrawStats().ibUploads += 1;
        m_Stats.GetDrawStats().ibUploadBytes += (int32_t)size;
    }
}

void* GfxDeviceMetal::BeginWriteIndices(IndexBuffer* buffer, size_t offset, size_t size)
{
    // The caller gets null for a null buffer and has to test the result before writing through it.
    if (buffer == nullptr)
        return nullptr;
    m_Stats.GetDrawStats().ibUploads += 1;
    m_Stats.GetDrawStats().ibUploadBytes += (int32_t)buffer->GetBufferSize();
    return metal::BeginWriteBuffer(static_cast<IndexBufferMetal*>(buffer)->GetMetalBuffer(), offset, size);
}

void GfxDeviceMetal::DeleteIndexBuffer(IndexBuffer* buffer)
{
    // The type named here must match the one given to NewDeviceBuffer in CreateIndexBuffer; the
    // vertex buffer pair follows the same rule.
    DeleteDeviceBuffer<IndexBufferMetal>(*this, buffer);
}

VertexBuffer* GfxDeviceMetal::CreateVertexBuffer()
{
    return NewDeviceBuffer<VertexBufferMetal>(*this);
}

void GfxDeviceMetal::UpdateVertexBuffer(VertexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size,
                                        const void* data, uint32_t flags)
{
    if (buffer == nullptr)
        return;
    static_cast<VertexBufferMetal*>(buffer)->Update(mode, label, data, size);
    if (data != nullptr)
    {
        m_Stats.GetDrawStats().vboUploads += 1;
        m_Stats.GetDrawStats().vboUploadBytes += (int32_t)size;
    }
}

void* GfxDeviceMetal::BeginWriteVertices(VertexBuffer* buffer, size_t offset, size_t size)
{
    if (buffer == nullptr)
        return nullptr;
    m_Stats.GetDrawStats().vboUploads += 1;
    m_Stats.GetDrawStats().vboUploadBytes += (int32_t)buffer->GetBufferSize();
    return metal::BeginWriteBuffer(static_cast<VertexBufferMetal*>(buffer)->GetMetalBuffer(), offset, size);
}

void GfxDeviceMetal::DeleteVertexBuffer(VertexBuffer* buffer)
{
    DeleteDeviceBuffer<VertexBufferMetal>(*this, buffer);
}

DynamicVBO* GfxDeviceMetal::CreateDynamicVBO()
{
    return KORVA_NEW(GenericDynamicVBO, kMemGfxDevice)(*this, kGfxBufferModeCircular, 4 * 1024 * 1024, 64 * 1024);
}

void GfxDeviceMetal::SetVertexBufferName(VertexBuffer* buffer, const char* name)
{
    // The name is not remembered on this side. If the buffer has no native object yet, the label
    // is dropped and has to be set again once there is one.
    if (buffer != nullptr && name != nullptr)
        if (MTLBuffer* native = static_cast<VertexBufferMetal*>(buffer)->GetMetalBuffer())
            native->setLabel(name);
}

void GfxDeviceMetal::SetIndexBufferName(IndexBuffer* buffer, const char* name)
{
    if (buffer != nullptr && name != nullptr)
        if (MTLBuffer* native = static_cast<IndexBufferMetal*>(buffer)->GetMetalBuffer())
            native->setLabel(name);
}

bool GfxDeviceMetal::IsShaderActive(ShaderType type) const
{
    // The range is checked before the table is read, and type 0 is reported as inactive.
    return (int)type > 0 && (int)type < kShaderTypeCount && m_CurrentPrograms[type] != nullptr;
}

void GfxDeviceMetal::DestroySubProgram(Vireshold::SubProgram* subprogram)
{
    delete subprogram;
}

void GfxDeviceMetal::SetShadersThreadable(GpuProgram* programs[kShaderTypeCount],
                                          const GpuProgramParameters* params[kShaderTypeCount],
                                          uint8_t const* const paramsBuffer[kShaderTypeCount])
{
    // Textures are bound on the pass, so it must exist first.
    metal::PrepareRenderTargetIfNeeded();
    // Space for the stages is reserved in a loop of its own, and the allocation is closed before
    // any program is applied. Merging the two loops would let one stage write its values while
    // later stages are still being allocated.
    m_ConstantBuffers.BeginAllocConstants();
    for (int type = kShaderVertex; type < kShaderTypeCount; ++type)
    {
        m_CurrentPrograms[type] = programs[type];
        // Program and parameters are kept as bare pointers for SetMaterialProperties, so both must
        // stay alive until the next call replaces them. Null entries are stored too, which is how
        // a stage that is no longer used becomes inactive.
        m_CurrentProgramParams[type] = params[type];
        if (programs[type] != nullptr && params[type] != nullptr && !params[type]->GetConstantBuffers().empty())
            m_ConstantBuffers.AllocConstantSpace(type, params[type]->GetConstantBuffers()[0].m_Size);
    }
    m_ConstantBuffers.EndAllocConstants();
    for (int type = kShaderVertex; type < kShaderTypeCount; ++type)
        if (programs[type] != nullptr && params[type] != nullptr)
            programs[type]->ApplyGpuProgram(*params[type], paramsBuffer[type]);
}

void GfxDeviceMetal::DisableLights(int startLight)
{
    const int limit = std::min((int)gGraphicsCaps.maxVertexLights, (int)kMaxLights);
    // startLight is the number of lights that stay on. With a limit of 8, a start of 3 sets the
    // count to 3 and hands over the range from 3 to the limit for clearing, while a start of 20 is
    // cut to 8 and leaves an empty range.
    m_LightCount = std::clamp(startLight, 0, limit);
    ffp::ClearVertexLightBuiltins(m_BuiltinParamValues, m_LightCount, limit);
}

void GfxDeviceMetal::SetLight(int light, const GfxVertexLight& data)
{
    // An index at or above the smaller of the device limit and kMaxLights is dropped without a
    // message, which keeps the write to m_LightTypes in bounds.
    if (light < 0 || light >= std::min((int)gGraphicsCaps.maxVertexLights, (int)kMaxLights))
        return;
    m_LightTypes[light] = data.type;
    SetupVertexLightParams(light, data);
}

void GfxDeviceMetal::SetAmbient(const float ambient[4])
{
    m_BuiltinParamValues.SetVectorParam(ffp::kVecAmbient, Vector4f(ambient[0], ambient[1], ambient[2], ambient[3]));
}

void GfxDeviceMetal::BeginFrame()
{
    // BeginFrame can run several times for one frame, yet the shell is notified once per frame
    // index. With index 7 already seen, a second call skips the notification and still starts the
    // metal:: frame. The index changes in StartFrameRendering, which has to come first for a new
    // frame to be noticed.
    if (m_FrameIndex != m_FrameIndexSeen)
    {
        KorvaStartFrameRendering();
        m_FrameIndexSeen = m_FrameIndex;
    }
    m_InsideFrame = true;
    metal::StartFrameRendering();
}

void GfxDeviceMetal::EndFrame()
{
    m_InsideFrame = false;
}

void GfxDeviceMetal::PresentFrame()
{
    // Work on the current target has to be closed before presenting, since Metal does not allow a
    // command buffer to be committed while one of its encoders is still open.
    metal::FinishCurrentRenderTarget();
    m_PresentStatistics = ContextGLES::CurrentPresentStatistics();
    KorvaPresentContextCallback(&m_PresentStatistics);
    // Later drawing goes through a new encoder, so nothing remembered up to here may count as set.
    InvalidateState();
}

void GfxDeviceMetal::StartFrameRendering(int frame)
{
    m_FrameIndex = frame;
    m_ConstantBuffers.NewFrame(frame);
}

void GfxDeviceMetal::FrameFinishedRendering(int frame)
{
    // Metal executes commands after the CPU has recorded them, so constants written for a frame
    // must stay untouched until that frame is reported as finished here.
    m_ConstantBuffers.SetSafeFrame(frame);
}

void* GfxDeviceMetal::GetNativeGfxDevice()
{
    // Asks the shell instead of reading metal::g_Device, so the answer does not depend on whether
    // a GfxDeviceMetal is alive.
    return KorvaGetMetalDevice();
}

RenderSurfaceHandle GfxDeviceMetal::CreateRenderColorSurface(TextureID textureID, int width, int height, int samples,
                                                             int depth, TextureDimension dim, int format,
                                                             uint32_t createFlags)
{
    const RenderSurfaceDesc desc = { width, height, samples, 0 };
    RenderSurfaceHandle handle;
    handle.object = metal::CreateColorRenderSurfaceFull(format, textureID, dim, createFlags, desc);
    return handle;
}

RenderSurfaceHandle GfxDeviceMetal::CreateRenderDepthSurface(TextureID textureID, int width, int height, int samples,
                                                             TextureDimension dim, int depthFormat,
                                                             uint32_t createFlags)
{
    const RenderSurfaceDesc desc = { width, height, samples, 0 };
    RenderSurfaceHandle handle;
    handle.object = metal::CreateDepthRenderSurfaceFull(depthFormat, textureID, dim, createFlags, desc);
    return handle;
}

void GfxDeviceMetal::DestroyRenderSurface(RenderSurfaceHandle& rs)
{
    // Back buffer surfaces are globals marked by ResetBackBufferSurface and must not reach the
    // destroy call. Their handle stays set, whereas the handle of a destroyed surface is cleared,
    // so a second call with it does nothing.
    if (rs.object == nullptr || rs.object->backBuffer)
        return;
    metal::DestroyRenderSurface(rs.object);
    rs.object = nullptr;
}

void GfxDeviceMetal::SetRenderTargets(const GfxRenderTargetSetup& setup)
{
    FramebufferAttachmentsMetal attachments;
    // The memset also zeroes padding bytes, which the memcmp below compares; without it, equal
    // setups could differ in stray bytes and cause needless target changes. It leaves unused
    // colour slots null as well: with two colours, entries 2 to 7.
    std::memset(&attachments, 0, sizeof(attachments));
    attachments.colorCount = std::clamp(setup.colorCount, 0, 8);
    for (int i = 0; i < attachments.colorCount; ++i)
        attachments.color[i] = static_cast<RenderSurfaceMetal*>(setup.color[i]);
    attachments.depth = static_cast<RenderSurfaceMetal*>(setup.depth);
    attachments.mipLevel = setup.mipLevel;
    attachments.cubemapFace = std::clamp(setup.cubemapFace, 0, 5);
    // Setting the same targets again returns before the invalidation, so the remembered state
    // stays valid and the change is not counted.
    if (std::memcmp(&attachments, &metal::g_KorvaFBO, sizeof(attachments)) == 0)
        return;
    m_Stats.GetDrawStats().renderTargetChanges += 1;
    InvalidateState();
    metal::SetRenderTarget(attachments);
}

void GfxDeviceMetal::ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination)
{
    RenderSurfaceMetal* src = static_cast<RenderSurfaceMetal*>(source.object);
    RenderSurfaceMetal* dst = static_cast<RenderSurfaceMetal*>(destination.object);
    if (src == nullptr || dst == nullptr)
        return;
    // No pixels are copied here: the destination takes on the source's second texture in place of
    // its own. The texture table is then updated, so that lookups by the destination's ID find
    // this texture and not the replaced one. A surface with ID 0 has no entry to update.
    dst->texture = src->secondTexture;
    if (dst->textureID != 0)
        TexturesMetal::AddCreatedTexture(dst->textureID, dst->texture.get());
}

void GfxDeviceMetal::SetTextureName(TextureID texture, const char* name)
{
    if (MTLTexture* native = TexturesMetal::GetNativeTexture(texture); native != nullptr && name != nullptr)
        native->setLabel(name);
}

void GfxDeviceMetal::SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name)
{
    RenderSurfaceMetal* record = static_cast<RenderSurfaceMetal*>(surface);
    // Dummy surfaces are left unnamed. For other surfaces, both the main and the second texture
    // get the same label, each only if it exists.
    if (record == nullptr || name == nullptr || metal::IsDummySurface(record))
        return;
    if (record->texture != nullptr)
        record->texture->setLabel(name);
    if (record->secondTexture != nullptr)
        record->secondTexture->setLabel(name);
}

void GfxDeviceMetal::DiscardContents(RenderSurfaceHandle& rs)
{
    // Nothing is erased at this point. The load action tells a later pass on this surface that the
    // old contents need not be loaded, so its pixels are undefined until they are drawn or
    // cleared.
    if (rs.object != nullptr)
        rs.object->loadAction = kLoadActionDontCare;
}

RenderSurfaceHandle GfxDeviceMetal::GetActiveRenderColorSurface(int index) const
{
    RenderSurfaceHandle handle;
    // An index outside 0 to 7 gives a default handle instead of reading past the array. An index
    // in range can still give a null object when that slot is not in use, so callers must check
    // it.
    if (index >= 0 && index < 8)
        handle.object = metal::g_KorvaFBO.color[index];
    return handle;
}

RenderSurfaceHandle GfxDeviceMetal::GetActiveRenderDepthSurface() const
{
    RenderSurfaceHandle handle;
    handle.object = metal::g_KorvaFBO.depth;
    return handle;
}

int GfxDeviceMetal::GetActiveRenderTargetCount() const
{
    return metal::g_KorvaFBO.colorCount;
}

int GfxDeviceMetal::GetCurrentTargetWidth() const
{
    return metal::CurrentTargetWidth();
}

int GfxDeviceMetal::GetCurrentTargetHeight() const
{
    return metal::CurrentTargetHeight();
}
