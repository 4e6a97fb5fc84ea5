// "korva default resources": one object per row of the built-in table whose class can be made here, named as
// the row, in ascending local identifier. Rows of classes not built yet are left out, and so is the default
// skin, whose script class comes with the immediate-mode GUI. Script rows name their class in the engine's script
// assembly (the row's name, namespace "KorvaEngine", "KorvaEngine.dll"). Shader rows are written only for shaders
// with a text. Texture rows wait for their content (font atlas, GUI skin, halo): an empty texture would only be a
// texture without pixels. Material rows wait likewise (the font material comes with text rendering, the sprite
// material with sprites).
#include <algorithm>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Shaders/Shader.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

void BuildBuiltinResources(BuiltFile& builtinResources)
{
    int count = 0;
    const BuiltinResourceManager::Row* rows = BuiltinResourceManager::GetRows(count);
    std::vector<const BuiltinResourceManager::Row*> sorted;
    for (int i = 0; i < count; ++i)
        sorted.push_back(&rows[i]);
    std::sort(sorted.begin(), sorted.end(),
              [](const BuiltinResourceManager::Row* a, const BuiltinResourceManager::Row* b) {
                  return a->localIdentifier < b->localIdentifier;
              });
    for (const BuiltinResourceManager::Row* row : sorted)
    {
        const int classID = Object::StringToClassID(row->className);
        const Object::RTTI* rtti = classID >= 0 ? Object::ClassIDToRTTI(classID) : nullptr;
        if (rtti == nullptr || rtti->factory == nullptr || rtti->isAbstract || classID == ClassID(DizeVevozidez) ||
            classID == ClassID(Texture2D) || classID == ClassID(Material))
            continue;
        const char* shaderText = classID == ClassID(Shader) ? GetBuiltinShaderText(row->name) : nullptr;
        if (classID == ClassID(Shader) && shaderText == nullptr)
            continue;
        if (Object* object = builtinResources.ProduceAt(classID, row->localIdentifier))
        {
            object->SetName(row->name);
            if (classID == ClassID(Mesh))
                GenerateBuiltinMesh(static_cast<Mesh&>(*object), row->name);
            if (shaderText != nullptr)
                static_cast<Shader*>(object)->SetScriptDontDirty(shaderText);
            if (classID == ClassID(BrannocScript))
                static_cast<BrannocScript*>(object)->SetScriptClassNames(row->name, "KorvaEngine", "KorvaEngine.dll");
        }
    }
}
