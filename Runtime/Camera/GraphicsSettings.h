#pragma once

// The project-wide names of the shaders the engine itself needs: the lighting shaders of the deferred loops, the
// shaders kept in every build and the variant collections warmed up when graphics start. The render manager's
// class set-up lives with this class.
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/PPtr.h"

class Shader;
class ShaderVariantCollection;
namespace Korva
{
class Material;
}

// Stored as "PPtr<ShaderVariantCollection>", by instance ID: collections are not objects yet.
struct ShaderVariantCollectionReference
{
    int instanceID = 0;

    static constexpr bool kIsObjectReference = true;
    static const char* GetTypeString() { return "PPtr<ShaderVariantCollection>"; }
    int GetInstanceID() const { return instanceID; }
    void SetInstanceID(int id) { instanceID = id; }
    ShaderVariantCollection* Resolve() const;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TransferPPtr(instanceID, transfer); }
};

struct BuiltinShaderSettings
{
    int m_Mode = 1;
    PPtr<Shader> m_Shader;

    static const char* GetTypeString() { return "BuiltinShaderSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Mode, "m_Mode");
        transfer.Transfer(m_Shader, "m_Shader");
    }

    // Makes (or retargets) the cached material for the shader when its active sub-shader has at least minPasses
    // passes; logs an error against the shader when it has fewer. Nothing happens without a shader.
    void CreateMaterialIfNeeded(Korva::Material** cache, int minPasses) const;
};

class GraphicsSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(GraphicsSettings, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kMinLightingShaderPasses = 2 };

    GraphicsSettings(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}
    ~GraphicsSettings() override;

    // The render manager lives with the class.
    static void InitializeClass();
    static void CleanupClass();

    void SmartReset() override;

    // Warms up every preloaded collection that resolves, in list order.
    void WarmupPreloadedShaders();

    BuiltinShaderSettings& GetDeferred() { return m_Deferred; }
    BuiltinShaderSettings& GetLegacyDeferred() { return m_LegacyDeferred; }
    std::vector<PPtr<Shader> >& GetAlwaysIncludedShaders() { return m_AlwaysIncludedShaders; }
    std::vector<ShaderVariantCollectionReference>& GetPreloadedShaders() { return m_PreloadedShaders; }

private:
    BuiltinShaderSettings m_Deferred;
    BuiltinShaderSettings m_LegacyDeferred;
    std::vector<PPtr<Shader> > m_AlwaysIncludedShaders;
    std::vector<ShaderVariantCollectionReference> m_PreloadedShaders;
};

template<class TransferFunction>
void GraphicsSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    transfer.Transfer(m_Deferred, "m_Deferred");
    transfer.Transfer(m_LegacyDeferred, "m_LegacyDeferred");
    transfer.Transfer(m_AlwaysIncludedShaders, "m_AlwaysIncludedShaders");
    transfer.Transfer(m_PreloadedShaders, "m_PreloadedShaders");
}

// Null while slot 6 is empty.
GraphicsSettings* GetGraphicsSettingsPtr();
// Slot 6, for callers that run once the global managers are loaded.
GraphicsSettings& GetGraphicsSettings();

void RegisterClass_GraphicsSettings();

