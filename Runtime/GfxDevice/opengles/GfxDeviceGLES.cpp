/*
 * Implements the engine's graphics device on OpenGL ES. Setters mostly record what is asked in
 * m_State or the built-in parameter values, and pass pipeline state to gles functions that take
 * m_State as their shadow of GL. DrawBuffers sets up the vertex streams and then calls
 * BeforeDrawCall, which binds the pending render target, refreshes matrices, picks or builds a
 * fixed-function program when no GLSL program is set, and uploads what changed. The engine's
 * active target (g_KorvaFBO) can differ from the bound one (g_GlesFBO) until
 * PrepareDrawIntoActiveFBO runs. After a context loss, HandleInvalidState rebuilds resources and
 * resets the recorded state.
 */
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceAccessGLES.h"

#include <algorithm>
#include <cstring>

#include "PlatformDependent/iPhonePlayer/ContextGLES.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/DeviceBufferRecords.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/TextureCombinerInputs.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/ffp/FixedFunctionBuiltins.h"
#include "Runtime/GfxDevice/ffp/ShaderGeneratorGLES.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/DrawBufferGLES.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GpuProgramsGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/GfxDevice/opengles/ReadbackGLES.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinning.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// By GfxPrimitiveType; quads arrive as triangle indices.
const GLenum kTopologyGLES[] = { GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLES, GL_LINES, GL_LINE_STRIP, GL_POINTS };

const GLenum kGLTextureLabel = 0x1702;    // GL_TEXTURE
const GLenum kGLBufferObjectEXT = 0x9151; // GL_BUFFER_OBJECT_EXT

// A null surface does not count as a dummy. Clear therefore still asks for depth when the setup
// has no depth surface, which is harmless because GL ignores a clear of a buffer that is not
// there.
bool IsDummySurfaceGLES(const RenderSurfaceBase* surface)
{
    return surface != nullptr && (surface->flags & kSurfaceCreateDummy) != 0;
}

Vector4f ToVector(const float v[4])
{
    return Vector4f(v[0], v[1], v[2], v[3]);
}

// Label calls through gExtFuncGLES without checking it, so the naming methods below ask this
// first.
bool CanLabel()
{
    return CapsGLES().hasDebugLabel && gExtFuncGLES != nullptr && gExtFuncGLES->glLabelObjectEXT != nullptr;
}

// Object 0 and a null name are skipped, so a null name leaves an earlier label in place. The
// length of 0 tells GL that the string is null-terminated.
void Label(GLenum type, GLuint object, const char* name)
{
    if (object != 0 && name != nullptr)
        gExtFuncGLES->glLabelObjectEXT(type, object, 0, name);
}

// A shader of the generated text; 0 (and the log printed) when it does not compile.
GLuint CompileFixedFunctionShader(GLenum type, const KorvaStr& text)
{
    const GLuint shader = GL().glCreateShader(type);
    if (shader == 0)
        return 0;
    if (gles::CompileGlslShader(shader, type == GL_VERTEX_SHADER ? 1 : 2, text.c_str()))
        return shader;
    // The shader object is deleted before 0 is returned, so a failed compile leaves no GL object
    // behind for the caller to release.
    GL().glDeleteShader(shader);
    return 0;
}
}

namespace ffp
{
// A strict ordering of fixed-function states for use as map keys. The scalar fields are compared
// first, then the combiners of the stages in use. Combiners past texUnitCount are ignored: two
// states with texUnitCount 1 that differ just in colorCombiners[2] are equal and share one
// program.
bool FullStateCompare::operator()(const State& a, const State& b) const
{
    if (a.lightTypes != b.lightTypes)
        return a.lightTypes < b.lightTypes;
    if (a.texUnitCube != b.texUnitCube)
        return a.texUnitCube < b.texUnitCube;
    if (a.texUnitCount != b.texUnitCount)
        return a.texUnitCount < b.texUnitCount;
    if (a.lightCount != b.lightCount)
        return a.lightCount < b.lightCount;
    if (a.fogMode != b.fogMode)
        return (uint8_t)a.fogMode < (uint8_t)b.fogMode;
    if (a.alphaTest != b.alphaTest)
        return (uint8_t)a.alphaTest < (uint8_t)b.alphaTest;
    if (a.flags != b.flags)
        return a.flags < b.flags;
    // Both states have the same texUnitCount once this point is reached, so a's count serves for
    // both. The cap keeps the loop inside the combiner arrays.
    const int stages = std::min<int>(a.texUnitCount, kMaxStages);
    for (int i = 0; i < stages; ++i)
    {
        if (a.colorCombiners[i] != b.colorCombiners[i])
            return a.colorCombiners[i] < b.colorCombiners[i];
        if (a.alphaCombiners[i] != b.alphaCombiners[i])
            return a.alphaCombiners[i] < b.alphaCombiners[i];
    }
    // Equal states must give false in both directions, or an ordered map could not find its
    // entries again.
    return false;
}
}

namespace gles
{
// The three caches are filled together by SetupFixedFunctionProgram from the same key. A null
// program here, or a shader name of 0 in the maps below, records a failure so that it is not tried
// again at each draw.
FixedFunctionProgramMap g_FixedFunctionPrograms;
FixedFunctionVertexShaderMap g_FixedFunctionVertexShaders;
FixedFunctionFragmentShaderMap g_FixedFunctionFragmentShaders;

// Besides freeing the programs, this forgets recorded failures, so a state whose shaders did not
// compile gets a new attempt at its next draw.
void ClearFixedFunctionPrograms()
{
    for (auto& entry : g_FixedFunctionPrograms)
    {
        // Null entries are states whose shaders failed to compile.
        if (entry.second != nullptr)
            KORVA_DELETE(entry.second, kMemGfxDevice);
    }
    g_FixedFunctionPrograms.clear();
    g_FixedFunctionVertexShaders.clear();
    g_FixedFunctionFragmentShaders.clear();
}
}

GfxDeviceGLES::GfxDeviceGLES(GfxDeviceRenderer renderer)
{
    m_Renderer = renderer;
    m_State.viewport = RectInt();
    m_State.scissorRect = RectInt();
    // Code outside this class reaches the device's state through this pointer. It points into the
    // device itself, so the destructor has to take it back.
    g_DeviceStateGLES = &m_State;

    RenderSurfaceBase* color = nullptr;
    RenderSurfaceBase* depth = nullptr;
    gles::InitBackbuffer(&color, &depth);
    SetBackBufferColorSurface(color);
    SetBackBufferDepthSurface(depth);
    // The base constructor has run OnCreate already; a second run would lose the immediate drawer and the
    // buffer lists it made.
    InitCommonState();
    InvalidateState();

    m_IsThreadable = true;
    m_UsesOpenGLTexCoords = true;
    m_UsesHalfTexelOffset = false;
    m_GlobalDepthBias = 0.0f;
    m_GlobalSlopeDepthBias = 0.0f;
}

// The context goes after everything that owns GL objects, because deleting them needs a live
// context. ClearFBOMap just drops its names; the frame buffers themselves go with the context.
GfxDeviceGLES::~GfxDeviceGLES()
{
    TransformFeedbackSkinning::CleanupTransformFeedbackShaders();
    CleanupSharedBuffers();
    gles::ClearFixedFunctionPrograms();
    m_State.constantBuffers.Clear();
    DeleteDynamicVBO();
    // The pool would otherwise keep this device's buffers, and storage from its allocators, for the next device.
    DeleteAllBuffersGLES();
    gles::ClearFBOMap();
    m_VertexDeclCache.Clear();
    ContextGLES::Destroy();
    // The pointer is cleared only while it still refers to this device, so a device created in the
    // meantime keeps its own.
    if (g_DeviceStateGLES == &m_State)
        g_DeviceStateGLES = nullptr;
}

// Makes the two states that the setters substitute: defaultDepthState, when there is no usable
// depth surface or no depth state is given, and maskedBlendState, when no colour may be written.
void GfxDeviceGLES::InitCommonState()
{
    GfxDepthState depth;
    depth.depthWrite = 0;
    depth.depthFunc = kFuncDisabled;
    m_State.defaultDepthState = gles::CreateDepthState(m_State, depth);

    GfxBlendState blend;
    if (CapsGLES().maskColorWithBlending)
    {
        // Blending keeps the destination where a write mask cannot be used.
        blend.renderTargetWriteMask = 15;
        // The result is 0 * source + 1 * destination, for colour and alpha alike: a stored 0.3
        // stays 0.3 whatever the shader outputs, although the write mask is fully open.
        blend.srcBlend = blend.srcBlendAlpha = kBlendZero;
        blend.dstBlend = blend.dstBlendAlpha = kBlendOne;
    }
    else
    {
        // Here the mask alone stops the writes, so the factors are the plain overwrite pair, one
        // and zero.
        blend.renderTargetWriteMask = 0;
        blend.srcBlend = blend.srcBlendAlpha = kBlendOne;
        blend.dstBlend = blend.dstBlendAlpha = kBlendZero;
    }
    blend.blendOp = blend.blendOpAlpha = kBlendOpAdd;
    blend.alphaTest = kFuncDisabled;
    m_State.maskedBlendState = gles::CreateBlendState(m_State, blend);
    gles::InvalidatePipelineStates(m_State);
}

// The two flags cancel each other: both off or both on gives clockwise front faces, exactly one on
// gives counter-clockwise. Whoever changes either flag has to call this afterwards.
void GfxDeviceGLES::ApplyFrontFace()
{
    GL().glFrontFace(m_UserBackfaceMode == m_State.backfaceMode ? GL_CW : GL_CCW);
}

// Makes the recorded state forget what it believes GL holds, so that later setters send their
// values again. It is needed whenever GL may have changed behind the device's back, as after a new
// context. Built-in vectors return to neutral defaults as well.
void GfxDeviceGLES::InvalidateState()
{
    GfxDevice::InvalidateState();
    // Bit 1 stands for the world matrix, 2 for the view and 4 for the projection. Setting all
    // three makes the next draw upload each built-in matrix its program uses.
    m_State.transformDirtyFlags |= 7;
    gles::Invalidate(m_State);
    // The instance-matrix record belongs to the program just forgotten (possibly deleted).
    m_BuiltinParamIndices = nullptr;
    m_State.constantBufferList = nullptr;
    m_State.uniformCache = nullptr;
    // The remembered request is dropped with the rest, so SetForceCullMode falls back on
    // m_State.rasterState until a new raster state is set.
    m_RequestedRasterState = nullptr;
    // The backface setters return early when their flag is unchanged, so the winding would not
    // reach GL again unless it were sent here.
    ApplyFrontFace();
    GLES_InvalidateApiOverride();
    gles::InvalidateActiveFramebufferState();

    BuiltinShaderParamValues& builtins = m_BuiltinParamValues;
    const Vector4f one(1.0f, 1.0f, 1.0f, 1.0f);
    const Vector4f zero(0.0f, 0.0f, 0.0f, 0.0f);
    // Ones are the neutral value for colours that get multiplied; alpha reference and fog start
    // from zero below.
    for (int index : { ffp::kVecMaterialEmission, ffp::kVecMaterialAmbient, ffp::kVecMaterialDiffuse,
                       ffp::kVecMaterialSpecular, ffp::kVecMaterialShininess, ffp::kVecFFColor })
        builtins.SetVectorParam(index, one);
    for (int index : { ffp::kVecAlphaTestReference, ffp::kVecFogColor, ffp::kVecFogParams })
        builtins.SetVectorParam(index, zero);
    for (int i = 0; i < 4; ++i)
    {
        builtins.SetVectorParam(ffp::kVecTextureEnvColor0 + i, zero);
        // Scale 1 and offset 0 leave texture coordinates as they are. The env colours and the
        // scale-offset vectors of the four stages sit at consecutive indices, which the additions
        // rely on.
        builtins.SetVectorParam(ffp::kVecTextureST0 + i, Vector4f(1.0f, 1.0f, 0.0f, 0.0f));
    }
}

// Targets are bound lazily before a draw. Code that is about to issue its own GL calls does not
// pass through BeforeDrawCall, so without this it would draw into whatever frame buffer was bound
// before.
void GfxDeviceGLES::BeforePluginRender()
{
    gles::PrepareDrawIntoActiveFBO();
}

void GfxDeviceGLES::Clear(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil)
{
    RenderSurfaceBase* color0 = gles::g_KorvaFBO.color[0];
    if (CapsGLES().useClearToAvoidRestore && color0 != nullptr)
    {
        const RectInt& viewport = gles::g_KorvaViewport;
        if (viewport.x == 0 && viewport.y == 0 && viewport.width == color0->width &&
            viewport.height == color0->height)
        {
            // The clear replaces everything: nothing needs restoring or clearing before it.
            color0->loadAction = kLoadActionLoad;
            gles::g_KorvaFBO.colorLoadAction[0] = kLoadActionLoad;
            if (gles::g_KorvaFBO.depth != nullptr)
                gles::g_KorvaFBO.depth->loadAction = kLoadActionLoad;
            gles::g_KorvaFBO.depthLoadAction = kLoadActionLoad;
        }
    }
    // The bind must come before g_GlesFBO is read below, since until then that setup may still
    // describe the previous target.
    gles::PrepareDrawIntoActiveFBO();
    const GfxRenderTargetSetup& bound = gles::g_GlesFBO;
    const bool depthReal = !IsDummySurfaceGLES(bound.depth);
    // Colour is left out when the colour surface is a dummy, and depth and stencil together when
    // the depth surface is one, because a dummy has no contents worth clearing.
    gles::ClearCurrentFramebuffer((clearFlags & kGfxClearColor) != 0 && !IsDummySurfaceGLES(bound.color[0]),
                                  (clearFlags & kGfxClearDepth) != 0 && depthReal,
                                  (clearFlags & kGfxClearStencil) != 0 && depthReal, color, depth, (int)stencil);
}

// The const is cast away here and in the three methods below just to fit the interface's return
// type. The matching setters take the states as const again, and nobody should modify them through
// these pointers.
DeviceBlendState* GfxDeviceGLES::CreateBlendState(const GfxBlendState& state)
{
    return const_cast<DeviceBlendStateGLES*>(gles::CreateBlendState(m_State, state));
}

DeviceDepthState* GfxDeviceGLES::CreateDepthState(const GfxDepthState& state)
{
    return const_cast<DeviceDepthStateGLES*>(gles::CreateDepthState(m_State, state));
}

DeviceStencilState* GfxDeviceGLES::CreateStencilState(const GfxStencilState& state)
{
    return const_cast<DeviceStencilStateGLES*>(gles::CreateStencilState(m_State, state));
}

DeviceRasterState* GfxDeviceGLES::CreateRasterState(const GfxRasterState& state)
{
    return const_cast<DeviceRasterState*>(gles::CreateRasterState(m_State, state));
}

// Swaps in a state without colour writes when the target has no real colour surface or the state's
// own mask is 0. The engine's active target is consulted, not the bound one, because the bind may
// still be pending. A null state leaves the current one in force.
void GfxDeviceGLES::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    if (state == nullptr)
        return;
    const DeviceBlendStateGLES* blend = static_cast<const DeviceBlendStateGLES*>(state);
    if (IsDummySurfaceGLES(gles::g_KorvaFBO.color[0]))
    {
        blend = gles::UpdateColorMask(m_State, blend, 0);
    }
    else if (blend->sourceState.renderTargetWriteMask == 0)
    {
        const int alphaTest = blend->sourceState.alphaTest;
        // The shared masked state has alpha testing disabled. When the requested state tests
        // alpha, a variant with that test is used, since discarded fragments must still not reach
        // depth or stencil.
        blend = m_State.maskedBlendState;
        if (alphaTest != kFuncDisabled)
            blend = gles::UpdateAlphaTest(m_State, blend, alphaTest);
    }
    gles::SetBlendState(m_State, blend, alphaRef);
}

// Unlike the blend, raster and stencil setters, a null state is not ignored here: it selects
// defaultDepthState, as does a dummy depth surface.
void GfxDeviceGLES::SetDepthState(const DeviceDepthState* state)
{
    const DeviceDepthStateGLES* depth = static_cast<const DeviceDepthStateGLES*>(state);
    if (IsDummySurfaceGLES(gles::g_KorvaFBO.depth) || depth == nullptr)
        depth = m_State.defaultDepthState;
    gles::SetDepthState(m_State, depth);
}

// Builds the state actually used in two steps, first the global depth bias and then the forced
// cull mode, each derived from the result before it. With zero biases and kCullUnknown the
// requested state goes through unchanged.
void GfxDeviceGLES::SetRasterState(const DeviceRasterState* state)
{
    if (state == nullptr)
        return;
    // Kept as asked, so that a later change of the forced cull mode starts from it again.
    m_RequestedRasterState = state;
    if (m_GlobalDepthBias != 0.0f || m_GlobalSlopeDepthBias != 0.0f)
        state = gles::AddDepthBias(m_State, state, m_GlobalDepthBias, m_GlobalSlopeDepthBias);
    if (m_ForceCullMode != kCullUnknown)
        state = gles::AddForceCullMode(m_State, state, m_ForceCullMode);
    gles::SetRasterState(m_State, state);
}

void GfxDeviceGLES::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    if (state == nullptr)
        return;
    gles::SetStencilState(m_State, static_cast<const DeviceStencilStateGLES*>(state), stencilRef);
}

void GfxDeviceGLES::SetUserBackfaceMode(bool enable)
{
    if (m_UserBackfaceMode == enable)
        return;
    m_UserBackfaceMode = enable;
    ApplyFrontFace();
}

// Reapplies the raster state from the one originally requested, not from the one in use. Going
// from a forced mode back to kCullUnknown thus restores the requested culling.
void GfxDeviceGLES::SetForceCullMode(CullMode mode)
{
    if (m_ForceCullMode == mode)
        return;
    m_ForceCullMode = mode;
    SetRasterState(m_RequestedRasterState != nullptr ? m_RequestedRasterState : m_State.rasterState);
}

void GfxDeviceGLES::SetBackfaceMode(bool backface)
{
    if (m_State.backfaceMode == backface)
        return;
    m_State.backfaceMode = backface;
    ApplyFrontFace();
}

// Just records the matrix; the product with the view is left to the next draw, so several changes
// between draws cost one multiplication.
void GfxDeviceGLES::SetWorldMatrix(const Matrix4x4f& matrix)
{
    m_State.worldMatrix = matrix;
    m_State.transformDirtyFlags |= 1;
}

// Resets the world matrix to identity, which is why both the world and view bits are set. A caller
// that needs a world matrix must set it after the view, or it is lost.
void GfxDeviceGLES::SetViewMatrix(const Matrix4x4f& matrix)
{
    m_State.transformDirtyFlags |= 3;
    ffp::SetViewBuiltins(m_BuiltinParamValues, matrix, m_State.projectionMatrix);
    m_State.worldMatrix = Matrix4x4f::identity;
}

void GfxDeviceGLES::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    m_State.projectionMatrix = matrix;
    m_BuiltinParamValues.SetMatrixParam(kShaderMatProj, matrix);
    // The projection has its own bit because it affects the combined MVP matrix but none of the
    // world-view ones, which then need no new upload.
    m_State.transformDirtyFlags |= 4;
}

void GfxDeviceGLES::GetWorldViewMatrix(Matrix4x4f& matrix) const
{
    // The cached product is refreshed on demand, as the draw does.
    DeviceStateGLES& state = const_cast<DeviceStateGLES&>(m_State);
    if ((state.transformDirtyFlags & 3) != 0)
    {
        state.worldViewMatrix = GetViewMatrix();
        state.worldViewMatrix *= state.worldMatrix;
        state.transformDirtyFlags &= ~3u;
    }
    matrix = state.worldViewMatrix;
}

const Matrix4x4f& GfxDeviceGLES::GetViewMatrix() const
{
    return m_BuiltinParamValues.GetMatrixParam(kShaderMatView);
}

// Nothing is sent to GL here. BeforeDrawCall reads the lighting flag and fills the lighting
// parameters from the material recorded by SetFFMaterial.
void GfxDeviceGLES::SetFFLighting(bool on, bool separateSpecular, int colorMaterial)
{
    m_State.lighting = on;
    m_State.separateSpecular = separateSpecular;
    m_State.colorMaterial = (uint8_t)colorMaterial;
}

// Alpha is forced to 1 for ambient, specular and emission, while diffuse keeps the alpha it was
// given.
void GfxDeviceGLES::SetFFMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                                  const float emissive[4], float shininess)
{
    std::memcpy(m_State.matAmbient, ambient, sizeof(m_State.matAmbient));
    std::memcpy(m_State.matDiffuse, diffuse, sizeof(m_State.matDiffuse));
    std::memcpy(m_State.matSpecular, specular, sizeof(m_State.matSpecular));
    std::memcpy(m_State.matEmissive, emissive, sizeof(m_State.matEmissive));
    m_State.matAmbient[3] = 1.0f;
    m_State.matSpecular[3] = 1.0f;
    m_State.matEmissive[3] = 1.0f;
    // Shininess comes in as 0 to 1 and is stored as an exponent from 0 to 128: 0.5 becomes 64, 3
    // is capped to 128 and -1 becomes 0.
    m_State.matShininess = shininess < 0.0f ? 0.0f : std::min(shininess, 1.0f) * 128.0f;
}

// The colour goes to two places: m_State.ffColor, which a fixed-function draw hands to its
// program, and the immediate drawer's current colour.
void GfxDeviceGLES::SetFFColor(const float color[4])
{
    std::memcpy(m_State.ffColor, color, sizeof(m_State.ffColor));
    ImmediateColor(color[0], color[1], color[2], color[3]);
}

void GfxDeviceGLES::EnableFFFog(const GfxFogParams& fog)
{
    m_FogParams = fog;
}

// Mode 0 means no fog. The other fog values stay as they were and are simply not meant to be used
// until EnableFFFog replaces them all.
void GfxDeviceGLES::DisableFFFog()
{
    if (m_FogParams.fogMode != 0)
        m_FogParams.fogMode = 0;
}

// Keeps the rectangle in m_State and passes it to the frame-buffer code, which applies it together
// with the lazily bound target.
void GfxDeviceGLES::SetViewport(const RectInt& rect)
{
    m_State.viewport = rect;
    gles::SetActiveViewport(rect);
}

// Setting a rectangle also turns the scissor test on; scissorEnabled remembers that, so repeated
// calls do not enable it again.
void GfxDeviceGLES::SetScissorRect(const RectInt& rect)
{
    if (!m_State.scissorEnabled)
    {
        GL().glEnable(GL_SCISSOR_TEST);
        m_State.scissorEnabled = true;
    }
    m_State.scissorRect = rect;
    gles::SetActiveScissor(rect);
}

// The last rectangle stays in m_State.scissorRect. GL is called just when the test was on.
void GfxDeviceGLES::DisableScissor()
{
    if (m_State.scissorEnabled)
        GL().glDisable(GL_SCISSOR_TEST);
    m_State.scissorEnabled = false;
}

// With 8 attributes, 4 stages need 4 + 3 = 7 and are accepted, while 5 need 8 and are refused. The
// empty handle returned then is ignored by the setters below.
TextureCombinersHandle GfxDeviceGLES::CreateTextureCombiners(int count, const Vireshold::TextureBinding* bindings,
                                                             const Vireshold::PropertySheet* props,
                                                             bool hasVertexColor, bool usesAddSpecular)
{
    // Each stage takes a texture-coordinate attribute beside vertex, colour and normal.
    if (count + 3 >= CapsGLES().maxAttributes)
        return TextureCombinersHandle();
    return MakeTextureCombinersRecord<TextureCombinersGLES>(count, bindings);
}

void GfxDeviceGLES::DeleteTextureCombiners(TextureCombinersHandle& textureCombiners)
{
    FreeTextureCombinersRecord<TextureCombinersGLES>(textureCombiners);
}

void GfxDeviceGLES::SetTextureCombiners(TextureCombinersHandle textureCombiners, const Vireshold::PropertySheet* props,
                                        Vireshold::ShaderPassContext& context)
{
    const TextureCombinersGLES* combiners = static_cast<const TextureCombinersGLES*>(textureCombiners.object);
    if (combiners != nullptr)
        SetResolvedTextureCombiners(*this, textureCombiners, combiners->count, combiners->bindings, props, context);
}

// Switches drawing to the fixed-function path: it records textures, env colours, scale-offsets and
// combiners per stage and clears the GLSL program. The program itself is chosen at the next draw,
// when the remaining state is known.
void GfxDeviceGLES::SetTextureCombinersThreadable(TextureCombinersHandle textureCombiners, const TexEnvData* texEnvData,
                                                  const Vector4f* texScaleOffsets, const Vector4f* texColors)
{
    const TextureCombinersGLES* combiners = static_cast<const TextureCombinersGLES*>(textureCombiners.object);
    if (combiners == nullptr)
        return;
    // The callers' records hold at most four stages.
    const int count =
        std::clamp(std::min(combiners->count, gGraphicsCaps.maxFixedFunctionStages), 0, (int)ffp::kMaxStages);
    // This count limits the stages SetupFixedFunctionProgram copies, so data left in higher units
    // from an earlier call is not picked up there.
    m_State.textureUnitCount = count;
    for (int i = 0; i < count; ++i)
    {
        // Stage i uses texture unit i. The low four bits of texDim carry the dimension, so the
        // rest is masked off before the cast.
        SetTexture(kShaderFragment, i, i, texEnvData[i].textureID, (TextureDimension)(texEnvData[i].texDim & 0xF),
                   texEnvData[i].mipBias);
        TextureUnitStateGLES& unit = m_State.textures[i];
        std::memcpy(unit.envColor, texColors[i].GetPtr(), sizeof(unit.envColor));
        std::memcpy(unit.texST, texScaleOffsets[i].GetPtr(), sizeof(unit.texST));
        unit.colorCombiner = combiners->bindings[i].m_CombColor;
        unit.alphaCombiner = combiners->bindings[i].m_CombAlpha;
    }
    // A null glslProgram is what makes BeforeDrawCall call SetupFixedFunctionProgram.
    m_State.glslProgram = nullptr;
    m_State.glslProgramParams = nullptr;
    // The loop may have left another unit active, so unit 0 is selected again at the end.
    gles::ActivateTextureUnit(m_State, 0);
}

// A texture and its sampler share one unit in this device; the shader type, the sampler unit and
// the bias take no part.
void GfxDeviceGLES::SetTexture(ShaderType shaderType, int unit, int samplerUnit, TextureID texture,
                               TextureDimension dim, float bias)
{
    gles::SetTexture(m_State, texture, dim, unit);
}

void GfxDeviceGLES::SetTextureParams(TextureID texture, TextureDimension texDim, int filter, int wrap,
                                     int anisoLevel, bool hasMipMap, int colorSpace)
{
    gles::SetTextureParams(texture, texDim, filter, wrap, anisoLevel, hasMipMap, colorSpace);
}

// Needs a GLSL program set by SetShadersThreadable beforehand. On the fixed-function path there is
// none, and the block is ignored.
void GfxDeviceGLES::SetMaterialProperties(const MaterialPropertyBlock& block)
{
    if (m_State.glslProgram == nullptr || m_State.glslProgramParams == nullptr)
        return;
    SetValuesFunctorGLES functor = { this, m_State.uniformCache };
    ApplyMaterialPropertyBlockValuesES(block, m_State.glslProgram->GetGLName(), *m_State.glslProgramParams, functor);
}

void GfxDeviceGLES::SetConstantBufferInfo(int id, int size)
{
    m_State.constantBuffers.SetCBInfo(id, size);
}

// Makes a GLSL program current and points the per-draw uploads at its parameter tables. Without a
// usable GLES program it clears the program, so the next draw takes the fixed-function path. The
// params object is kept by pointer and must outlive its use here, whereas the values are copied.
void GfxDeviceGLES::SetShadersThreadable(GpuProgram* programs[kShaderTypeCount],
                                         const GpuProgramParameters* params[kShaderTypeCount],
                                         uint8_t const* const paramsBuffer[kShaderTypeCount])
{
    // The one-text GLSL programs sit in the vertex slot.
    GpuProgram* program = programs[kShaderVertex];
    const GpuProgramParameters* programParams = params[kShaderVertex];
    if (program == nullptr || program->GetImplType() != kGpuProgramImplGLES || programParams == nullptr)
    {
        m_State.glslProgram = nullptr;
        m_State.glslProgramParams = nullptr;
        return;
    }
    GlslGpuProgramGLES* glsl = static_cast<GlslGpuProgramGLES*>(program);
    m_State.glslProgram = glsl;
    m_State.glslProgramParams = const_cast<GpuProgramParameters*>(programParams);
    const int size = programParams->GetValuesSize();
    // The values get their own copy in m_State, so paramsBuffer need not stay alive after this
    // call.
    m_State.glslProgramValues.resize_uninitialized(size);
    if (size > 0 && paramsBuffer[kShaderVertex] != nullptr)
        std::memcpy(m_State.glslProgramValues.data(), paramsBuffer[kShaderVertex], size);
    glsl->ApplyGpuProgramGLES(*programParams, m_State.glslProgramValues.data());
    // These three pointers describe the program just applied. UpdateBuiltinMatrices finds its
    // uniform locations and constant buffers through them, so they must change whenever the
    // program does.
    m_BuiltinParamIndices = &programParams->GetBuiltinParams();
    m_State.constantBufferList = &programParams->GetConstantBuffers();
    m_State.uniformCache = &glsl->GetUniformCache();
}

// This is where lightCount is set: startLight is the number of lights in use, and the parameters
// of those from there up are cleared. For two lights, a caller fills 0 and 1 with SetLight and
// calls this with 2.
void GfxDeviceGLES::DisableLights(int startLight)
{
    const int count = std::clamp(startLight, 0, (int)gGraphicsCaps.maxVertexLights);
    m_State.lightCount = count;
    ffp::ClearVertexLightBuiltins(m_BuiltinParamValues, count, DeviceStateGLES::kMaxLights);
}

// Fills one light slot but does not raise lightCount, which DisableLights sets. An index outside
// the slots is ignored.
void GfxDeviceGLES::SetLight(int light, const GfxVertexLight& data)
{
    if (light < 0 || light >= DeviceStateGLES::kMaxLights)
        return;
    m_State.lightTypes[light] = data.type;
    SetupVertexLightParams(light, data);
}

void GfxDeviceGLES::SetAmbient(const float ambient[4])
{
    m_BuiltinParamValues.SetVectorParam(ffp::kVecAmbient, ToVector(ambient));
}

IndexBuffer* GfxDeviceGLES::CreateIndexBuffer()
{
    return NewDeviceBuffer<IndexBufferGLES>(*this);
}

void GfxDeviceGLES::UpdateIndexBuffer(IndexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size,
                                      const void* data, uint32_t flags)
{
    if (buffer != nullptr)
        static_cast<IndexBufferGLES*>(buffer)->Update(mode, label, size, data);
}

// A null buffer gives a null pointer, so the caller has to check before writing. A write is
// completed by EndWriteIndices with the number of bytes filled in.
void* GfxDeviceGLES::BeginWriteIndices(IndexBuffer* buffer, size_t offset, size_t size)
{
    return buffer != nullptr ? static_cast<IndexBufferGLES*>(buffer)->BeginWrite(offset, size) : nullptr;
}

void GfxDeviceGLES::EndWriteIndices(IndexBuffer* buffer, size_t bytesWritten)
{
    if (buffer != nullptr)
        static_cast<IndexBufferGLES*>(buffer)->EndWrite(bytesWritten);
}

void GfxDeviceGLES::DeleteIndexBuffer(IndexBuffer* buffer)
{
    DeleteDeviceBuffer<IndexBufferGLES>(*this, buffer);
}

VertexBuffer* GfxDeviceGLES::CreateVertexBuffer()
{
    return NewDeviceBuffer<VertexBufferGLES>(*this);
}

void GfxDeviceGLES::UpdateVertexBuffer(VertexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size,
                                       const void* data, uint32_t flags)
{
    if (buffer != nullptr)
        static_cast<VertexBufferGLES*>(buffer)->Update(mode, label, size, data);
}

void* GfxDeviceGLES::BeginWriteVertices(VertexBuffer* buffer, size_t offset, size_t size)
{
    return buffer != nullptr ? static_cast<VertexBufferGLES*>(buffer)->BeginWrite(offset, size) : nullptr;
}

void GfxDeviceGLES::EndWriteVertices(VertexBuffer* buffer, size_t bytesWritten)
{
    if (buffer != nullptr)
        static_cast<VertexBufferGLES*>(buffer)->EndWrite(bytesWritten);
}

void GfxDeviceGLES::DeleteVertexBuffer(VertexBuffer* buffer)
{
    DeleteDeviceBuffer<VertexBufferGLES>(*this, buffer);
}

// Draws the ranges with one vertex setup and one program. Vertex state and the colour flag are
// prepared first, then BeforeDrawCall settles target, program and uniforms, and only then are the
// draws issued. With an index buffer the ranges are indexed, otherwise they are plain vertex runs.
void GfxDeviceGLES::DrawBuffers(IndexBuffer* indexBuffer, const VertexStreamSource* vertexStreams, int streamCount,
                                const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl,
                                const ChannelAssigns& channels)
{
    if (vertexDecl == nullptr)
        return;
    DataBufferGLES* indexData = nullptr;
    if (indexBuffer != nullptr)
    {
        indexData = static_cast<IndexBufferGLES*>(indexBuffer)->GetDataBuffer();
        // Never written: there is nothing to draw from.
        if (indexData == nullptr)
        {
            // The error is logged once per device, so that a buffer drawn at every frame does not
            // flood the log.
            if (!m_LoggedUnwrittenIndexBuffer)
                ErrorString("DrawBuffers: the index buffer was never written; the draw is skipped");
            m_LoggedUnwrittenIndexBuffer = true;
            return;
        }
    }

    // The ranges read the same streams, so the largest count is what the setup needs, not the sum:
    // ranges of 24 and 36 vertices give 36.
    uint32_t vertexCount = 0;
    for (int i = 0; i < drawRangeCount; ++i)
        vertexCount = std::max(vertexCount, drawRanges[i].vertexCount);
    SetVertexStateGLES(channels, static_cast<const VertexDeclarationGLES*>(vertexDecl), vertexStreams, streamCount,
                       vertexCount);
    // Set before BeforeDrawCall, because the fixed-function key is computed from m_State there.
    m_State.vertexColorBound = channels.GetSourceForTarget(kVertexCompColor) == kShaderChannelColor;
    BeforeDrawCall();

    GfxDeviceStats::DrawStats& stats = m_Stats.GetDrawStats();
    for (int i = 0; i < drawRangeCount; ++i)
    {
        const DrawBuffersRange& range = drawRanges[i];
        // An out-of-range topology is clamped so that the table lookup stays inside kTopologyGLES.
        const int topologyIndex = std::clamp((int)range.topology, 0, (int)kPrimitivePoints);
        const GLenum topology = kTopologyGLES[topologyIndex];
        int elements;
        if (indexData != nullptr)
        {
            GL().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexData->GetBuffer());
            // Indices are 16-bit. With an element buffer bound, GL takes the last argument as a
            // byte offset disguised as a pointer: starting at index 30 means an offset of 60.
            GL().glDrawElements(topology, (GLsizei)range.indexCount, GL_UNSIGNED_SHORT,
                                reinterpret_cast<const void*>((uintptr_t)range.firstIndexByte));
            elements = (int)range.indexCount;
        }
        else
        {
            GL().glDrawArrays(topology, (GLint)range.firstVertex, (GLsizei)range.vertexCount);
            elements = (int)range.vertexCount;
        }
        // Primitives are derived from the element count, so 36 indices of a triangle list count as
        // 12 triangles.
        m_Stats.AddDrawCall((int)GetPrimitiveCountForIndices((uint32_t)elements, (GfxPrimitiveType)topologyIndex, true),
                            (int)range.vertexCount);
    }
    // The whole call counts as one batch, while AddDrawCall above ran once for each range.
    stats.rangeCalls[GfxDeviceStats::kRangeBatches] += 1;

    // Use is recorded after the draws are issued, for the index data and for the data of each
    // bound stream; streams without a buffer are skipped.
    if (indexData != nullptr)
        indexData->RecordRender();
    for (int i = 0; i < streamCount; ++i)
    {
        if (vertexStreams[i].buffer == nullptr)
            continue;
        if (DataBufferGLES* data = static_cast<VertexBufferGLES*>(vertexStreams[i].buffer)->GetDataBuffer())
            data->RecordRender();
    }
}

// Brings GL in line with the recorded state right before a draw. The order matters: target first,
// then parameter values, then the program that consumes them, then matrices for that program, and
// constant buffers last.
void GfxDeviceGLES::BeforeDrawCall()
{
    gles::PrepareDrawIntoActiveFBO();

    // The flags are copied before the world and view bits are cleared, because
    // UpdateBuiltinMatrices further down still has to know what changed.
    const uint32_t dirty = m_State.transformDirtyFlags;
    if ((dirty & 3) != 0)
    {
        m_State.worldViewMatrix = GetViewMatrix();
        m_State.worldViewMatrix *= m_State.worldMatrix;
        m_State.transformDirtyFlags &= ~3u;
    }

    BuiltinShaderParamValues& builtins = m_BuiltinParamValues;
    if (m_State.lighting)
    {
        const ffp::MaterialColors material = { ToVector(m_State.matEmissive), ToVector(m_State.matAmbient),
                                               ToVector(m_State.matDiffuse), ToVector(m_State.matSpecular),
                                               m_State.matShininess };
        ffp::SetLightingBuiltins(builtins, material, m_State.lightCount);
    }
    ffp::SetFogBuiltins(builtins, m_FogParams);

    const float alphaRef = m_State.alphaRef;
    // The reference is repeated in all four components, so a shader gets the same value whichever
    // one it reads.
    builtins.SetVectorParam(ffp::kVecAlphaTestReference, Vector4f(alphaRef, alphaRef, alphaRef, alphaRef));

    // This must follow the parameter updates above, since applying the fixed-function program
    // passes it those values.
    if (m_State.glslProgram == nullptr)
        SetupFixedFunctionProgram();

    // glUniform calls act on the current program, so this has to wait until the program and its
    // parameter indices are settled.
    UpdateBuiltinMatrices(dirty);
    // Matrices that live in constant buffers were just written through SetCBConstant, so the
    // buffers are updated after them and before the draw.
    m_State.constantBuffers.UpdateBuffers();
}

// Turns the recorded state into a key and applies the program made for it, generating and
// compiling shaders the first time a key is seen. Failures are cached like successes, so a state
// that cannot be compiled costs one attempt rather than one per draw.
void GfxDeviceGLES::SetupFixedFunctionProgram()
{
    BuiltinShaderParamValues& builtins = m_BuiltinParamValues;
    builtins.SetVectorParam(ffp::kVecFFColor, ToVector(m_State.ffColor));
    const int stages = std::clamp(m_State.textureUnitCount, 0, (int)ffp::kMaxStages);
    for (int i = 0; i < stages; ++i)
    {
        builtins.SetVectorParam(ffp::kVecTextureEnvColor0 + i, ToVector(m_State.textures[i].envColor));
        builtins.SetVectorParam(ffp::kVecTextureST0 + i, ToVector(m_State.textures[i].texST));
    }

    ffp::State key;
    gles::ComputeFFPState(m_State, m_FogParams, key);
    FfpGpuProgramGLES* program = nullptr;
    auto found = gles::g_FixedFunctionPrograms.find(key);
    if (found != gles::g_FixedFunctionPrograms.end())
    {
        program = found->second;
    }
    else
    {
        const int featureLevel = CapsGLES().featureLevel;
        // A failed shader is kept as name 0: it is not compiled again and never linked.
        GLuint vertexShader;
        auto vertex = gles::g_FixedFunctionVertexShaders.find(key);
        if (vertex != gles::g_FixedFunctionVertexShaders.end())
        {
            vertexShader = vertex->second;
        }
        else
        {
            vertexShader = CompileFixedFunctionShader(GL_VERTEX_SHADER, ffp::gles::BuildVProgSource(key, featureLevel));
            gles::g_FixedFunctionVertexShaders[key] = vertexShader;
        }
        GLuint fragmentShader;
        auto fragment = gles::g_FixedFunctionFragmentShaders.find(key);
        if (fragment != gles::g_FixedFunctionFragmentShaders.end())
        {
            fragmentShader = fragment->second;
        }
        else
        {
            fragmentShader =
                CompileFixedFunctionShader(GL_FRAGMENT_SHADER, ffp::gles::BuildFShaderSource(key, featureLevel));
            gles::g_FixedFunctionFragmentShaders[key] = fragmentShader;
        }
        // Both stages must have compiled; otherwise program stays null and the branch below
        // detaches the parameter tables.
        if (vertexShader != 0 && fragmentShader != 0)
            program = KORVA_NEW(FfpGpuProgramGLES, kMemGfxDevice)(vertexShader, fragmentShader);
        // The null of a failed build is stored too: the next draw with this key finds it and does
        // not come back here.
        gles::g_FixedFunctionPrograms[key] = program;
    }

    if (program == nullptr)
    {
        // No program of the device's is current: the previous one's locations mean nothing now.
        m_BuiltinParamIndices = nullptr;
        m_State.constantBufferList = nullptr;
        m_State.uniformCache = nullptr;
        return;
    }
    // Built-in values and constant buffers are handed to the program directly. The pointers taken
    // after it belong to its own parameter set, which lives as long as the program stays in the
    // cache.
    program->ApplyGpuProgramGLES(builtins, m_State.constantBuffers);
    m_BuiltinParamIndices = &program->GetParams().GetBuiltinParams();
    m_State.constantBufferList = &program->GetParams().GetConstantBuffers();
    m_State.uniformCache = &program->GetUniformCache();
}

// A cbID of 0 means a plain uniform, with gpuIndex as its location. Otherwise the matrix belongs
// to a constant buffer and gpuIndex is the position inside it. If the list is null or has no
// matching buffer, nothing is uploaded.
void GfxDeviceGLES::UploadUniformMatrix4(const BuiltinShaderParamIndices::MatrixParamData& param,
                                         const void* constantBufferList, const float* matrix,
                                         ConstantBuffersGLES& constantBuffers)
{
    if (param.cbID == 0)
    {
        GL().glUniformMatrix4fv(param.gpuIndex, 1, GL_FALSE, matrix);
        return;
    }
    if (constantBufferList == nullptr)
        return;
    const GpuProgramParameters::ConstantBufferList& buffers =
        *static_cast<const GpuProgramParameters::ConstantBufferList*>(constantBufferList);
    for (const GpuProgramParameters::ConstantBuffer& cb : buffers)
    {
        // The identifier packs the name index into the low 16 bits and the size above them: index
        // 5 with size 256 gives 5 + 256 * 65536 = 16777221. It must be built the same way as cbID,
        // here and for the normal matrix below.
        const int key = (int)((uint32_t)cb.m_Name.index | ((uint32_t)cb.m_Size << 16));
        if (key != param.cbID)
            continue;
        const int index = constantBuffers.FindAndBindCB(cb.m_Name.index, cb.m_BindIndex, cb.m_Size);
        // 64 bytes are the sixteen floats of a 4x4 matrix.
        constantBuffers.SetCBConstant(index, param.gpuIndex, matrix, 64);
        return;
    }
}

// Uploads the built-in matrices that the current program uses and whose inputs changed. A negative
// gpuIndex means the program lacks that matrix. With dirty 4 (projection) just the MVP is sent;
// with dirty 1 (world) all those in use are. Relies on worldViewMatrix having been refreshed by
// BeforeDrawCall.
void GfxDeviceGLES::UpdateBuiltinMatrices(uint32_t dirty)
{
    if (m_BuiltinParamIndices == nullptr)
        return;
    const BuiltinShaderParamIndices::MatrixParamData* mat = m_BuiltinParamIndices->mat;
    const void* list = m_State.constantBufferList;
    ConstantBuffersGLES& buffers = m_State.constantBuffers;
    const Matrix4x4f& worldView = m_State.worldViewMatrix;
    const bool worldOrView = (dirty & 3) != 0;

    if (mat[kShaderInstanceMatMVP].gpuIndex >= 0 && (dirty & 7) != 0)
    {
        // The order is projection * view * world, so a vertex is taken from object space through
        // view space to clip space.
        Matrix4x4f mvp = m_State.projectionMatrix;
        mvp *= worldView;
        UploadUniformMatrix4(mat[kShaderInstanceMatMVP], list, mvp.GetPtr(), buffers);
    }
    if (mat[kShaderInstanceMatMV].gpuIndex >= 0 && worldOrView)
        UploadUniformMatrix4(mat[kShaderInstanceMatMV], list, worldView.GetPtr(), buffers);
    if (mat[kShaderInstanceMatTransMV].gpuIndex >= 0 && worldOrView)
    {
        Matrix4x4f transposed = worldView;
        transposed.Transpose();
        UploadUniformMatrix4(mat[kShaderInstanceMatTransMV], list, transposed.GetPtr(), buffers);
    }
    if (mat[kShaderInstanceMatInvTransMV].gpuIndex >= 0 && worldOrView)
    {
        Matrix4x4f inverse;
        InvertMatrix4x4_General3D(worldView.GetPtr(), inverse.GetPtr());
        inverse.Transpose();
        UploadUniformMatrix4(mat[kShaderInstanceMatInvTransMV], list, inverse.GetPtr(), buffers);
    }
    if (mat[kShaderInstanceMatM].gpuIndex >= 0 && (dirty & 1) != 0)
        UploadUniformMatrix4(mat[kShaderInstanceMatM], list, m_State.worldMatrix.GetPtr(), buffers);
    if (mat[kShaderInstanceMatInvM].gpuIndex >= 0 && (dirty & 1) != 0)
    {
        Matrix4x4f inverse;
        InvertMatrix4x4_General3D(m_State.worldMatrix.GetPtr(), inverse.GetPtr());
        UploadUniformMatrix4(mat[kShaderInstanceMatInvM], list, inverse.GetPtr(), buffers);
    }
    const BuiltinShaderParamIndices::MatrixParamData& normal = mat[kShaderInstanceMatNormalMatrix];
    if (normal.gpuIndex >= 0 && worldOrView)
    {
        // Normals need the inverse transpose to stay perpendicular under uneven scale: a scale of
        // (2, 1, 1) on positions becomes (0.5, 1, 1) on normals.
        Matrix3x3f normalMatrix(worldView);
        normalMatrix.InvertTranspose();
        if (normal.cbID == 0)
        {
            GL().glUniformMatrix3fv(normal.gpuIndex, 1, GL_FALSE, normalMatrix.GetPtr());
        }
        else if (list != nullptr)
        {
            // Blocks lay a 3x3 out as three 16-byte columns.
            float columns[12] = {};
            // Column c moves from float 3c to float 4c: the second column is read from floats 3 to
            // 5 and written to 4 to 6. Floats 3, 7 and 11 are padding and stay zero, and the
            // upload covers all 48 bytes.
            for (int c = 0; c < 3; ++c)
                std::memcpy(columns + 4 * c, normalMatrix.GetPtr() + 3 * c, 3 * sizeof(float));
            for (const GpuProgramParameters::ConstantBuffer& cb :
                 *static_cast<const GpuProgramParameters::ConstantBufferList*>(list))
            {
                const int key = (int)((uint32_t)cb.m_Name.index | ((uint32_t)cb.m_Size << 16));
                if (key != normal.cbID)
                    continue;
                const int index = buffers.FindAndBindCB(cb.m_Name.index, cb.m_BindIndex, cb.m_Size);
                buffers.SetCBConstant(index, normal.gpuIndex, columns, sizeof(columns));
                break;
            }
        }
    }
}

// The caller holds the surface through the returned handle and gives it back with
// DestroyRenderSurface.
RenderSurfaceHandle GfxDeviceGLES::CreateRenderColorSurface(TextureID textureID, int width, int height, int samples,
                                                            int depth, TextureDimension dim, int format,
                                                            uint32_t createFlags)
{
    const RenderSurfaceDesc desc = { width, height, samples, 0 };
    RenderSurfaceHandle handle;
    handle.object =
        gles::CreateColorRenderSurfaceFull((RenderTextureFormat)format, textureID, 0, dim, createFlags, desc);
    return handle;
}

RenderSurfaceHandle GfxDeviceGLES::CreateRenderDepthSurface(TextureID textureID, int width, int height, int samples,
                                                            TextureDimension dim, int depthFormat,
                                                            uint32_t createFlags)
{
    const RenderSurfaceDesc desc = { width, height, samples, 0 };
    RenderSurfaceHandle handle;
    handle.object =
        gles::CreateDepthRenderSurfaceFull((DepthBufferFormat)depthFormat, textureID, 0, dim, createFlags, desc);
    return handle;
}

// Back-buffer surfaces are not released here; they are globals of the frame-buffer code, and their
// handle is left untouched.
void GfxDeviceGLES::DestroyRenderSurface(RenderSurfaceHandle& rs)
{
    if (rs.object == nullptr || rs.object->backBuffer)
        return;
    // Frame buffers built on the surface must go while its record still exists, and the active
    // target must stop pointing at it. Destroying the record first would leave both with a
    // dangling pointer.
    gles::HandleRenderSurfaceDelete(rs.object);
    gles::DestroyRenderSurface(rs.object);
    // The handle is emptied, so a second call with it does nothing.
    rs.object = nullptr;
}

// Returns early when the same surfaces, count, mip level and face are already active. Load and
// store actions are not compared, so a setup that differs just in those keeps the active one's.
// All colour slots are compared, including those past colorCount.
void GfxDeviceGLES::SetRenderTargets(const GfxRenderTargetSetup& setup)
{
    const GfxRenderTargetSetup& active = gles::g_KorvaFBO;
    bool same = setup.depth == active.depth && setup.colorCount == active.colorCount &&
                setup.mipLevel == active.mipLevel && setup.cubemapFace == active.cubemapFace;
    for (int i = 0; same && i < kMaxSupportedRenderTargets; ++i)
        same = setup.color[i] == active.color[i];
    if (same)
        return;
    m_Stats.GetDrawStats().renderTargetChanges += 1;
    gles::SetActiveFBO(setup);
    // Some devices want the bind at once; on the others it waits for the first draw, so a target
    // that is set and replaced unused costs no GL bind.
    if (gGraphicsCaps.bindFramebufferImmediately)
        gles::PrepareDrawIntoActiveFBO();
}

// The destination must be backed by a texture and the source by a render buffer of its own. Null,
// non-colour or unbacked surfaces give a warning and no copy.
void GfxDeviceGLES::ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination)
{
    const RenderSurfaceGLES* src = static_cast<const RenderSurfaceGLES*>(source.object);
    RenderSurfaceGLES* dst = static_cast<RenderSurfaceGLES*>(destination.object);
    if (src == nullptr || dst == nullptr)
    {
        WarningString("RenderTexture: Resolving NULL buffers.");
        return;
    }
    if (!src->colorSurface || !dst->colorSurface)
    {
        WarningString("RenderTexture: Resolving non-color surfaces.");
        return;
    }
    if (TextureIdMap::QueryNativeTexture(dst->textureID) == 0 || src->buffer == 0)
    {
        WarningString("RenderTexture: Resolving NULL buffers.");
        return;
    }
    gles::PrepareDrawIntoActiveFBO();
    gles::ReadbackResolveMSAA(dst, source.object);
}

// Declares the surface's contents unneeded. The load action takes effect when the surface is next
// used as a target, and the store action marks it for discarding while it is still bound.
void GfxDeviceGLES::DiscardContents(RenderSurfaceHandle& rs)
{
    RenderSurfaceBase* surface = rs.object;
    if (surface == nullptr)
        return;
    GfxRenderTargetSetup& bound = gles::g_GlesFBO;
    const bool isBound = surface->colorSurface
                             ? gles::g_KorvaFBO.colorCount > 0 && bound.color[0] == surface
                             : bound.depth == surface;
    // Where tiled clears are not available the action goes back to loading, so the old contents
    // are kept rather than left undefined.
    surface->loadAction = gGraphicsCaps.hasTiledGPUClear ? kLoadActionDontCare : kLoadActionLoad;
    if (isBound && CapsGLES().hasDiscardFramebuffer)
    {
        // Nothing is discarded at this point. The marks are read by the
        // InvalidateCurrentFramebuffer overload without arguments, which discards what the bound
        // setup's store actions name.
        if (surface->colorSurface)
            bound.colorStoreAction[0] = 1;
        else
            bound.depthStoreAction = 1;
    }
}

void GfxDeviceGLES::ResolveDepthIntoTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle depthHandle)
{
    gles::PrepareDrawIntoActiveFBO();
    gles::ReadbackDepthIntoRenderTexture(depthHandle.object);
}

// Reports the target the engine asked for, which may not be bound in GL yet. An index outside the
// colour slots gives an empty handle.
RenderSurfaceHandle GfxDeviceGLES::GetActiveRenderColorSurface(int index) const
{
    RenderSurfaceHandle handle;
    if (index >= 0 && index < kMaxSupportedRenderTargets)
        handle.object = gles::g_KorvaFBO.color[index];
    return handle;
}

RenderSurfaceHandle GfxDeviceGLES::GetActiveRenderDepthSurface() const
{
    RenderSurfaceHandle handle;
    handle.object = gles::g_KorvaFBO.depth;
    return handle;
}

int GfxDeviceGLES::GetActiveRenderTargetCount() const
{
    return gles::g_KorvaFBO.colorCount;
}

// The Adreno workaround is told about the texture before the upload touches it, here and in the
// three uploads below; EndFrame resets its per-frame record. srcSize is not passed on, so srcData
// must hold all the mips that mipCount names.
void GfxDeviceGLES::UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData,
                                    int srcSize, int width, int height, int format, int mipCount,
                                    uint32_t uploadFlags, int usageMode, int colorSpace)
{
    AdrenoTextureUploadWorkaround::PrepareTextureUpload(texture);
    gles::UploadTexture(texture, kTexDim2D, (TextureFormat)format, srcData, 0, width, height, 1, mipCount,
                        uploadFlags, colorSpace);
}

void GfxDeviceGLES::UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel,
                                           int x, int y, int width, int height, int format, int colorSpace)
{
    AdrenoTextureUploadWorkaround::PrepareTextureUpload(texture);
    gles::UploadTexture2DSubData(texture, (TextureFormat)format, srcData, mipLevel, x, y, width, height, colorSpace);
}

void GfxDeviceGLES::UploadTextureCube(TextureID texture, const uint8_t* srcData, int srcSize, int faceDataSize,
                                      int size, int format, int mipCount, uint32_t uploadFlags, int colorSpace)
{
    AdrenoTextureUploadWorkaround::PrepareTextureUpload(texture);
    // The faces lie one after another in srcData, faceDataSize bytes apart. The 2D and 3D uploads
    // have a single image chain and pass 0 there.
    gles::UploadTexture(texture, kTexDimCUBE, (TextureFormat)format, srcData, faceDataSize, size, size, 1, mipCount,
                        uploadFlags, colorSpace);
}

void GfxDeviceGLES::UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height,
                                    int depth, int format, int mipCount, uint32_t uploadFlags)
{
    AdrenoTextureUploadWorkaround::PrepareTextureUpload(texture);
    gles::UploadTexture(texture, kTexDim3D, (TextureFormat)format, srcData, 0, width, height, depth, mipCount,
                        uploadFlags, 0);
}

void GfxDeviceGLES::DeleteTexture(TextureID texture)
{
    gles::DeleteTexture(texture);
}

void GfxDeviceGLES::BeginFrame()
{
    m_InsideFrame = true;
    // The shell presented and may have bound its own frame buffers since the last frame.
    gles::g_GlesFBOBound = false;
    // The back buffer's previous contents are not needed.
    gles::g_DefaultFBO.colorLoadAction[0] = kLoadActionDontCare;
    gles::g_DefaultFBO.depthLoadAction = kLoadActionDontCare;
    gles::g_BackBufferColorSurface.loadAction = kLoadActionDontCare;
    gles::g_BackBufferDepthSurface.loadAction = kLoadActionDontCare;
    // The load actions are changed first, so that the setup made active already carries them.
    gles::SetActiveFBO(gles::g_DefaultFBO);
    if (gGraphicsCaps.bindFramebufferImmediately)
        gles::PrepareDrawIntoActiveFBO();
}

// Closes the frame: the depth contents are discarded while the frame buffer is still bound, then
// the per-frame buffer and upload records move on, and finally the binding is declared unknown.
void GfxDeviceGLES::EndFrame()
{
    if (gles::g_GlesFBO.depth == &gles::g_BackBufferDepthSurface)
    {
        // All colour flags are false because the colour still has to be presented. Depth is not
        // needed any more, as BeginFrame does not load it either.
        const bool colors[kMaxSupportedRenderTargets] = {};
        gles::InvalidateCurrentFramebuffer(colors, true);
    }
    GetBufferManagerGLES()->AdvanceFrame();
    AdrenoTextureUploadWorkaround::ResetFrame();
    gles::g_GlesFBOBound = false;
    m_InsideFrame = false;
}

void GfxDeviceGLES::PresentFrame()
{
    ContextGLES::Present();
}

bool GfxDeviceGLES::IsValidState()
{
    return ContextGLES::IsValid();
}

// Returns false while the context cannot be made usable, so the caller must not render then.
// Resources are rebuilt just when the context is a new one; state and back buffer are refreshed in
// both cases, since the window may have changed too.
bool GfxDeviceGLES::HandleInvalidState()
{
    bool recreated = false;
    if (!ContextGLES::HandleInvalidState(&recreated))
        return false;
    if (recreated)
        ReloadResources();
    InvalidateState();
    gles::UpdateBackBufferFromCurrentWindow();
    return true;
}

// Blocks until GL has completed all commands issued so far.
void GfxDeviceGLES::FinishRendering()
{
    GL().glFinish();
}

void GfxDeviceGLES::AcquireThreadOwnership()
{
    ContextGLES::Acquire();
}

void GfxDeviceGLES::ReleaseThreadOwnership()
{
    ContextGLES::Release();
}

// Reads the frame buffer that is bound at the moment, without binding the active target first.
// rgba32 must have room for width * height * 4 bytes, so 100 x 50 needs 20000. The error-draining
// loop is capped because a lost context can keep reporting errors for ever.
bool GfxDeviceGLES::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32)
{
    if (width <= 0 || height <= 0 || rgba32 == nullptr)
        return false;
    // Errors left by earlier calls must not be taken for the read's.
    for (int i = 0; i < 32 && GL().glGetError() != GL_NO_ERROR; ++i)
    {
    }
    GL().glReadPixels(left, bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba32);
    // This call made no other GL request since the errors were drained, so an error found now
    // belongs to the read.
    return GL().glGetError() == GL_NO_ERROR;
}

// Unlike CaptureScreenshot, this binds the pending active target first, so the pixels come from
// what the engine set last.
bool GfxDeviceGLES::ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                                  int destY)
{
    gles::PrepareDrawIntoActiveFBO();
    return gles::ReadbackImage(image, left, bottom, width, height, destX, destY);
}

// Copies from the first colour surface of the active target into rs. An empty handle or a
// back-buffer surface as the destination is ignored, and rd takes no part.
void GfxDeviceGLES::GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width,
                                          int height)
{
    if (rs.object == nullptr || rs.object->backBuffer)
        return;
    gles::PrepareDrawIntoActiveFBO();
    gles::GrabIntoRenderTexture(rs.object, gles::g_KorvaFBO.color[0], x, y, width, height);
}

void GfxDeviceGLES::SetTextureName(TextureID texture, const char* name)
{
    if (CanLabel())
        Label(kGLTextureLabel, (GLuint)TextureIdMap::QueryNativeTexture(texture), name);
}

// A surface with a texture is labelled through that texture, otherwise through its render buffer.
// Dummies have no GL object of their own to name.
void GfxDeviceGLES::SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name)
{
    if (surface == nullptr || IsDummySurfaceGLES(surface) || !CanLabel())
        return;
    const GLuint texture = (GLuint)TextureIdMap::QueryNativeTexture(surface->textureID);
    if (texture != 0)
        Label(kGLTextureLabel, texture, name);
    else
        Label(GL_RENDERBUFFER, static_cast<RenderSurfaceGLES*>(surface)->buffer, name);
}

// A buffer that has no data buffer yet has no GL object, so the name is dropped rather than kept
// for later.
void GfxDeviceGLES::SetVertexBufferName(VertexBuffer* buffer, const char* name)
{
    if (buffer == nullptr || !CanLabel())
        return;
    if (DataBufferGLES* data = static_cast<VertexBufferGLES*>(buffer)->GetDataBuffer())
        Label(kGLBufferObjectEXT, data->GetBuffer(), name);
}

void GfxDeviceGLES::SetIndexBufferName(IndexBuffer* buffer, const char* name)
{
    if (buffer == nullptr || !CanLabel())
        return;
    if (DataBufferGLES* data = static_cast<IndexBufferGLES*>(buffer)->GetDataBuffer())
        Label(kGLBufferObjectEXT, data->GetBuffer(), name);
}

// The implementation type is checked before the cast, because just the GLES kind has a GL program
// name to label.
void GfxDeviceGLES::SetGpuProgramName(GpuProgram* program, const char* name)
{
    if (program == nullptr || program->GetImplType() != kGpuProgramImplGLES || !CanLabel())
        return;
    Label(GL_PROGRAM_OBJECT_EXT, static_cast<GlslGpuProgramGLES*>(program)->GetGLName(), name);
}

// The result is the GL texture name widened to a pointer, not an address, and must not be
// dereferenced. Name 0 comes out as null.
void* GfxDeviceGLES::GetNativeTexturePointer(TextureID texture)
{
    return reinterpret_cast<void*>(TextureIdMap::QueryNativeTexture(texture));
}

// Returns null where GPU skinning is not supported; the update and delete methods below accept
// that null.
GPUSkinPoseBuffer* GfxDeviceGLES::CreateGPUSkinPoseBuffer()
{
    if (!gGraphicsCaps.hasGPUSkinning)
        return nullptr;
    return KORVA_NEW(TransformFeedbackSkinPoseBuffer, kMemGfxDevice)();
}

void GfxDeviceGLES::DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer)
{
    if (buffer != nullptr)
        KORVA_DELETE(buffer, kMemGfxDevice);
}

void GfxDeviceGLES::UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const Matrix4x4f* boneMatrices, int boneCount)
{
    if (buffer != nullptr)
        static_cast<TransformFeedbackSkinPoseBuffer*>(buffer)->Update(boneMatrices, boneCount);
}

void GfxDeviceGLES::SkinOnGPU(const VertexStreamSource& source, VertexBuffer* sourceSkin,
                              GPUSkinPoseBuffer* poseBuffer, VertexBuffer* destination, int vertexCount,
                              int bonesPerVertex, uint32_t channelMask, bool lastThisFrame)
{
    TransformFeedbackSkinning::SkinMesh(source, sourceSkin, static_cast<TransformFeedbackSkinPoseBuffer*>(poseBuffer),
                                        destination, vertexCount, bonesPerVertex, channelMask, lastThisFrame);
}

// Rebuilds what depended on a lost context, whose GL names mean nothing in the new one. Buffers,
// skinning shaders, the dynamic vertex buffer, fixed-function programs and frame buffers are
// dropped or remade. InvalidateState comes last, so that nothing done in between survives in the
// recorded state.
void GfxDeviceGLES::ReloadResources()
{
    GetBufferManagerGLES()->InvalidateAll();
    TransformFeedbackSkinning::CleanupTransformFeedbackShaders();
    DeleteDynamicVBO();
    // Asked for right after the deletion, so that a fresh dynamic vertex buffer exists in the new
    // context.
    GetDynamicVBO();
    CommonReloadResources(7);
    gles::ClearFixedFunctionPrograms();
    gles::HandleFBOContextLoss();
    InvalidateState();
}

// Prefers the format of the current frame buffer. If that is out of range or not supported as a
// render texture, format 0 is used; the range test comes first because the value indexes the
// support table.
int GfxDeviceGLES::GetDefaultRTFormat() const
{
    const int format = GetCurrentFBColorFormatGLES();
    return format >= 0 && format < kRenderTextureFormatCount && gGraphicsCaps.supportsRenderTextureFormat[format]
               ? format
               : 0;
}

// Takes format 2 when the device can render to it and otherwise falls back to the ordinary
// default.
int GfxDeviceGLES::GetDefaultHDRRTFormat() const
{
    return gGraphicsCaps.supportsRenderTextureFormat[2] ? 2 : GetDefaultRTFormat();
}

// The object comes from the kMemGfxDevice pool and is dropped through DeleteDynamicVBO, in the
// destructor and when resources are reloaded.
DynamicVBO* GfxDeviceGLES::CreateDynamicVBO()
{
    return KORVA_NEW(GenericDynamicVBO, kMemGfxDevice)(*this, kGfxBufferModeDynamic, 0, 0);
}
