// The global managers of "mainData": every global slot of the manager context whose class exists here, in slot
// order, with its defaults. A manager class joins as soon as it is registered; one that needs other settings
// than its defaults gets a line in kManagerSettings.
#include <utility>
#include <vector>

#include "Game/GameAssembly.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/RenderPathShaders.h"
#include "Tools/DataBuilder/DetailShaders.h"
#include "Tools/DataBuilder/TerrainShaders.h"
#include "Tools/DataBuilder/TreeShaders.h"
#include "Tools/DataBuilder/UIShaders.h"

namespace
{
void SetUpBuildSettings(Object& object, BuiltFile&)
{
    BuildSettings& settings = static_cast<BuildSettings&>(object);
    settings.levels.assign(kGameLevels, kGameLevels + kGameLevelCount);
    settings.m_Version = kSerializedFileEngineVersion;
}

// The stored lists carry the built-in tags, layers and sorting layer, as a read manager has them.
void SetUpTagManager(Object& object, BuiltFile&)
{
    static_cast<TagManager&>(object).RegisterDefaultTagsAndLayerMasks();
}

void SetUpBrannocManager(Object& object, BuiltFile&)
{
    auto& names = static_cast<BrannocManager&>(object).GetAssemblyNames();
    names.assign(1, KorvaStr("KorvaEngine.dll"));
    names.push_back(KorvaStr("KorvaEngine.UI.dll"));
    names.push_back(KorvaStr(kGameAssemblyName));
}

Shader* AddMappedShader(ScriptMapper& mapper, BuiltFile& file, const char* text, const char* name)
{
    Shader* shader = file.Produce<Shader>();
    if (shader == nullptr || text == nullptr)
        return nullptr;
    shader->SetScriptUnparsed(KorvaStr(text), KorvaStr(name));
    mapper.AddShader(shader);
    return shader;
}

// Hidden shaders the engine finds by name through the mapper: the reflection probes' cube utilities and the GI
// debug views.
const struct
{
    const char* resourceName;
    const char* shaderName;
} kMappedBuiltinShaders[] = {{"Internal-CubeBlur.shader", "Hidden/CubeBlur"},
                             {"Internal-CubeCopy.shader", "Hidden/CubeCopy"},
                             {"Internal-CubeBlend.shader", "Hidden/CubeBlend"},
                             {"Internal-GIDebugTextureUV.shader", "Hidden/GIDebug/TextureUV"},
                             {"Internal-GIDebugColor.shader", "Unlit/Color"},
                             {"Internal-GIDebugUV1sAsPositions.shader", "Hidden/GIDebug/UV1sAsPositions"}};

// The canvas, detail and terrain shaders and the hidden mapped ones, written beside the mapper and found through it
// by name.
void SetUpScriptMapper(Object& object, BuiltFile& file)
{
    ScriptMapper& mapper = static_cast<ScriptMapper&>(object);
    for (int i = 0; i < kUIShaderCount; ++i)
        AddMappedShader(mapper, file, GetUIShaderText(kUIShaderNames[i]), kUIShaderNames[i]);
    for (const auto& builtin : kMappedBuiltinShaders)
        AddMappedShader(mapper, file, GetBuiltinShaderText(builtin.resourceName), builtin.shaderName);
    for (int i = 0; i < kBuiltDetailShaderCount; ++i)
        AddMappedShader(mapper, file, GetDetailShaderText(kBuiltDetailShaderNames[i]), kBuiltDetailShaderNames[i]);
    for (int i = 0; i < kBuiltTerrainShaderCount; ++i)
        AddMappedShader(mapper, file, GetTerrainShaderText(kBuiltTerrainShaderNames[i]), kBuiltTerrainShaderNames[i]);
    Shader* treeShaders[3] = {};
    for (int i = 0; i < kBuiltTreeShaderCount && i < 3; ++i)
        treeShaders[i] =
            AddMappedShader(mapper, file, GetTreeShaderText(kBuiltTreeShaderNames[i]), kBuiltTreeShaderNames[i]);
    // Stored shaders find their dependencies in their own list only: the mesh-tree shader lists its billboard one.
    if (treeShaders[1] != nullptr && treeShaders[2] != nullptr)
        treeShaders[1]->GetDependencies().push_back(PPtr<Shader>(treeShaders[2]));
}

// The lighting shaders of the light pre-pass and deferred paths.
void SetUpGraphicsSettings(Object& object, BuiltFile& file)
{
    BuildRenderPathShaders(file, static_cast<GraphicsSettings&>(object));
}

struct ManagerSettings
{
    int classID;
    void (*setUp)(Object& manager, BuiltFile& file);
};

const ManagerSettings kManagerSettings[] = {
    {ClassID(BuildSettings), &SetUpBuildSettings},
    {ClassID(TagManager), &SetUpTagManager},
    {ClassID(BrannocManager), &SetUpBrannocManager},
    {ClassID(ScriptMapper), &SetUpScriptMapper},
    {ClassID(GraphicsSettings), &SetUpGraphicsSettings},
};
}

void BuildGlobalManagers(BuiltFile& mainData)
{
    // Set up once every manager is made, so that what a set-up adds to the file follows the managers.
    std::vector<std::pair<Object*, const ManagerSettings*> > setUps;
    for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; ++slot)
    {
        const int classID = Object::StringToClassID(ManagerContext::GetSlotClassName(slot));
        const Object::RTTI* rtti = classID >= 0 ? Object::ClassIDToRTTI(classID) : nullptr;
        if (rtti == nullptr || rtti->factory == nullptr || rtti->isAbstract)
            continue;
        Object* manager = mainData.Produce(classID);
        if (manager == nullptr)
            continue;
        for (const ManagerSettings& settings : kManagerSettings)
            if (settings.classID == classID)
                setUps.push_back(std::make_pair(manager, &settings));
    }
    for (const auto& entry : setUps)
        entry.second->setUp(*entry.first, mainData);
}
