#pragma once

// What a device needs of a pass's fixed-function texture stages before it sets them: each binding's prepared
// texture environment, its scale-offset and its constant colour, resolved from the sheet and the context.
#include "Runtime/Math/Vector4.h"

struct TexEnvData;

namespace Vireshold
{
class TextureBinding;
class PropertySheet;
class ShaderPassContext;
}

// Fills count entries of each output; a binding without an environment gets scale (1, 1), offset (0, 0).
void ResolveTextureCombinerInputs(const Vireshold::TextureBinding* bindings, int count,
                                  const Vireshold::PropertySheet* props, Vireshold::ShaderPassContext& context,
                                  TexEnvData* data, Vector4f* scaleOffsets, Vector4f* colors);
