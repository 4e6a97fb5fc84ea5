/*
 * Builds perpendicular and unit vectors with defined results for degenerate input, falling back to
 * a fixed axis or a constructed perpendicular where a length is too small to divide by.
 */
#include "Runtime/Math/Vector3.h"

#include <cmath>

void OrthoNormalize(Vector3f* a, Vector3f* b)
{
    const float aLength = Magnitude(*a);
    if (aLength > 0.00001f)
        *a /= aLength;
    else
        *a = Vector3f(1.0f, 0.0f, 0.0f);

    *b = *b - *a * Dot(*a, *b);
    // What is left of b after removing its part along a; almost nothing remains when the two were
    // parallel or b was tiny.
    const float bLength = Magnitude(*b);
    if (bLength < 0.00001f)
        *b = OrthoNormalVectorFast(*a);
    else
        *b /= bLength;
}

Vector3f OrthoNormalVectorFast(const Vector3f& n)
{
    // The threshold is 1 / sqrt(2), so whichever pair of components is chosen has a squared length
    // of about 0.5 or more and the division stays well conditioned.
    if (std::fabs(n.z) > 0.70710677f)
    {
        const float k = 1.0f / std::sqrt(n.y * n.y + n.z * n.z);
        return Vector3f(0.0f, -n.z * k, n.y * k);
    }
    const float k = 1.0f / std::sqrt(n.x * n.x + n.y * n.y);
    return Vector3f(-n.y * k, n.x * k, 0.0f);
}

Vector3f NormalizeRobust(const Vector3f& v, float& invLength)
{
    // Components this small count as zero.
    float c[3], a[3];
    for (int i = 0; i < 3; ++i)
    {
        a[i] = std::fabs(v[i]);
        c[i] = v[i];
        if (a[i] <= 0.00001f)
        {
            a[i] = 0.0f;
            c[i] = 0.0f;
        }
    }

    int major;
    if (a[1] <= a[0])
        major = a[0] < a[2] ? 2 : 0;
    else
        major = a[1] < a[2] ? 2 : 1;

    if (major == 0 && a[0] <= 0.0f)
    {
        invLength = 0.0f;
        return Vector3f(0.0f, 1.0f, 0.0f);
    }

    // Dividing by the largest magnitude keeps p and q within [-1, 1], so their squares cannot
    // overflow. For (0, 3, 4), major is 2, p = 0, q = 0.75 and k = 0.8, giving (0, 0.6, 0.8) and
    // invLength 0.2.
    const int i1 = (major + 1) % 3, i2 = (major + 2) % 3;
    const float m = a[major];
    const float p = c[i1] / m, q = c[i2] / m;
    const float k = 1.0f / std::sqrt(p * p + q * q + 1.0f);

    Vector3f result;
    // m is a magnitude, so the sign of the major component has to be restored here; p and q
    // already carry theirs.
    result[major] = c[major] < 0.0f ? -k : k;
    result[i1] = p * k;
    result[i2] = q * k;
    invLength = k / m;
    return result;
}
