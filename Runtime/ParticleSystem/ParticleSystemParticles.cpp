/*
 * Keeps the columns of a particle buffer equally long and in step while particles are moved,
 * swapped or merged. Resizing, assigning, swapping and pointing into an external block go through
 * ForEachColumnInUse, so they agree on which columns count and in what order. Merging lists its
 * columns itself, because source and destination may have different optional columns in use. The
 * switches for optional columns size a new column from position, whose length is the particle
 * count.
 */
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

#include <utility>

namespace
{
template<class T>
void SwapElements(dynamic_array<T>& column, size_t a, size_t b)
{
    std::swap(column[a], column[b]);
}

// Copies count particles of src's column to dst's column from at. A source column that holds fewer (one its
// buffer does not use) gives the value a newly switched-on column starts with; nothing is written past dst's end.
template<class T>
void MergeColumn(dynamic_array<T>& dst, const dynamic_array<T>& src, size_t at, size_t count, const T& fill)
{
    // Also covers an empty destination column, and keeps the unsigned subtraction below from
    // wrapping around.
    if (at >= dst.size())
        return;
    if (count > dst.size() - at)
        count = dst.size() - at;
    // With 10 elements in dst, at 6 and count 6, count is cut to 4; a src of 3 then gives 3 copies
    // and one fill.
    const size_t copied = src.size() < count ? src.size() : count;
    if (copied != 0)
        std::memcpy((void*)(dst.data() + at), (const void*)src.data(), copied * sizeof(T));
    for (size_t i = copied; i < count; ++i)
        dst[at + i] = fill;
}

// Points a column at the next n elements of the block and moves the cursor past them.
template<class T>
void TakeFromBlock(dynamic_array<T>& column, uint8_t*& cursor, int n)
{
    T* first = reinterpret_cast<T*>(cursor);
    column.assign_external(first, first + n);
    cursor += (size_t)n * sizeof(T);
}
}

ParticleSystemParticles::ParticleSystemParticles()
    : usesAxisOfRotation(false), usesRotationalSpeed(false), usesCollisionEvents(false), numEmitAccumulators(0)
{
}

void ParticleSystemParticles::array_resize(size_t n)
{
    ForEachColumnInUse([n](auto& column) { column.resize_uninitialized(n); });
}

void ParticleSystemParticles::element_assign(size_t dst, size_t src)
{
    ForEachColumnInUse([dst, src](auto& column) { column[dst] = column[src]; });
}

void ParticleSystemParticles::element_swap(size_t a, size_t b)
{
    ForEachColumnInUse([a, b](auto& column) { SwapElements(column, a, b); });
}

void ParticleSystemParticles::array_assign_external(void* block, int n)
{
    // The usage flags must be set before this call, since they decide which columns get a share of
    // the block. Without optional columns a particle takes 60 bytes; the axis adds 12, the
    // rotational speed 4 and two accumulators 8, which makes the 84 of GetParticleSize.
    uint8_t* cursor = static_cast<uint8_t*>(block);
    ForEachColumnInUse([&cursor, n](auto& column) { TakeFromBlock(column, cursor, n); });
}

void ParticleSystemParticles::array_merge_preallocated(const ParticleSystemParticles& src, int at,
                                                       bool copyAxisOfRotation, bool copyAccumulators)
{
    if (src.array_size() == 0)
        return;
    const size_t offset = (size_t)at;
    const size_t count = src.array_size();
    MergeColumn(position, src.position, offset, count, Vector3f::zero);
    MergeColumn(velocity, src.velocity, offset, count, Vector3f::zero);
    MergeColumn(animatedVelocity, src.animatedVelocity, offset, count, Vector3f::zero);
    MergeColumn(rotation, src.rotation, offset, count, 0.0f);
    // This buffer's flag decides whether the column is written; an empty source column contributes
    // zeros.
    if (usesRotationalSpeed)
        MergeColumn(rotationalSpeed, src.rotationalSpeed, offset, count, 0.0f);
    MergeColumn(size, src.size, offset, count, 0.0f);
    MergeColumn(color, src.color, offset, count, ColorRGBA32());
    MergeColumn(randomSeed, src.randomSeed, offset, count, 0u);
    MergeColumn(lifetime, src.lifetime, offset, count, 0.0f);
    MergeColumn(startLifetime, src.startLifetime, offset, count, 0.0f);
    if (copyAxisOfRotation && usesAxisOfRotation)
        MergeColumn(axisOfRotation, src.axisOfRotation, offset, count, Vector3f::yAxis);
    if (copyAccumulators)
    {
        // A source column it stopped using keeps stale storage: only the columns it uses count.
        const dynamic_array<float> none;
        for (int i = 0; i < numEmitAccumulators; ++i)
            MergeColumn(emitAccumulator[i], i < src.numEmitAccumulators ? src.emitAccumulator[i] : none, offset,
                        count, 0.0f);
    }
}

void ParticleSystemParticles::SetUsesAxisOfRotation()
{
    usesAxisOfRotation = true;
    axisOfRotation.resize_uninitialized(array_size());
    // The loop covers the whole column, so calling this again resets existing axes too.
    for (size_t i = 0; i < axisOfRotation.size(); ++i)
        axisOfRotation[i] = Vector3f::yAxis;
}

void ParticleSystemParticles::SetUsesRotationalSpeed()
{
    usesRotationalSpeed = true;
    rotationalSpeed.resize_uninitialized(array_size());
    for (size_t i = 0; i < rotationalSpeed.size(); ++i)
        rotationalSpeed[i] = 0.0f;
}

void ParticleSystemParticles::SetUsesEmitAccumulator(int count)
{
    if (count > kMaxNumEmitAccumulators)
        count = kMaxNumEmitAccumulators;
    if (count < 0)
        count = 0;
    // Starts at the current count, so accumulators already in use keep their values: going from 1
    // to 2 clears just the second. A column dropped earlier and taken up again is zeroed here, so
    // its stale values do not return.
    for (int i = numEmitAccumulators; i < count; ++i)
    {
        emitAccumulator[i].resize_uninitialized(array_size());
        for (size_t p = 0; p < emitAccumulator[i].size(); ++p)
            emitAccumulator[i][p] = 0.0f;
    }
    numEmitAccumulators = count;
}

void ParticleSystemParticles::SetUsesCollisionEvents(bool value)
{
    if (value == usesCollisionEvents)
        return;
    usesCollisionEvents = value;
    if (!value)
        collisionEvents.Clear();
}

void ParticleSystemParticlesTempData::element_swap(size_t a, size_t b)
{
    // Sorting calls this with the same pair as the particle buffer's swap, so entry i keeps
    // describing particle i.
    std::swap(color[a], color[b]);
    std::swap(size[a], size[b]);
    if (sheetIndex != nullptr)
        std::swap(sheetIndex[a], sheetIndex[b]);
}
