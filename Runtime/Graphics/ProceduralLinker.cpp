/*
 * Links the packages of several procedural materials into one block of binary data, opens one
 * generation handle on it and lets the materials share that handle through a counted record.
 * PackSubstances drives the work: it resets identifiers, pushes packages, shuffles and selects
 * outputs, links, and looks up the index of each input in the result. During a push the kit can
 * rename identifiers through ProceduralHandleUIDConflict, which finds the current material in the
 * static m_PackedSubstance. The kit class later sets the input values on that handle and collects
 * the results for the textures.
 */
#include "Runtime/Graphics/ProceduralLinker.h"

#include <cstring>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/ProceduralMaterial.h"
#include "Runtime/Graphics/ProceduralTexture.h"
#include "Runtime/Graphics/SubstanceArchive.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

// PackSubstances points this at the material it is working on and clears it after its loop,
// because the kit's collision callback is not told which material a renamed identifier belongs to.
ProceduralMaterial* ProceduralMaterial::m_PackedSubstance = nullptr;

namespace
{
const unsigned kLinkerVersion = 0x10001;
const unsigned kLinkerTarget = 19;
const unsigned kOutputCreationFlags = 2;
// Stands for an input that the linked data does not contain; Generate passes over such inputs.
const unsigned kNoInputIndex = 0xFFFFFFFFu;
const int kLogError = 1;
const int kLogWarning = 512;
const char kLinkerInitFailed[] = "Failed to initialize substance linker";
const char kOutputSizeInput[] = "$outputsize";
const char kRandomSeedInput[] = "$randomseed";

void Log(const KorvaStr& message, int mode, int instanceID = 0)
{
    DebugStringToFile(message.c_str(), 0, __FILE__, __LINE__, mode, instanceID);
}

void* AllocateSubstance(size_t bytes, size_t alignment)
{
    // Running out of memory gives null instead of stopping the program, and PackSubstances then
    // marks the materials as broken.
    return malloc_internal(bytes, alignment, kMemSubstance, kAllocateOptionReturnNullIfOutOfMemory, __FILE__,
                           __LINE__);
}

void ReleaseSubstance(void* memory)
{
    KORVA_FREE(kMemSubstance, memory);
}

bool IsConstantInput(const SubstanceInput& input)
{
    // PackSubstances may turn these two inputs into constants, after which the linked data is
    // allowed to lack them.
    return input.name == kOutputSizeInput || input.name == kRandomSeedInput;
}

void MarkBroken(const std::vector<ProceduralMaterial*>& materials)
{
    for (ProceduralMaterial* material : materials)
        material->EnableFlag(kSubstanceBroken);
}

SubstanceContext* KitContext()
{
    SubstanceSystem* system = GetSubstanceSystem();
    return system != nullptr ? static_cast<SubstanceContext*>(system->GetContext()) : nullptr;
}

// A linker context with the identifier callback and one linker handle; released with the object.
class Linker
{
public:
    bool Init()
    {
        // The chain stops at the first failing step. Release tests each pointer by itself, so a
        // half-finished set-up is still cleaned up by the destructor.
        return substanceLinkerContextInit(&m_Context, kLinkerVersion, kLinkerTarget) == 0 &&
               substanceLinkerContextSetCallback(m_Context, kSubstanceKitCallbackUIDCollision,
                                                 reinterpret_cast<void*>(&ProceduralHandleUIDConflict)) == 0 &&
               substanceLinkerHandleInit(&m_Handle, m_Context) == 0;
    }
    void Release()
    {
        // The handle was made from the context, so it has to go first.
        if (m_Handle != nullptr)
            substanceLinkerHandleRelease(m_Handle);
        if (m_Context != nullptr)
            substanceLinkerContextRelease(m_Context);
        // Nulling both pointers lets PackSubstances release the linker early without the
        // destructor releasing it a second time.
        m_Handle = nullptr;
        m_Context = nullptr;
    }
    ~Linker() { Release(); }
    SubstanceLinkerHandle* Handle() const { return m_Handle; }

private:
    SubstanceLinkerContext* m_Context = nullptr;
    SubstanceLinkerHandle* m_Handle = nullptr;
};

// Data without input identifiers: they are read from a link of the package alone.
bool ReadInputIdentifiers(ProceduralMaterial& material, SubstanceArchive& package)
{
    // A linker of its own keeps this trial link apart from the caller's linker, which may already
    // hold other packages.
    Linker linker;
    if (!linker.Init() ||
        substanceLinkerHandlePushAssemblyMemory(linker.Handle(), package.GetBufferData(),
                                                (size_t)package.GetBufferSize()) != 0)
        return false;
    // The kit links nothing without a selection: the material's own outputs are selected.
    for (ProceduralTexture* texture : material.GetPingedTextures())
        if (texture != nullptr)
            substanceLinkerHandleSelectOutputs(linker.Handle(), kSubstanceKitSelectAdd,
                                               texture->GetSubstanceBaseTextureUID());
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (substanceLinkerHandleLink(linker.Handle(), &data, &size) != 0)
        return false;
    // This short-lived handle reads the linker's output directly, without a copy, so it is
    // released before linker goes out of scope.
    SubstanceHandle* handle = nullptr;
    if (substanceHandleInit(&handle, KitContext(), data, size, nullptr) == 0)
    {
        for (SubstanceInput& input : material.GetSubstanceInputs())
        {
            SubstanceInputDesc desc;
            // Inputs are found by the index they already hold; one whose description cannot be
            // read keeps its old identifier.
            if (substanceHandleGetInputDesc(handle, input.internalIndex, &desc) == 0)
                input.internalIdentifier = desc.identifier;
        }
        substanceHandleRelease(handle);
    }
    return true;
}

void ClearPushed(const std::vector<ProceduralMaterial*>& materials)
{
    // The marks live in the archives, which outlast the linker. A mark left behind would make the
    // next call believe that its new linker already holds the package, and the push would be
    // skipped.
    for (ProceduralMaterial* material : materials)
        if (SubstanceArchive* package = material->GetSubstancePackage())
        {
            package->m_isPushed = false;
            package->m_PushedPrototypes.clear();
        }
}

uint8_t* PrivateCopy(const uint8_t* data, size_t size)
{
    uint8_t* copy = static_cast<uint8_t*>(AllocateSubstance(size, 32));
    if (copy != nullptr)
        std::memcpy(copy, data, size);
    return copy;
}

// The first input index whose identifier is the input's, reading until a description cannot be read.
unsigned FindInputIndex(SubstanceHandle* handle, unsigned identifier)
{
    for (unsigned index = 0;; ++index)
    {
        SubstanceInputDesc desc;
        if (substanceHandleGetInputDesc(handle, index, &desc) != 0)
            return kNoInputIndex;
        if (desc.identifier == identifier)
            return index;
    }
}

class ProceduralTextureKit : public SubstanceSystem::Kit
{
public:
    void* CreateContext() override
    {
        SubstanceContext* context = nullptr;
        if (substanceContextInit(&context, &AllocateSubstance, &ReleaseSubstance) != 0)
            ErrorString("Failed to initialize the procedural texture kit");
        return context;
    }
    void ReleaseContext(void* context) override
    {
        if (context != nullptr)
            substanceContextRelease(static_cast<SubstanceContext*>(context));
    }
    void Link(std::vector<ProceduralMaterial*>& materials) override { ProceduralMaterial::PackSubstances(materials); }
    // Sets the material's values on its handle, computes, and stores one result per texture. A
    // missing handle or a failed computation returns false with outputs untouched, but a single
    // texture without a result is just absent from outputs and the method still returns true.
    bool Generate(ProceduralMaterial& material, SubstanceSystem::Outputs& outputs) override
    {
        SubstanceHandle* handle = material.GetSubstanceHandle();
        if (handle == nullptr)
            return false;
        {
            // Values are read and their flags cleared under the same lock that
            // Callback_SetSubstanceInput holds while storing, so a change is either part of this
            // computation or keeps its flags for the next one. The computation itself runs without
            // the lock.
            Mutex::AutoLock lock(ProceduralMaterial::m_InputMutex);
            for (SubstanceInput& input : material.GetSubstanceInputs())
            {
                // Skipped are inputs without an index in the linked data, such as an output size
                // made constant, and inputs without numeric components.
                if (input.internalIndex == kNoInputIndex || GetSubstanceInputComponentCount(input.internalType) == 0)
                    continue;
                // The shuffled identifier is the one valid in the linked data; the internal one
                // may belong to another material's copy of the same package.
                substanceHandleSetInput(handle, input.shuffledIdentifier, input.value.scalar);
                input.EnableFlag(kSubstanceInputChanged | kSubstanceInputToApply, false);
            }
        }
        if (substanceHandleCompute(handle) != 0)
            return false;
        for (ProceduralTexture* texture : material.GetPingedTextures())
        {
            SubstanceTexture_ result;
            if (texture != nullptr &&
                substanceHandleGetOutput(handle, texture->GetSubstanceShuffledUID(), &result) == 0)
                outputs[texture] = result;
        }
        return true;
    }
    void ReleaseHandle(SubstanceHandle* handle) override
    {
        if (handle != nullptr)
            substanceHandleRelease(handle);
    }
};
}

SubstanceSystem::Kit& GetProceduralTextureKit()
{
    static ProceduralTextureKit s_Kit;
    return s_Kit;
}

// Describes four channels per texture in RGBA order, rearranges them for the runtime format and
// has the kit create an output from them. On an error the textures handled before it already carry
// their new identifiers, and PackSubstances marks the material as broken.
int ProceduralShuffleOutputs(SubstanceLinkerHandle* linker, const std::vector<ProceduralTexture*>& textures,
                             std::vector<SubstanceInput>& inputs)
{
    for (ProceduralTexture* texture : textures)
    {
        if (texture == nullptr)
            continue;
        // The shuffled identifier is replaced below by that of the created output, so the source
        // identifier is kept for PackSubstances, which selects outputs by it.
        const unsigned s = texture->GetSubstanceShuffledUID();
        texture->SetSourceOutputUID(s);

        SubstanceLinkerShuffleChannel rgba[4];
        unsigned useLevels = 1;
        const int usage = texture->GetUsageMode();
        if (usage == kTexUsageNormalmapDXT5nm)
        {
            // Colour takes channel 1 of the source with levels running from 1 to 0, which inverts
            // it, and alpha takes channel 0 unchanged. The normal's y thus ends up in the colour
            // channels and its x in alpha.
            for (int c = 0; c < 3; ++c)
                rgba[c] = { s, 1, 1.0f, 0.0f };
            rgba[3] = { s, 0, 0.0f, 1.0f };
        }
        else if (usage == kTexUsageNormalmapPlain)
        {
            // Channel 1 alone is inverted here; the other three pass through with levels from 0 to
            // 1.
            rgba[0] = { s, 0, 0.0f, 1.0f };
            rgba[1] = { s, 1, 1.0f, 0.0f };
            rgba[2] = { s, 2, 0.0f, 1.0f };
            rgba[3] = { s, 3, 0.0f, 1.0f };
        }
        else
        {
            for (unsigned c = 0; c < 3; ++c)
                rgba[c] = { s, c, 0.0f, 1.0f };
            const unsigned alphaSource = texture->GetSubstanceShuffledAlphaSourceUID();
            // Alpha comes from another output only if the texture has an alpha source and that
            // source's identifier is not 0; otherwise the texture's own output supplies it. A
            // grayscale source is read from channel 0, other sources from channel 3.
            const unsigned source = texture->GetAlphaSource() != 0 && alphaSource != 0 ? alphaSource : s;
            rgba[3] = { source, texture->GetAlphaSourceIsGrayscale() ? 0u : 3u, 0.0f, 1.0f };
            // Levels matter in this branch only for an inverted alpha, since the 0 to 1 levels of
            // the other channels change nothing.
            useLevels = texture->GetAlphaSourceIsInverted() ? 1 : 0;
            if (useLevels)
                rgba[3].levelLow = 1.0f, rgba[3].levelHigh = 0.0f;
        }

        SubstanceLinkerShuffle shuffle;
        shuffle.useLevels = useLevels;
        if (texture->GetRuntimeFormat() == kTexFormatARGB32)
        {
            // This format wants alpha first, so channels 0 to 3 receive rgba[3], rgba[0], rgba[1]
            // and rgba[2].
            shuffle.channels[0] = rgba[3];
            for (int c = 0; c < 3; ++c)
                shuffle.channels[c + 1] = rgba[c];
        }
        else
            for (int c = 0; c < 4; ++c)
                shuffle.channels[c] = rgba[c];

        unsigned code = 0;
        // Formats without a case of their own, ARGB32 among them, share code 0.
        switch (texture->GetRuntimeFormat())
        {
        case kTexFormatDXT1: code = 1; break;
        case kTexFormatDXT5: code = 17; break;
        case kTexFormatPVRTC_RGB4:
        case kTexFormatPVRTC_RGBA4: code = 7; break;
        case kTexFormatETC_RGB4: code = 11; break;
        default: code = 0; break;
        }

        unsigned created = 0;
        if (int error = substanceLinkerHandleCreateOutput(linker, &created, code, (unsigned)texture->GetMipmaps(),
                                                          kOutputCreationFlags, &shuffle))
            return error;
        texture->SetSubstanceShuffledUID(created);

        // Whatever changes the alpha source also changes this texture, whose alpha is built from
        // it. If an input lists output 10 and texture 20 takes its alpha from 10, then 20 joins
        // the input's list.
        if (texture->GetAlphaSource() != 0)
            for (SubstanceInput& input : inputs)
                if (input.alteredTexturesUID.count(texture->GetSubstanceBaseAlphaSourceUID()) != 0)
                    input.alteredTexturesUID.insert(texture->GetSubstanceBaseTextureUID());
    }
    return 0;
}

// Records the identifier the kit assigned in place of one that collided. The comparison uses the
// base and internal identifiers, because those are what a newly pushed copy of the package brings
// along.
void ProceduralHandleUIDConflict(SubstanceLinkerHandle*, unsigned kind, unsigned previous, unsigned assigned)
{
    ProceduralMaterial* material = ProceduralMaterial::m_PackedSubstance;
    if (material == nullptr)
        return;
    if (kind == kSubstanceKitCollisionOutput)
    {
        // The loop runs to the end, since one output can be a texture's own source and the alpha
        // source of several others.
        for (ProceduralTexture* texture : material->GetPingedTextures())
        {
            if (texture == nullptr)
                continue;
            if (texture->GetSubstanceBaseTextureUID() == previous)
                texture->SetSubstanceShuffledUID(assigned);
            if (texture->GetSubstanceBaseAlphaSourceUID() == previous)
                texture->SetSubstanceShuffledAlphaSourceUID(assigned);
        }
    }
    else if (kind == kSubstanceKitCollisionInput)
    {
        for (SubstanceInput& input : material->GetSubstanceInputs())
            if (input.internalIdentifier == previous)
            {
                // Only the shuffled identifier changes; the internal one must go on matching the
                // package for later links.
                input.shuffledIdentifier = assigned;
                break;
            }
    }
}

// Works in two stages. In the first loop a failure marks just the material concerned as broken and
// the loop goes on. The remaining materials then share one link, so a failure to link, to allocate
// or to open the handle marks all of them. Nothing is returned; the outcome shows in
// kSubstanceBroken and in the record each material receives.
void ProceduralMaterial::PackSubstances(Materials& materials)
{
    if (materials.empty())
        return;
    Linker linker;
    if (!linker.Init())
    {
        Log(kLinkerInitFailed, kLogError);
        MarkBroken(materials);
        return;
    }

    Materials packed;
    for (ProceduralMaterial* material : materials)
    {
        // Baked materials are passed over before the package test, so lacking a package does not
        // mark them as broken.
        if (material->IsFlagSet(kSubstanceBroken) || material->m_LoadingBehavior == kSubstanceBakeAndKeep)
            continue;
        SubstanceArchive* package = material->m_Package;
        if (package == nullptr)
        {
            material->EnableFlag(kSubstanceBroken);
            continue;
        }
        m_PackedSubstance = material;
        // Identifiers go back to the package's own values before the push, because the collision
        // callback overwrites them during it. A reset after the push would wipe out the renaming.
        for (ProceduralTexture* texture : material->m_PingedTextures)
            if (texture != nullptr)
                texture->SetSubstanceShuffledUID(texture->GetSubstanceBaseTextureUID());

        // A zero in the first input is taken to mean that no identifiers are known yet. They must
        // be filled in before the shuffled identifiers are copied from them.
        if (!material->m_Inputs.empty() && material->m_Inputs[0].internalIdentifier == 0 &&
            !ReadInputIdentifiers(*material, *package))
        {
            Log(kLinkerInitFailed, kLogError, material->GetInstanceID());
            material->EnableFlag(kSubstanceBroken);
            continue;
        }
        for (SubstanceInput& input : material->m_Inputs)
            input.shuffledIdentifier = input.internalIdentifier;
        for (ProceduralTexture* texture : material->m_PingedTextures)
            if (texture != nullptr)
                texture->SetSubstanceShuffledAlphaSourceUID(texture->GetSubstanceBaseAlphaSourceUID());

        // One pushed copy serves different prototypes of a package, but a prototype that comes up
        // again needs another copy so that its inputs are kept apart. For materials with
        // prototypes A, B and A from one package, the first and the third push it and the second
        // does not.
        if (!package->m_isPushed || package->m_PushedPrototypes.count(material->m_PrototypeName) != 0)
        {
            if (substanceLinkerHandlePushAssemblyMemory(linker.Handle(), package->GetBufferData(),
                                                        (size_t)package->GetBufferSize()) != 0)
            {
                Log("Failed to pack substance (substanceLinkerHandlePushAssemblyMemory)", kLogError,
                    material->GetInstanceID());
                material->EnableFlag(kSubstanceBroken);
                continue;
            }
            package->m_isPushed = true;
        }
        package->m_PushedPrototypes.insert(material->m_PrototypeName);

        // Follows the push because it needs the source identifiers as the collision callback left
        // them.
        if (int code = ProceduralShuffleOutputs(linker.Handle(), material->m_PingedTextures, material->m_Inputs))
        {
            Log(Format("Failed to pack substance (ShuffleOutputs, %d)", code), kLogError, material->GetInstanceID());
            material->EnableFlag(kSubstanceBroken);
            continue;
        }

        // Bakes the current output size and random seed into the link. When one of them is set
        // later, Callback_SetSubstanceInput drops the flag and links the material again.
        if (material->IsFlagSet(kSubstanceConstOutputSize))
        {
            for (const SubstanceInput& input : material->m_Inputs)
            {
                if (!IsConstantInput(input))
                    continue;
                const int32_t values[4] = { (int32_t)input.value.scalar[0], (int32_t)input.value.scalar[1],
                                            (int32_t)input.value.scalar[2], (int32_t)input.value.scalar[3] };
                // A refusal ends this loop but does not mark the material as broken.
                if (substanceLinkerConstifyInput(linker.Handle(), input.shuffledIdentifier, values) != 0)
                    break;
            }
        }
        packed.push_back(material);
    }
    m_PackedSubstance = nullptr;

    // Every way out from here clears the packages' state of this call; the linker goes with `linker`.
    struct PushedReset
    {
        Materials& materials;
        ~PushedReset() { ClearPushed(materials); }
    } pushedReset{ materials };

    if (!packed.empty())
    {
        // Begins with an empty selection, which the loop below fills with the source outputs of
        // the packed materials.
        if (substanceLinkerHandleSelectOutputs(linker.Handle(), kSubstanceKitSelectClear, 0) != 0)
        {
            Log("Failed to pack substances (substanceLinkerHandleSelectOutputs)", kLogError);
            MarkBroken(packed);
            return;
        }
        // Runs backwards because a failing material is erased in place, which moves only entries
        // already visited. After the erase the inner loop must stop at once, as packed[i] is no
        // longer the same material.
        for (size_t i = packed.size(); i-- > 0;)
        {
            for (ProceduralTexture* texture : packed[i]->m_PingedTextures)
            {
                if (texture == nullptr)
                    continue;
                if (int code = substanceLinkerHandleSelectOutputs(linker.Handle(), kSubstanceKitSelectAdd,
                                                                   texture->GetSourceOutputUID()))
                {
                    Log(Format("Failed to pack substance (Substance_Linker_Select_Select, %d)", code), kLogError,
                        packed[i]->GetInstanceID());
                    packed[i]->EnableFlag(kSubstanceBroken);
                    packed.erase(packed.begin() + (std::ptrdiff_t)i);
                    break;
                }
            }
        }
    }
    if (packed.empty())
        return;

    void* memory = AllocateSubstance(sizeof(SubstanceLinkedData), 32);
    if (memory == nullptr)
    {
        Log("Could not allocate memory for Substance data (PackSubstances)", kLogError);
        MarkBroken(packed);
        return;
    }
    SubstanceLinkedData* record = new (memory) SubstanceLinkedData();

    const uint8_t* data = nullptr;
    size_t size = 0;
    uint8_t* privateData = nullptr;
    ProceduralMaterial* first = packed[0];
    bool reused = false;
    // A lone clone can use the bytes its package kept from an earlier link of the same prototype,
    // and then no link is made. A link of several materials mixes their data, so it is neither
    // looked up nor kept this way.
    if (packed.size() == 1 && first->IsFlagSet(kSubstanceClone) &&
        first->m_Package->IsCloneDataAvailable(first->m_PrototypeName))
    {
        data = first->m_Package->GetLinkedBinaryData(first->m_PrototypeName);
        size = (size_t)first->m_Package->GetLinkedBinarySize(first->m_PrototypeName);
        reused = true;
    }
    if (!reused)
    {
        const uint8_t* linked = nullptr;
        if (substanceLinkerHandleLink(linker.Handle(), &linked, &size) != 0)
        {
            Log("Failed to pack substances (substanceLinkerHandleLink)", kLogError, first->GetInstanceID());
            MarkBroken(packed);
            KORVA_FREE(kMemSubstance, record);
            return;
        }
        // Keeps the result in the package for later clones of this prototype. If that fails there
        // is only a warning, since data stays null and the private copy below takes its place.
        if (packed.size() == 1 && first->IsFlagSet(kSubstanceClone))
        {
            if (first->m_Package->SaveLinkedBinaryData(first->m_PrototypeName, linked, (int)size))
                data = first->m_Package->GetLinkedBinaryData(first->m_PrototypeName);
            else
                Log(Format("Failed to save SBSBIN data for material %s", first->GetName()), kLogWarning,
                    first->GetInstanceID());
        }
        if (data == nullptr)
        {
            privateData = PrivateCopy(linked, size);
            if (privateData == nullptr)
            {
                Log("Could not allocate memory for Substance linked data", kLogError);
                MarkBroken(packed);
                KORVA_FREE(kMemSubstance, record);
                return;
            }
            data = privateData;
        }
    }

    ClearPushed(materials);
    // By now data refers to the package's bytes or to the private copy, not to linked, so the
    // linker can go before the handle is opened.
    linker.Release();
    if (substanceHandleInit(&record->handle, KitContext(), data, size, nullptr) != 0)
    {
        Log("Failed to pack substances (substanceHandleInit)", kLogError, first->GetInstanceID());
        MarkBroken(packed);
        if (privateData != nullptr)
            KORVA_FREE(kMemSubstance, privateData);
        KORVA_FREE(kMemSubstance, record);
        return;
    }
    // Stays null when the bytes belong to the package, so that Clean frees only what the record
    // owns.
    record->data = privateData;

    for (ProceduralMaterial* material : packed)
    {
        bool complete = true;
        for (SubstanceInput& input : material->m_Inputs)
        {
            // Indices are looked up again because they depend on everything that was linked: two
            // copies of a package cannot both have their inputs at 0 to 2.
            input.internalIndex = FindInputIndex(record->handle, input.shuffledIdentifier);
            // An input may be missing only if it is one of the two that were made constant for
            // this material.
            if (input.internalIndex == kNoInputIndex &&
                !(IsConstantInput(input) && material->IsFlagSet(kSubstanceConstOutputSize)))
                complete = false;
        }
        if (!complete)
        {
            Log("Failed to pack substances (SubstanceInputDesc)", kLogError, material->GetInstanceID());
            material->EnableFlag(kSubstanceBroken);
            continue;
        }
        // Counts one holder per material. Clean takes the count back, and the last holder frees
        // the handle and the memory.
        ++record->refCount;
        material->SetSubstanceData(record);
    }
    // With no holder there is no later Clean to free the record, so it is torn down here, handle
    // first and then the bytes it was opened on.
    if (record->refCount == 0)
    {
        substanceHandleRelease(record->handle);
        if (privateData != nullptr)
            KORVA_FREE(kMemSubstance, privateData);
        KORVA_FREE(kMemSubstance, record);
    }
}
