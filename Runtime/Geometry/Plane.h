#pragma once

#include "Runtime/Math/Vector3.h"

// Signed distance of p is normal . p + d; the positive side is the inner side.
class Plane
{
public:
    Vector3f normal;
    float d;

    Plane() : d(0.0f) {}
    Plane(const Vector3f& n, float inD) : normal(n), d(inD) {}
    Plane(float a, float b, float c, float inD) : normal(a, b, c), d(inD) {}

    void SetABCD(float a, float b, float c, float inD) { normal.Set(a, b, c); d = inD; }
    // The plane through p with the given normal.
    void SetNormalAndPosition(const Vector3f& n, const Vector3f& p) { normal = n; d = -Dot(n, p); }
    float GetDistanceToPoint(const Vector3f& p) const { return Dot(normal, p) + d; }
    const Vector3f& GetNormal() const { return normal; }
};
