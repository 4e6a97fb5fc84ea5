#pragma once

// Vertex input of the OpenGL ES device: declarations are copies of the mesh's channel layout, and every draw
// points the program's attribute locations at its streams anew (no vertex-array objects, no state kept).
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/VertexDeclaration.h"
#include "Runtime/Graphics/Mesh/VertexData.h"

class ChannelAssigns;

class VertexDeclarationGLES : public VertexDeclaration
{
public:
    VertexDeclarationGLES() {}
    explicit VertexDeclarationGLES(const VertexChannelsInfo& channels) : m_Channels(channels) {}

    const VertexChannelsInfo& GetChannels() const { return m_Channels; }

private:
    VertexChannelsInfo m_Channels;
};

class VertexDeclarationCacheGLES : public VertexDeclarationCache
{
protected:
    VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo& layout) override;
    void DestroyVertexDeclaration(VertexDeclaration* declaration) override;
};

// Channel format 4: unsigned 32-bit integers, passed as integer attributes.
enum
{
    kChannelFormatUInt32GLES = 4
};

// Disables locations 1 .. maxAttributes - 1, then enables and points one location per bound component whose
// channel the declaration holds. vertexCount sizes the default streams (0: channels without a stream are
// skipped).
void SetVertexStateGLES(const ChannelAssigns& channels, const VertexDeclarationGLES* declaration,
                        const VertexStreamSource* streams, int streamCount, uint32_t vertexCount);
