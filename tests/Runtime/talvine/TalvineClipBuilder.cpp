/*
 * Turns a plain description of curves into a clip record whose arrays come from the caller's
 * allocator, and supplies an allocator that reveals writes outside a block. The builder flattens
 * key frames to 32-bit words, then copies the streamed, dense and constant data into separate
 * arrays and leaves out those that are empty. The guard allocator keeps a list of its blocks, and
 * its checks and its destructor work from that list.
 */
#include "TalvineClipBuilder.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"

namespace talvine_test
{
// A frame takes 2 words plus 5 per key, so a frame with two keys is 12 words. Floats are stored as
// their bit patterns, and an empty frame list gives no words.
std::vector<uint32_t> PackStreamedFrames(const std::vector<ClipBuilderFrame>& frames)
{
    std::vector<uint32_t> words;
    auto pushFloat = [&words](float v) {
        uint32_t w;
        std::memcpy(&w, &v, sizeof(w));
        words.push_back(w);
    };
    for (const ClipBuilderFrame& frame : frames)
    {
        pushFloat(frame.time);
        words.push_back(static_cast<uint32_t>(frame.keys.size()));
        for (const ClipBuilderKey& key : frame.keys)
        {
            words.push_back(key.curve);
            pushFloat(key.a);
            pushFloat(key.b);
            pushFloat(key.c);
            pushFloat(key.d);
        }
    }
    return words;
}

talvine::animation::Clip* BuildTestClip(const ClipBuilderDescription& description, talvine::memory::Allocator& alloc)
{
    talvine::animation::Clip* clip = alloc.Construct<talvine::animation::Clip>(alignof(talvine::animation::Clip));
    // Raw words win over frames. An empty raw vector counts as not given, so the frames are packed
    // instead.
    const std::vector<uint32_t> words =
        description.rawStreamedWords.empty() ? PackStreamedFrames(description.frames) : description.rawStreamedWords;
    // Taken from the description and not derived from the keys, so a test can make the two
    // disagree.
    clip->m_StreamedClip.curveCount = description.streamedCurveCount;
    if (!words.empty())
    {
        uint32_t* data = alloc.ConstructArray<uint32_t>(words.size(), 4);
        std::memcpy(data, words.data(), words.size() * sizeof(uint32_t));
        clip->m_StreamedClip.data = data;
        // Counted in words, not bytes.
        clip->m_StreamedClip.dataSize = static_cast<uint32_t>(words.size());
    }
    clip->m_DenseClip.m_FrameCount = description.denseFrameCount;
    clip->m_DenseClip.m_CurveCount = description.denseCurveCount;
    clip->m_DenseClip.m_SampleRate = description.sampleRate;
    clip->m_DenseClip.m_BeginTime = description.beginTime;
    if (!description.denseSamples.empty())
    {
        float* samples = alloc.ConstructArray<float>(description.denseSamples.size(), 4);
        std::memcpy(samples, description.denseSamples.data(), description.denseSamples.size() * sizeof(float));
        clip->m_DenseClip.m_SampleArray = samples;
        clip->m_DenseClip.m_SampleArraySize = static_cast<uint32_t>(description.denseSamples.size());
    }
    if (!description.constants.empty())
    {
        float* constants = alloc.ConstructArray<float>(description.constants.size(), 4);
        std::memcpy(constants, description.constants.data(), description.constants.size() * sizeof(float));
        clip->m_ConstantClip.data = constants;
        clip->m_ConstantClip.dataSize = static_cast<uint32_t>(description.constants.size());
    }
    return clip;
}

TalvineGuardAllocator::~TalvineGuardAllocator()
{
    // Deallocated blocks are still in the list, so this is the one place where memory goes back.
    for (const Block& block : m_Blocks)
        free_alloc_internal(block.base, kMemAnimation);
}

void* TalvineGuardAllocator::Allocate(uint32_t size, uint32_t alignment)
{
    // The guard is a multiple of 16, so the user block keeps the base's alignment.
    const uint32_t align = alignment > 16 ? alignment : 16;
    // For size 10 and alignment 4: align is 16, front is 64, 138 bytes are requested, and the
    // guards are bytes 0 to 63 and 74 to 137. An alignment of 128 widens the front guard to 128.
    const uint32_t front = kGuardBytes > align ? kGuardBytes : align;
    uint8_t* base = static_cast<uint8_t*>(
        malloc_internal(size_t(front) + size + kGuardBytes, align, kMemAnimation, 0, "", __LINE__));
    // The user bytes get the pattern too, so a read before the first write yields a conspicuous
    // value instead of zero.
    std::memset(base, 0x7E, size_t(front) + size + kGuardBytes);
    Block block{base, base + front, size, true};
    m_Blocks.push_back(block);
    return block.user;
}

// Marks the block and keeps its memory, so its guards are still checked afterwards and its address
// is not handed out again. A pointer not in the list changes nothing.
void TalvineGuardAllocator::Deallocate(void* pointer)
{
    for (Block& block : m_Blocks)
        if (block.user == pointer)
            block.live = false;
}

bool TalvineGuardAllocator::GuardsIntact() const
{
    for (const Block& block : m_Blocks)
    {
        // Runs up to the user pointer and not for kGuardBytes, because a large alignment makes the
        // front guard longer.
        for (uint8_t* p = block.base; p < block.user; ++p)
            if (*p != 0x7E)
                return false;
        for (uint32_t i = 0; i < kGuardBytes; ++i)
            if (block.user[block.size + i] != 0x7E)
                return false;
    }
    return true;
}

size_t TalvineGuardAllocator::LiveBlocks() const
{
    size_t n = 0;
    for (const Block& block : m_Blocks)
        n += block.live ? 1 : 0;
    return n;
}
} // namespace talvine_test
