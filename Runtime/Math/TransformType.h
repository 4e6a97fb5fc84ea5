#pragma once

// Classification of a matrix's scale, shared by the math functions and the transform hierarchy.
// A bit set: bit 1 (uniform) never stands together with bit 2 (non-uniform) in a combined type.
enum TransformType
{
    kNoScaleTransform = 0,
    kUniformScaleTransform = 1 << 0,
    kNonUniformScaleTransform = 1 << 1,
    kOddNegativeScaleTransform = 1 << 2 // an odd number of negative scales: the matrix mirrors
};

inline TransformType operator|(TransformType a, TransformType b) { return TransformType(int(a) | int(b)); }
inline TransformType operator&(TransformType a, TransformType b) { return TransformType(int(a) & int(b)); }
inline TransformType operator^(TransformType a, TransformType b) { return TransformType(int(a) ^ int(b)); }
inline TransformType operator~(TransformType a) { return TransformType(~int(a)); }
inline TransformType& operator|=(TransformType& a, TransformType b) { return a = a | b; }
inline TransformType& operator&=(TransformType& a, TransformType b) { return a = a & b; }
inline TransformType& operator^=(TransformType& a, TransformType b) { return a = a ^ b; }
