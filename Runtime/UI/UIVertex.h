#pragma once

// One vertex of generated UI and text geometry. Passed by address between modules, so its layout is fixed.
#include <cstddef>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

namespace UI
{
struct UIVertex
{
    Vector3f position;
    Vector3f normal;
    ColorRGBA32 color;
    Vector2f uv0;
    Vector2f uv1;
    Vector4f tangent;
};

static_assert(sizeof(UIVertex) == 60, "UIVertex is a 60-byte record");
static_assert(offsetof(UIVertex, position) == 0 && offsetof(UIVertex, normal) == 12 &&
                  offsetof(UIVertex, color) == 24 && offsetof(UIVertex, uv0) == 28 && offsetof(UIVertex, uv1) == 36 &&
                  offsetof(UIVertex, tangent) == 44,
              "UIVertex field offsets");
}
