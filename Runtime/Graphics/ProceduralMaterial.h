#pragma once

// A material whose textures a procedural package generates: the package, the graph's name in it, the generated
// textures, the graph's inputs with their values, a loading behaviour and a flags word. Generation runs through
// the procedural material system.
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/SubstanceTypes.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/Hash128.h"

class ProceduralTexture;
class SafeBinaryRead;
class SubstanceArchive;

enum
{
    kProceduralMaterialClassID = 185
};

// Flags of ProceduralMaterial::m_Flags.
enum
{
    kSubstanceLegacyLoadingFlag = 0x1,
    kSubstanceAnimated = 0x4,
    kSubstanceSharedTextures = 0x8,
    kSubstanceConstOutputSize = 0x20,
    kSubstanceGenerateRequested = 0x40,
    kSubstanceClone = 0x80,
    kSubstanceBroken = 0x800,
    kSubstanceReadable = 0x1000,
    kSubstanceDestructionNotified = 0x4000,
    kSubstanceInputChangedAtRuntime = 0x10000
};

// Loading behaviours.
enum
{
    kSubstanceDoNothing = 0,
    kSubstanceGenerate = 1,
    kSubstanceBakeAndKeep = 3,
    kSubstanceCache = 4,
    kSubstanceDoNothingAndCache = 5
};

class ProceduralMaterial : public Korva::Material
{
    REGISTER_DERIVED_CLASS_WITH_ID(ProceduralMaterial, Korva::Material, kProceduralMaterialClassID)
    DECLARE_OBJECT_SERIALIZE()
public:
    // One image input: its source texture, the source converted, the kit's record of the image and its pixels.
    struct TextureInput
    {
        Texture2D* texture = nullptr;
        Image* image = nullptr;
        uint8_t inputImage[24] = {};
        void* buffer = nullptr;
    };
    typedef std::vector<ProceduralMaterial*> Materials;

    ProceduralMaterial(MemLabelId label, ObjectCreationMode mode);
    ~ProceduralMaterial() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override {}

    void AwakeDependencies(bool awakeThreaded);
    void FixAlphaSourcesUIDs();
    // The copy an owner gets from material instancing: same textures until they are rebuilt.
    ProceduralMaterial* Clone();
    void RebuildClone();
    void RebuildTextures();
    void UpdateAnimation(float time);
    void SetSubstanceVector(const KorvaStr& name, const Vector4f& value);
    void Callback_SetSubstanceInput(const KorvaStr& name, SubstanceValue& value);
    SubstanceHandle* GetSubstanceHandle() const
    {
        SubstanceLinkedData* data = GetSubstanceData();
        return data != nullptr ? data->handle : nullptr;
    }
    // Drops this material's hold on its linked data.
    void Clean();
    void ThreadedCleanup();

    // Instancing entry: the procedural copy of a material of this class.
    static Korva::Material* Clone(Korva::Material& material);
    // Rebuilds every procedural material's textures after a texture reload.
    static void ReloadAll(bool unload = true, bool load = true);
    // Links the materials' packages in one linked block shared by every material packed with it.
    static void PackSubstances(Materials& materials);
    // The material whose package is being pushed, for the linker's identifier callback.
    static ProceduralMaterial* m_PackedSubstance;

    // The worker and the main thread both read and change the flags and the linked record.
    uint32_t GetFlags() const { return __atomic_load_n(&m_Flags, __ATOMIC_SEQ_CST); }
    bool IsFlagSet(uint32_t flag) const { return (GetFlags() & flag) != 0; }
    void EnableFlag(uint32_t flag, bool on = true)
    {
        if (on)
            __atomic_fetch_or(&m_Flags, flag, __ATOMIC_SEQ_CST);
        else
            __atomic_fetch_and(&m_Flags, ~flag, __ATOMIC_SEQ_CST);
    }
    int GetLoadingBehavior() const { return m_LoadingBehavior; }
    void SetLoadingBehavior(int behavior) { m_LoadingBehavior = behavior; }
    int GetLoadGeneration() const { return m_LoadGeneration; }
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    bool GetGenerateMipmaps() const { return m_GenerateMipmaps; }
    int GetAnimationUpdateRate() const { return m_AnimationUpdateRate; }
    void SetAnimationUpdateRate(int rate) { m_AnimationUpdateRate = rate; }
    const KorvaStr& GetPrototypeName() const { return m_PrototypeName; }
    void SetPrototypeName(const KorvaStr& name) { m_PrototypeName = name; }
    const Hash128& GetHash() const { return m_Hash; }

    std::vector<PPtr<ProceduralTexture> >& GetTextureReferences() { return m_Textures; }
    // The resolved textures, one per reference, after AwakeDependencies.
    const std::vector<ProceduralTexture*>& GetPingedTextures() const { return m_PingedTextures; }
    std::vector<SubstanceInput>& GetSubstanceInputs() { return m_Inputs; }
    SubstanceInput* FindSubstanceInput(const KorvaStr& name);
    std::vector<TextureInput>& GetTextureInputs() { return m_TextureInputs; }
    void SetSubstancePackage(SubstanceArchive* package);
    PPtr<SubstanceArchive> GetSubstancePackagePPtr() const { return m_SubstancePackage; }
    SubstanceArchive* GetSubstancePackage() const { return m_Package; }

    // The shared link record this material holds; the linker hands it over with a hold taken.
    SubstanceLinkedData* GetSubstanceData() const { return __atomic_load_n(&m_SubstanceData, __ATOMIC_SEQ_CST); }
    void SetSubstanceData(SubstanceLinkedData* data) { __atomic_store_n(&m_SubstanceData, data, __ATOMIC_SEQ_CST); }

    // Guards the input values of every material (recursive).
    static Mutex m_InputMutex;

private:
    int m_Width;
    int m_Height;
    bool m_GenerateMipmaps;
    std::vector<PPtr<ProceduralTexture> > m_Textures;
    uint32_t m_Flags;
    int m_LoadingBehavior;
    PPtr<SubstanceArchive> m_SubstancePackage;
    std::vector<SubstanceInput> m_Inputs;
    KorvaStr m_PrototypeName;
    int m_AnimationUpdateRate;
    Hash128 m_Hash;

    SubstanceArchive* m_Package;
    SubstanceLinkedData* m_SubstanceData;
    std::vector<ProceduralTexture*> m_PingedTextures;
    std::vector<TextureInput> m_TextureInputs;
    float m_PrevTime;
    int m_LoadGeneration;
};

template<class TransferFunction>
void ProceduralMaterial::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if (transfer.IsVersionSmallerOrEqual(2))
    {
        int maximumSize = m_Width;
        transfer.Transfer(maximumSize, "m_MaximumSize");
        m_Width = maximumSize;
        m_Height = maximumSize;
    }
    else
    {
        transfer.Transfer(m_Width, "m_Width");
        transfer.Transfer(m_Height, "m_Height");
    }
    // The type-tree reader keeps the default when the field is absent.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        m_GenerateMipmaps = true;
    transfer.Transfer(m_GenerateMipmaps, "m_GenerateMipmaps");
    transfer.Align();
    transfer.Transfer(m_Textures, "m_Textures");
    if (transfer.IsWriting())
    {
        // The run-time change bit is never stored.
        uint32_t stored = m_Flags & ~(uint32_t)kSubstanceInputChangedAtRuntime;
        transfer.Transfer(stored, "m_Flags");
    }
    else
        transfer.Transfer(m_Flags, "m_Flags");
    if (transfer.IsReading())
    {
        m_LoadingBehavior = (int)(m_Flags & kSubstanceLegacyLoadingFlag);
        m_Flags &= ~(uint32_t)kSubstanceLegacyLoadingFlag;
    }
    m_Flags &= ~(uint32_t)kSubstanceInputChangedAtRuntime;
    transfer.Transfer(m_LoadingBehavior, "m_LoadingBehavior");
    transfer.Transfer(m_SubstancePackage, "m_SubstancePackage");
    transfer.Transfer(m_Inputs, "m_Inputs");
    transfer.Transfer(m_PrototypeName, "m_PrototypeName");
    transfer.Align();
    if (m_PrototypeName.empty())
        m_PrototypeName = GetName();
    transfer.Transfer(m_AnimationUpdateRate, "m_AnimationUpdateRate");
    transfer.Transfer(m_Hash, "m_Hash");
}

void RegisterClass_ProceduralMaterial();
