#pragma once

// A scene's GI folder written with the kit layer's writers, as the lighting build leaves it: systems, probe sets and
// the scene mapping that names them.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "Platform/GIKit/EnlightenData.h"
#include "Platform/GIKit/GeoBase.h"
#include "Runtime/Utilities/Hash128.h"

class LightmapSettings;

namespace gikit
{
Hash128 TestHash(uint64_t a);
// The bytes of the 32-bit words.
std::string Words(std::initializer_list<int32_t> values);
// Writes `bytes` to the hash's file of that extension below `folder`.
void WriteHashFile(const std::string& folder, const Hash128& hash, const char* extension, const std::string& bytes);

// Writes the kit object with its writer, then deletes it.
template<class T>
void WriteKind(const std::string& folder, const Hash128& hash, const char* extension, T* item,
               bool (*write)(const T&, Geo::IGeoStream&), void (*remove)(T*))
{
    Geo::MemoryStream stream;
    const bool written = write(*item, stream);
    remove(item);
    ASSERT_TRUE(written);
    WriteHashFile(folder, hash, extension, stream.Bytes());
}

// A 2 × 1 system facing up (texel 0) and down (texel 1), input system (id, 0, 0, 1).
void WriteUpDownSystem(const std::string& folder, const Hash128& hash, uint32_t id);
// Maps the systems (radiosity hash, input system id) into one 8 × 8 atlas, one row each.
void MapSystems(LightmapSettings& lightmaps, std::initializer_list<std::pair<Hash128, uint32_t>> systems);
}
