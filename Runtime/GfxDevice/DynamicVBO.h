#pragma once

// Stand-in until the dynamic vertex buffer is built: the abstract chunk interface devices create.
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class ChannelAssigns;

class DynamicVBO
{
public:
    virtual ~DynamicVBO() {}
    // Room for the vertices and indices in mapped memory; false when there is none.
    virtual bool GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType topology,
                          void** outVertices, void** outIndices) = 0;
    virtual void ReleaseChunk(uint32_t actualVertices, uint32_t actualIndices) = 0;
    virtual void DrawChunk(const ChannelAssigns& channels) = 0;
};
