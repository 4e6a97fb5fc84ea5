#pragma once

// Stand-in until the render loops are built: the routines through which a pass sets its fixed-function and
// blend state. Each resolves the values against the sheet and context and calls the current device, or hands the
// unresolved values to a device that records.
namespace Vireshold
{
class FloatVal;
class VectorVal;
class PropertySheet;
class ShaderPassContext;
}
struct DeviceBlendState;

namespace GraphicsHelper
{
void SetBlendState(const DeviceBlendState* blendState, const Vireshold::FloatVal& alphaReference,
                   const Vireshold::PropertySheet* sheet, Vireshold::ShaderPassContext& context);
void SetFFMaterial(const Vireshold::VectorVal& ambient, const Vireshold::VectorVal& diffuse,
                   const Vireshold::VectorVal& specular, const Vireshold::VectorVal& emission,
                   const Vireshold::FloatVal& shininess, const Vireshold::PropertySheet* sheet,
                   Vireshold::ShaderPassContext& context);
void SetFFColor(const Vireshold::VectorVal& colour, const Vireshold::PropertySheet* sheet,
                Vireshold::ShaderPassContext& context);
void EnableFFFog(int mode, const Vireshold::FloatVal& start, const Vireshold::FloatVal& end,
                 const Vireshold::FloatVal& density, const Vireshold::VectorVal& colour,
                 const Vireshold::PropertySheet* sheet, Vireshold::ShaderPassContext& context);
}
