#pragma once

#include "Runtime/Math/Matrix4x4.h"

// The 4x4 routines used by skinning and rendering. Only their results are fixed; here they are plain loops.
void CopyMatrix_NEON(const float* src, float* dst);
void TransposeMatrix4x4_NEON(const Matrix4x4f* src, Matrix4x4f* dst);
// out = a * b; out may be a or b.
void MultiplyMatrices4x4_NEON(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out);
// out[i] = a[i] * b[i] for i < count; out may be a.
void MultiplyMatrixArray4x4_NEON(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, int count);
// out[i] = base * (a[i] * b[i]) for i < count; out may be a.
void MultiplyMatrixArrayWithBase4x4_NEON(const Matrix4x4f* base, const Matrix4x4f* a, const Matrix4x4f* b,
                                         Matrix4x4f* out, int count);

// The same operations under their plain names.
void CopyMatrix(const float* src, float* dst);
void MultiplyMatrices4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out);
