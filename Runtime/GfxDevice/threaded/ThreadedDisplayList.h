#pragma once

// The device client's display list: the commands of one recorded pass setup and the places in them that hold
// values of global, built-in or default properties. Each replay writes the properties' current values there
// first: into the queue for the worker to patch in, or straight into the bytes when replayed inline.
#include <cstddef>
#include <cstdint>

#include "Runtime/GfxDevice/GfxDisplayList.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Utilities/dynamic_array.h"

class GfxDeviceClient;
class ThreadedStreamBuffer;
struct DisplayListContext;

class ThreadedDisplayList : public GfxDisplayList
{
public:
    // Bytes and the patches into them.
    struct PatchableData
    {
        PatchableData() : bytes(kMemDynamicArray) {}

        // The values in patch order, one queue item each.
        void WriteParameters(ThreadedStreamBuffer& queue, const Vireshold::ShaderPassContext& context) const;
        // The values written at their offsets.
        void PatchImmediate(const Vireshold::ShaderPassContext& context);
        // The values read from the queue, item by item, and stored at their offsets.
        void Patch(ThreadedStreamBuffer& queue);
        size_t AppendData(const void* data, size_t size);
        static void PatchMatrix(const GfxPatchInfo::ValuePatch<Matrix4x4f>& patch, uint8_t* destination,
                                const Vireshold::ShaderPassContext& context);

        dynamic_array<uint8_t> bytes;
        GfxPatchInfo patches;
    };

    ThreadedDisplayList(const void* bytes, size_t size, const DisplayListContext& context);
    ~ThreadedDisplayList() override;

    void Call(const Vireshold::ShaderPassContext& context) override;
    // Worker side: the values of one replay from the queue.
    void Patch(ThreadedStreamBuffer& queue) { m_ListData.Patch(queue); }
    // The client's cached fog, active shaders and stencil reference after a replay.
    void UpdateClientDevice(GfxDeviceClient& client, const Vireshold::ShaderPassContext& context);
    // Copies bytes of the list and the patches among them into the client data; the offset of the copy.
    int CopyClientData(int offset, int size);

    const uint8_t* GetData() const { return m_ListData.bytes.data(); }
    size_t GetSize() const { return m_ListData.bytes.size(); }
    const PatchableData& GetListData() const { return m_ListData; }
    const PatchableData& GetClientData() const { return m_ClientData; }
    int GetFogParamsOffset() const { return m_FogParamsOffset; }

private:
    PatchableData m_ListData;
    PatchableData m_ClientData;
    bool m_ShadersSet;
    bool m_ShadersActive[kShaderTypeCount];
    int m_FogParamsOffset;
    int m_StencilRefWhenSkipped;
    // The lists this one calls, one reference each.
    dynamic_array<GfxDisplayList*> m_HeldLists;
};
