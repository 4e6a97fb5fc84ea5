#pragma once

// Stand-in until the built-in textures are generated: the default texture of each dimension, 0 until set.
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

namespace builtintex
{
namespace detail
{
inline TextureID* DefaultTextures()
{
    static TextureID ids[6] = {};
    return ids;
}
}

inline TextureID GetDefaultTexture(TextureDimension dimension)
{
    return dimension >= kTexDimNone && dimension <= kTexDimAny ? detail::DefaultTextures()[dimension] : 0;
}

// Stand-in only: what generation will fill in.
inline void SetDefaultTexture(TextureDimension dimension, TextureID id)
{
    if (dimension >= kTexDimNone && dimension <= kTexDimAny)
        detail::DefaultTextures()[dimension] = id;
}
}
