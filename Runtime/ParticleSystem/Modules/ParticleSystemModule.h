#pragma once

// The base of every particle module, and small helpers the modules share.
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"

class ParticleSystemModule
{
public:
    // Each module chooses whether it starts enabled.
    explicit ParticleSystemModule(bool enabledByDefault) : enabled(enabledByDefault) {}
    virtual ~ParticleSystemModule() {}

    bool GetEnabled() const { return enabled; }
    void SetEnabled(bool value) { enabled = value; }

    // Written first by every module: "enabled", then the stream aligned to 4 bytes.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(enabled, "enabled");
        transfer.Align();
    }

    bool enabled;
};

// The conversion a module with a world-space option applies: by m when only a is set, by m's inverse when only b
// is set (true); the identity otherwise (false).
bool GetTransformationMatrix(Matrix4x4f& output, bool a, bool b, const Matrix4x4f& m);
// The same with its inverse: (m, m⁻¹) when only a is set, (m⁻¹, m) when only b is set; both identity otherwise.
bool GetTransformationMatrices(Matrix4x4f& output, Matrix4x4f& outputInverse, bool a, bool b, const Matrix4x4f& m);

// Bounds of world-space offsets made local: through the rotation and scale of localToWorld's inverse.
class MinMaxAABB;
void WorldOffsetBoundsToLocal(MinMaxAABB& bounds, const Matrix4x4f& localToWorld);

// (scale, offset) with value·scale + offset mapping range.x to 0 and range.y to 1.
Vector2f CalculateInverseLerpOffsetScale(const Vector2f& range);
