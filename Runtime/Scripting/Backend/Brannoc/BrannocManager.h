#pragma once

// The script manager of the script runtime: opens the player's script assemblies, one image per name of
// m_AssemblyNames (index-aligned), and resolves script classes by namespace and name.
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/KorvaStr.h"

class BrannocManager : public ScriptingManager
{
    REGISTER_DERIVED_CLASS_WITH_ID(BrannocManager, ScriptingManager, ClassID(BrannocManager))
    DECLARE_OBJECT_SERIALIZE()
public:
    BrannocManager(MemLabelId label, ObjectCreationMode mode) : ScriptingManager(label, mode) {}
    ~BrannocManager() override;

    // Opens the assemblies, fills the common classes, rebuilds the class-ID table and installs the log
    // preprocessor; the mode is not looked at.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void LoadAssemblies();

    // The core library first, then each loaded image in index order; the assembly name is not used.
    static ScriptingClass* GetScriptingClass(const char* assemblyName, const char* nameSpace, const char* name);
    // A "KorvaEngine" class of the engine's assembly (index 0); a missing one is logged unless optional.
    ScriptingClass* GetBuiltinBrannocClass(const char* name, bool optional) const;
    static ScriptingClass* GetBuiltinBrannocClassWithoutManager(const char* name, bool optional);
    int GetAssemblyIndexFromImage(ScriptingImage* image) const;
    ScriptingImage* GetImageFromAssemblyIndex(int index) const;

    std::vector<KorvaStr>& GetAssemblyNames() { return m_AssemblyNames; }
    const std::vector<ScriptingImage*>& GetImages() const { return m_Images; }

private:
    std::vector<KorvaStr> m_AssemblyNames;
    std::vector<ScriptingImage*> m_Images;
};

template<class TransferFunction>
void BrannocManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_ScriptManager.GetScripts(), "m_Scripts");
    transfer.Transfer(m_AssemblyNames, "m_AssemblyNames");
}

// The manager of slot 5: it must exist / possibly null.
BrannocManager& GetBrannocManager();
BrannocManager* GetBrannocManagerPtr();

void RegisterClass_BrannocManager();
