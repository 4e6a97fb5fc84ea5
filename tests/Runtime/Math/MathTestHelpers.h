/*
 * Supplies seeded random inputs and double-precision answers that the float math tests compare
 * against. Random draws vectors, rotations and matrices from one engine, so each draw moves the
 * state on, and adding or reordering draws changes the later cases of that test. DMatrix carries
 * the reference: it is widened from a float matrix or built by RotationMatrix or AxisRotation,
 * combined with operator*, inverted by Invert, and measured against a float result by
 * MaxAbsDifference.
 */
#pragma once

// Fixed random cases and double-precision references for the math and geometry tests.

#include <cmath>
#include <random>

#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

namespace mathtest
{
class Random
{
public:
    explicit Random(unsigned seed) : m_Engine(seed) {}
    float Range(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(m_Engine); }
    Vector3f Vector(float lo, float hi) { return Vector3f(Range(lo, hi), Range(lo, hi), Range(lo, hi)); }
    Quaternionf Rotation()
    {
        // Normalising four independent draws gives a unit quaternion, though not one spread evenly
        // over all rotations.
        Quaternionf q(Range(-1, 1), Range(-1, 1), Range(-1, 1), Range(-1, 1));
        return Normalize(q);
    }
    Matrix4x4f Matrix(float lo, float hi)
    {
        Matrix4x4f m;
        for (int i = 0; i < 16; ++i)
            m[i] = Range(lo, hi);
        return m;
    }

private:
    std::mt19937 m_Engine;
};

// Column-major 4x4 in double: element (r, c) at r + 4c.
struct DMatrix
{
    double m[16];

    // Zeroed, so Identity only has to set the diagonal.
    DMatrix() : m{} {}
    explicit DMatrix(const Matrix4x4f& f)
    {
        for (int i = 0; i < 16; ++i)
            m[i] = f[i];
    }
    double& operator()(int r, int c) { return m[r + 4 * c]; }
    double operator()(int r, int c) const { return m[r + 4 * c]; }

    static DMatrix Identity()
    {
        DMatrix d;
        for (int i = 0; i < 4; ++i)
            d(i, i) = 1.0;
        return d;
    }
};

inline DMatrix operator*(const DMatrix& a, const DMatrix& b)
{
    DMatrix r;
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c)
        {
            double s = 0.0;
            for (int k = 0; k < 4; ++k)
                s += a(row, k) * b(k, c);
            r(row, c) = s;
        }
    return r;
}

// Gauss-Jordan in double with full row pivoting; false when singular.
inline bool Invert(const DMatrix& in, DMatrix& out)
{
    // The left half starts as the input and the right half as identity. The row steps that reduce
    // the left half to identity turn the right half into the inverse.
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            a[r][c] = in(r, c);
            a[r][c + 4] = r == c ? 1.0 : 0.0;
        }
    for (int c = 0; c < 4; ++c)
    {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
                p = r;
        // Even the largest remaining entry of this column is exactly zero, so no pivot exists. out
        // has not been written at this point.
        if (a[p][c] == 0.0)
            return false;
        for (int j = 0; j < 8; ++j)
            std::swap(a[c][j], a[p][j]);
        const double inv = 1.0 / a[c][c];
        for (int j = 0; j < 8; ++j)
            a[c][j] *= inv;
        for (int r = 0; r < 4; ++r)
            if (r != c)
            {
                // f is a copy because the loop below overwrites a[r][c] when j reaches c, while
                // later columns still need the old value.
                const double f = a[r][c];
                for (int j = 0; j < 8; ++j)
                    a[r][j] -= f * a[c][j];
            }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out(r, c) = a[r][c + 4];
    return true;
}

// Rotation matrix of a unit quaternion, in double.
inline DMatrix RotationMatrix(double x, double y, double z, double w)
{
    DMatrix r = DMatrix::Identity();
    r(0, 0) = 1 - 2 * (y * y + z * z); r(0, 1) = 2 * (x * y - w * z);     r(0, 2) = 2 * (x * z + w * y);
    r(1, 0) = 2 * (x * y + w * z);     r(1, 1) = 1 - 2 * (x * x + z * z); r(1, 2) = 2 * (y * z - w * x);
    r(2, 0) = 2 * (x * z - w * y);     r(2, 1) = 2 * (y * z + w * x);     r(2, 2) = 1 - 2 * (x * x + y * y);
    return r;
}

// Right-handed rotation about one coordinate axis, acting on the other two in cyclic order. For
// axis 1, i = 2 and j = 0, so +sin lands at (0, 2) and -sin at (2, 0).
inline DMatrix AxisRotation(int axis, double angle)
{
    DMatrix r = DMatrix::Identity();
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    r(i, i) = std::cos(angle); r(i, j) = -std::sin(angle);
    r(j, i) = std::sin(angle); r(j, j) = std::cos(angle);
    return r;
}

inline double MaxAbsDifference(const DMatrix& a, const Matrix4x4f& b)
{
    double d = 0.0;
    for (int i = 0; i < 16; ++i)
        d = std::fmax(d, std::fabs(a.m[i] - b[i]));
    return d;
}
}
