/*
 * Builds, combines, inverts and compares affine transforms of points. The formulas treat a point
 * as a row vector multiplied from the left, which fixes the signs and the order of factors.
 */
#include <cmath>

#include "Platform/Foundation/CGGeometry.h"

const CGAffineTransform CGAffineTransformIdentity = CGAffineTransform();

CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle)
{
    CGAffineTransform t;
    t.a = std::cos(angle);
    t.b = std::sin(angle);
    // A quarter turn sends (1, 0) to (a, b) = (0, 1).
    t.c = -t.b;
    t.d = t.a;
    return t;
}

CGAffineTransform CGAffineTransformConcat(const CGAffineTransform& t1, const CGAffineTransform& t2)
{
    CGAffineTransform t;
    t.a = t1.a * t2.a + t1.b * t2.c;
    t.b = t1.a * t2.b + t1.b * t2.d;
    t.c = t1.c * t2.a + t1.d * t2.c;
    t.d = t1.c * t2.b + t1.d * t2.d;
    // The second transform also acts on the first one's offset: moving by 1 and then doubling
    // gives tx = 2, the reverse order 1.
    t.tx = t1.tx * t2.a + t1.ty * t2.c + t2.tx;
    t.ty = t1.tx * t2.b + t1.ty * t2.d + t2.ty;
    return t;
}

CGAffineTransform CGAffineTransformInvert(const CGAffineTransform& t)
{
    const CGFloat determinant = t.a * t.d - t.b * t.c;
    if (determinant == 0)
        return t;
    CGAffineTransform inverse;
    inverse.a = t.d / determinant;
    inverse.b = -t.b / determinant;
    inverse.c = -t.c / determinant;
    inverse.d = t.a / determinant;
    inverse.tx = (t.c * t.ty - t.d * t.tx) / determinant;
    inverse.ty = (t.b * t.tx - t.a * t.ty) / determinant;
    return inverse;
}

bool CGAffineTransformEqualToTransform(const CGAffineTransform& t1, const CGAffineTransform& t2)
{
    // Exact comparison without tolerance, so a computed full turn, whose sine is not quite 0, is
    // not the identity.
    return t1.a == t2.a && t1.b == t2.b && t1.c == t2.c && t1.d == t2.d && t1.tx == t2.tx && t1.ty == t2.ty;
}

bool CGAffineTransformIsIdentity(const CGAffineTransform& t)
{
    return CGAffineTransformEqualToTransform(t, CGAffineTransformIdentity);
}
