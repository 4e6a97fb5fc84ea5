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
    TexEnvData data = {};
    if (patch.texEnv != nullptr)
        patch.texEnv->PrepareData(&data);
    return data;
}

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
    if (offset <= bytes.size() && size <= bytes.size() - offset)
        return true;
    ErrorString("Display list patch outside the recorded bytes");
    return false;
}
}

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

void ThreadedDisplayList::PatchableData::PatchImmediate(const Vireshold::ShaderPassContext& context)
{
    for (const auto& patch : patches.floats)
        if (Fits(bytes, patch.bufferOffset, 4))
        {
            const float value = FloatOf(patch, context);
            std::memcpy(bytes.data() + patch.bufferOffset, &value, 4);
        }
    for (const auto& patch : patches.vectors)
        if (Fits(bytes, patch.bufferOffset, 16))
        {
            const Vector4f value = VectorOf(patch, context);
            std::memcpy(bytes.data() + patch.bufferOffset, &value, 16);
        }
    for (const auto& patch : patches.matrices)
        if (Fits(bytes, patch.bufferOffset, 64))
            PatchMatrix(patch, bytes.data() + patch.bufferOffset, context);
    for (const auto& patch : patches.textures)
        if (Fits(bytes, patch.bufferOffset, 9))
        {
            const TexEnvData value = TexEnvOf(patch);
            std::memcpy(bytes.data() + patch.bufferOffset, &value, 9);
        }
    for (const auto& patch : patches.buffers)
        if (Fits(bytes, patch.bufferOffset, 4))
        {
            const ComputeBufferID value = BufferOf(patch, context);
            std::memcpy(bytes.data() + patch.bufferOffset, &value, 4);
        }
}

void ThreadedDisplayList::PatchableData::Patch(ThreadedStreamBuffer& queue)
{
    for (const auto& patch : patches.floats)
    {
        const float value = ReadItem<float>(queue);
        if (Fits(bytes, patch.bufferOffset, 4))
            std::memcpy(bytes.data() + patch.bufferOffset, &value, 4);
    }
    for (const auto& patch : patches.vectors)
    {
        const Vector4f value = ReadItem<Vector4f>(queue);
        if (Fits(bytes, patch.bufferOffset, 16))
            std::memcpy(bytes.data() + patch.bufferOffset, &value, 16);
    }
    for (const auto& patch : patches.matrices)
    {
        const Matrix4x4f value = ReadItem<Matrix4x4f>(queue);
        if (Fits(bytes, patch.bufferOffset, 64))
            std::memcpy(bytes.data() + patch.bufferOffset, &value, 64);
    }
    for (const auto& patch : patches.textures)
    {
        const TexEnvData value = ReadItem<TexEnvData>(queue);
        if (Fits(bytes, patch.bufferOffset, 9))
            std::memcpy(bytes.data() + patch.bufferOffset, &value, 9);
    }
    for (const auto& patch : patches.buffers)
    {
        const ComputeBufferID value = ReadItem<ComputeBufferID>(queue);
        if (Fits(bytes, patch.bufferOffset, 4))
            std::memcpy(bytes.data() + patch.bufferOffset, &value, 4);
    }
}

size_t ThreadedDisplayList::PatchableData::AppendData(const void* data, size_t size)
{
    const size_t offset = bytes.size();
    bytes.resize_uninitialized(offset + size);
    if (size > 0)
        std::memcpy(bytes.data() + offset, data, size);
    return offset;
}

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
    for (GfxDisplayList* held : context.heldLists)
        m_HeldLists.push_back(held);
    m_ListData.patches.floats = context.patchInfo.floats;
    m_ListData.patches.vectors = context.patchInfo.vectors;
    m_ListData.patches.matrices = context.patchInfo.matrices;
    m_ListData.patches.buffers = context.patchInfo.buffers;
    m_ListData.patches.textures = context.patchInfo.textures;
    m_ListData.AppendData(bytes, size);
    for (int i = 0; i < kShaderTypeCount; ++i)
        m_ShadersActive[i] = context.shadersActive[i];
    if (m_FogParamsOffset >= 0)
        m_FogParamsOffset = CopyClientData(m_FogParamsOffset, (int)sizeof(GfxFogParams));
}

ThreadedDisplayList::~ThreadedDisplayList()
{
    for (GfxDisplayList* held : m_HeldLists)
        held->Release(kMemGfxThread);
}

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
    GfxDeviceClient* client = dynamic_cast<GfxDeviceClient*>(GetUncheckedGfxDevice());
    if (client == nullptr)
    {
        ErrorString("A display list is replayed by the device client only");
        return;
    }
    if (client->IsSerializing())
    {
        AddRef();
        if (client->GetRecordDepth() > 0)
            client->HoldInRecording(this);
        client->WriteCommand(kClientCmd_CallDisplayList);
        client->Write<void*>(this);
        m_ListData.WriteParameters(*client->GetCommandQueue(), context);
    }
    else
    {
        if (client->GetGfxDeviceWorker() == nullptr)
            return;
        m_ListData.PatchImmediate(context);
        client->GetGfxDeviceWorker()->CallImmediate(this);
    }
    UpdateClientDevice(*client, context);
}

void ThreadedDisplayList::UpdateClientDevice(GfxDeviceClient& client, const Vireshold::ShaderPassContext& context)
{
    if (!m_ClientData.bytes.empty())
        m_ClientData.PatchImmediate(context);
    if (m_FogParamsOffset == -2)
        client.UpdateFogDisabled();
    else if (m_FogParamsOffset >= 0 && Fits(m_ClientData.bytes, (size_t)m_FogParamsOffset, sizeof(GfxFogParams)))
    {
        GfxFogParams fog;
        std::memcpy(&fog, m_ClientData.bytes.data() + m_FogParamsOffset, sizeof(fog));
        client.UpdateFogEnabled(fog);
    }
    if (m_ShadersSet)
        client.UpdateShadersActive(m_ShadersActive);
    client.SetStencilRefWhenStencilWasSkipped(m_StencilRefWhenSkipped);
}
