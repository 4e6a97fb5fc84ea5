#pragma once

#include <cstdint>

#include "Runtime/talvine/generic/valuearray.h"
#include "Runtime/talvine/memory.h"

namespace talvine
{
namespace animation
{
// Streamed curves: frames of cubic keys in ascending time, as 32-bit words. A frame is its time (float), its key
// count (uint32) and that many keys of five words: curve index, then a, b, c, d of ((a dt + b) dt + c) dt + d.
struct StreamedClip
{
    uint32_t dataSize; // in words
    OffsetPtr<uint32_t> data;
    uint32_t curveCount;

    StreamedClip() : dataSize(0), curveCount(0) {}
};

// Uniformly spaced samples, frame after frame.
struct DenseClip
{
    int32_t m_FrameCount;
    uint32_t m_CurveCount;
    float m_SampleRate;
    float m_BeginTime;
    uint32_t m_SampleArraySize;
    OffsetPtr<float> m_SampleArray;

    DenseClip() : m_FrameCount(0), m_CurveCount(0), m_SampleRate(0.0f), m_BeginTime(0.0f), m_SampleArraySize(0) {}
};

struct ConstantClip
{
    uint32_t dataSize;
    OffsetPtr<float> data;

    ConstantClip() : dataSize(0) {}
};

// The curves of one clip, in output order: streamed, dense, constant.
struct Clip
{
    StreamedClip m_StreamedClip;
    DenseClip m_DenseClip;
    ConstantClip m_ConstantClip;
    OffsetPtr<ValueArrayConstant> m_Binding;
};

const uint32_t kStreamedFrameHeaderBytes = 8;
const uint32_t kStreamedKeyBytes = 20;

struct StreamedCurveCache
{
    float time;
    float coeff[4]; // a, b, c, d
};

struct StreamedClipMemory
{
    StreamedCurveCache* caches;
    int32_t cacheCount;
    float time;
    int32_t readByteOffset;

    StreamedClipMemory();
};

struct ClipMemory
{
    StreamedClipMemory m_StreamedClipCache;
    int32_t m_ConstantClipValueCount;
    // The number of values this instance was created for: evaluation writes no more into an output.
    int32_t m_ValueCount;

    ClipMemory() : m_ConstantClipValueCount(0), m_ValueCount(0) {}
};

struct ClipOutput
{
    float* m_Values;

    ClipOutput() : m_Values(nullptr) {}
};

struct ClipInput
{
    float m_Time;

    ClipInput() : m_Time(0.0f) {}
};

uint32_t GetClipCurveCount(const Clip& clip);

ClipMemory* CreateClipMemory(const Clip* clip, int32_t curveCount, memory::Allocator& alloc);
void DestroyClipMemory(ClipMemory* memory, memory::Allocator& alloc);
void CreateStreamedClipMemory(const StreamedClip& clip, StreamedClipMemory& memory, memory::Allocator& alloc);
void DestroyStreamedClipMemory(StreamedClipMemory& memory, memory::Allocator& alloc);
ClipOutput* CreateClipOutput(int32_t valueCount, memory::Allocator& alloc);
void DestroyClipOutput(ClipOutput* output, memory::Allocator& alloc);

void EvaluateClip(const Clip& clip, const ClipInput& input, ClipMemory& memory, ClipOutput& output);
float EvaluateClipAtIndex(const Clip& clip, const ClipInput& input, ClipMemory& memory, uint32_t index);

void SeekClip(const StreamedClip& clip, StreamedClipMemory& memory, float time);
void SampleClip(const StreamedClip& clip, StreamedClipMemory& memory, float time, float* output);
float SampleClipAtIndex(const StreamedClip& clip, StreamedClipMemory& memory, int32_t index, float time);

// Frames on both sides of the time and the fraction between them; null frames for a part without samples.
void PrepareBlendValues(const DenseClip& clip, float time, const float*& left, const float*& right, float& blend);
void SampleClip(const DenseClip& clip, float time, float* output);
float SampleClipAtIndex(const DenseClip& clip, int32_t index, float time);

void SampleClip(const ConstantClip& clip, uint32_t count, float* output);
float SampleClipAtIndex(const ConstantClip& clip, int32_t index);
} // namespace animation
} // namespace talvine
