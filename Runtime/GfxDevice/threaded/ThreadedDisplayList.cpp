/*
 * Stores recorded command bytes with the places in them that take property values, and replays
 * them through the device client. When the client serialises, Call writes the list's pointer and
 * then one value per patch to the queue, and Patch later reads those values back and stores them
 * into the bytes. Otherwise Call patches the bytes itself and the worker object replays them at
 * once. Writer and reader share no tags or counts, so both must walk the patch kinds in the same
 * order. A second, smaller set of bytes and patches serves the client's own cached state, which is
 * refreshed after either path.
 */
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"

#include <cstring>

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// A direct source pointer wins over the name lookup and is read at replay time, so it gives the
// value of that moment. A name absent from the map yields the fallback instead of an error.
template<class T, class Map>
T ValueOf(const GfxPatchInfo::ValuePatch<T>& patch, const Map& map, const T& fallback)
{
    if (patch.source != nullptr)
        return *patch.source;
    auto found = map.find(patch.name);
    return found != map.end() ? found->second : fallback;
}

float FloatOf(const GfxPatchInfo::ValuePatch<float>& patch, const Vireshold::ShaderPassContext& context)
{
    return ValueOf(patch, context.m_Properties.GetFloatsMap(), 0.0f);
}

Vector4f VectorOf(const GfxPatchInfo::ValuePatch<Vector4f>& patch, const Vireshold::ShaderPassContext& context)
{
    return ValueOf(patch, context.m_Properties.GetVectorsMap(), Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
}

// A missing matrix becomes identity, unlike the other kinds, which fall back to zero.
Matrix4x4f MatrixOf(const GfxPatchInfo::ValuePatch<Matrix4x4f>& patch, const Vireshold::ShaderPassContext& context)
{
    return ValueOf(patch, context.m_Properties.GetMatricesMap(), Matrix4x4f::identity);
}

ComputeBufferID BufferOf(const GfxPatchInfo::ValuePatch<ComputeBufferID>& patch,
                         const Vireshold::ShaderPassContext& context)
{
    return ValueOf(patch, context.m_Properties.GetComputeBuffersMap(), (ComputeBufferID)0);
}

TexEnvData TexEnvOf(const GfxPatchInfo::TexturePatch& patch)
{
    // Zeroed first, so a patch without a texEnv still produces a complete item and the queue keeps
    // its count.
    TexEnvData data = {};
    if (patch.texEnv != nullptr)
        patch.texEnv->PrepareData(&data);
    return data;
}

// The alignment of 4 must match the one in ReadItem, or the reader would look for the item at
// another position.
template<class T> void WriteItem(ThreadedStreamBuffer& queue, const T& value)
{
    queue.WriteValueType<T>(value, 4);
}

template<class T> T ReadItem(ThreadedStreamBuffer& queue)
{
    return queue.ReadValueType<T>(4);
}

// A patch offset inside the bytes, or false for one that is not.
bool Fits(const dynamic_array<uint8_t>& bytes, size_t offset, size_t size)
{
    // Testing the offset first keeps the subtraction from wrapping. With 100 bytes, offset 96 and
    // size 4 pass because 4 bytes remain; offset 98 fails because only 2 do.
    if (offset <= bytes.size() && size <= bytes.size() - offset)
        return true;
    ErrorString("Display list patch outside the recorded bytes");
    return false;
}
}

// The order is floats, vectors, matrices, textures, buffers, and Store consumes them in the same
// order. Changing one without the other would make every later value land in the wrong patch.
void ThreadedDisplayList::PatchableData::WriteParameters(ThreadedStreamBuffer& queue,
                                                         const Vireshold::ShaderPassContext& context) const
{
    for (const auto& patch : patches.floats)
        WriteItem(queue, FloatOf(patch, context));
    for (const auto& patch : patches.vectors)
        WriteItem(queue, VectorOf(patch, context));
    for (const auto& patch : patches.matrices)
        WriteItem(queue, MatrixOf(patch, context));
    for (const auto& patch : patches.textures)
        WriteItem(queue, TexEnvOf(patch));
    for (const auto& patch : patches.buffers)
        WriteItem(queue, BufferOf(patch, context));
}

namespace
{
// Where a replay's values come from: the pass context, or the queue items a replay wrote.
struct ContextValues
{
    const Vireshold::ShaderPassContext& context;
    float Float(const GfxPatchInfo::ValuePatch<float>& p) const { return FloatOf(p, context); }
    Vector4f Vector(const GfxPatchInfo::ValuePatch<Vector4f>& p) const { return VectorOf(p, context); }
    Matrix4x4f Matrix(const GfxPatchInfo::ValuePatch<Matrix4x4f>& p) const { return MatrixOf(p, context); }
    TexEnvData TexEnv(const GfxPatchInfo::TexturePatch& p) const { return TexEnvOf(p); }
    ComputeBufferID Buffer(const GfxPatchInfo::ValuePatch<ComputeBufferID>& p) const { return BufferOf(p, context); }
};

// Offers the same members as ContextValues, so Store works with either. The patch argument is
// ignored: a value belongs to a patch only by its position in the queue.
struct QueueValues
{
    ThreadedStreamBuffer& queue;
    float Float(const GfxPatchInfo::ValuePatch<float>&) const { return ReadItem<float>(queue); }
    Vector4f Vector(const GfxPatchInfo::ValuePatch<Vector4f>&) const { return ReadItem<Vector4f>(queue); }
    Matrix4x4f Matrix(const GfxPatchInfo::ValuePatch<Matrix4x4f>&) const { return ReadItem<Matrix4x4f>(queue); }
    TexEnvData TexEnv(const GfxPatchInfo::TexturePatch&) const { return ReadItem<TexEnvData>(queue); }
    ComputeBufferID Buffer(const GfxPatchInfo::ValuePatch<ComputeBufferID>&) const
    {
        return ReadItem<ComputeBufferID>(queue);
    }
};

// The size is passed separately because it may be smaller than T, as for textures, where only the
// leading bytes are stored.
template<class T> void Put(dynamic_array<uint8_t>& bytes, size_t offset, const T& value, size_t size)
{
    if (Fits(bytes, offset, size))
        std::memcpy(bytes.data() + offset, &value, size);
}

// Every value is taken, in kind order, before its offset is checked: a queue stays in step.
template<class Values> void Store(dynamic_array<uint8_t>& bytes, const GfxPatchInfo& patches, const Values& values)
{
    for (const auto& patch : patches.floats)
        Put(bytes, patch.bufferOffset, values.Float(patch), 4);
    for (const auto& patch : patches.vectors)
        Put(bytes, patch.bufferOffset, values.Vector(patch), 16);
    for (const auto& patch : patches.matrices)
        Put(bytes, patch.bufferOffset, values.Matrix(patch), 64);
    // Nine bytes: the padding after the dimension stays as recorded.
    for (const auto& patch : patches.textures)
        Put(bytes, patch.bufferOffset, values.TexEnv(patch), 9);
    for (const auto& patch : patches.buffers)
        Put(bytes, patch.bufferOffset, values.Buffer(patch), 4);
}
}

void ThreadedDisplayList::PatchableData::PatchImmediate(const Vireshold::ShaderPassContext& context)
{
    Store(bytes, patches, ContextValues{ context });
}

void ThreadedDisplayList::PatchableData::Patch(ThreadedStreamBuffer& queue)
{
    Store(bytes, patches, QueueValues{ queue });
}

// Returns where the new data begins, which is the old size. The source must not lie inside this
// same array, since growing it may move the storage.
size_t ThreadedDisplayList::PatchableData::AppendData(const void* data, size_t size)
{
    const size_t offset = bytes.size();
    bytes.resize_uninitialized(offset + size);
    if (size > 0)
        std::memcpy(bytes.data() + offset, data, size);
    return offset;
}

// Writes 64 bytes with no bounds check, so the caller must supply a destination with that much
// room.
void ThreadedDisplayList::PatchableData::PatchMatrix(const GfxPatchInfo::ValuePatch<Matrix4x4f>& patch,
                                                     uint8_t* destination,
                                                     const Vireshold::ShaderPassContext& context)
{
    const Matrix4x4f value = MatrixOf(patch, context);
    std::memcpy(destination, &value, 64);
}

ThreadedDisplayList::ThreadedDisplayList(const void* bytes, size_t size, const DisplayListContext& context)
    : m_ShadersSet(context.shadersSet)
    , m_ShadersActive()
    , m_FogParamsOffset(context.fogParamsOffset)
    , m_StencilRefWhenSkipped(context.stencilRefWhenSkipped)
    , m_HeldLists(kMemGfxThread)
{
    // No reference is added here although the destructor releases one per entry, so the list takes
    // over references that already exist.
    for (GfxDisplayList* held : context.heldLists)
        m_HeldLists.push_back(held);
    m_ListData.patches.floats = context.patchInfo.floats;
    m_ListData.patches.vectors = context.patchInfo.vectors;
    m_ListData.patches.matrices = context.patchInfo.matrices;
    m_ListData.patches.buffers = context.patchInfo.buffers;
    m_ListData.patches.textures = context.patchInfo.textures;
    // The bytes and patches must be in place before the fog copy below, because CopyClientData
    // reads both.
    m_ListData.AppendData(bytes, size);
    for (int i = 0; i < kShaderTypeCount; ++i)
        m_ShadersActive[i] = context.shadersActive[i];
    // From here on the offset points into the client data, not the list. Negative values pass
    // through unchanged, and a failed copy leaves -1, which means no fog update.
    if (m_FogParamsOffset >= 0)
        m_FogParamsOffset = CopyClientData(m_FogParamsOffset, (int)sizeof(GfxFogParams));
}

ThreadedDisplayList::~ThreadedDisplayList()
{
    for (GfxDisplayList* held : m_HeldLists)
        held->Release(kMemGfxThread);
}

// Returns -1 for a range outside the list. Texture patches are not carried over, so texture data
// in the range stays as recorded.
int ThreadedDisplayList::CopyClientData(int offset, int size)
{
    if (offset < 0 || size < 0 || !Fits(m_ListData.bytes, (size_t)offset, (size_t)size))
        return -1;
    const size_t appended = m_ClientData.AppendData(m_ListData.bytes.data() + offset, (size_t)size);
    const size_t begin = (size_t)offset;
    const size_t end = begin + (size_t)size;
    auto copyPatches = [&](const auto& from, auto& to) {
        for (const auto& patch : from)
            if (patch.bufferOffset >= begin && patch.bufferOffset < end)
            {
                auto moved = patch;
                // Rebases the patch from the list to the copy. For a range starting at 100 that is
                // appended at 0, a patch at 108 moves to 0 + 108 - 100 = 8.
                moved.bufferOffset = appended + patch.bufferOffset - begin;
                to.push_back(moved);
            }
    };
    copyPatches(m_ListData.patches.floats, m_ClientData.patches.floats);
    copyPatches(m_ListData.patches.vectors, m_ClientData.patches.vectors);
    copyPatches(m_ListData.patches.matrices, m_ClientData.patches.matrices);
    copyPatches(m_ListData.patches.buffers, m_ClientData.patches.buffers);
    return (int)appended;
}

void ThreadedDisplayList::Call(const Vireshold::ShaderPassContext& context)
{
    // The cast yields null for any other device type, and for no device at all, so both end in the
    // error below.
    GfxDeviceClient* client = dynamic_cast<GfxDeviceClient*>(GetUncheckedGfxDevice());
    if (client == nullptr)
    {
        ErrorString("A display list is replayed by the device client only");
        return;
    }
    if (client->IsSerializing())
    {
        // The queue holds only a raw pointer, so this reference, taken before the pointer is
        // written, keeps the list alive until the command is run.
        AddRef();
        if (client->GetRecordDepth() > 0)
            client->HoldInRecording(this);
        client->WriteCommand(kClientCmd_CallDisplayList);
        client->Write<void*>(this);
        // The values must directly follow the pointer. The list's bytes are left alone here
        // because the worker patches them when it reaches the command, and an earlier replay may
        // still be pending.
        m_ListData.WriteParameters(*client->GetCommandQueue(), context);
    }
    else
    {
        if (client->GetGfxDeviceWorker() == nullptr)
            return;
        // Patching comes first because CallImmediate expects the values to be in the bytes
        // already.
        m_ListData.PatchImmediate(context);
        client->GetGfxDeviceWorker()->CallImmediate(this);
    }
    UpdateClientDevice(*client, context);
}

void ThreadedDisplayList::UpdateClientDevice(GfxDeviceClient& client, const Vireshold::ShaderPassContext& context)
{
    // The client data is patched in place on every replay. Its patches are kept, so the next
    // replay simply overwrites these values.
    if (!m_ClientData.bytes.empty())
        m_ClientData.PatchImmediate(context);
    // Three cases: -2 records fog as disabled, an offset of zero or more reads the parameters from
    // the client data, and any other negative value leaves the cached fog as it was.
    if (m_FogParamsOffset == -2)
        client.UpdateFogDisabled();
    else if (m_FogParamsOffset >= 0 && Fits(m_ClientData.bytes, (size_t)m_FogParamsOffset, sizeof(GfxFogParams)))
    {
        GfxFogParams fog;
        // Copied out rather than cast, since the offset in a byte array need not be aligned for
        // the structure.
        std::memcpy(&fog, m_ClientData.bytes.data() + m_FogParamsOffset, sizeof(fog));
        client.UpdateFogEnabled(fog);
    }
    // A list that set no shaders leaves the client's active flags untouched.
    if (m_ShadersSet)
        client.UpdateShadersActive(m_ShadersActive);
    client.SetStencilRefWhenStencilWasSkipped(m_StencilRefWhenSkipped);
}
