/*
 * Opens the assemblies named in the manager's data and resolves script classes against their
 * images. Waking up sets the order: images first, then the common classes and the class-ID table,
 * then the log preprocessor, which needs those classes. Static lookups find the manager through
 * GetBrannocManagerPtr, which also covers the time before the manager is in its context. An
 * assembly's index is its position in the name list, and a slot without an image holds null.
 */
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"

#include <cstdio>

#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocHandles.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

using namespace BrannocHandles;

IMPLEMENT_CLASS_FULL(BrannocManager, BrannocManager, false, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(BrannocManager)

BrannocManager::~BrannocManager()
{
    // Stops log messages from reaching ExtractStacktrace, which looks its class up through a
    // manager.
    RegisterLogPreprocessor(nullptr);
}

namespace
{
// The manager whose awake is looking its classes up: a manager loaded from the data is put into the manager context
// only after it has awoken, and the lookups reach it through GetBrannocManagerPtr.
BrannocManager* s_AwakingManager = nullptr;
}

void BrannocManager::AwakeFromLoad(AwakeFromLoadMode)
{
    // Saved and put back at the end, so an awake nested in another one leaves the outer manager in
    // place.
    BrannocManager* previous = s_AwakingManager;
    s_AwakingManager = this;
    LoadAssemblies();
    FillCommonScriptingClasses(m_CommonClasses);
    RebuildClassIDToScriptingClass();
    RegisterLogPreprocessor(ExtractStacktrace);
    // The built-in table is filled by the graphics start-up, before the global managers load.
    const BuiltinResourceManager* builtin = GetBuiltinResourceManagerPtr();
    if (builtin != nullptr && builtin->IsInitialized())
        builtin->RegisterScripts(GetBrannocScriptManager());
    s_AwakingManager = previous;
}

void BrannocManager::LoadAssemblies()
{
    m_Images.resize(m_AssemblyNames.size(), nullptr);
    for (size_t i = 0; i < m_AssemblyNames.size(); ++i)
    {
        // The slot is kept rather than dropped, so later indices don't shift: with names A, empty,
        // C, the image of C stays at index 2.
        if (m_AssemblyNames[i].empty())
            continue;
        BrannocAssembly* assembly = brannoc_domain_assembly_open(brannoc_domain_get(), m_AssemblyNames[i].c_str());
        m_Images[i] = assembly != nullptr ? S(brannoc_assembly_get_image(assembly)) : nullptr;
    }
}

// Core library classes resolve even with no manager. The first match wins, so a class in a later
// image is hidden by one of the same namespace and name before it.
ScriptingClass* BrannocManager::GetScriptingClass(const char*, const char* nameSpace, const char* name)
{
    if (BrannocClass* klass = brannoc_class_from_name(brannoc_get_corlib(), nameSpace, name))
        return S(klass);
    BrannocManager* manager = GetBrannocManagerPtr();
    if (manager == nullptr)
        return nullptr;
    for (ScriptingImage* image : manager->m_Images)
        if (image != nullptr)
            if (BrannocClass* klass = brannoc_class_from_name(B(image), nameSpace, name))
                return S(klass);
    return nullptr;
}

namespace
{
// A null image counts as a class that wasn't found, so it is logged in the same way unless the
// class is optional.
ScriptingClass* LookUpBuiltin(ScriptingImage* engineImage, const char* name, bool optional)
{
    ScriptingClass* klass = engineImage != nullptr ? scripting_class_from_name(engineImage, "KorvaEngine", name) : nullptr;
    if (klass == nullptr && !optional)
    {
        char message[512];
        std::snprintf(message, sizeof(message),
                      "Brannoc Class %s couldn't be found! This might lead to random crashes later on!",
                      name != nullptr ? name : "(null)");
        DebugStringToFile(message, 0, __FILE__, __LINE__, kError);
    }
    return klass;
}
}

ScriptingClass* BrannocManager::GetBuiltinBrannocClass(const char* name, bool optional) const
{
    return LookUpBuiltin(m_Images.empty() ? nullptr : m_Images[0], name, optional);
}

ScriptingClass* BrannocManager::GetBuiltinBrannocClassWithoutManager(const char* name, bool optional)
{
    return LookUpBuiltin(nullptr, name, optional);
}

int BrannocManager::GetAssemblyIndexFromImage(ScriptingImage* image) const
{
    // Slots of unopened assemblies are null as well; without this test a null image would match
    // the first of them.
    if (image == nullptr)
        return -1;
    for (size_t i = 0; i < m_Images.size(); ++i)
        if (m_Images[i] == image)
            return (int)i;
    return -1;
}

ScriptingImage* BrannocManager::GetImageFromAssemblyIndex(int index) const
{
    // The sign is tested before the cast, so the -1 of GetAssemblyIndexFromImage gives null. A
    // valid index can give null too, for an assembly that didn't open.
    if (index < 0 || (size_t)index >= m_Images.size())
        return nullptr;
    return m_Images[(size_t)index];
}

BrannocManager* GetBrannocManagerPtr()
{
    // The manager in the context wins; the awaking one is used only when the context has none of
    // this type.
    if (BrannocManager* manager = dynamic_cast<BrannocManager*>(GetScriptingManagerPtr()))
        return manager;
    return s_AwakingManager;
}

BrannocManager& GetBrannocManager()
{
    return *GetBrannocManagerPtr();
}
