/*
 * Turns blend, depth, stencil and raster descriptors into shared state objects and skips OpenGL
 * calls that the record in DeviceStateGLES shows to be redundant. The Create functions intern a
 * descriptor, the Update and Add functions derive a changed one from a given or current object,
 * and the Set functions apply an object and record it. Equal descriptors yield the same pointer,
 * so the Set functions can compare pointers. Invalidate resets the record and brings the pipeline
 * state in OpenGL in line with it. ComputeFFPState packs recorded lighting, texture and alpha test
 * state plus the fog mode into a key.
 */
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceAccessGLES.h"

#include <algorithm>

#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceTypesGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

DeviceStateGLES* g_DeviceStateGLES = nullptr;

namespace
{
// GL_QCOM_alpha_test's capability (not in the ES headers).
const GLenum kGLAlphaTestQCOM = 0x0BC0;

// Returns the one shared object for a descriptor. The fill callback translates the descriptor into
// OpenGL enums only when the object is new, so later lookups skip that work; a null callback means
// there is nothing to translate.
template<class Object, class Desc>
const Object* Intern(gles::StateSet<Object>& set, const Desc& desc, void (*fill)(Object&))
{
    // Zeroed first: the set compares descriptor bytes, padding included.
    Object object;
    std::memset(&object, 0, sizeof(object));
    // The raw copy takes the caller's padding bytes along, which is why descriptors built here
    // start from zeroed memory.
    std::memcpy(&object.sourceState, &desc, sizeof(desc));
    auto found = set.find(object);
    if (found != set.end())
        return &*found;
    if (fill != nullptr)
        fill(object);
    return &*set.insert(object).first;
}

void FillBlend(DeviceBlendStateGLES& o)
{
    const GfxBlendState& d = o.sourceState;
    // Factors past the table are clamped to its last entry, so a bad descriptor cannot read
    // outside it.
    o.srcBlend = (uint16_t)gles::kBlendMode[std::min<int>(d.srcBlend, kBlendCount - 1)];
    o.dstBlend = (uint16_t)gles::kBlendMode[std::min<int>(d.dstBlend, kBlendCount - 1)];
    o.srcBlendAlpha = (uint16_t)gles::kBlendMode[std::min<int>(d.srcBlendAlpha, kBlendCount - 1)];
    o.dstBlendAlpha = (uint16_t)gles::kBlendMode[std::min<int>(d.dstBlendAlpha, kBlendCount - 1)];
    o.blendOp = (uint16_t)(d.blendOp < kBlendOpCount ? gles::kBlendFunc[d.blendOp] : -1);
    o.blendOpAlpha = (uint16_t)(d.blendOpAlpha < kBlendOpCount ? gles::kBlendFunc[d.blendOpAlpha] : -1);
    // The cast to unsigned turns a negative function into a value of 128 or more, so one range
    // check covers both ends; such a function ends up as GL_ALWAYS.
    o.alphaFunc = (uint8_t)d.alphaTest < kFuncCount ? gles::kCmpFunc[(uint8_t)d.alphaTest] : GL_ALWAYS;
}

// A function outside the table compares as GL_ALWAYS, so a bad descriptor rejects nothing.
GLenum CmpFunc(uint8_t func)
{
    return func < kFuncCount ? gles::kCmpFunc[func] : GL_ALWAYS;
}

// An operation outside the table becomes GL_KEEP, which leaves the stencil value alone.
GLenum StencilOp(uint8_t op)
{
    return op < kStencilOpCount ? gles::kStencilOp[op] : GL_KEEP;
}

void FillDepth(DeviceDepthStateGLES& o)
{
    o.depthFunc = CmpFunc(o.sourceState.depthFunc);
}

void FillStencil(DeviceStencilStateGLES& o)
{
    const GfxStencilState& d = o.sourceState;
    o.stencilFuncFront = (uint16_t)CmpFunc(d.stencilFuncFront);
    o.stencilPassOpFront = (uint16_t)StencilOp(d.stencilPassOpFront);
    o.stencilFailOpFront = (uint16_t)StencilOp(d.stencilFailOpFront);
    o.stencilZFailOpFront = (uint16_t)StencilOp(d.stencilZFailOpFront);
    o.stencilFuncBack = (uint16_t)CmpFunc(d.stencilFuncBack);
    o.stencilPassOpBack = (uint16_t)StencilOp(d.stencilPassOpBack);
    o.stencilFailOpBack = (uint16_t)StencilOp(d.stencilFailOpBack);
    o.stencilZFailOpBack = (uint16_t)StencilOp(d.stencilZFailOpBack);
}

// With the add equation, factors of one and zero for both colour and alpha just write the source,
// so GL_BLEND can be off. The test looks at the factors only.
bool IsBlendOff(const GfxBlendState& d)
{
    return d.srcBlend == kBlendOne && d.dstBlend == kBlendZero && d.srcBlendAlpha == kBlendOne &&
           d.dstBlendAlpha == kBlendZero;
}

bool IsMinMax(uint16_t equation)
{
    return equation == GL_MIN || equation == GL_MAX;
}

// Descriptors built from scratch start zeroed so that unused bytes compare equal.
template<class Desc>
Desc ZeroedCopy(const Desc& source)
{
    Desc desc;
    std::memset(&desc, 0, sizeof(desc));
    desc = source;
    return desc;
}

// Picks the starting point for a derived blend state: the given object, else the one currently
// set, else the defaults.
GfxBlendState CurrentBlendDesc(const DeviceStateGLES& state, const DeviceBlendStateGLES* blend)
{
    if (blend == nullptr)
        blend = state.blendState;
    return blend != nullptr ? blend->sourceState : ZeroedCopy(GfxBlendState());
}
}

namespace gles
{
const DeviceBlendStateGLES* CreateBlendState(DeviceStateGLES& state, const GfxBlendState& desc)
{
    return Intern(state.blendStates, desc, &FillBlend);
}

const DeviceDepthStateGLES* CreateDepthState(DeviceStateGLES& state, const GfxDepthState& desc)
{
    return Intern(state.depthStates, desc, &FillDepth);
}

const DeviceStencilStateGLES* CreateStencilState(DeviceStateGLES& state, const GfxStencilState& desc)
{
    return Intern(state.stencilStates, desc, &FillStencil);
}

// Raster descriptors need no translation table, so no fill callback is passed; SetRasterState
// reads the descriptor itself.
const DeviceRasterState* CreateRasterState(DeviceStateGLES& state, const GfxRasterState& desc)
{
    return Intern<DeviceRasterState>(state.rasterStates, desc, nullptr);
}

// Changes no OpenGL state: the result takes effect once it is passed to SetBlendState. A null
// blend means the current one. If the mask already matches, the given object comes back without a
// lookup.
const DeviceBlendStateGLES* UpdateColorMask(DeviceStateGLES& state, const DeviceBlendStateGLES* blend, uint32_t mask)
{
    if (blend != nullptr && blend->sourceState.renderTargetWriteMask == mask)
        return blend;
    GfxBlendState desc = CurrentBlendDesc(state, blend);
    desc.renderTargetWriteMask = mask;
    return CreateBlendState(state, desc);
}

const DeviceBlendStateGLES* UpdateAlphaTest(DeviceStateGLES& state, const DeviceBlendStateGLES* blend, int func)
{
    if (blend != nullptr && blend->sourceState.alphaTest == func)
        return blend;
    GfxBlendState desc = CurrentBlendDesc(state, blend);
    // The function is stored in 8 bits, and FillBlend reads it back as unsigned.
    desc.alphaTest = (int8_t)func;
    return CreateBlendState(state, desc);
}

// Only the depth write flag changes; the comparison function is carried over from the given or
// current state.
const DeviceDepthStateGLES* UpdateDepthTest(DeviceStateGLES& state, const DeviceDepthStateGLES* depth, bool write)
{
    if (depth != nullptr && (depth->sourceState.depthWrite != 0) == write)
        return depth;
    if (depth == nullptr)
        depth = state.depthState;
    GfxDepthState desc = depth != nullptr ? depth->sourceState : ZeroedCopy(GfxDepthState());
    desc.depthWrite = write ? 1 : 0;
    return CreateDepthState(state, desc);
}

// Only the write mask changes. The read mask, functions and operations come from the given state,
// else the current one, else the defaults.
const DeviceStencilStateGLES* UpdateStencilMask(DeviceStateGLES& state, const DeviceStencilStateGLES* stencil,
                                                uint8_t writeMask)
{
    if (stencil != nullptr && stencil->sourceState.writeMask == writeMask)
        return stencil;
    if (stencil == nullptr)
        stencil = state.stencilState;
    GfxStencilState desc = stencil != nullptr ? stencil->sourceState : ZeroedCopy(GfxStencilState());
    desc.writeMask = writeMask;
    return CreateStencilState(state, desc);
}

// The bias is added to what the state already has, so feeding a result back in accumulates: a
// constant of 2 applied twice to 0 gives 4. Pass the original state to avoid that.
const DeviceRasterState* AddDepthBias(DeviceStateGLES& state, const DeviceRasterState* raster, float constant,
                                      float slope)
{
    if (raster == nullptr)
        raster = state.rasterState;
    GfxRasterState desc = raster != nullptr ? raster->sourceState : ZeroedCopy(GfxRasterState());
    // Out-of-range sums saturate instead of overflowing the conversion.
    const float bias = constant + (float)desc.depthBias;
    // 2147483520 is the largest float below 2^31, and the next one no longer fits an int32. In
    // range, the cast cuts the fraction: 1.5 added to 2 gives 3.5 and is stored as 3.
    desc.depthBias = bias >= 2147483520.0f ? INT32_MAX : bias <= -2147483648.0f ? INT32_MIN : (int32_t)bias;
    desc.slopeScaledDepthBias = slope + desc.slopeScaledDepthBias;
    return CreateRasterState(state, desc);
}

// Replaces the cull mode and keeps the depth bias. A null raster means the current one, else the
// defaults.
const DeviceRasterState* AddForceCullMode(DeviceStateGLES& state, const DeviceRasterState* raster, CullMode mode)
{
    if (raster != nullptr && raster->sourceState.cullMode == mode)
        return raster;
    if (raster == nullptr)
        raster = state.rasterState;
    GfxRasterState desc = raster != nullptr ? raster->sourceState : ZeroedCopy(GfxRasterState());
    desc.cullMode = mode;
    return CreateRasterState(state, desc);
}

// Applies a blend object and the alpha reference together, because the alpha test function lives
// in the blend descriptor. A null object is ignored.
void SetBlendState(DeviceStateGLES& state, const DeviceBlendStateGLES* blend, float alphaRef)
{
    if (blend == nullptr)
        return;
    const GraphicsCapsGLES& caps = CapsGLES();
    // On devices with this flag, a greater-than test against a reference of at most 0.01 is
    // swapped for no test. The swap comes before the comparison with the current state, so that
    // the record holds the object really applied.
    if (caps.dropNearZeroAlphaTest && blend->sourceState.alphaTest == kFuncGreater && alphaRef <= 0.01f)
        blend = UpdateAlphaTest(state, blend, kFuncDisabled);

    // Kept in a local because state.blendState is replaced below, while the later comparisons
    // still need the previous object.
    const DeviceBlendStateGLES* current = state.blendState;
    if (blend == current && alphaRef == state.alphaRef)
        return;
    if (blend != current)
    {
        state.blendState = blend;
        const GfxBlendState& b = blend->sourceState;
        const uint32_t mask = b.renderTargetWriteMask;
        // The mask holds red in bit 3, green in bit 2, blue in bit 1 and alpha in bit 0: 15 writes
        // all four channels, 14 leaves alpha out.
        if (current == nullptr || current->sourceState.renderTargetWriteMask != mask)
            GL().glColorMask((mask >> 3) & 1, (mask >> 2) & 1, (mask >> 1) & 1, mask & 1);

        // While blending is off, factors and equations are not sent, so the previous object does
        // not tell what OpenGL holds. Turning blending on therefore sends them without comparing.
        const bool wasOff = current == nullptr || IsBlendOff(current->sourceState);
        if (!IsBlendOff(b))
        {
            if (wasOff)
                GL().glEnable(GL_BLEND);
            if (wasOff || current->srcBlend != blend->srcBlend || current->dstBlend != blend->dstBlend ||
                current->srcBlendAlpha != blend->srcBlendAlpha || current->dstBlendAlpha != blend->dstBlendAlpha)
                GL().glBlendFuncSeparate(blend->srcBlend, blend->dstBlend, blend->srcBlendAlpha, blend->dstBlendAlpha);
            if (wasOff || current->blendOp != blend->blendOp || current->blendOpAlpha != blend->blendOpAlpha)
            {
                // Without min/max the previous equations stay.
                if (gGraphicsCaps.hasBlendMinMax || (!IsMinMax(blend->blendOp) && !IsMinMax(blend->blendOpAlpha)))
                    GL().glBlendEquationSeparate((GLenum)blend->blendOp, (GLenum)blend->blendOpAlpha);
            }
        }
        else if (!wasOff || current == nullptr)
        {
            // Also reached when no state was recorded, since OpenGL's own setting is then unknown.
            GL().glDisable(GL_BLEND);
        }
    }

    if (caps.hasAlphaTestQCOM && gExtFuncGLES != nullptr && gExtFuncGLES->glAlphaFuncQCOM != nullptr)
    {
        const int8_t func = blend->sourceState.alphaTest;
        // The reference belongs to the glAlphaFuncQCOM call, so a new reference alone is enough to
        // send the test again.
        if (current == nullptr || func != current->sourceState.alphaTest || alphaRef != state.alphaRef)
        {
            if (func != kFuncDisabled)
            {
                gExtFuncGLES->glAlphaFuncQCOM(blend->alphaFunc, alphaRef);
                GL().glEnable(kGLAlphaTestQCOM);
            }
            else
            {
                GL().glDisable(kGLAlphaTestQCOM);
            }
        }
    }
    // Stored last, because the comparisons above need the previous reference.
    state.alphaRef = alphaRef;
}

void SetDepthState(DeviceStateGLES& state, const DeviceDepthStateGLES* depth)
{
    const DeviceDepthStateGLES* current = state.depthState;
    if (depth == nullptr || depth == current)
        return;
    state.depthState = depth;
    const GfxDepthState& d = depth->sourceState;
    // With no recorded state, -1 stands for an unknown function; it differs from valid ones, so
    // the function is sent.
    const int oldFunc = current != nullptr ? current->sourceState.depthFunc : -1;
    if (d.depthFunc != oldFunc)
    {
        if (d.depthFunc != kFuncDisabled)
        {
            // A previous value of -1 or 0 leads to an enable; between two active functions the
            // test is already on and only glDepthFunc is needed.
            if (oldFunc <= 0)
                GL().glEnable(GL_DEPTH_TEST);
            GL().glDepthFunc(depth->depthFunc);
        }
        else
        {
            GL().glDisable(GL_DEPTH_TEST);
        }
    }
    if (current == nullptr || current->sourceState.depthWrite != d.depthWrite)
        GL().glDepthMask(d.depthWrite ? GL_TRUE : GL_FALSE);
}

void SetStencilState(DeviceStateGLES& state, const DeviceStencilStateGLES* stencil, int stencilRef)
{
    // The reference is compared too, since OpenGL takes it together with the stencil function.
    // Once anything differs, the full stencil state is sent without comparing single fields.
    if (stencil == nullptr || (stencil == state.stencilState && stencilRef == state.stencilRef))
        return;
    state.stencilState = stencil;
    const GfxStencilState& s = stencil->sourceState;
    if (s.stencilEnable)
        GL().glEnable(GL_STENCIL_TEST);
    else
        GL().glDisable(GL_STENCIL_TEST);
    if (gGraphicsCaps.hasTwoSidedStencil)
    {
        GL().glStencilFuncSeparate(GL_FRONT, stencil->stencilFuncFront, stencilRef, s.readMask);
        // OpenGL takes the operations in the order stencil fail, depth fail, pass, which differs
        // from the order in which FillStencil fills them.
        GL().glStencilOpSeparate(GL_FRONT, stencil->stencilFailOpFront, stencil->stencilZFailOpFront,
                                 stencil->stencilPassOpFront);
        GL().glStencilFuncSeparate(GL_BACK, stencil->stencilFuncBack, stencilRef, s.readMask);
        GL().glStencilOpSeparate(GL_BACK, stencil->stencilFailOpBack, stencil->stencilZFailOpBack,
                                 stencil->stencilPassOpBack);
    }
    else
    {
        // Without two-sided stencil the front settings serve both faces, and the back settings of
        // the descriptor have no effect.
        GL().glStencilFunc(stencil->stencilFuncFront, stencilRef, s.readMask);
        GL().glStencilOp(stencil->stencilFailOpFront, stencil->stencilZFailOpFront, stencil->stencilPassOpFront);
    }
    GL().glStencilMask(s.writeMask);
    state.stencilRef = stencilRef;
}

void SetRasterState(DeviceStateGLES& state, const DeviceRasterState* raster)
{
    const DeviceRasterState* current = state.rasterState;
    if (raster == nullptr || raster == current)
        return;
    state.rasterState = raster;
    const GfxRasterState& r = raster->sourceState;
    // Cull mode and depth bias are compared separately, so a change of one does not resend the
    // other.
    if (current == nullptr || current->sourceState.cullMode != r.cullMode)
    {
        if (r.cullMode == kCullBack)
        {
            GL().glCullFace(GL_BACK);
            GL().glEnable(GL_CULL_FACE);
        }
        else if (r.cullMode == kCullFront)
        {
            GL().glCullFace(GL_FRONT);
            GL().glEnable(GL_CULL_FACE);
        }
        else if (r.cullMode == kCullOff)
        {
            GL().glDisable(GL_CULL_FACE);
        }
    }
    if (current == nullptr || current->sourceState.depthBias != r.depthBias ||
        current->sourceState.slopeScaledDepthBias != r.slopeScaledDepthBias)
    {
        // The slope factor comes first and the constant units second. The values are sent even
        // when both are zero, so that OpenGL agrees with the record before the offset is disabled.
        GL().glPolygonOffset(r.slopeScaledDepthBias, (float)r.depthBias);
        if (r.depthBias == 0 && r.slopeScaledDepthBias == 0.0f)
            GL().glDisable(GL_POLYGON_OFFSET_FILL);
        else
            GL().glEnable(GL_POLYGON_OFFSET_FILL);
    }
}

// Sends the call without comparing, so SetTexture checks first. The recorded unit must follow each
// switch, or later binds would land on the wrong unit.
void ActivateTextureUnit(DeviceStateGLES& state, int unit)
{
    GL().glActiveTexture(GL_TEXTURE0 + unit);
    state.activeTextureUnit = unit;
}

void SetTexture(DeviceStateGLES& state, TextureID texture, TextureDimension dimension, int unit)
{
    if (unit < 0 || unit >= DeviceStateGLES::kMaxTextureUnits)
    {
        ErrorString(Format("Texture unit %d is out of range", unit).c_str());
        return;
    }
    const GLuint name = (GLuint)TextureIdMap::QueryNativeTexture(texture);
    // The unit is switched before the early return below, so the requested unit is active
    // afterwards even when the bind itself is skipped.
    if (unit != state.activeTextureUnit)
        ActivateTextureUnit(state, unit);
    TextureUnitStateGLES& record = state.textures[unit];
    // Records count only below textureUnitCount. After Invalidate the count is 0, so the first
    // bind of a unit goes through.
    if (unit < state.textureUnitCount && record.texture == name)
        return;
    // Setting unit 3 first raises the count to 4. Units 0 to 2 then count as well, but their
    // invalidated name 0xFFFFFFFF still forces a real bind.
    if (unit >= state.textureUnitCount)
        state.textureUnitCount = unit + 1;
    const GLenum target = dimension >= 0 && dimension <= kTexDimAny ? kTexDimTarget[dimension] : 0;
    GL().glBindTexture(target, name);
    record.texture = name;
    record.dimension = dimension;
}

void UseGLSLProgram(DeviceStateGLES& state, uint32_t program)
{
    if (program == state.activeProgram)
    {
        if (CapsGLES().rebindCurrentProgram)
        {
            // Going through program 0 makes the second call a real change, for devices whose
            // capabilities ask for the current program to be bound again.
            GL().glUseProgram(0);
            GL().glUseProgram(program);
        }
        return;
    }
    GL().glUseProgram(program);
    state.activeProgram = program;
    // Uniform values belong to the program object, so the matrices sent to the previous program do
    // not carry over.
    state.transformDirtyFlags |= 7;
}

// Fills the record with values that ordinary settings do not use, such as negative colours and
// name 0xFFFFFFFF, so the next comparison finds a difference. No OpenGL call is made.
void Invalidate(TextureUnitStateGLES& unit)
{
    for (float& c : unit.envColor)
        c = -1.0f;
    unit.bias = 1000000.0f;
    unit.texture = 0xFFFFFFFFu;
    unit.colorCombiner = 0xFFFFFFFFu;
    unit.alphaCombiner = 0xFFFFFFFFu;
    unit.dimension = kTexDimNone;
}

// Drops all recorded state. It ends in OpenGL calls, so the core entry points must be loaded and
// the context current. The interned state objects are kept, and pointers to them are not cleared
// by this.
void Invalidate(DeviceStateGLES& state)
{
    for (TextureUnitStateGLES& unit : state.textures)
        Invalidate(unit);
    // No unit has the number -1, so the next SetTexture selects its unit explicitly.
    state.activeTextureUnit = -1;
    state.textureUnitCount = 0;
    state.glslProgram = nullptr;
    state.glslProgramParams = nullptr;
    state.activeProgram = 0;
    state.glslProgramValues.resize_initialized(0);
    state.lightCount = 0;
    for (int& type : state.lightTypes)
        type = 1;
    for (float* color : { state.matAmbient, state.matDiffuse, state.matSpecular, state.matEmissive, state.ffColor })
        std::fill(color, color + 4, -1.0f);
    state.matShininess = -1.0f;
    // 255 is none of the modes 0 to 2 that ComputeFFPState accepts, so a real mode has to be set
    // before lighting is turned on.
    state.colorMaterial = 255;
    state.lighting = false;
    state.separateSpecular = false;
    state.vertexColorBound = true;
    // With the references at -1, a first set call with a reference of 0 or more goes through even
    // if its object is the default one.
    state.alphaRef = -1.0f;
    state.stencilRef = -1;
    // Runs last and replaces the pipeline object pointers, which are not reset above.
    InvalidatePipelineStates(state);
}

// Puts OpenGL into a fixed state and records the objects that stand for it. Each group of calls
// must agree with its descriptor, because the Set functions later skip whatever equals the
// recorded object.
void InvalidatePipelineStates(DeviceStateGLES& state)
{
    CoreFuncGLES& gl = GL();

    // Created once and then reused: a disabled test without depth writes.
    if (state.defaultDepthState == nullptr)
    {
        GfxDepthState depth = ZeroedCopy(GfxDepthState());
        depth.depthWrite = 0;
        depth.depthFunc = kFuncDisabled;
        state.defaultDepthState = CreateDepthState(state, depth);
    }
    state.depthState = state.defaultDepthState;
    // The function set here need not match a later state: the recorded one is disabled, so
    // SetDepthState sends the function when it turns the test on.
    gl.glDepthFunc(GL_NEVER);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_FALSE);

    GfxBlendState blend = ZeroedCopy(GfxBlendState());
    // This object becomes the baseline for SetBlendState, which compares the colour mask, factors
    // and equations of the next state against it.
    state.blendState = CreateBlendState(state, blend);
    gl.glColorMask(1, 1, 1, 1);
    gl.glDisable(GL_BLEND);
    gl.glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
    gl.glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    if (CapsGLES().hasAlphaTestQCOM)
        gl.glDisable(kGLAlphaTestQCOM);

    GfxStencilState stencil = ZeroedCopy(GfxStencilState());
    state.stencilState = CreateStencilState(state, stencil);
    gl.glDisable(GL_STENCIL_TEST);
    // Both faces get the same settings: the test passes, nothing is changed, and all 8 mask bits
    // are on.
    for (GLenum face : { GL_FRONT, GL_BACK })
    {
        gl.glStencilFuncSeparate(face, GL_ALWAYS, 0, 255);
        gl.glStencilOpSeparate(face, GL_KEEP, GL_KEEP, GL_KEEP);
    }
    gl.glStencilMask(255);

    GfxRasterState raster = ZeroedCopy(GfxRasterState());
    state.rasterState = CreateRasterState(state, raster);
    gl.glCullFace(GL_BACK);
    gl.glEnable(GL_CULL_FACE);
    // Only the enable is reset here; SetRasterState sends the offset values whenever they differ
    // from those of the recorded object.
    gl.glDisable(GL_POLYGON_OFFSET_FILL);

    state.scissorEnabled = false;
    gl.glDisable(GL_SCISSOR_TEST);
}

// Builds the key from recorded state alone and makes no OpenGL calls. Settings that have no effect
// are left at fixed values, so that equal setups give equal keys.
void ComputeFFPState(const DeviceStateGLES& state, const GfxFogParams& fog, ffp::State& key)
{
    // Each byte starts as 0xFF, so unused combiner slots, unused light entries and padding are the
    // same in all keys. Fields that are combined by OR have to be cleared first, as the cube mask
    // is below.
    std::memset(&key, 0xFF, sizeof(key));
    key.texUnitCube = 0;
    key.flags = state.lighting ? ffp::kFlagLighting : 0;
    if (state.lighting)
    {
        const int count = std::clamp(state.lightCount, 0, (int)DeviceStateGLES::kMaxLights);
        key.lightCount = (uint8_t)count;
        bool allDirectional = true;
        for (int i = 0; i < count; ++i)
        {
            // Each light takes 4 bits, cleared before they are set because they start as ones.
            // Types 1 and 2 for lights 0 and 1 turn the low 16 bits from 0xFFFF into 0xFF21.
            key.lightTypes &= ~(0xFu << (4 * i));
            key.lightTypes |= ((uint32_t)state.lightTypes[i] & 0xFu) << (4 * i);
            if (state.lightTypes[i] != kLightDirectional)
                allDirectional = false;
        }
        // With no lights the loop finds no exception, so the flag is set for a count of 0 too.
        if (allDirectional)
            key.flags |= ffp::kFlagAllLightsDirectional;
        if (state.separateSpecular)
            key.flags |= ffp::kFlagSeparateSpecular;
        if (state.colorMaterial == 1)
            key.flags |= ffp::kFlagColorMaterialEmission;
        else if (state.colorMaterial == 2)
            key.flags |= ffp::kFlagColorMaterialAmbientDiffuse;
        else if (state.colorMaterial != 0)
            ErrorString("Unsupported color material mode");
    }
    else
    {
        // Light types, specular and colour material flags stay out of an unlit key, so changes to
        // them do not produce new keys while lighting is off.
        key.lightCount = 0;
    }
    if (!state.vertexColorBound)
        key.flags |= ffp::kFlagNoVertexColor;

    // The clamp keeps the loop inside the key's combiner arrays even when more units are in use.
    const int stages = std::clamp(state.textureUnitCount, 0, (int)ffp::kMaxStages);
    key.texUnitCount = (uint8_t)stages;
    for (int i = 0; i < stages; ++i)
    {
        const TextureUnitStateGLES& unit = state.textures[i];
        // One bit per stage: cube textures in stages 0 and 2 give 1 | 4 = 5.
        if (unit.dimension == kTexDimCUBE)
            key.texUnitCube |= (uint8_t)(1 << i);
        key.colorCombiners[i] = unit.colorCombiner;
        key.alphaCombiners[i] = unit.alphaCombiner;
    }
    // A negative fog mode is stored as 0, the same key value as mode 0.
    key.fogMode = (int8_t)(fog.fogMode < 0 ? 0 : fog.fogMode);

    const uint8_t func = state.blendState != nullptr ? (uint8_t)state.blendState->sourceState.alphaTest : 0;
    // The key carries a function only when a test is needed that glAlphaFuncQCOM cannot do. A
    // disabled or always passing test becomes 0, and so does 255, which is what a stored -1 turns
    // into through the unsigned cast.
    key.alphaTest = CapsGLES().hasAlphaTestQCOM || func == kFuncDisabled || func == kFuncAlways || func > 254
                        ? 0
                        : (int8_t)func;
}
}
