/*
 * Shared helpers that pick the conversion between two spaces, map a value range onto 0..1 and turn
 * world-space offset bounds into local ones.
 */
#include "Runtime/Geometry/AABB.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"

bool GetTransformationMatrix(Matrix4x4f& output, bool a, bool b, const Matrix4x4f& m)
{
    if (a == b)
    {
        output = Matrix4x4f::identity;
        return false;
    }
    if (a)
        output = m;
    else
        InvertMatrix4x4_General3D(m.GetPtr(), output.GetPtr());
    return true;
}

bool GetTransformationMatrices(Matrix4x4f& output, Matrix4x4f& outputInverse, bool a, bool b, const Matrix4x4f& m)
{
    if (a == b)
    {
        output = Matrix4x4f::identity;
        outputInverse = Matrix4x4f::identity;
        return false;
    }
    Matrix4x4f inverse;
    InvertMatrix4x4_General3D(m.GetPtr(), inverse.GetPtr());
    output = a ? m : inverse;
    outputInverse = a ? inverse : m;
    return true;
}

Vector2f CalculateInverseLerpOffsetScale(const Vector2f& range)
{
    // For range (2, 6) this gives scale 0.25 and offset -0.5, so 4 maps to 0.5. The range must not
    // have zero width.
    const float scale = 1.0f / (range.y - range.x);
    return Vector2f(scale, -range.x * scale);
}

void WorldOffsetBoundsToLocal(MinMaxAABB& bounds, const Matrix4x4f& localToWorld)
{
    Matrix4x4f inverse;
    InvertMatrix4x4_General3D(localToWorld.GetPtr(), inverse.GetPtr());
    // Offsets are differences between points, so the translation is dropped; otherwise the
    // emitter's position would shift the box.
    inverse.Get(0, 3) = 0.0f;
    inverse.Get(1, 3) = 0.0f;
    inverse.Get(2, 3) = 0.0f;
    AABB transformed;
    TransformAABBSlow(AABB(bounds), inverse, transformed);
    bounds = MinMaxAABB(transformed);
}
