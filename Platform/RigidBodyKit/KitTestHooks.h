#pragma once

// Test hooks: make the next start-up steps or material creations fail (each stays set until cleared), and read back
// what the kit keeps.
#include <cstdint>

namespace rbk
{
class HeightField;
namespace testing
{
    void SetFailFoundation(bool fail);
    void SetFailExtensions(bool fail);
    void SetFailMaterialCreation(bool fail);
    // Actor creation returns null (as when the kit runs out of room).
    void SetFailActorCreation(bool fail);
    bool ShouldFailActorCreation();
    // Bytes the kit holds through the allocator callback (Bullet's included).
    long long GetKitAllocatedBytes();
    // The heights a kit height field keeps, rows × columns of them, and the number of live height fields.
    const int16_t* GetHeightFieldHeights(const HeightField& heightField);
    int GetLiveHeightFieldCount();
} // namespace testing
} // namespace rbk
