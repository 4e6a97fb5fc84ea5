#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
bool Forwards(const GfxDeviceClient& client)
{
    if (!client.IsSerializing())
        return client.GetRealDevice() != nullptr;
    static bool logged = false;
    if (!logged)
    {
        logged = true;
        printf_console("GfxDeviceClient: %s is not carried by the command stream yet\n", "DynamicVBO");
    }
    return false;
}
}

bool ThreadedDynamicVBO::GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices,
                                  GfxPrimitiveType primitive, void** outVertices, void** outIndices)
{
    if (!Forwards(m_Client))
    {
        if (outVertices != nullptr)
            *outVertices = nullptr;
        if (outIndices != nullptr)
            *outIndices = nullptr;
        return false;
    }
    return m_Client.GetRealDevice()->GetDynamicVBO().GetChunk(stride, maxVertices, maxIndices, primitive,
                                                              outVertices, outIndices);
}

void ThreadedDynamicVBO::ReleaseChunk(uint32_t vertexCount, uint32_t indexCount)
{
    if (Forwards(m_Client))
        m_Client.GetRealDevice()->GetDynamicVBO().ReleaseChunk(vertexCount, indexCount);
}

void ThreadedDynamicVBO::DrawChunk(const ChannelAssigns& channels, VertexDeclaration* declaration)
{
    if (Forwards(m_Client))
        m_Client.GetRealDevice()->GetDynamicVBO().DrawChunk(channels, RealOf(declaration));
}
