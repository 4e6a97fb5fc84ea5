#pragma once

// The OpenGL ES value of each device enumeration, indexed by the enumeration's value.
#include <GLES2/gl2.h>
#include <GLES3/gl3.h>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

namespace gles
{
// A disabled test compares always.
constexpr GLenum kCompareFunction[kFuncCount] = { GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL,
                                                 GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS };

constexpr GLenum kBlendMode[kBlendCount] = { GL_ZERO, GL_ONE, GL_DST_COLOR, GL_SRC_COLOR,
                                            GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR,
                                            GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE,
                                            GL_ONE_MINUS_SRC_ALPHA };

// Logical operations (5 to 20) have no OpenGL ES equivalent: -1.
constexpr GLint kBlendOp[kBlendOpCount] = { GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX,
                                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };

constexpr GLenum kStencilOp[kStencilOpCount] = { GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR,
                                                GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP };

// The names the state objects use for the compare and blend-equation tables.
inline constexpr const GLenum (&kCmpFunc)[kFuncCount] = kCompareFunction;
inline constexpr const GLint (&kBlendFunc)[kBlendOpCount] = kBlendOp;

// Texture target by TextureDimension (0 for none, 1D and any).
constexpr GLenum kTexDimTarget[kTexDimAny + 1] = { 0, 0, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, 0 };
}
