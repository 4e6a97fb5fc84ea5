#pragma once

#include <cstdint>
#include <vector>

#include "Runtime/talvine/animation/clip.h"
#include "Runtime/talvine/memory.h"

// Builds in-memory clips for the sampling tests (and the muscle-clip tests that come after them).
namespace talvine_test
{
struct ClipBuilderKey
{
    uint32_t curve;
    float a, b, c, d;
};

struct ClipBuilderFrame
{
    float time;
    std::vector<ClipBuilderKey> keys;
};

struct ClipBuilderDescription
{
    uint32_t streamedCurveCount = 0;
    std::vector<ClipBuilderFrame> frames;
    // When not empty, used as the streamed words as they stand (malformed streams).
    std::vector<uint32_t> rawStreamedWords;
    int32_t denseFrameCount = 0;
    uint32_t denseCurveCount = 0;
    float sampleRate = 0.0f;
    float beginTime = 0.0f;
    std::vector<float> denseSamples; // frame after frame
    std::vector<float> constants;
};

// Frames as the streamed words: time, key count, then per key the curve and a, b, c, d.
std::vector<uint32_t> PackStreamedFrames(const std::vector<ClipBuilderFrame>& frames);

// The clip record and each of its arrays come from `alloc` (a chained allocator puts them in one blob; a guarding
// allocator gives each its own guarded block).
talvine::animation::Clip* BuildTestClip(const ClipBuilderDescription& description, talvine::memory::Allocator& alloc);

// An allocator that surrounds every block with guard bytes (0x7E: huge as a float, a huge count as a word) and
// tells whether any of them changed. Blocks are freed with the allocator.
class TalvineGuardAllocator : public talvine::memory::Allocator
{
public:
    static const uint32_t kGuardBytes = 64;

    TalvineGuardAllocator() = default;
    ~TalvineGuardAllocator();
    TalvineGuardAllocator(const TalvineGuardAllocator&) = delete;
    TalvineGuardAllocator& operator=(const TalvineGuardAllocator&) = delete;

    void* Allocate(uint32_t size, uint32_t alignment) override;
    void Deallocate(void* pointer) override;

    bool GuardsIntact() const;
    size_t LiveBlocks() const;

private:
    struct Block
    {
        uint8_t* base;
        uint8_t* user;
        uint32_t size;
        bool live;
    };
    std::vector<Block> m_Blocks;
};
} // namespace talvine_test
