#pragma once

// Shader text to the runtime model: the text is parsed for a renderer and, when free of errors, built into an
// IntShader with what the device cannot use left out.
#include <cstddef>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"

class Shader;
class ShaderErrors;

namespace Vireshold
{
struct ParserShader;

// The built shader (allocated under kMemShader), or null: the text had errors, or no sub-shader can run here
// (then a warning unless the shader declared Fallback Off). `parsedShader` receives the parser records, which
// the caller owns (null when the text did not parse).
IntShader* ParseShader(const char* text, size_t length, DependencyShaders& dependencyShaders, bool useListOnly,
                       ParserShader*& parsedShader, ShaderErrors& errors, GfxDeviceRenderer renderer, Shader* shader);
}
