#pragma once

// A script asset: names one script class of the build by assembly, namespace and class name, carries its
// execution order, and holds the class's callback cache.
#include <cstdint>
#include <type_traits>

#include "Runtime/Brannoc/BrannocScriptCache.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Utilities/Hash128.h"

class BrannocScript : public TextAsset
{
    REGISTER_DERIVED_CLASS(BrannocScript, TextAsset)
    DECLARE_OBJECT_SERIALIZE()
public:
    BrannocScript(MemLabelId label, ObjectCreationMode mode);
    ~BrannocScript() override;

    void MainThreadCleanup() override;
    // Rebuilds the cache unless the data was read on the loading thread (mode bit 2), which rebuilt it there.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override;
    bool ShouldIgnoreInGarbageDependencyTracking() override { return true; }
    const KorvaStr& GetScriptClassName() const override { return m_ClassName; }

    ScriptingClass* GetClass() const { return m_ScriptCache != nullptr ? m_ScriptCache->GetClass() : nullptr; }
    int GetScriptType() const { return m_ScriptCache != nullptr ? m_ScriptCache->GetScriptType() : -1; }
    BrannocScriptCache* GetScriptCache() const { return m_ScriptCache; }
    // "Namespace.Class", or the class name alone without a namespace.
    KorvaStr GetScriptFullClassName() const;

    // Drops the held cache and retains the class's.
    void Rebuild(ScriptingClass* klass);
    // Resolves the class from the stored names, then Rebuild.
    void RebuildFromAwake();

    void InitializeAndRegisterScript(const KorvaStr& scriptText, const KorvaStr& className, const KorvaStr& nameSpace,
                                     const KorvaStr& assemblyName, bool isEditorScript);
    void InitializeAndRegisterScript(ScriptingClass* klass);
    // The three stored names alone, registering nothing: for assets written by the data tools.
    void SetScriptClassNames(const KorvaStr& className, const KorvaStr& nameSpace, const KorvaStr& assemblyName);

    int GetExecutionOrder() const { return m_ExecutionOrder; }
    void SetExecutionOrder(int order) { m_ExecutionOrder = order; }
    const Hash128& GetPropertiesHash() const { return m_PropertiesHash; }
    const KorvaStr& GetNamespace() const { return m_Namespace; }
    const KorvaStr& GetAssemblyName() const { return m_AssemblyName; }
    bool IsEditorScript() const { return m_IsEditorScript; }

private:
    void ReleaseCache();
    // Version 1 data names the assembly by an identifier.
    void ConvertAssemblyIdentifier(const KorvaStr& identifier);

    int32_t m_ExecutionOrder;
    Hash128 m_PropertiesHash;
    KorvaStr m_ClassName;
    KorvaStr m_Namespace;
    KorvaStr m_AssemblyName;
    bool m_IsEditorScript;
    BrannocScriptCache* m_ScriptCache;
};

// Meta flags of the stored names and order, and of the editor flag.
const TransferMetaFlags kBrannocScriptFieldMetaFlags = (TransferMetaFlags)16;
const TransferMetaFlags kBrannocScriptEditorFlagMetaFlags = (TransferMetaFlags)1;

template<class TransferFunction>
void BrannocScript::Transfer(TransferFunction& transfer)
{
    // The text asset's own fields are not stored with a script.
    NamedObject::Transfer(transfer);
    transfer.SetVersion(4);
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
        return;
    else
    {
        transfer.Transfer(m_ExecutionOrder, "m_ExecutionOrder", kBrannocScriptFieldMetaFlags);
        transfer.Transfer(m_PropertiesHash, "m_PropertiesHash", kBrannocScriptFieldMetaFlags);
        transfer.Transfer(m_ClassName, "m_ClassName", kBrannocScriptFieldMetaFlags);
        transfer.Transfer(m_Namespace, "m_Namespace", kBrannocScriptFieldMetaFlags);
        transfer.Transfer(m_AssemblyName, "m_AssemblyName", kBrannocScriptFieldMetaFlags);
        transfer.Transfer(m_IsEditorScript, "m_IsEditorScript", kBrannocScriptEditorFlagMetaFlags);
        if (transfer.IsVersionSmallerOrEqual(1))
        {
            KorvaStr identifier;
            transfer.Transfer(identifier, "m_AssemblyIdentifier");
            ConvertAssemblyIdentifier(identifier);
        }
    }
}

// "%s:%s:%s" of assembly, namespace and class name.
KorvaStr BuildScriptClassId(ScriptingClass* klass);
KorvaStr BuildScriptClassId(const KorvaStr& assemblyName, const KorvaStr& nameSpace, const KorvaStr& className);

// A new script asset for a class that has none: made, reset, initialised from the class, registered with the
// scripting manager's script set, and awoken (which builds its cache).
BrannocScript* CreateBrannocScriptFromScriptingType(ScriptingClass* klass);

void RegisterClass_BrannocScript();
