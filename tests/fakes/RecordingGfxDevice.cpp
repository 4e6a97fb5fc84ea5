/*
 * A graphics device for tests that draws nothing: most calls are written as text such as
 * "SetWireframe(true)" into m_Calls, where CountOf finds them, and the calls that change state
 * also keep it for the matching getters. The Arg helpers make the text, and Record joins it.
 * Buffers live in CPU memory, so DrawBuffers can copy the indices and vertices a draw would have
 * used, and surfaces, uploads and resolves are kept in lists a test can read. Member flags script
 * failures such as refused growth, failed locks or failed creation. Tests call
 * recordinggfx::Install first, reach the device through Current, and finish with Uninstall, which
 * deletes it.
 */
#include "fakes/RecordingGfxDevice.h"

#include <GLES2/gl2.h>
#include <EGL/egl.h>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/ShaderProgram.h"
#include "Runtime/Utilities/TestProbe.h"

namespace
{
// Picks the text by type at compile time. bool is tested before the integral types because it is
// one of them and would otherwise print as 1 or 0. Addresses become "ptr" or "null", so records
// compare equal from run to run, and class types become "{}", so their contents have to be checked
// through stored members instead.
template<class T>
std::string Arg(const T& value)
{
    typedef typename std::decay<T>::type V;
    if constexpr (std::is_same<V, bool>::value)
        return value ? "true" : "false";
    else if constexpr (std::is_enum<V>::value)
        return std::to_string((long long)value);
    else if constexpr (std::is_integral<V>::value)
        return std::to_string(value);
    else if constexpr (std::is_floating_point<V>::value)
    {
        char text[32];
        // %g keeps six significant digits: 0.1f records as "0.1", and 1234567 as "1.23457e+06".
        // Two floats that differ only beyond the sixth digit record the same text.
        std::snprintf(text, sizeof(text), "%g", (double)value);
        return text;
    }
    else if constexpr (std::is_pointer<V>::value)
        return value == nullptr ? "null" : "ptr";
    else
        return "{}";
}

// Takes true arrays, which can't be null. An array parameter of a function has already decayed to
// a pointer and goes to the template above, where null is told apart.
template<class T, size_t N>
std::string Arg(T (&value)[N])
{
    return "ptr";
}

// "{name:v v ..., ...}" with each property's values.
std::string Arg(const MaterialPropertyBlock& block)
{
    std::string text = "{";
    const float* values = block.GetBufferBegin();
    for (const MaterialPropertyBlock::Property& p : block.GetProperties())
    {
        // The opening brace is one character, so a longer text means a property was already
        // written and a separator is due.
        if (text.size() > 1)
            text += ", ";
        const char* name = p.nameIndex.GetName();
        text += name != nullptr ? name : "?";
        text += ":";
        // A texture property counts as one value; any other takes rows * cols * arraySize, so an
        // array of two 4x4 matrices writes 32 values.
        const size_t count = p.texDim != 0 ? 1 : (size_t)p.rows * p.cols * p.arraySize;
        // The second test stops at the end of the block's buffer, so a property that claims more
        // values than the buffer holds is written with those that exist.
        for (size_t i = 0; i < count && p.offset + i < block.GetBufferSize(); ++i)
            text += (i != 0 ? " " : "") + Arg(values[p.offset + i]);
    }
    return text + "}";
}

// Reads four floats with no null test, so v must point to at least four. (0,0,0,1) is the text for
// opaque black.
std::string VectorArg(const float* v)
{
    return "(" + Arg(v[0]) + "," + Arg(v[1]) + "," + Arg(v[2]) + "," + Arg(v[3]) + ")";
}

// What a CPU-backed buffer of either kind holds.
struct RecordingBufferData
{
    std::vector<uint8_t> bytes;
    // Mode and label stay -1 until the first accepted update, the same value BufferMode and
    // BufferLabel give for a buffer that isn't one of these.
    int mode = -1;
    int label = -1;
};

// A buffer of one kind; the kind names it in the wrap record.
template<class Base>
struct RecordingBuffer : Base, RecordingBufferData
{
    // Only the pointer k is kept, so it must outlive the buffer; the create methods pass string
    // literals. The device is held by reference and must outlive the buffer too.
    RecordingBuffer(RecordingGfxDevice& d, const char* k) : device(d), kind(k) {}
    void NotifyCircularBufferWrap() override { device.Record("NotifyCircularBufferWrap", { kind }); }

    RecordingGfxDevice& device;
    const char* kind;
};
using RecordingIndexBuffer = RecordingBuffer<IndexBuffer>;
using RecordingVertexBuffer = RecordingBuffer<VertexBuffer>;

// Finds the recording part of a buffer whose kind isn't known. dynamic_cast gives null for a null
// pointer or for a buffer of another class, so both end in nullptr and callers need only one test.
const RecordingBufferData* DataOf(const GfxBuffer* buffer)
{
    if (const RecordingIndexBuffer* ib = dynamic_cast<const RecordingIndexBuffer*>(buffer))
        return ib;
    if (const RecordingVertexBuffer* vb = dynamic_cast<const RecordingVertexBuffer*>(buffer))
        return vb;
    return nullptr;
}

// An update's bytes replace the buffer's, unless it would grow and growth is refused.
template<class Buffer>
void StoreUpdate(Buffer* buffer, bool growthRefused, GfxBufferMode mode, GfxBufferLabel label, size_t size,
                 const void* data)
{
    // With growth refused, a 64-byte buffer still takes 64 bytes or fewer but ignores 65. An
    // ignored update leaves the size, mode, label and bytes as they were, though the caller has
    // already recorded and counted the call.
    if (growthRefused && size > buffer->GetBufferSize())
        return;
    buffer->SetBufferSize(size);
    buffer->mode = mode;
    buffer->label = label;
    // The zero fill comes first so that an update without data leaves a buffer of known contents.
    // It may also reallocate, which makes any pointer handed out earlier by MapBytes invalid.
    buffer->bytes.assign(size, 0);
    if (data != nullptr)
        std::memcpy(buffer->bytes.data(), data, size);
}

// Memory of a CPU-backed buffer at offset; size 0 maps from offset to the end.
uint8_t* MapBytes(std::vector<uint8_t>& bytes, size_t offset, size_t size)
{
    // With 100 bytes and offset 40, size 0 becomes 60. An offset past the end gives 0 here, which
    // keeps the subtraction from wrapping, and is turned down by the next test.
    if (size == 0)
        size = offset <= bytes.size() ? bytes.size() - offset : 0;
    // The size is compared with what is left after offset rather than adding offset and size,
    // since that sum could overflow. The first test has to come first, because it keeps the
    // subtraction from going below zero.
    if (offset > bytes.size() || size > bytes.size() - offset || bytes.empty())
        return nullptr;
    return bytes.data() + offset;
}

// A buffer's memory for writing, null when there is none or locking fails.
uint8_t* MapForWrite(RecordingBufferData* buffer, bool lockFails, size_t offset, size_t size)
{
    // The null test covers a null buffer passed to the BeginWrite methods: their casts keep null
    // as null, so it arrives here and no memory is touched.
    return buffer == nullptr || lockFails ? nullptr : MapBytes(buffer->bytes, offset, size);
}

// Returns one shared state for equal descriptions, so callers can compare states by pointer. The
// search is linear over the states made so far. The vector owns them, and because each is its own
// allocation, the returned pointers stay valid when the vector grows.
template<class State, class Desc>
State* Intern(std::vector<std::unique_ptr<State>>& states, const Desc& desc)
{
    for (const std::unique_ptr<State>& state : states)
    {
        if (state->sourceState == desc)
            return state.get();
    }
    states.emplace_back(new State());
    states.back()->sourceState = desc;
    return states.back().get();
}
}

RecordingGfxDevice::RecordingGfxDevice(GfxDeviceRenderer renderer)
{
    m_Renderer = renderer;
    m_IsThreadable = true;
    m_UsesOpenGLTexCoords = true;
    // Like the OpenGL ES devices it stands for, its clear honours the scissor, so cameras clear with it; tests of
    // the clear-shader path turn this off.
    gGraphicsCaps.hasClearPartialViewport = true;
}

RecordingGfxDevice::~RecordingGfxDevice()
{
    // This has to run in this destructor: once the base destructor starts, virtual calls no longer
    // reach the overrides here, and m_Calls is already gone.
    CleanupSharedBuffers();
}

// Matches the start of the text, not the whole method name: "SetTexture" also counts
// SetTextureParams and SetTextureName, while "SetTexture(" counts SetTexture alone. An empty
// prefix counts every recorded call.
size_t RecordingGfxDevice::CountOf(const std::string& prefix) const
{
    size_t count = 0;
    for (const std::string& call : m_Calls)
        count += call.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return count;
}

// Builds "Name(a, b)", or "Name()" without arguments. Arguments go in unescaped, so a vector keeps
// its own commas: a clear reads like "Clear(7, (0,0,0,1), 1, 0)". Tests match on this text, so
// changing the spacing or the brackets breaks them.
void RecordingGfxDevice::Record(const char* name, std::initializer_list<std::string> args)
{
    std::string call = name;
    call += '(';
    bool first = true;
    for (const std::string& arg : args)
    {
        if (!first)
            call += ", ";
        call += arg;
        first = false;
    }
    call += ')';
    m_Calls.push_back(call);
}

// For null or a buffer of another class the result is a shared empty vector, so callers need no
// null test. Otherwise it is a reference to the live bytes, which changes with the next update and
// ends with the buffer.
const std::vector<uint8_t>& RecordingGfxDevice::BufferBytes(const GfxBuffer* buffer)
{
    static const std::vector<uint8_t> none;
    const RecordingBufferData* data = DataOf(buffer);
    return data != nullptr ? data->bytes : none;
}

int RecordingGfxDevice::BufferMode(const GfxBuffer* buffer)
{
    const RecordingBufferData* data = DataOf(buffer);
    // -1 means either that the buffer isn't a recording one or that no update has reached it yet.
    return data != nullptr ? data->mode : -1;
}

int RecordingGfxDevice::BufferLabel(const GfxBuffer* buffer)
{
    const RecordingBufferData* data = DataOf(buffer);
    return data != nullptr ? data->label : -1;
}

void RecordingGfxDevice::InvalidateState()
{
    testprobe::Trace("GfxDevice::InvalidateState");
    // Recorded before the base runs, so any recorded call the base makes in turn appears after
    // this one.
    Record("InvalidateState", {});
    GfxThreadableDevice::InvalidateState();
}

// Goes to the trace and the base but not to m_Calls, so CountOf does not see it.
// AfterPluginRender, ResetFrameStats and EndGeometryJobFrame work the same way.
void RecordingGfxDevice::BeforePluginRender()
{
    testprobe::Trace("GfxDevice::BeforePluginRender");
    GfxThreadableDevice::BeforePluginRender();
}

void RecordingGfxDevice::AfterPluginRender()
{
    testprobe::Trace("GfxDevice::AfterPluginRender");
    GfxThreadableDevice::AfterPluginRender();
}

bool RecordingGfxDevice::HandleInvalidState()
{
    testprobe::Trace("GfxDevice::HandleInvalidState");
    Record("HandleInvalidState", {});
    // Two flags script the outcome. m_Restorable alone is the answer given to the caller, and
    // m_RestoreTakesEffect decides whether IsValidState then turns true, so a test can have a
    // restore that reports success while the device stays invalid.
    if (m_Restorable && m_RestoreTakesEffect)
        m_ValidState = true;
    return m_Restorable;
}

void RecordingGfxDevice::ResetFrameStats()
{
    testprobe::Trace("GfxDevice::ResetFrameStats");
    GfxThreadableDevice::ResetFrameStats();
}

void RecordingGfxDevice::EndGeometryJobFrame()
{
    testprobe::Trace("GfxDevice::EndGeometryJobFrame");
    GfxThreadableDevice::EndGeometryJobFrame();
}

// The attempt is recorded before the failure flag is tested, so failed creations show up in the
// calls too. The caller holds the buffer until it passes it to DeleteIndexBuffer, which undoes the
// OnCreateIndexBuffer registration.
IndexBuffer* RecordingGfxDevice::CreateIndexBuffer()
{
    Record("CreateIndexBuffer", {});
    if (m_BufferCreationFails)
        return nullptr;
    IndexBuffer* buffer = new RecordingIndexBuffer(*this, "index");
    OnCreateIndexBuffer(buffer);
    return buffer;
}

void RecordingGfxDevice::UpdateIndexBuffer(IndexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size,
                                           const void* data, uint32_t flags)
{
    Record("UpdateIndexBuffer", { Arg(buffer), Arg(mode), Arg(label), Arg(size), Arg(data), Arg(flags) });
    ++m_UpdateIndexBufferCount;
    // The cast is unchecked, so the buffer must be non-null and come from CreateIndexBuffer. The
    // count above rises even when StoreUpdate refuses the growth.
    StoreUpdate(static_cast<RecordingIndexBuffer*>(buffer), m_BufferGrowthRefused, mode, label, size, data);
}

void* RecordingGfxDevice::BeginWriteIndices(IndexBuffer* buffer, size_t offset, size_t size)
{
    Record("BeginWriteIndices", { Arg(buffer), Arg(offset), Arg(size) });
    // m_BufferLockFails fails both kinds of buffer and m_IndexLockFails only this one, so a test
    // can let the vertex lock succeed and the index lock fail.
    const bool lockFails = m_BufferLockFails || m_IndexLockFails;
    return MapForWrite(static_cast<RecordingIndexBuffer*>(buffer), lockFails, offset, size);
}

// Nothing needs copying here, because BeginWriteIndices handed out the buffer's own bytes and the
// writes are already in place. bytesWritten is recorded but not compared with the mapped size.
void RecordingGfxDevice::EndWriteIndices(IndexBuffer* buffer, size_t bytesWritten)
{
    Record("EndWriteIndices", { Arg(buffer), Arg(bytesWritten) });
}

void RecordingGfxDevice::DeleteIndexBuffer(IndexBuffer* buffer)
{
    Record("DeleteIndexBuffer", { Arg(buffer) });
    if (buffer == nullptr)
        return;
    // The base is told while the buffer still exists, as it is handed the object itself; deleting
    // first would pass it a dangling pointer.
    OnDeleteIndexBuffer(buffer);
    delete buffer;
}

VertexBuffer* RecordingGfxDevice::CreateVertexBuffer()
{
    Record("CreateVertexBuffer", {});
    // Shares its failure flag with CreateIndexBuffer, so a test can't fail just one of the two
    // kinds.
    if (m_BufferCreationFails)
        return nullptr;
    VertexBuffer* buffer = new RecordingVertexBuffer(*this, "vertex");
    OnCreateVertexBuffer(buffer);
    return buffer;
}

void RecordingGfxDevice::UpdateVertexBuffer(VertexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label,
                                            size_t size, const void* data, uint32_t flags)
{
    Record("UpdateVertexBuffer", { Arg(buffer), Arg(mode), Arg(label), Arg(size), Arg(data), Arg(flags) });
    ++m_UpdateVertexBufferCount;
    // As for index buffers, the cast needs a non-null buffer made by CreateVertexBuffer, and a
    // refused update still counts.
    StoreUpdate(static_cast<RecordingVertexBuffer*>(buffer), m_BufferGrowthRefused, mode, label, size, data);
}

void* RecordingGfxDevice::BeginWriteVertices(VertexBuffer* buffer, size_t offset, size_t size)
{
    Record("BeginWriteVertices", { Arg(buffer), Arg(offset), Arg(size) });
    // The counterpart of the index flag: m_VertexLockFails leaves index locks working.
    const bool lockFails = m_BufferLockFails || m_VertexLockFails;
    return MapForWrite(static_cast<RecordingVertexBuffer*>(buffer), lockFails, offset, size);
}

void RecordingGfxDevice::EndWriteVertices(VertexBuffer* buffer, size_t bytesWritten)
{
    Record("EndWriteVertices", { Arg(buffer), Arg(bytesWritten) });
}

void RecordingGfxDevice::DeleteVertexBuffer(VertexBuffer* buffer)
{
    Record("DeleteVertexBuffer", { Arg(buffer) });
    if (buffer == nullptr)
        return;
    OnDeleteVertexBuffer(buffer);
    delete buffer;
}

// Stores what the draw would have read: its ranges and streams, the indices of each range, and the
// vertex bytes of the first range in stream 0. The data is copied now because callers may refill
// the same buffers for the next draw, after which the buffers no longer show what this one used.
void RecordingGfxDevice::DrawBuffers(IndexBuffer* indexBuffer, const VertexStreamSource* vertexStreams,
                                     int streamCount, const DrawBuffersRange* drawRanges, int drawRangeCount,
                                     VertexDeclaration* vertexDecl, const ChannelAssigns& channels)
{
    Record("DrawBuffers", { Arg(indexBuffer), Arg(streamCount), Arg(drawRangeCount) });
    m_LastDrawIndexBuffer = indexBuffer;
    m_LastDrawRanges.assign(drawRanges, drawRanges + drawRangeCount);

    Draw draw;
    draw.indexBuffer = indexBuffer;
    draw.declaration = vertexDecl;
    draw.streams.assign(vertexStreams, vertexStreams + streamCount);
    draw.ranges.assign(drawRanges, drawRanges + drawRangeCount);
    // One index list is added per range, even an empty one for a draw without an index buffer, so
    // draw.indices[i] belongs to draw.ranges[i].
    for (const DrawBuffersRange& range : draw.ranges)
    {
        std::vector<uint16_t> indices;
        if (indexBuffer != nullptr)
        {
            const std::vector<uint8_t>& bytes = BufferBytes(indexBuffer);
            for (uint32_t i = 0; i < range.indexCount; ++i)
            {
                // firstIndexByte is an offset in bytes and the indices are 16-bit: with
                // firstIndexByte 12, index 3 is read from bytes 18 and 19.
                const size_t at = range.firstIndexByte + 2 * (size_t)i;
                // A range that runs past the buffer keeps the indices before the end, so a list
                // shorter than indexCount shows the overrun.
                if (at + 2 > bytes.size())
                    break;
                uint16_t index;
                // memcpy reads the index whatever the alignment of the byte offset, which a cast
                // to uint16_t* would not allow.
                std::memcpy(&index, bytes.data() + at, 2);
                indices.push_back(index);
            }
        }
        draw.indices.push_back(indices);
    }
    if (streamCount > 0 && drawRangeCount > 0 && vertexStreams[0].buffer != nullptr)
    {
        const std::vector<uint8_t>& bytes = BufferBytes(vertexStreams[0].buffer);
        const size_t stride = vertexStreams[0].stride;
        // With baseVertex 10, firstVertex 2, vertexCount 4 and stride 16, the bytes run from 192
        // to 256.
        const size_t begin = (size_t)(drawRanges[0].baseVertex + drawRanges[0].firstVertex) * stride;
        const size_t end = begin + (size_t)drawRanges[0].vertexCount * stride;
        // A range that doesn't fit leaves vertexBytes empty instead of partly filled, unlike the
        // indices above.
        if (end <= bytes.size())
            draw.vertexBytes.assign(bytes.begin() + begin, bytes.begin() + end);
    }
    m_Draws.push_back(draw);
}

void RecordingGfxDevice::BeginFrame()
{
    testprobe::Trace("GfxDevice::BeginFrame");
    Record("BeginFrame", {});
    // The flag and the record are all that happens; the base's BeginFrame isn't called. EndFrame
    // clears the flag in the same way.
    m_InsideFrame = true;
}

void RecordingGfxDevice::EndFrame()
{
    testprobe::Trace("GfxDevice::EndFrame");
    Record("EndFrame", {});
    m_InsideFrame = false;
}

void RecordingGfxDevice::PresentFrame()
{
    testprobe::Trace("GfxDevice::PresentFrame");
    Record("PresentFrame", {});
    // Nothing is swapped or shown; tests read this count to learn how many frames were presented.
    ++m_PresentCount;
}

// Gives the scripted flag and isn't recorded, so polling it doesn't fill m_Calls.
bool RecordingGfxDevice::IsValidState()
{
    return m_ValidState;
}

// Unlike the drawing calls, this one reads real pixels from the framebuffer of the EGL context
// current on the calling thread. rgba32 must hold width * height * 4 bytes, so 16 for a 2 by 2
// capture. It returns false without touching them when a test scripts a failure, the size isn't
// positive, the pointer is null or no context is current.
bool RecordingGfxDevice::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32)
{
    testprobe::Trace("GfxDevice::CaptureScreenshot");
    Record("CaptureScreenshot", { Arg(left), Arg(bottom), Arg(width), Arg(height) });
    if (m_CaptureFails || width <= 0 || height <= 0 || rgba32 == nullptr || eglGetCurrentContext() == EGL_NO_CONTEXT)
        return false;
    // GL keeps an error until it is asked for, so one left by earlier code would otherwise make
    // this read look failed.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    // 4 is GL's initial pack alignment, and it stands if the query writes nothing.
    GLint previousPack = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousPack);
    // Rows must be packed without gaps for the size callers allocate. Under an alignment of 8, a
    // 3-pixel row of 12 bytes would be padded to 16 and run past the array.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(left, bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba32);
    // The error is taken before the alignment is restored, so the result speaks for the read
    // alone. The restore then happens on success and failure alike.
    const bool read = glGetError() == GL_NO_ERROR;
    glPixelStorei(GL_PACK_ALIGNMENT, previousPack);
    return read;
}

void RecordingGfxDevice::FinishRendering()
{
    testprobe::Trace("GfxDevice::FinishRendering");
    Record("FinishRendering", {});
}

// Each request is recorded, even when Intern hands back a state made earlier, so the number of
// calls can exceed the number of distinct states. The device keeps ownership; callers must not
// delete the result. The depth, stencil and raster versions follow the same rules.
DeviceBlendState* RecordingGfxDevice::CreateBlendState(const GfxBlendState& state)
{
    Record("CreateBlendState", {});
    return Intern(m_BlendStates, state);
}

DeviceDepthState* RecordingGfxDevice::CreateDepthState(const GfxDepthState& state)
{
    Record("CreateDepthState", {});
    return Intern(m_DepthStates, state);
}

DeviceStencilState* RecordingGfxDevice::CreateStencilState(const GfxStencilState& state)
{
    Record("CreateStencilState", {});
    return Intern(m_StencilStates, state);
}

DeviceRasterState* RecordingGfxDevice::CreateRasterState(const GfxRasterState& state)
{
    Record("CreateRasterState", {});
    return Intern(m_RasterStates, state);
}

DynamicVBO* RecordingGfxDevice::CreateDynamicVBO()
{
    Record("CreateDynamicVBO", {});
    // Counted apart from the record, so a test can check that the dynamic buffer is made once and
    // then reused.
    ++m_DynamicVBOCreations;
    // The two device configurations: a circular pair on Metal, exact-size buffers on OpenGL ES.
    if (m_Renderer == kGfxRendererMetal)
        return KORVA_NEW(GenericDynamicVBO, kMemGfxDevice)(*this, kGfxBufferModeCircular, 4194304, 65536);
    return KORVA_NEW(GenericDynamicVBO, kMemGfxDevice)(*this, kGfxBufferModeDynamic, 0, 0);
}

void RecordingGfxDevice::Clear(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil)
{
    Record("Clear", { Arg(clearFlags), VectorArg(color), Arg(depth), Arg(stencil) });
}

void RecordingGfxDevice::RecordSetBlendState(const DeviceBlendState* state, const Vireshold::FloatVal& alphaRef,
                                             const Vireshold::PropertySheet* props,
                                             Vireshold::ShaderPassContext& context)
{
    // Outside recording the base handles the call in full and no line of this name is added here.
    // While recording, the text is the only effect.
    if (!m_IsRecording)
    {
        GfxThreadableDevice::RecordSetBlendState(state, alphaRef, props, context);
        return;
    }
    // An alpha reference bound to a property name is written as "named", since its value comes
    // from the properties at apply time; a constant is written as its number.
    Record("RecordSetBlendState", { Arg(state), alphaRef.name.IsValid() ? "named" : Arg(alphaRef.val) });
}

void RecordingGfxDevice::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    Record("SetBlendState", { Arg(state), Arg(alphaRef) });
}

void RecordingGfxDevice::SetRasterState(const DeviceRasterState* state)
{
    Record("SetRasterState", { Arg(state) });
}

void RecordingGfxDevice::SetDepthState(const DeviceDepthState* state)
{
    Record("SetDepthState", { Arg(state) });
}

void RecordingGfxDevice::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    Record("SetStencilState", { Arg(state), Arg(stencilRef) });
}

void RecordingGfxDevice::SetSRGBWrite(bool enable)
{
    Record("SetSRGBWrite", { Arg(enable) });
    // Kept so that GetSRGBWrite returns what was last set, which lets code that saves and restores
    // the setting work against this device.
    m_SRGBWrite = enable;
}

bool RecordingGfxDevice::GetSRGBWrite()
{
    Record("GetSRGBWrite", {});
    return m_SRGBWrite;
}

void RecordingGfxDevice::SetUserBackfaceMode(bool enable)
{
    Record("SetUserBackfaceMode", { Arg(enable) });
}

void RecordingGfxDevice::SetForceCullMode(CullMode mode)
{
    Record("SetForceCullMode", { Arg(mode) });
}

void RecordingGfxDevice::SetWireframe(bool wire)
{
    Record("SetWireframe", { Arg(wire) });
    m_Wireframe = wire;
}

bool RecordingGfxDevice::GetWireframe() const
{
    // Recording changes m_Calls, so the const getters cast const away. This is defined behaviour
    // only while the device itself isn't declared const; Install creates a non-const one. Queries
    // therefore count in CountOf as well.
    const_cast<RecordingGfxDevice*>(this)->Record("GetWireframe", {});
    return m_Wireframe;
}

void RecordingGfxDevice::SetWorldMatrix(const Matrix4x4f& matrix)
{
    Record("SetWorldMatrix", { Arg(matrix) });
    m_World = matrix;
}

void RecordingGfxDevice::SetViewMatrix(const Matrix4x4f& matrix)
{
    Record("SetViewMatrix", { Arg(matrix) });
    m_View = matrix;
}

void RecordingGfxDevice::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    Record("SetProjectionMatrix", { Arg(matrix) });
    m_Projection = matrix;
}

void RecordingGfxDevice::GetWorldViewMatrix(Matrix4x4f& matrix) const
{
    const_cast<RecordingGfxDevice*>(this)->Record("GetWorldViewMatrix", { Arg(matrix) });
    // Computed afresh on each call as view times world, in that order, since matrix products don't
    // commute. SetViewMatrix doesn't reset m_World, so a world matrix set earlier still takes part
    // after the view changes.
    matrix = m_View;
    matrix *= m_World;
}

// Returns a reference to the member, so a caller that must keep the old matrix across
// SetWorldMatrix has to copy it. The view and projection getters behave alike.
const Matrix4x4f& RecordingGfxDevice::GetWorldMatrix() const
{
    const_cast<RecordingGfxDevice*>(this)->Record("GetWorldMatrix", {});
    return m_World;
}

const Matrix4x4f& RecordingGfxDevice::GetViewMatrix() const
{
    const_cast<RecordingGfxDevice*>(this)->Record("GetViewMatrix", {});
    return m_View;
}

const Matrix4x4f& RecordingGfxDevice::GetProjectionMatrix() const
{
    const_cast<RecordingGfxDevice*>(this)->Record("GetProjectionMatrix", {});
    return m_Projection;
}

const Matrix4x4f& RecordingGfxDevice::GetDeviceProjectionMatrix() const
{
    const_cast<RecordingGfxDevice*>(this)->Record("GetDeviceProjectionMatrix", {});
    // The same matrix as GetProjectionMatrix, with no conversion for the device's clip space.
    return m_Projection;
}

void RecordingGfxDevice::SetBackfaceMode(bool backface)
{
    Record("SetBackfaceMode", { Arg(backface) });
}

void RecordingGfxDevice::SetViewport(const RectInt& rect)
{
    // A rectangle records as "{}", so tests check its numbers through GetViewport rather than in
    // the text.
    Record("SetViewport", { Arg(rect) });
    m_Viewport = rect;
}

RectInt RecordingGfxDevice::GetViewport() const
{
    const_cast<RecordingGfxDevice*>(this)->Record("GetViewport", {});
    return m_Viewport;
}

void RecordingGfxDevice::SetScissorRect(const RectInt& rect)
{
    Record("SetScissorRect", { Arg(rect) });
    m_Scissor = rect;
    m_ScissorEnabled = true;
}

void RecordingGfxDevice::DisableScissor()
{
    Record("DisableScissor", {});
    // Only the flag changes: GetScissorRect still returns the last rectangle, so callers must ask
    // IsScissorEnabled to know whether it applies.
    m_ScissorEnabled = false;
}

bool RecordingGfxDevice::IsScissorEnabled() const
{
    const_cast<RecordingGfxDevice*>(this)->Record("IsScissorEnabled", {});
    return m_ScissorEnabled;
}

RectInt RecordingGfxDevice::GetScissorRect() const
{
    const_cast<RecordingGfxDevice*>(this)->Record("GetScissorRect", {});
    return m_Scissor;
}

TextureCombinersHandle RecordingGfxDevice::CreateTextureCombiners(int count, const Vireshold::TextureBinding* bindings, const Vireshold::PropertySheet* props, bool hasVertexColor, bool usesAddSpecular)
{
    Record("CreateTextureCombiners", { Arg(count), Arg(bindings), Arg(props), Arg(hasVertexColor), Arg(usesAddSpecular) });
    TextureCombinersHandle handle;
    // The token's address merely makes the handle non-null; every valid handle is the same and
    // nothing is allocated, so DeleteTextureCombiners has nothing to free. With the flag off, the
    // handle goes back as constructed, for testing the path where combiners can't be made.
    if (m_TextureCombinersValid)
        handle.object = &m_CombinersToken;
    return handle;
}

void RecordingGfxDevice::DeleteTextureCombiners(TextureCombinersHandle& textureCombiners)
{
    Record("DeleteTextureCombiners", { Arg(textureCombiners) });
}

void RecordingGfxDevice::SetTexture(ShaderType shaderType, int unit, int samplerUnit, TextureID texture, TextureDimension dim, float bias)
{
    Record("SetTexture", { Arg(shaderType), Arg(unit), Arg(samplerUnit), Arg(texture), Arg(dim), Arg(bias) });
}

void RecordingGfxDevice::SetTextureParams(TextureID texture, TextureDimension texDim, int filter, int wrap, int anisoLevel, bool hasMipMap, int colorSpace)
{
    Record("SetTextureParams", { Arg(texture), Arg(texDim), Arg(filter), Arg(wrap), Arg(anisoLevel), Arg(hasMipMap), Arg(colorSpace) });
}

void RecordingGfxDevice::SetMaterialProperties(const MaterialPropertyBlock& block)
{
    // The overload for MaterialPropertyBlock wins over the template, so this record holds the
    // values, for example "SetMaterialProperties({_Color:1 0 0 1})", rather than "{}".
    Record("SetMaterialProperties", { Arg(block) });
}

bool RecordingGfxDevice::IsShaderActive(ShaderType type) const
{
    const_cast<RecordingGfxDevice*>(this)->Record("IsShaderActive", { Arg(type) });
    // Each shader type is one bit, numbered by its enum value: m_ActiveShaderStages of 6 makes
    // types 1 and 2 active and the others not.
    return (m_ActiveShaderStages & (1u << type)) != 0;
}

void RecordingGfxDevice::SetFFLighting(bool on, bool separateSpecular, int colorMaterial)
{
    Record("SetFFLighting", { Arg(on), Arg(separateSpecular), Arg(colorMaterial) });
}

void RecordingGfxDevice::SetFFMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                                       const float emissive[4], float shininess)
{
    Record("SetFFMaterial", { VectorArg(ambient), VectorArg(diffuse), VectorArg(specular), VectorArg(emissive),
                              Arg(shininess) });
}

void RecordingGfxDevice::SetFFColor(const float color[4])
{
    Record("SetFFColor", { VectorArg(color) });
}

void RecordingGfxDevice::EnableFFFog(const GfxFogParams& fog)
{
    Record("EnableFFFog", { Arg(fog.fogMode), VectorArg(fog.color.GetPtr()), Arg(fog.start), Arg(fog.end),
                            Arg(fog.density) });
}

void RecordingGfxDevice::DisableFFFog()
{
    Record("DisableFFFog", {});
}

void RecordingGfxDevice::SetTextureCombiners(TextureCombinersHandle textureCombiners,
                                             const Vireshold::PropertySheet* props,
                                             Vireshold::ShaderPassContext& context)
{
    // The handle's pointer is recorded instead of the handle, which would print as "{}"; this way
    // "null" and "ptr" tell an empty handle from a set one.
    Record("SetTextureCombiners", { Arg(textureCombiners.object), Arg(props) });
}

void RecordingGfxDevice::SetStencilRefWhenStencilWasSkipped(int stencilRef)
{
    Record("SetStencilRefWhenStencilWasSkipped", { Arg(stencilRef) });
    GfxThreadableDevice::SetStencilRefWhenStencilWasSkipped(stencilRef);
}

void RecordingGfxDevice::DestroySubProgram(Vireshold::SubProgram* subprogram)
{
    Record("DestroySubProgram", { Arg(subprogram) });
    // The keywords are copied before the delete, because they go with the subprogram and a test
    // has no later chance to read them. Null is recorded as "null" and otherwise ignored.
    if (subprogram != nullptr)
        m_DestroyedSubPrograms.push_back(subprogram->GetKeywords());
    delete subprogram;
}

namespace
{
// Names a recorded program by its source, so a test can tell which program a call meant. Any other
// program prints as "ptr", and null as "null", since the cast of a null pointer stays null.
std::string ProgramArg(const GpuProgram* program)
{
    if (const RecordedGpuProgram* recorded = dynamic_cast<const RecordedGpuProgram*>(program))
        return recorded->source;
    return Arg(program);
}
}

GpuProgram* RecordingGfxDevice::CreateGpuProgram(const char* source, CreateGpuProgramOutput& output)
{
    Record("CreateGpuProgram", { source != nullptr ? source : "" });
    // Scripts are found by the exact source text, with a null source looked up as the empty
    // string. A source without a script goes to the base's own creation.
    std::map<std::string, ScriptedGpuProgram>::const_iterator script =
        m_ScriptedPrograms.find(source != nullptr ? source : "");
    if (script == m_ScriptedPrograms.end())
        return GfxThreadableDevice::CreateGpuProgram(source, output);
    // Runs before the outcome is tested, so a script can fill in output, such as errors, even when
    // no program comes back.
    if (script->second.fill)
        script->second.fill(output);
    if (script->second.outcome == ScriptedGpuProgram::kNull)
        return nullptr;
    // An outcome other than kNull still gives a program, and only kSupported marks it as
    // supported, so callers can be tested against a program that exists but can't be used.
    return new RecordedGpuProgram(script->first, script->second.outcome == ScriptedGpuProgram::kSupported,
                                  script->second.implType);
}

void RecordingGfxDevice::DestroyGpuProgram(GpuProgram* program)
{
    // The source is read from the program here, before the base is given it to destroy.
    Record("DestroyGpuProgram", { ProgramArg(program) });
    GfxThreadableDevice::DestroyGpuProgram(program);
}

void RecordingGfxDevice::SetGpuProgramName(GpuProgram* program, const char* name)
{
    Record("SetGpuProgramName", { ProgramArg(program), name != nullptr ? name : "" });
}

void RecordingGfxDevice::DisableLights(int startLight)
{
    Record("DisableLights", { Arg(startLight) });
}

void RecordingGfxDevice::SetLight(int light, const GfxVertexLight& data)
{
    Record("SetLight", { Arg(light), Arg(data) });
    // The record shows the light's data only as "{}", so the values are kept by slot; a second
    // call for the same slot replaces the first.
    m_LightSlots[light] = data;
}

void RecordingGfxDevice::SetAmbient(const float ambient[4])
{
    // ambient is a pointer here, so the record says "ptr" and not the four values that SetFFColor
    // writes.
    Record("SetAmbient", { Arg(ambient) });
}

// The device owns the surface, and the handle only borrows its address, which stays valid until
// DestroyRenderSurface because each surface is a separate allocation. A scripted failure returns
// the handle as constructed and uses up no number.
RenderSurfaceHandle RecordingGfxDevice::CreateRenderColorSurface(TextureID textureID, int width, int height, int samples, int depth, TextureDimension dim, int format, uint32_t createFlags)
{
    Record("CreateRenderColorSurface", { Arg(textureID), Arg(width), Arg(height), Arg(samples), Arg(depth), Arg(dim), Arg(format), Arg(createFlags) });
    RenderSurfaceHandle handle;
    if (m_SurfaceCreationFails)
        return handle;
    std::unique_ptr<Surface> surface(new Surface());
    surface->textureID = textureID;
    surface->width = width;
    surface->height = height;
    surface->samples = samples;
    surface->flags = createFlags;
    surface->colorSurface = true;
    // Numbers come from one counter shared with the depth surfaces and aren't given out twice, so
    // they still identify a surface after its address has been freed and reused.
    surface->number = ++m_SurfaceNumber;
    surface->createdTexture = textureID;
    surface->depth = depth;
    surface->dimension = dim;
    surface->format = format;
    surface->createFlags = createFlags;
    // Must come before the move below, which leaves the local pointer null.
    handle.object = surface.get();
    m_Surfaces.push_back(std::move(surface));
    return handle;
}

RenderSurfaceHandle RecordingGfxDevice::CreateRenderDepthSurface(TextureID textureID, int width, int height, int samples, TextureDimension dim, int depthFormat, uint32_t createFlags)
{
    Record("CreateRenderDepthSurface", { Arg(textureID), Arg(width), Arg(height), Arg(samples), Arg(dim), Arg(depthFormat), Arg(createFlags) });
    RenderSurfaceHandle handle;
    if (m_SurfaceCreationFails)
        return handle;
    std::unique_ptr<Surface> surface(new Surface());
    surface->textureID = textureID;
    surface->width = width;
    surface->height = height;
    surface->samples = samples;
    surface->flags = createFlags;
    surface->depthSurface = true;
    surface->number = ++m_SurfaceNumber;
    surface->createdTexture = textureID;
    surface->dimension = dim;
    // The depth format goes in the same field as a colour format; depthSurface tells which kind it
    // is.
    surface->format = depthFormat;
    surface->createFlags = createFlags;
    handle.object = surface.get();
    m_Surfaces.push_back(std::move(surface));
    return handle;
}

// Lists the surfaces not yet destroyed, in order of creation. The pointers are borrowed and end
// when their surface is destroyed.
std::vector<const RecordingGfxDevice::Surface*> RecordingGfxDevice::LiveSurfaces() const
{
    std::vector<const Surface*> out;
    for (const std::unique_ptr<Surface>& surface : m_Surfaces)
        out.push_back(surface.get());
    return out;
}

namespace
{
// Compares addresses without following handle.object. 0 means no live surface matches, which
// includes a null handle.
int RecordedSurfaceNumber(const RenderSurfaceHandle& handle, const std::vector<std::unique_ptr<RecordingGfxDevice::Surface>>& surfaces)
{
    for (const std::unique_ptr<RecordingGfxDevice::Surface>& surface : surfaces)
        if (surface.get() == handle.object)
            return surface->number;
    return 0;
}
}

void RecordingGfxDevice::DestroyRenderSurface(RenderSurfaceHandle& rs)
{
    Record("DestroyRenderSurface", { Arg(rs) });
    // Only a surface of this device is erased and counted; an unknown or null handle changes no
    // list, though it is still cleared at the end.
    for (auto it = m_Surfaces.begin(); it != m_Surfaces.end(); ++it)
        if (it->get() == rs.object)
        {
            // The last targets may still name it: they forget it.
            for (RenderSurfaceBase*& color : m_LastRenderTargets.color)
                if (color == rs.object)
                    color = nullptr;
            if (m_LastRenderTargets.depth == rs.object)
                m_LastRenderTargets.depth = nullptr;
            // Destroys the surface and invalidates the iterator, so the loop has to stop right
            // after. The setups in m_RenderTargetHistory are not cleaned and keep the old address:
            // compare those pointers, but don't follow them.
            m_Surfaces.erase(it);
            ++m_DestroyedSurfaces;
            break;
        }
    // Cleared last, because the loop compares against it.
    rs.object = nullptr;
}

void RecordingGfxDevice::SetRenderTargets(const GfxRenderTargetSetup& setup)
{
    m_LastRenderTargets = setup;
    // Each setup is kept by value, so a test can check the order of target changes, while
    // m_LastRenderTargets answers the GetActive calls.
    m_RenderTargetHistory.push_back(setup);
    Record("SetRenderTargets", { Arg(setup) });
}

void RecordingGfxDevice::ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination)
{
    Record("ResolveColorSurface", { Arg(source), Arg(destination) });
    // Surface numbers are stored instead of handles, so the pair still makes sense after either
    // surface is destroyed.
    m_Resolves.push_back({ RecordedSurfaceNumber(source, m_Surfaces), RecordedSurfaceNumber(destination, m_Surfaces) });
}

void RecordingGfxDevice::DiscardContents(RenderSurfaceHandle& rs)
{
    Record("DiscardContents", { Arg(rs) });
    for (const std::unique_ptr<Surface>& surface : m_Surfaces)
        if (surface.get() == rs.object)
            ++surface->discards;
}

RenderSurfaceHandle RecordingGfxDevice::GetActiveRenderColorSurface(int index) const
{
    const_cast<RecordingGfxDevice*>(this)->Record("GetActiveRenderColorSurface", { Arg(index) });
    RenderSurfaceHandle handle;
    // The index must lie within both the count of the last setup and the size of the colour array;
    // otherwise the handle is returned as constructed.
    if (index >= 0 && index < m_LastRenderTargets.colorCount && index < (int)kMaxSupportedRenderTargets)
        handle.object = m_LastRenderTargets.color[index];
    return handle;
}

RenderSurfaceHandle RecordingGfxDevice::GetActiveRenderDepthSurface() const
{
    const_cast<RecordingGfxDevice*>(this)->Record("GetActiveRenderDepthSurface", {});
    RenderSurfaceHandle handle;
    handle.object = m_LastRenderTargets.depth;
    return handle;
}

int RecordingGfxDevice::GetActiveRenderTargetCount() const
{
    const_cast<RecordingGfxDevice*>(this)->Record("GetActiveRenderTargetCount", {});
    return 0;
}

void RecordingGfxDevice::SetSurfaceFlags(RenderSurfaceHandle surf, uint32_t flags, uint32_t keepFlags)
{
    Record("SetSurfaceFlags", { Arg(surf), Arg(flags), Arg(keepFlags) });
    // keepFlags says which old bits survive before the new ones are added: with old flags 6,
    // keepFlags 2 and flags 8, the result is 10.
    for (const std::unique_ptr<Surface>& surface : m_Surfaces)
        if (surface.get() == surf.object)
            surface->surfaceFlags = (surface->surfaceFlags & keepFlags) | flags;
}

// Stores the name on the matching surface without recording a call; a null name becomes an empty
// one, and an unknown surface is ignored.
void RecordingGfxDevice::SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name)
{
    for (const std::unique_ptr<Surface>& recorded : m_Surfaces)
        if (recorded.get() == surface)
            recorded->name = name != nullptr ? name : "";
}

// Stores the fields the upload kinds have in common and returns the stored entry. Callers fill in
// the rest through the reference at once, before another upload is added.
RecordingGfxDevice::TextureUpload& RecordingGfxDevice::AddUpload(const char* kind, TextureID texture, int width,
                                                                  int height, int depth, int format, int mipCount,
                                                                  uint32_t flags, const uint8_t* srcData, int srcSize)
{
    TextureUpload upload;
    upload.kind = kind;
    upload.texture = texture;
    upload.width = width;
    upload.height = height;
    upload.depth = depth;
    upload.format = format;
    upload.mipCount = mipCount;
    upload.flags = flags;
    // The bytes are copied since the caller may free or reuse its memory after the call. Null data
    // or a size of zero or less leaves them empty, while the dimensions are still kept.
    if (srcData != nullptr && srcSize > 0)
        upload.bytes.assign(srcData, srcData + srcSize);
    m_TextureUploads.push_back(std::move(upload));
    // Returns the stored entry, not the local one, which has just been moved from.
    return m_TextureUploads.back();
}

void RecordingGfxDevice::UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize, int width, int height, int format, int mipCount, uint32_t uploadFlags, int usageMode, int colorSpace)
{
    Record("UploadTexture2D", { Arg(texture), Arg(dimension), Arg(srcData), Arg(srcSize), Arg(width), Arg(height), Arg(format), Arg(mipCount), Arg(uploadFlags), Arg(usageMode), Arg(colorSpace) });
    TextureUpload& upload = AddUpload("2D", texture, width, height, 1, format, mipCount, uploadFlags, srcData, srcSize);
    upload.usageMode = usageMode;
    upload.colorSpace = colorSpace;
}

void RecordingGfxDevice::UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel, int x, int y, int width, int height, int format, int colorSpace)
{
    Record("UploadTextureSubData2D", { Arg(texture), Arg(srcData), Arg(srcSize), Arg(mipLevel), Arg(x), Arg(y), Arg(width), Arg(height), Arg(format), Arg(colorSpace) });
    // A sub-upload covers one mip level and has no flags of its own, hence 1 and 0; width and
    // height are those of the region, not of the texture.
    TextureUpload& upload = AddUpload("Sub2D", texture, width, height, 1, format, 1, 0, srcData, srcSize);
    upload.x = x;
    upload.y = y;
    upload.mipLevel = mipLevel;
    upload.colorSpace = colorSpace;
}

void RecordingGfxDevice::UploadTextureCube(TextureID texture, const uint8_t* srcData, int srcSize, int faceDataSize, int size, int format, int mipCount, uint32_t uploadFlags, int colorSpace)
{
    Record("UploadTextureCube", { Arg(texture), Arg(srcData), Arg(srcSize), Arg(faceDataSize), Arg(size), Arg(format), Arg(mipCount), Arg(uploadFlags), Arg(colorSpace) });
    // Cube faces are square, so size serves as both width and height.
    TextureUpload& upload = AddUpload("Cube", texture, size, size, 1, format, mipCount, uploadFlags, srcData, srcSize);
    upload.colorSpace = colorSpace;
    upload.faceDataSize = faceDataSize;
}

void RecordingGfxDevice::UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height, int depth, int format, int mipCount, uint32_t uploadFlags)
{
    Record("UploadTexture3D", { Arg(texture), Arg(srcData), Arg(srcSize), Arg(width), Arg(height), Arg(depth), Arg(format), Arg(mipCount), Arg(uploadFlags) });
    AddUpload("3D", texture, width, height, depth, format, mipCount, uploadFlags, srcData, srcSize);
}

void RecordingGfxDevice::DeleteTexture(TextureID texture)
{
    Record("DeleteTexture", { Arg(texture) });
}

void RecordingGfxDevice::SetTextureName(TextureID texture, const char* name)
{
    Record("SetTextureName", { Arg(texture), name != nullptr ? std::string(name) : std::string() });
}

void RecordingGfxDevice::RegisterNativeTexture(TextureID texture, intptr_t nativeTex)
{
    Record("RegisterNativeTexture", { Arg(texture), Arg((long long)nativeTex) });
    GfxThreadableDevice::RegisterNativeTexture(texture, nativeTex);
}

void RecordingGfxDevice::ReleaseSharedTextureData(SharedTextureData* data)
{
    Record("ReleaseSharedTextureData", {});
    GfxThreadableDevice::ReleaseSharedTextureData(data);
}

// Searches from the newest entry back. Partial uploads count too, so the result may be a "Sub2D"
// entry that covers only a region; check its kind before taking the size as the texture's. Null
// means the texture was never uploaded.
const RecordingGfxDevice::TextureUpload* RecordingGfxDevice::LastUploadOf(TextureID texture) const
{
    for (auto it = m_TextureUploads.rbegin(); it != m_TextureUploads.rend(); ++it)
        if (it->texture == texture)
            return &*it;
    return nullptr;
}

bool RecordingGfxDevice::ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX, int destY)
{
    Record("ReadbackImage", { Arg(image), Arg(left), Arg(bottom), Arg(width), Arg(height), Arg(destX), Arg(destY) });
    // No pixels are read and the image is left as it was, so callers take their path for a failed
    // readback.
    return false;
}

void RecordingGfxDevice::GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width, int height)
{
    Record("GrabIntoRenderTexture", { Arg(rs), Arg(rd), Arg(x), Arg(y), Arg(width), Arg(height) });
    // Keeps surface numbers for the same reason as ResolveColorSurface, followed by the grabbed
    // rectangle.
    m_Grabs.push_back({ RecordedSurfaceNumber(rs, m_Surfaces), RecordedSurfaceNumber(rd, m_Surfaces), x, y, width, height });
}

void RecordingGfxDevice::BeforeDrawCall()
{
    Record("BeforeDrawCall", {});
}

void RecordingGfxDevice::ReloadResources()
{
    Record("ReloadResources", {});
}

void RecordingGfxDevice::SetTextureCombinersThreadable(TextureCombinersHandle textureCombiners, const TexEnvData* texEnvData, const Vector4f* texScaleOffsets, const Vector4f* texColors)
{
    Record("SetTextureCombinersThreadable", { Arg(textureCombiners), Arg(texEnvData), Arg(texScaleOffsets), Arg(texColors) });
}

void RecordingGfxDevice::SetShadersThreadable(GpuProgram* programs[kShaderTypeCount], const GpuProgramParameters* params[kShaderTypeCount], uint8_t const* const paramsBuffer[kShaderTypeCount])
{
    // The three arrays arrive as pointers, so each records as one "ptr" or "null", whatever its
    // entries hold.
    Record("SetShadersThreadable", { Arg(programs), Arg(params), Arg(paramsBuffer) });
}

namespace recordinggfx
{
namespace
{
// The devices Install made and Uninstall has not freed yet (a fixed table: no allocation outlives a test).
RecordingGfxDevice* gInstalled[64];
// Entries below this count are the devices Uninstall will delete; Uninstall resets it to 0.
int gInstalledCount = 0;
}

// Creates a device and makes it the current one. Calling it again replaces the current device, but
// the earlier one stays alive until Uninstall, so references to it remain valid. A device beyond
// the table's 64 slots still works but isn't deleted by Uninstall.
RecordingGfxDevice& Install()
{
    RecordingGfxDevice* device = new RecordingGfxDevice();
    if (gInstalledCount < (int)(sizeof(gInstalled) / sizeof(gInstalled[0])))
        gInstalled[gInstalledCount++] = device;
    else
        std::fprintf(stderr, "recordinggfx: more than %d devices installed; Uninstall leaves this one\n", gInstalledCount);
    SetGfxDevice(device);
    return *device;
}

void Uninstall()
{
    for (int i = 0; i < gInstalledCount; ++i)
    {
        // The global pointers are cleared before the delete, so neither is left pointing at a
        // freed device. Each is tested by itself, and a device that doesn't come from the table
        // stays in place.
        if (GetUncheckedGfxDevice() == gInstalled[i])
            SetGfxDevice(nullptr);
        if (GetUncheckedRealGfxDevice() == gInstalled[i])
            SetRealGfxDevice(nullptr);
        delete gInstalled[i];
        gInstalled[i] = nullptr;
    }
    // Makes a second Uninstall do nothing and lets the next Install start from the first slot.
    gInstalledCount = 0;
}

RecordingGfxDevice& Current()
{
    // The cast is unchecked: call this only while the current device is a RecordingGfxDevice, as
    // it is after Install.
    return static_cast<RecordingGfxDevice&>(GetGfxDevice());
}
}
