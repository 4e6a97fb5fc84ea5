/*
 * Offers 4x4 copy, transpose and multiply as free functions on pointers. The products all end in
 * Matrix4x4f::operator*=, so the array forms give the same results as single calls.
 */
#include "Runtime/Math/Matrix4x4Simd.h"

#include <cstring>

void CopyMatrix_NEON(const float* src, float* dst)
{
    std::memmove(dst, src, 16 * sizeof(float));
}

void TransposeMatrix4x4_NEON(const Matrix4x4f* src, Matrix4x4f* dst)
{
    // Filled separately so that src and dst may be the same matrix.
    Matrix4x4f t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t.Get(r, c) = src->Get(c, r);
    *dst = t;
}

void MultiplyMatrices4x4_NEON(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out)
{
    Matrix4x4f product = *a;
    product *= *b;
    *out = product;
}

void MultiplyMatrixArray4x4_NEON(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, int count)
{
    // A count below 1 does nothing.
    for (int i = 0; i < count; ++i)
        MultiplyMatrices4x4_NEON(&a[i], &b[i], &out[i]);
}

void MultiplyMatrixArrayWithBase4x4_NEON(const Matrix4x4f* base, const Matrix4x4f* a, const Matrix4x4f* b,
                                         Matrix4x4f* out, int count)
{
    // Elements are finished in order, so base must not lie inside out: a later product would use
    // the overwritten value.
    for (int i = 0; i < count; ++i)
    {
        Matrix4x4f ab;
        MultiplyMatrices4x4_NEON(&a[i], &b[i], &ab);
        MultiplyMatrices4x4_NEON(base, &ab, &out[i]);
    }
}

void CopyMatrix(const float* src, float* dst)
{
    CopyMatrix_NEON(src, dst);
}

void MultiplyMatrices4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out)
{
    MultiplyMatrices4x4_NEON(a, b, out);
}
