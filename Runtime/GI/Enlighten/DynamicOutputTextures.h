#pragma once

// One realtime lightmap atlas: its three textures, shared by the GI systems that write into it.
#include <atomic>
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"

class Texture2D;

enum DynamicTextureType
{
    kDynamicTextureIrradiance = 0,
    kDynamicTextureDirectional = 1,
    kDynamicTextureDirectionality = 2, // the systems' radiosity normals
    kDynamicTextureCount = 3
};

struct DynamicOutputTextures
{
    PPtr<Texture2D> m_Textures[kDynamicTextureCount];
    uint8_t m_Dirty[kDynamicTextureCount] = { 0, 0, 0 };
    // One reference per output a system writes here; systems are released on the kit's threads.
    std::atomic<int32_t> m_RefCount{ 0 };

    int32_t AddReference() { return m_RefCount.fetch_add(1, std::memory_order_seq_cst) + 1; }
    int32_t RemoveReference() { return m_RefCount.fetch_add(-1, std::memory_order_seq_cst) - 1; }
    // Destroys the textures once nothing references the atlas; otherwise logs an error and keeps them.
    void ReleaseTextures();
};

// The texture index of an output type: 0 and 1 their own, every other type 0.
inline int GetDynamicTextureIndex(int outputType)
{
    return outputType == 0 || outputType == 1 ? outputType : 0;
}
