/*
 * Ties a script asset, known by its assembly, namespace and class name, to the reference-counted
 * callback cache of that class. Waking the asset resolves the stored names to a class, and Rebuild
 * then exchanges the held cache for the one belonging to it. The names come from stored data, from
 * a caller, or from a live scripting class, in which case the asset is also offered to the
 * scripting manager. The script owns one reference to its cache and gives it back on rebuild,
 * clean-up or destruction.
 */
#include "Runtime/Brannoc/BrannocScript.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Threads/Mutex.h"

IMPLEMENT_CLASS(BrannocScript)
IMPLEMENT_OBJECT_SERIALIZE(BrannocScript)

namespace
{
KorvaStr OrEmpty(const char* text)
{
    // Turns null into an empty string, so KorvaStr is not constructed from a null pointer.
    return text != nullptr ? KorvaStr(text) : KorvaStr();
}
}

KorvaStr BuildScriptClassId(const KorvaStr& assemblyName, const KorvaStr& nameSpace, const KorvaStr& className)
{
    // An empty namespace keeps both colons: "Game", "" and "Door" give "Game::Door".
    return assemblyName + ":" + nameSpace + ":" + className;
}

KorvaStr BuildScriptClassId(ScriptingClass* klass)
{
    // The assembly name is taken as the class reports it, without the ".dll" that
    // InitializeAndRegisterScript appends to the stored name, so IDs built from the two forms
    // differ.
    return BuildScriptClassId(OrEmpty(scripting_class_get_assemblyname(klass)),
                              OrEmpty(scripting_class_get_namespace(klass)), OrEmpty(scripting_class_get_name(klass)));
}

// No cache is held until the first rebuild; up to then GetClass gives null and GetScriptType gives
// -1.
BrannocScript::BrannocScript(MemLabelId label, ObjectCreationMode mode)
    : TextAsset(label, mode), m_ExecutionOrder(0), m_IsEditorScript(false), m_ScriptCache(nullptr)
{
}

BrannocScript::~BrannocScript()
{
    ReleaseCache();
}

void BrannocScript::ReleaseCache()
{
    if (m_ScriptCache == nullptr)
        return;
    // The member is cleared before the release, so the reference is given back once even though
    // both MainThreadCleanup and the destructor come through here.
    BrannocScriptCache* cache = m_ScriptCache;
    m_ScriptCache = nullptr;
    cache->Release();
}

void BrannocScript::MainThreadCleanup()
{
    ReleaseCache();
    Super::MainThreadCleanup();
}

void BrannocScript::Rebuild(ScriptingClass* klass)
{
    ReleaseCache();
    // The lock covers the lookup and the Retain together, so the cache is already counted for this
    // script when the registry is unlocked.
    Mutex::AutoLock lock(GetScriptCacheRegistryMutex());
    BrannocScriptCache* cache = FindOrCreateBrannocScriptCache(klass, 0, this);
    cache->Retain();
    m_ScriptCache = cache;
}

void BrannocScript::RebuildFromAwake()
{
    ScriptingClass* klass =
        scripting_class_from_fullname(m_AssemblyName.c_str(), m_Namespace.c_str(), GetScriptClassName().c_str());
    Rebuild(klass);
}

void BrannocScript::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    RebuildFromAwake();
}

void BrannocScript::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (mode == kDefaultAwakeFromLoad || (mode & kDidLoadThreaded) == 0)
        RebuildFromAwake();
}

KorvaStr BrannocScript::GetScriptFullClassName() const
{
    if (m_Namespace.empty())
        return GetScriptClassName();
    return m_Namespace + "." + GetScriptClassName();
}

void BrannocScript::ConvertAssemblyIdentifier(const KorvaStr& identifier)
{
    // The two special identifiers also replace the namespace that was read; other identifiers
    // leave it alone, and "CSharp" becomes "Assembly - CSharp.dll".
    if (identifier == "Korva Engine Special")
    {
        m_AssemblyName = "KorvaEngine.dll";
        m_Namespace = "KorvaEngine";
    }
    else if (identifier == "Korva Editor Special")
    {
        m_AssemblyName = "KorvaEditor.dll";
        m_Namespace = "KorvaEditor";
    }
    else
        m_AssemblyName = "Assembly - " + identifier + ".dll";
}

void BrannocScript::InitializeAndRegisterScript(const KorvaStr& scriptText, const KorvaStr& className,
                                                const KorvaStr& nameSpace, const KorvaStr& assemblyName,
                                                bool isEditorScript)
{
    SetScript(scriptText);
    m_ClassName = className;
    m_Namespace = nameSpace;
    m_AssemblyName = assemblyName;
    m_IsEditorScript = isEditorScript;
    m_PropertiesHash.Reset();
    // Registration follows the assignments, so the script set receives a script with its final
    // names. Without a scripting manager the names are still stored, but nothing is registered.
    if (ScriptingManager* manager = GetScriptingManagerPtr())
        manager->GetBrannocScriptManager().RegisterRuntimeScript(this);
}

void BrannocScript::InitializeAndRegisterScript(ScriptingClass* klass)
{
    InitializeAndRegisterScript(KorvaStr(), OrEmpty(scripting_class_get_name(klass)),
                                OrEmpty(scripting_class_get_namespace(klass)),
                                OrEmpty(scripting_class_get_assemblyname(klass)) + ".dll", false);
}

void BrannocScript::SetScriptClassNames(const KorvaStr& className, const KorvaStr& nameSpace,
                                        const KorvaStr& assemblyName)
{
    // A cache already held stays as it is; the new names take effect at the next RebuildFromAwake.
    m_ClassName = className;
    m_Namespace = nameSpace;
    m_AssemblyName = assemblyName;
}

BrannocScript* CreateBrannocScriptFromScriptingType(ScriptingClass* klass)
{
    BrannocScript* script = static_cast<BrannocScript*>(
        Object::Produce(ClassID(BrannocScript), 0, kMemBaseObject, kCreateObjectDefault));
    if (script == nullptr)
        return nullptr;
    script->Reset();
    script->InitializeAndRegisterScript(klass);
    // Has to follow the initialisation, because waking looks the class up by the names stored
    // there.
    script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return script;
}
