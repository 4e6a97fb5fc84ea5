#pragma once

#include "Runtime/Math/Matrix4x4.h"

// A stack of matrices for the script-side immediate drawing.
struct MatrixStack
{
    enum { kStackDepth = 16 };

    Matrix4x4f matrices[kStackDepth];
    int depth = 0;

    // Depth 1 with the identity at the bottom.
    void Reset()
    {
        depth = 1;
        matrices[0].SetIdentity();
    }
};
