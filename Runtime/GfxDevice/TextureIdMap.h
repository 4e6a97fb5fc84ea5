#pragma once

// The engine's texture ids mapped to the device's native texture handles (names, or record pointers).
#include <cstdint>
#include <functional>
#include <sparsehash/dense_hash_map>

#include "Runtime/BaseClasses/InstanceIDHashMap.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class TextureIdMap
{
public:
    enum
    {
        kEmptyKey = -1,
        kDeletedKey = -2
    };

    // Robert Jenkins' 32-bit integer hash.
    typedef InstanceIDHashFunctor TextureIDHash;
    typedef google::dense_hash_map<TextureID, intptr_t, TextureIDHash, std::equal_to<TextureID>,
                                   InstanceIDMapAllocator<std::pair<const TextureID, intptr_t> > >
        TextureMap;

    // Sets the table's empty and deleted keys, once. Device creation calls it; the other operations do too.
    static void Initialize();
    // The map lives until the process ends.
    static void Uninitialize() {}

    // Inserts or overwrites.
    static void UpdateTexture(TextureID texture, intptr_t nativeTexture);
    // No effect when absent.
    static void RemoveTexture(TextureID texture);
    // The handle, or 0 when absent.
    static intptr_t QueryNativeTexture(TextureID texture);

    static TextureMap s_Textures;
    static bool s_Inited;
};
