/*
 * Finds the engine's built-in objects by class and name. InitializeResources turns the static rows
 * into a sorted table of records with instance IDs, GetResourceInstanceID searches that table, and
 * GetResource resolves the ID it finds to an object. Script records are also handed to the
 * scripting manager. All of this works on one global instance, made on first request and deleted
 * by CleanupBuiltinResourceManager.
 */
#include "Runtime/Misc/BuiltinResourceManager.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Brannoc/BrannocScriptManager.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/LogAssert.h"

const char BuiltinResourceManager::kResourcePath[] = "Library/korva default resources";

namespace
{
// A name alone does not identify a row: "Arial.ttf" is listed as a Material, a Font and a
// Texture2D. Names are lookup keys compared byte for byte, so changing a spelling here breaks
// callers that use the old one. Rows may stand in any order because the table built from them is
// sorted later.
const BuiltinResourceManager::Row kRows[] = {
    {17, "Internal-ErrorShader.shader", "Shader"},
    {62, "Camera-DepthNormalTexture.shader", "Shader"},
    {64, "Internal-PrePassCollectShadows.shader", "Shader"},
    {65, "Internal-CombineDepthNormals.shader", "Shader"},
    {66, "Internal-BlitCopy.shader", "Shader"},
    {68, "Internal-Clear.shader", "Shader"},
    {102, "Internal-Flare.shader", "Shader"},
    {105, "Internal-Halo.shader", "Shader"},
    {9000, "Internal-GUITextureClip.shader", "Shader"},
    {9001, "Internal-GUITextureClipText.shader", "Shader"},
    {9002, "Internal-GUITexture.shader", "Shader"},
    {9003, "Internal-GUITextureBlit.shader", "Shader"},
    {10101, "Font.shader", "Shader"},
    {10753, "Sprites-Default.shader", "Shader"},
    {10100, "Arial.ttf", "Material"},
    {10754, "Sprites-Default.mat", "Material"},
    {10102, "Arial.ttf", "Font"},
    {10001, "Soft.psd", "Texture2D"},
    {10103, "Arial.ttf", "Texture2D"},
    {10401, "EscToExit_back.png", "Texture2D"},
    {10402, "EscToExit_text.png", "Texture2D"},
    {10411, "WarningSign.psd", "Texture2D"},
    {11001, "GameSkin/box.png", "Texture2D"},
    {11002, "GameSkin/button active.png", "Texture2D"},
    {11003, "GameSkin/button hover.png", "Texture2D"},
    {11004, "GameSkin/button on hover.png", "Texture2D"},
    {11005, "GameSkin/button on.png", "Texture2D"},
    {11006, "GameSkin/button.png", "Texture2D"},
    {11007, "GameSkin/horizontal scrollbar thumb.png", "Texture2D"},
    {11008, "GameSkin/horizontal scrollbar.png", "Texture2D"},
    {11009, "GameSkin/horizontalslider.png", "Texture2D"},
    {11010, "GameSkin/slider thumb active.png", "Texture2D"},
    {11011, "GameSkin/slider thumb.png", "Texture2D"},
    {11012, "GameSkin/slidert humb hover.png", "Texture2D"},
    {11013, "GameSkin/toggle active.png", "Texture2D"},
    {11014, "GameSkin/toggle hover.png", "Texture2D"},
    {11015, "GameSkin/toggle on hover.png", "Texture2D"},
    {11016, "GameSkin/toggle on.png", "Texture2D"},
    {11017, "GameSkin/toggle on active.png", "Texture2D"},
    {11018, "GameSkin/toggle.png", "Texture2D"},
    {11019, "GameSkin/vertical scrollbar thumb.png", "Texture2D"},
    {11020, "GameSkin/vertical scrollbar.png", "Texture2D"},
    {11021, "GameSkin/verticalslider.png", "Texture2D"},
    {11022, "GameSkin/window on.png", "Texture2D"},
    {11023, "GameSkin/window.png", "Texture2D"},
    {11024, "GameSkin/textfield.png", "Texture2D"},
    {11025, "GameSkin/textfield on.png", "Texture2D"},
    {11026, "GameSkin/textfield hover.png", "Texture2D"},
    {10200, "Sphere.fbx", "Mesh"},
    {10202, "Cube.fbx", "Mesh"},
    {10203, "Cylinder.fbx", "Mesh"},
    {10204, "Plane.fbx", "Mesh"},
    {10205, "Capsule.fbx", "Mesh"},
    {10206, "New-Cylinder.fbx", "Mesh"},
    {10207, "New-Sphere.fbx", "Mesh"},
    {10208, "New-Capsule.fbx", "Mesh"},
    {10209, "New-Plane.fbx", "Mesh"},
    {10210, "Quad.fbx", "Mesh"},
    {10211, "icosphere.fbx", "Mesh"},
    {10212, "icosahedron.fbx", "Mesh"},
    {10213, "pyramid.fbx", "Mesh"},
    {11000, "GameSkin/GameSkin.guiskin", "DizeVevozidez"},
    {11998, "DeveloperConsole", "BrannocScript"},
    {11999, "UserAuthorizationDialog", "BrannocScript"},
    {12001, "GUISkin", "BrannocScript"},
};

// Names asked for before the graphics start-up has filled the table.
const char* const kAllowedBeforeInitialization[] = {"Internal-Halo.shader", "Internal-GUITexture.shader",
                                                    "Soft.psd", "UI/UI-Default.shader",
                                                    "UI/UI-DefaultFont.shader", "Normal-Diffuse.shader"};

// Orders by name and breaks ties by class ID. The sort and the binary search must both use this
// order, or lookups miss records that are present.
bool ResourceLess(const BuiltinResourceManager::Resource& a, const BuiltinResourceManager::Resource& b)
{
    const int order = std::strcmp(a.name, b.name);
    return order != 0 ? order < 0 : a.classID < b.classID;
}

BuiltinResourceManager* gBuiltinResourceManager = nullptr;
}

const BuiltinResourceManager::Row* BuiltinResourceManager::GetRows(int& count)
{
    // The count comes from the array itself, so adding a row needs no second edit.
    count = (int)(sizeof(kRows) / sizeof(kRows[0]));
    return kRows;
}

void BuiltinResourceManager::InitializeResources()
{
    m_ResourcePath = kResourcePath;
    m_Initialized = true;
    // Clearing first makes a repeated call rebuild the table instead of doubling its records.
    m_Resources.clear();
    PersistentManager& manager = GetPersistentManager();
    for (const Row& row : kRows)
    {
        // A negative ID means that the class name is not registered; the row is left out and later
        // lookups for it return 0.
        const int classID = Object::StringToClassID(row.className);
        if (classID < 0)
            continue;
        Resource resource;
        // Only the pointer is stored. It stays valid because the rows have static lifetime; a name
        // from a temporary string would dangle.
        resource.name = row.name;
        resource.classID = classID;
        resource.localIdentifier = row.localIdentifier;
        // The local identifier is meaningful only within the resource file, so it is paired with
        // the path to get an ID usable across the running program.
        resource.instanceID = manager.GetInstanceIDFromPathAndFileID(m_ResourcePath, row.localIdentifier);
        m_Resources.push_back(resource);
    }
    // Lookups use a binary search, so the table must be sorted before the first of them.
    std::sort(m_Resources.begin(), m_Resources.end(), ResourceLess);
    if (ScriptingManager* scripting = GetScriptingManagerPtr())
        RegisterScripts(scripting->GetBrannocScriptManager());
}

// Works from the filled table, so a call before InitializeResources adds nothing.
void BuiltinResourceManager::RegisterScripts(BrannocScriptManager& scripts) const
{
    // By reference only: a script loads when a lookup first reaches it, and one missing from the file leaves the
    // set then.
    for (const Resource& resource : m_Resources)
        if (resource.classID == ClassID(BrannocScript))
        {
            PPtr<BrannocScript> script;
            script.SetInstanceID(resource.instanceID);
            scripts.GetScripts().insert(script);
        }
}

int BuiltinResourceManager::GetResourceInstanceID(int classID, const char* name) const
{
    if (name == nullptr)
        return 0;
    // The two zeros fill the identifier fields, which ResourceLess ignores; only name and class
    // steer the search.
    Resource key = {name, classID, 0, 0};
    std::vector<Resource>::const_iterator found =
        std::lower_bound(m_Resources.begin(), m_Resources.end(), key, ResourceLess);
    // lower_bound gives the first record not below the key, which may be a neighbour: asking for
    // "Cube.fbx" as a Font lands on some other record or the end. Name and class must therefore
    // both be checked again.
    if (found == m_Resources.end() || std::strcmp(found->name, name) != 0 || found->classID != classID)
        return 0;
    return found->instanceID;
}

Object* BuiltinResourceManager::GetResource(int classID, const char* name) const
{
    if (name == nullptr)
        return nullptr;
    // Before initialisation the table is empty. "Cube.fbx" is turned away here with null and no
    // log entry, while "Soft.psd" is on the list and goes on with instance ID 0.
    if (!m_Initialized)
    {
        bool allowed = false;
        for (const char* early : kAllowedBeforeInitialization)
            allowed = allowed || std::strcmp(early, name) == 0;
        if (!allowed)
            return nullptr;
    }
    PPtr<Object> resource;
    resource.SetInstanceID(GetResourceInstanceID(classID, name));
    Object* object = resource.Resolve();
    // The table search wants the exact class, but the object that comes back may also be of a
    // derived class. Anything else is reported like a failed load.
    if (object != nullptr && Object::IsDerivedFromClassID(object->GetClassID(), classID))
        return object;
    ErrorString((KorvaStr("The resource ") + name + " could not be loaded from the resource file!").c_str());
    return nullptr;
}

void CreateBuiltinResourceManager()
{
    // An existing instance is kept together with its table, so repeated calls are cheap and lose
    // nothing.
    if (gBuiltinResourceManager == nullptr)
        gBuiltinResourceManager = KORVA_NEW(BuiltinResourceManager, kMemResource)();
}

// Making the instance on demand does not fill its table; until InitializeAllBuiltinResources runs,
// every ID lookup gives 0.
BuiltinResourceManager& GetBuiltinResourceManager()
{
    CreateBuiltinResourceManager();
    return *gBuiltinResourceManager;
}

// Unlike the reference getter, this creates nothing, so callers can use it to test whether the
// manager exists.
BuiltinResourceManager* GetBuiltinResourceManagerPtr()
{
    return gBuiltinResourceManager;
}

void InitializeAllBuiltinResources()
{
    GetBuiltinResourceManager().InitializeResources();
}

void CleanupBuiltinResourceManager()
{
    if (gBuiltinResourceManager != nullptr)
        KORVA_DELETE(gBuiltinResourceManager, kMemResource);
}
