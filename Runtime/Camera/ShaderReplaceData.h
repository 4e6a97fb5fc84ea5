#pragma once

// A replacement shader and the ID of the tag that picks its sub-shaders; a null shader and tag -1 mean none.
#include <string>

class Shader;

struct ShaderReplaceData
{
    Shader* replacementShader = nullptr;
    int replacementTagID = -1;
};

// With a shader: stores it and the tag's ID (-1 for an empty tag). With a null shader nothing changes.
void InitShaderReplaceData(Shader* shader, const std::string& tag, ShaderReplaceData& data);
