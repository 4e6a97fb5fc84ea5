#pragma once

// A material: the shader it draws with, the keywords it enables, a render queue and the values of the shader's
// properties, kept twice: the saved values (stored in files, authored space) and the live sheet the passes read
// (the shader's defaults with the saved values over them, linearised where tagged).
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Shaders/ColorSpaceConversion.h"
#include "Runtime/Shaders/KorvaPropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/ThreadSharedObject.h"
#include "Runtime/Utilities/dynamic_array.h"

class ChannelAssigns;
class Shader;
struct GarbageCollectorThreadState;

namespace Vireshold
{
class IntShader;
class PropertySheet;
class ShaderPassContext;
}

namespace Korva
{
class Material : public NamedObject
{
    REGISTER_DERIVED_CLASS(Material, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef Vireshold::FastPropertyName FastPropertyName;

    // Device-state objects cached for one pass, each held by one reference.
    struct CachedShaderPass
    {
        dynamic_array<const ThreadSharedObject*> states;
        const ThreadSharedObject* shared = nullptr;
    };
    typedef List<ListNode<Material> > CachedMaterialList;

    Material(MemLabelId label, ObjectCreationMode mode);
    ~Material() override;

    static void InitializeClass();
    static void CleanupClass();

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    int GetRuntimeMemorySize() const override;

    // Made from code with the hide flags, named after the shader, its properties built.
    static Material* CreateMaterial(Shader& shader, int hideFlags, bool = false);
    // Made from code with the source's name, shader and saved entries.
    static Material* CreateMaterial(const Material& source, int hideFlags, bool = false);
    // Hidden, without shader; kept for the whole run.
    static Material* GetDefault();
    // On "Standard", else the default shader; made again when destroyed.
    static Material* GetDefaultDiffuseMaterial();
    // The owner's own copy of the material (the default diffuse one for null), made on first request.
    static Material* GetInstantiatedMaterial(Material* material, Object& owner, bool fromScript);

    // The referenced shader, else the default shader.
    Shader* GetShader() const;
    PPtr<Shader> GetShaderPPtr() const { return m_Shader; }
    // Null clears the reference only; the live sheet stays.
    void SetShader(Shader* shader);
    void ResetWithShader(Shader* shader);
    void ClearProperties();
    void BuildProperties();

    void SetFloat(FastPropertyName name, float value);
    void SetColor(FastPropertyName name, const ColorRGBAf& color);
    void SetColorIndexed(FastPropertyName name, int component, float value);
    void SetMatrix(FastPropertyName name, const Matrix4x4f& matrix);
    void SetTexture(FastPropertyName name, Texture* texture);
    void SetTextureOffset(FastPropertyName name, const Vector2f& offset);
    void SetTextureScale(FastPropertyName name, const Vector2f& scale);
    void SetTextureScaleAndOffsetIndexed(FastPropertyName name, int component, float value);

    float GetFloat(FastPropertyName name);
    ColorRGBAf GetColor(FastPropertyName name);
    Texture* GetTexture(FastPropertyName name);
    bool HasProperty(FastPropertyName name);
    void CopyPropertiesFromMaterial(Material& other);
    void ApplyMaterialPropertyDrawers() {}

    void SetShaderKeywords(const ShaderKeywordSet& keywords);
    void SetShaderKeywords(const KorvaStr& keywords);
    void EnableKeyword(const KorvaStr& name);
    void DisableKeyword(const KorvaStr& name);
    const ShaderKeywordSet& GetShaderKeywordSet() const { return m_ShaderKeywordSet; }
    const KorvaStr& GetShaderKeywords() const { return m_ShaderKeywords; }

    void SetCustomRenderQueue(int queue) { m_CustomRenderQueue = queue; }
    int GetCustomRenderQueue() const { return m_CustomRenderQueue; }
    int GetActualRenderQueue() const;

    int GetPassCount();
    int GetTag(int tagID, bool searchFallbacks);
    KorvaStr GetTag(const KorvaStr& tag, bool searchFallbacks, const KorvaStr& defaultValue);

    // The pass's channels; null for a fixed-function pass or a refused index.
    const ChannelAssigns* SetPass(int passIndex, Vireshold::ShaderPassContext& context, int subShaderIndex = 0,
                                  bool = true);
    const ChannelAssigns* SetPassWithShader(int passIndex, Shader* shader, Vireshold::ShaderPassContext& context,
                                            int subShaderIndex = 0);
    const ChannelAssigns* SetShadowCasterPass(int subShaderIndex, Vireshold::ShaderPassContext& context);
    const ChannelAssigns* SetShadowCasterPassWithShader(Shader* shader, Vireshold::ShaderPassContext& context,
                                                        int subShaderIndex);

    void InvalidateDisplayLists();
    static void ResetAllMaterialsCachedPasses();
    // Calls of ResetAllMaterialsCachedPasses so far: the shader asset's tests watch its reparses with it.
    static int& ResetAllMaterialsCachedPassesCount()
    {
        static int s_Count = 0;
        return s_Count;
    }

    void UpdateHashes();
    bool UpdateHashesOnPropertyChange(FastPropertyName name);
    uint32_t ComputeCRC() const;
    void MarkDependencies(GarbageCollectorThreadState& state) const;

    // The hashes are recomputed before the next pass.
    void SetHashesDirty() { m_HashesDirty = true; }
    bool GetHashesDirty() const { return m_HashesDirty; }
    uint32_t GetPassValuesHash() const { return m_PassValuesHash; }
    uint32_t GetStateKey() const { return m_StateKey; }
    // Set whenever a property of the live sheet changes; the cached passes go before the next pass.
    void SetCachedPassesInvalid() { m_CachedPassesInvalid = true; }
    bool GetCachedPassesInvalid() const { return m_CachedPassesInvalid; }
    std::vector<CachedShaderPass>& GetCachedPasses() { return m_CachedPasses; }
    // Joins the list whose passes ResetAllMaterialsCachedPasses drops (when passes get cached).
    void AddToCachedMaterials();
    bool IsInCachedMaterials() const { return m_CachedMaterialsNode.IsInList(); }

    // The live sheet; null until built.
    const Vireshold::PropertySheet* GetProperties() const { return m_Properties; }
    // The live sheet, built when missing.
    const Vireshold::PropertySheet& GetPropertiesBuilt();
    KorvaPropertySheet& GetSavedProperties() { return m_SavedProperties; }
    const KorvaPropertySheet& GetSavedProperties() const { return m_SavedProperties; }
    int GetOwnerInstanceID() const { return m_Owner; }
    uint32_t GetLightmapFlags() const { return m_LightmapFlags; }
    void SetLightmapFlags(uint32_t flags) { m_LightmapFlags = flags; }

private:
    // The referenced shader only; null when the reference is empty or dangling.
    Shader* ResolveShader() const;
    void ReleaseProperties();
    void EnsurePropertiesExist();
    bool IsGammaTaggedAndLinear(FastPropertyName name) const;
    void UpdateKeywordString();
    void ThreadedCleanup();

    PPtr<Shader> m_Shader;
    Vireshold::PropertySheet* m_Properties;
    // The parsed form the live sheet was built from: a shader parsed after the material woke (it shared the
    // default shader's form until then) gets the sheet rebuilt.
    const Vireshold::IntShader* m_PropertiesParsedFrom;
    bool m_CachedPassesInvalid;
    std::vector<CachedShaderPass> m_CachedPasses;
    ListNode<Material> m_CachedMaterialsNode;
    int32_t m_CustomRenderQueue;
    int32_t m_Owner;
    KorvaPropertySheet m_SavedProperties;
    KorvaStr m_ShaderKeywords;
    ShaderKeywordSet m_ShaderKeywordSet;
    uint32_t m_PassValuesHash;
    uint32_t m_StateKey;
    uint32_t m_LightmapFlags;
    bool m_HashesDirty;

    static CachedMaterialList* s_AllCachedMaterials;
};

template<class TransferFunction>
void Material::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(5);
    transfer.Transfer(m_Shader, "m_Shader");
    transfer.Transfer(m_ShaderKeywords, "m_ShaderKeywords");
    transfer.Transfer(m_LightmapFlags, "m_LightmapFlags");
    transfer.Transfer(m_CustomRenderQueue, "m_CustomRenderQueue");
    transfer.Transfer(m_SavedProperties, "m_SavedProperties");
}
}

void RegisterClass_Material();
