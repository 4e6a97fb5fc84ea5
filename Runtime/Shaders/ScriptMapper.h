#pragma once

// The game-wide registry of shaders by name, and the lookup shaders use for each other while parsing.
#include <map>
#include <type_traits>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Utilities/KorvaStr.h"

class NameToObjectMap
{
public:
    typedef std::map<PPtr<Shader>, KorvaStr> ObjectToName;
    typedef std::multimap<KorvaStr, PPtr<Shader> > NameToObject;

    // Among entries of the exact name the last that resolves wins, unless it is hidden and unsaved.
    Shader* Find(const KorvaStr& name) const;
    void Rebuild();
    // Registers the shader under its name (a shader already held keeps its first name).
    void Add(Shader* shader);
    void Clear();

    const ObjectToName& GetObjectToName() const { return m_ObjectToName; }
    const NameToObject& GetNameToObject() const { return m_NameToObject; }

    static const char* GetTypeString() { return "NameToObjectMap"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Readers clear the map and keep the first of equal references.
        transfer.Transfer(m_ObjectToName, "m_ObjectToName");
        if constexpr (TransferFunction::IsReading() || TransferFunction::IsRemapPPtrTransfer())
            Rebuild();
    }

private:
    ObjectToName m_ObjectToName;
    NameToObject m_NameToObject;
};

class ScriptMapper : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(ScriptMapper, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    ScriptMapper(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}
    ~ScriptMapper() override;

    // By exact name, then by the current name of a legacy name.
    Shader* FindShader(const KorvaStr& name) const;
    void AddShader(Shader* shader) { m_Shaders.Add(shader); }

    NameToObjectMap& GetShaders() { return m_Shaders; }
    bool GetPreloadShaders() const { return m_PreloadShaders; }
    void SetPreloadShaders(bool preload) { m_PreloadShaders = preload; }

private:
    NameToObjectMap m_Shaders;
    bool m_PreloadShaders = false;
};

// Left out of streams written with this flag unless the shaders are preloaded.
const TransferInstructionFlags kSkipScriptMapperShaders = (TransferInstructionFlags)0x2000000;

template<class TransferFunction>
void ScriptMapper::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The flag is stored after the map: the value held before the transfer decides.
    const bool skipShaders = (transfer.GetFlags() & kSkipScriptMapperShaders) != 0 && !m_PreloadShaders;
    if (!skipShaders)
        transfer.Transfer(m_Shaders, "m_Shaders");
    if constexpr (!TransferFunction::IsRemapPPtrTransfer())
        transfer.Transfer(m_PreloadShaders, "m_PreloadShaders");
}

// Slot 4; null when it is empty.
ScriptMapper* GetScriptMapperPtr();
ScriptMapper& GetScriptMapper();

// The current name of an old built-in shader name; null when the name is not one.
const char* GetNonLegacyShaderName(const KorvaStr& name);

// The shader a parsing shader names: with useListOnly only from `dependencies`, else from the registry, adding a
// found one to `dependencies` once. The found shader is parsed first when it needs it. Null when none.
Shader* FindViresholdShader(const KorvaStr& name, std::vector<PPtr<Shader> >& dependencies, bool useListOnly);
void ParseShaderIfNeeded(Shader* shader);

void RegisterClass_ScriptMapper();
