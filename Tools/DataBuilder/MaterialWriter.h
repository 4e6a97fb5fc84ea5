#pragma once

// Materials of the build: a shader reference, keywords, a queue and saved property values, produced in a file
// of the build and written by its serializer. The live sheet is built again when the material is loaded.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Shaders/Material.h"

class BuiltFile;
class Shader;
class Texture;

struct MaterialContent
{
    struct TexEnv
    {
        std::string name;
        Texture* texture = nullptr;
        Vector2f scale = Vector2f(1.0f, 1.0f);
        Vector2f offset = Vector2f(0.0f, 0.0f);
    };

    std::string name;
    Shader* shader = nullptr;
    std::string keywords; // space separated
    int customRenderQueue = -1;
    uint32_t lightmapFlags = 5;
    std::vector<std::pair<std::string, float> > floats;
    std::vector<std::pair<std::string, ColorRGBAf> > colors;
    std::vector<TexEnv> texEnvs;
};

// Saved entries for every property the shader declares (its defaults), then the content's values over them;
// entries the shader does not declare are saved as given. `localID` -1: the file's next identifier.
Korva::Material* BuildMaterial(BuiltFile& file, const MaterialContent& content, int64_t localID = -1);
