#pragma once

// Stand-in until the collider base is built: what the physics manager needs of a collider to filter pairs. A
// collider travels in a shape's filter data as two words (1: low half, 3: high half of its address).
#include <cstdint>

class Collider
{
public:
    static Collider* WordsToPointer(uint32_t low, uint32_t high)
    {
        return reinterpret_cast<Collider*>((uintptr_t)low | ((uintptr_t)high << 32));
    }
    static void PointerToWords(const Collider* collider, uint32_t& low, uint32_t& high)
    {
        const uintptr_t address = reinterpret_cast<uintptr_t>(collider);
        low = (uint32_t)address;
        high = (uint32_t)(address >> 32);
    }

    // Colliders told to ignore each other; no collider keeps such a list yet.
    bool ShouldIgnoreCollision(const Collider&) const { return false; }
};
