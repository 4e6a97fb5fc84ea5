#pragma once

// Test hooks: make the next start-up steps or material creations fail. Each stays set until cleared.
namespace rbk
{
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
} // namespace testing
} // namespace rbk
