#pragma once

// The live particles of one particle system as a structure of arrays: one column per attribute, every column in
// use holding the particle count of elements. A particle is only its index; it dies by having the last particle
// moved into its slot.
#include <cstdint>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/ParticleSystem/ParticleCollisionEvents.h"
#include "Runtime/Utilities/dynamic_array.h"

class ParticleSystemParticles
{
public:
    enum
    {
        kMaxNumEmitAccumulators = 2
    };

    dynamic_array<Vector3f> position;
    dynamic_array<Vector3f> velocity;
    dynamic_array<Vector3f> animatedVelocity; // this step's module contribution, added to velocity when moving
    dynamic_array<Vector3f> axisOfRotation;   // while usesAxisOfRotation
    dynamic_array<float> rotation;
    dynamic_array<float> rotationalSpeed; // while usesRotationalSpeed
    dynamic_array<float> size;
    dynamic_array<ColorRGBA32> color;
    dynamic_array<uint32_t> randomSeed;
    dynamic_array<float> lifetime;      // remaining; the particle dies below 0
    dynamic_array<float> startLifetime; // at birth
    dynamic_array<float> emitAccumulator[kMaxNumEmitAccumulators]; // the first numEmitAccumulators in use
    CollisionEvents collisionEvents;
    bool usesAxisOfRotation;
    bool usesRotationalSpeed;
    bool usesCollisionEvents;
    int numEmitAccumulators;

    ParticleSystemParticles();

    size_t array_size() const { return position.size(); }
    // Every column in use to n elements; new elements are left for the caller to fill.
    void array_resize(size_t n);
    void element_assign(size_t dst, size_t src);
    void element_swap(size_t a, size_t b);
    // Points every column in use into one caller-owned block of n particles per column, in the order position,
    // velocity, animatedVelocity, rotation, [rotationalSpeed], size, color, randomSeed, lifetime, startLifetime,
    // [axisOfRotation], [accumulators]. The block is never freed by the columns.
    void array_assign_external(void* block, int n);
    // Copies src's particles to [at, at + src count); this buffer is already that large.
    void array_merge_preallocated(const ParticleSystemParticles& src, int at, bool copyAxisOfRotation,
                                  bool copyAccumulators);

    // Optional columns switch on once and stay on; existing particles get the y axis, resp. zeros.
    void SetUsesAxisOfRotation();
    void SetUsesRotationalSpeed();
    // Columns beyond the current count are filled with zeros; a smaller count stops using the higher ones.
    void SetUsesEmitAccumulator(int count);
    // Turning events off empties both event arrays.
    void SetUsesCollisionEvents(bool value);
    bool GetUsesCollisionEvents() const { return usesCollisionEvents; }

    // The most bytes one particle takes over all columns.
    static size_t GetParticleSize() { return 84; }

private:
    // Calls f on every column in use, in the block order of array_assign_external.
    template<class F>
    void ForEachColumnInUse(F&& f)
    {
        f(position);
        f(velocity);
        f(animatedVelocity);
        f(rotation);
        if (usesRotationalSpeed)
            f(rotationalSpeed);
        f(size);
        f(color);
        f(randomSeed);
        f(lifetime);
        f(startLifetime);
        if (usesAxisOfRotation)
            f(axisOfRotation);
        for (int i = 0; i < numEmitAccumulators; ++i)
            f(emitAccumulator[i]);
    }
};

// What the renderer computes per particle for one draw, without changing the buffer. The arrays belong to
// whoever fills the structure.
struct ParticleSystemParticlesTempData
{
    ColorRGBA32* color;
    float* size;
    float* sheetIndex; // may be null
    uint32_t particleCount;

    ParticleSystemParticlesTempData() : color(nullptr), size(nullptr), sheetIndex(nullptr), particleCount(0) {}

    void element_swap(size_t a, size_t b);
};
