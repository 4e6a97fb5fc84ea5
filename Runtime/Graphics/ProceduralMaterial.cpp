/*
 * Keeps a procedural material's inputs, textures and linked data in step from loading through
 * cloning and input changes to cleanup. Loading resolves the package and textures to plain
 * pointers and queues the material unless its behaviour defers generation. New values are first
 * queued with the system; Callback_SetSubstanceInput corrects and stores a value, and
 * RebuildTextures queues the material again. One static m_InputMutex serves the inputs of all
 * materials, while linked data is shared by count and freed by its last holder.
 */
#include "Runtime/Graphics/ProceduralMaterial.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Graphics/ProceduralTexture.h"
#include "Runtime/Graphics/SubstanceArchive.h"
#include "Runtime/Graphics/SubstanceSystem.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/TestProbe.h"

IMPLEMENT_CLASS_FULL(ProceduralMaterial, ProceduralMaterial, false, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(ProceduralMaterial)

Mutex ProceduralMaterial::m_InputMutex;

namespace
{
const char kTimeInput[] = "$time";
const char kOutputSizeInput[] = "$outputsize";
const char kRandomSeedInput[] = "$randomseed";

bool IsDeferredBehavior(int behavior)
{
    // Such materials are not queued on loading, and a rebuilt clone of one is only flagged as
    // wanting generation.
    return behavior == kSubstanceDoNothing || behavior == kSubstanceDoNothingAndCache;
}

bool IsCachedBehavior(int behavior)
{
    return behavior == kSubstanceCache || behavior == kSubstanceDoNothingAndCache;
}

// Integer inputs round half up: floor, so that negative values round the same way as positive ones.
int RoundInputComponent(float value)
{
    // For -2.7 the sum is -2.2, which floor takes to -3, where a plain cast would give -2.
    return (int)std::floor(value + 0.5f);
}
}

// The lowest float as previous time makes the first UpdateAnimation refresh the material at once;
// the default rate of 42 milliseconds spaces the later refreshes.
ProceduralMaterial::ProceduralMaterial(MemLabelId label, ObjectCreationMode mode)
    : Korva::Material(label, mode), m_Width(9), m_Height(9), m_GenerateMipmaps(true), m_Flags(0),
      m_LoadingBehavior(kSubstanceGenerate), m_AnimationUpdateRate(42), m_Package(nullptr), m_SubstanceData(nullptr),
      m_PrevTime(-std::numeric_limits<float>::max()), m_LoadGeneration(0)
{
    if (SubstanceSystem* system = GetSubstanceSystem())
        m_LoadGeneration = system->GetLoadGeneration();
}

ProceduralMaterial::~ProceduralMaterial()
{
    ThreadedCleanup();
}

// The result points into m_Inputs and holds only until that list is changed, so the callers here
// keep m_InputMutex while using it. Among equal names the first one wins.
SubstanceInput* ProceduralMaterial::FindSubstanceInput(const KorvaStr& name)
{
    for (SubstanceInput& input : m_Inputs)
        if (input.name == name)
            return &input;
    return nullptr;
}

void ProceduralMaterial::SetSubstancePackage(SubstanceArchive* package)
{
    // Both must change together: clones and AwakeDependencies start from the reference,
    // PackSubstances from the plain pointer.
    m_SubstancePackage = package;
    m_Package = package;
}

void ProceduralMaterial::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Comes first because it fills m_PingedTextures, which FixAlphaSourcesUIDs searches.
    AwakeDependencies(false);
    FixAlphaSourcesUIDs();
    SubstanceSystem* system = GetSubstanceSystem();
    if (system == nullptr)
        return;
    if (!IsDeferredBehavior(m_LoadingBehavior))
        system->QueueSubstance(this);
    system->NotifySubstanceCreation(this);
}

void ProceduralMaterial::AwakeDependencies(bool)
{
    if (m_Textures.empty())
    {
        EnableFlag(kSubstanceBroken);
        return;
    }
    m_Package = m_SubstancePackage;
    if (m_Package == nullptr)
    {
        m_SubstancePackage = PPtr<SubstanceArchive>();
        // Baked materials are not linked, so they alone may go on without a package.
        if (m_LoadingBehavior != kSubstanceBakeAndKeep)
        {
            EnableFlag(kSubstanceBroken);
            return;
        }
    }
    // Counts image inputs only, since m_TextureInputs has one entry for each of them. With inputs
    // float, image, float, image the two images use entries 0 and 1.
    size_t imageIndex = 0;
    for (SubstanceInput& input : m_Inputs)
    {
        if (input.internalType != kSubstanceInternalImage)
            continue;
        if (m_TextureInputs.size() <= imageIndex)
            m_TextureInputs.resize(imageIndex + 1);
        Texture2D* source = input.value.texture;
        m_TextureInputs[imageIndex].texture = source;
        if (source == nullptr)
            input.value.texture = PPtr<Texture2D>();
        ++imageIndex;
    }
    // Runs parallel to m_Textures. A missing texture ends the loop below early and can leave null
    // entries, which is why users of this list test each pointer.
    m_PingedTextures.resize(m_Textures.size(), nullptr);
    for (size_t i = 0; i < m_Textures.size(); ++i)
    {
        ProceduralTexture* texture = m_Textures[i];
        m_PingedTextures[i] = texture;
        if (texture == nullptr)
        {
            m_Textures[i] = PPtr<ProceduralTexture>();
            EnableFlag(kSubstanceBroken);
            return;
        }
        texture->SetOwner(this);
    }
}

void ProceduralMaterial::FixAlphaSourcesUIDs()
{
    for (ProceduralTexture* texture : m_PingedTextures)
    {
        if (texture == nullptr || texture->GetAlphaSource() == 0 || texture->GetSubstanceBaseAlphaSourceUID() != 0)
            continue;
        // The first texture whose type equals the wanted alpha source supplies the identifier.
        // Without a match it stays 0, and ProceduralShuffleOutputs then falls back to the
        // texture's own output.
        for (ProceduralTexture* source : m_PingedTextures)
        {
            if (source != nullptr && source->GetType() == texture->GetAlphaSource())
            {
                texture->SetSubstanceBaseAlphaSourceUID(source->GetSubstanceBaseTextureUID());
                break;
            }
        }
    }
}

Korva::Material* ProceduralMaterial::Clone(Korva::Material& material)
{
    if (material.GetClassID() != kProceduralMaterialClassID)
        return nullptr;
    return static_cast<ProceduralMaterial&>(material).Clone();
}

// The copy starts out with the same textures as the original, recorded by
// kSubstanceSharedTextures; RebuildTextures gives it its own when it is first rebuilt.
ProceduralMaterial* ProceduralMaterial::Clone()
{
    ProceduralMaterial* copy = CreateObjectFromCode<ProceduralMaterial>(kInstantiateOrCreateFromCodeAwakeFromLoad);
    copy->m_SubstancePackage = m_SubstancePackage;
    copy->m_PrototypeName = m_PrototypeName;
    copy->m_Width = m_Width;
    copy->m_Height = m_Height;
    copy->m_Textures = m_Textures;
    copy->m_AnimationUpdateRate = m_AnimationUpdateRate;
    {
        // Keeps Callback_SetSubstanceInput from storing a value while the list is being copied.
        Mutex::AutoLock lock(m_InputMutex);
        copy->m_Inputs = m_Inputs;
    }
    copy->m_LoadingBehavior = m_LoadingBehavior;
    // Without the constant flag, the copy's output size and random seed stay real inputs when it
    // is linked. The clone flag lets PackSubstances reuse bytes kept in the package.
    copy->m_Flags = (GetFlags() & ~(uint32_t)kSubstanceConstOutputSize) | kSubstanceClone | kSubstanceSharedTextures;
    copy->AwakeDependencies(false);
    return copy;
}

void ProceduralMaterial::RebuildClone()
{
    EnableFlag(kSubstanceSharedTextures, false);
    if (IsWorldPlaying() && m_LoadingBehavior == kSubstanceBakeAndKeep)
        return;
    // Null references stay null, and AwakeDependencies below then marks the material as broken.
    for (PPtr<ProceduralTexture>& reference : m_Textures)
        if (ProceduralTexture* texture = reference)
            reference = texture->Clone(this);
    {
        Mutex::AutoLock lock(m_InputMutex);
        for (SubstanceInput& input : m_Inputs)
            input.EnableFlag(kSubstanceInputToApply);
    }
    // These pointers still lead to the shared textures; AwakeDependencies fills the list again
    // from the clones.
    m_PingedTextures.clear();
    AwakeDependencies(false);
    if (IsDeferredBehavior(m_LoadingBehavior))
        EnableFlag(kSubstanceGenerateRequested);
}

void ProceduralMaterial::RebuildTextures()
{
    // The textures must be separated before queueing, or generation would write to those shared
    // with the original.
    if (IsFlagSet(kSubstanceSharedTextures))
        RebuildClone();
    if (IsWorldPlaying() && m_LoadingBehavior == kSubstanceBakeAndKeep)
        return;
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->QueueSubstance(this);
}

void ProceduralMaterial::ReloadAll(bool unload, bool load)
{
    testprobe::Trace(std::string("ProceduralMaterial::ReloadAll(") + (unload ? "1" : "0") + (load ? ",1)" : ",0)"));
    std::vector<int> ids;
    Object::FindAllDerivedObjects(kProceduralMaterialClassID, &ids, false);
    if (ids.empty())
        return;
    SubstanceSystem* system = GetSubstanceSystem();
    // Waits for running work before textures are unloaded; the wait at the end covers the rebuilds
    // queued here.
    if (system != nullptr)
        system->WaitFinished(nullptr);
    for (int id : ids)
    {
        ProceduralMaterial* material = static_cast<ProceduralMaterial*>(Object::IDToPointer(id));
        if (material == nullptr)
            continue;
        bool ok = load;
        if (unload)
        {
            for (ProceduralTexture* texture : material->m_PingedTextures)
            {
                if (texture == nullptr)
                    continue;
                int state = texture->GetUploadState();
                // A texture in any other state is left alone and keeps its material out of the
                // load step.
                if (state == kProceduralTextureBaked || state == kProceduralTextureGenerated)
                {
                    texture->Invalidate();
                    texture->UnloadFromGfxDevice(false);
                }
                else
                    ok = false;
            }
        }
        if (load && ok)
        {
            // Baked textures only need uploading again, while the others have to be generated.
            if (material->m_LoadingBehavior == kSubstanceBakeAndKeep)
            {
                for (ProceduralTexture* texture : material->m_PingedTextures)
                    if (texture != nullptr)
                        texture->UploadToGfxDevice();
            }
            else
                material->RebuildTextures();
        }
    }
    if (system != nullptr)
        system->WaitFinished(nullptr);
}

void ProceduralMaterial::UpdateAnimation(float time)
{
    if (m_AnimationUpdateRate < 1)
        return;
    // The rate is in milliseconds: after a refresh at 1.0 with rate 42, a call at 1.03 does
    // nothing and one at 1.05 refreshes. A clock that went backwards refreshes at once instead of
    // waiting to catch up.
    if (m_PrevTime > time || m_PrevTime + (float)m_AnimationUpdateRate / 1000.0f < time)
    {
        m_PrevTime = time;
        SetSubstanceVector(kTimeInput, Vector4f(time, 0.0f, 0.0f, 0.0f));
        RebuildTextures();
    }
}

void ProceduralMaterial::SetSubstanceVector(const KorvaStr& name, const Vector4f& value)
{
    Mutex::AutoLock lock(m_InputMutex);
    // The list is only searched here, so that unknown names never reach the queue; the stored
    // value does not change yet.
    if (FindSubstanceInput(name) == nullptr)
        return;
    SubstanceValue substanceValue;
    substanceValue.scalar[0] = value.x;
    substanceValue.scalar[1] = value.y;
    substanceValue.scalar[2] = value.z;
    substanceValue.scalar[3] = value.w;
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->QueueInput(this, name, substanceValue);
}

// Corrects value in place, so the caller also sees the corrected form, then stores it and flags
// the input if it changed.
void ProceduralMaterial::Callback_SetSubstanceInput(const KorvaStr& name, SubstanceValue& value)
{
    Mutex::AutoLock lock(m_InputMutex);
    SubstanceInput* input = FindSubstanceInput(name);
    if (input == nullptr)
        return;

    const int count = GetSubstanceInputComponentCount(input->internalType);
    const bool integer = IsSubstanceInputInteger(input->internalType);
    // An enum takes listed values only: with items 1, 2 and 4, a value of 3 becomes 1, the first
    // item.
    if (input->type == kSubstanceInputTypeEnum && !input->enumValues.empty())
    {
        const int chosen = (int)value.scalar[0];
        bool known = false;
        for (const SubstanceEnumItem& item : input->enumValues)
            known = known || item.value == chosen;
        if (!known)
            value.scalar[0] = (float)input->enumValues[0].value;
    }
    else
    {
        for (int i = 0; i < count; ++i)
        {
            float& component = value.scalar[i];
            if (integer)
            {
                // Rounding comes before clamping, so that the result is whole and within the
                // limits: with a maximum of 2, 2.6 becomes 3 and then 2.
                int rounded = RoundInputComponent(component);
                if (input->IsFlagSet(kSubstanceInputClamp))
                {
                    const int low = (int)input->minimum;
                    const int high = (int)input->maximum;
                    rounded = rounded < low ? low : (rounded > high ? high : rounded);
                }
                component = (float)rounded;
            }
            else if (input->IsFlagSet(kSubstanceInputClamp))
            {
                if (component < input->minimum)
                    component = input->minimum;
                else if (component > input->maximum)
                    component = input->maximum;
            }
        }
    }

    bool changed = false;
    if (input->type == kSubstanceInputTypeTexture)
    {
        input->value.texture = value.texture;
        // Setting a texture counts as a change even if it is the same one; numeric inputs count
        // only when a component differs.
        changed = true;
    }
    else
    {
        for (int i = 0; i < count; ++i)
            changed = changed || input->value.scalar[i] != value.scalar[i];
        if (changed)
            for (int i = 0; i < count; ++i)
                input->value.scalar[i] = value.scalar[i];
    }
    if (changed)
    {
        input->EnableFlag(kSubstanceInputChanged);
        if (IsCachedBehavior(m_LoadingBehavior))
            EnableFlag(kSubstanceInputChangedAtRuntime);
    }

    // These values are constants inside the linked data, so the existing handle cannot take a new
    // one. The flag must go first, or PackSubstances would fix them again; Clean then gives up the
    // old record and a link of this material alone supplies another. Clean locks m_InputMutex
    // while it is already held here, so this relies on a mutex that one thread can lock twice.
    if (IsFlagSet(kSubstanceConstOutputSize) && (name == kOutputSizeInput || name == kRandomSeedInput))
    {
        EnableFlag(kSubstanceConstOutputSize, false);
        Clean();
        Materials alone(1, this);
        if (SubstanceSystem* system = GetSubstanceSystem())
            system->GetKit().Link(alone);
    }
}

void ProceduralMaterial::Clean()
{
    if (SubstanceLinkedData* data = GetSubstanceData())
    {
        // Holders may drop the record on the worker and the main thread at once.
        if (__atomic_sub_fetch(&data->refCount, 1, __ATOMIC_SEQ_CST) <= 0)
        {
            // The handle goes before the bytes it was opened on.
            if (SubstanceSystem* system = GetSubstanceSystem())
                system->GetKit().ReleaseHandle(data->handle);
            // A clone's data that its package keeps is never in the record.
            if (data->data != nullptr)
                KORVA_FREE(kMemSubstance, data->data);
            KORVA_FREE(kMemSubstance, data);
        }
        SetSubstanceData(nullptr);
    }
    Mutex::AutoLock lock(m_InputMutex);
    // A new handle has none of the current values, so each input is marked for applying again.
    for (SubstanceInput& input : m_Inputs)
        input.EnableFlag(kSubstanceInputToApply);
}

void ProceduralMaterial::MainThreadCleanup()
{
    // The worker never takes the object-creation lock, so it is kept while the system withdraws the material.
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->NotifySubstanceDestruction(this);
    // Must follow the withdrawal above, because this can free the handle that generation works on.
    Clean();
    // Textures may outlive their material; live ones only (a texture destroyed first is no longer mapped).
    for (const PPtr<ProceduralTexture>& reference : m_Textures)
    {
        Object* object = Object::IDToPointer(reference.GetInstanceID());
        if (object != nullptr && object->GetClassID() == kProceduralTextureClassID)
            static_cast<ProceduralTexture*>(object)->ForgetOwner(this);
    }
    m_PingedTextures.clear();
    Super::MainThreadCleanup();
}

void ProceduralMaterial::ThreadedCleanup()
{
    // Each entry owns its image and its buffer. The list is emptied afterwards, so a repeated call
    // finds nothing to free.
    for (TextureInput& input : m_TextureInputs)
    {
        if (input.image != nullptr)
            KORVA_DELETE(input.image, kMemSubstance);
        if (input.buffer != nullptr)
            KORVA_FREE(kMemSubstance, input.buffer);
        input.buffer = nullptr;
        std::fill(std::begin(input.inputImage), std::end(input.inputImage), (uint8_t)0);
    }
    m_TextureInputs.clear();
}
