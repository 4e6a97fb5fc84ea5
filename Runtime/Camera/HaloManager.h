#pragma once

// Stand-in until halos are built: the scene never holds a halo manager (its context slot stays empty), so lights
// make no halo entries.
#include <cstdint>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"

class HaloManager
{
public:
    // A new entry's handle; 0 when none was made.
    int AddHalo() { return 0; }
    void UpdateHalo(int handle, const Vector3f& position, const ColorRGBA32& color, float size, uint32_t layers) {}
    void DeleteHalo(int handle) {}
};

// Null while the scene has no halo manager.
inline HaloManager* GetHaloManagerPtr()
{
    return nullptr;
}
