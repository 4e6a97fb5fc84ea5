/*
 * Stands in for the procedural texture kit and builds the packages, textures and materials that
 * the tests pass through the real system. The recording kit gives each linked material a record
 * and each generated texture a small buffer, and counts the calls in atomics so that another
 * thread can watch it. The fixture makes objects in a fixed order: allocate, assign an instance
 * ID, reset, fill in. It keeps what it made in two lists, from which its destructor frees the
 * materials before the textures and packages.
 */
#include "ProceduralTestSupport.h"

#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Threads/Thread.h"

// Every material in the list gets the same record, and refCount ends equal to the length of the
// list: three materials leave it at 3.
void RecordingSubstanceKit::LinkShared(const std::vector<ProceduralMaterial*>& materials)
{
    void* memory = KORVA_MALLOC_ALIGNED(kMemSubstance, sizeof(SubstanceLinkedData), 32);
    // The aligned block is raw memory, so the record is constructed in place; its refCount must
    // start from a constructed value before the loop raises it.
    SubstanceLinkedData* record = new (memory) SubstanceLinkedData();
    record->data = static_cast<uint8_t*>(KORVA_MALLOC_ALIGNED(kMemSubstance, 64, 32));
    // The record's own address serves as the handle: it is non-null and differs between live
    // records. It does not point to a real SubstanceHandle, so it must not be dereferenced as one;
    // ReleaseHandle just counts it.
    record->handle = reinterpret_cast<SubstanceHandle*>(record);
    for (ProceduralMaterial* material : materials)
    {
        ++record->refCount;
        material->SetSubstanceData(record);
    }
}

void RecordingSubstanceKit::Link(std::vector<ProceduralMaterial*>& materials)
{
    ++linkCalls;
    for (ProceduralMaterial* material : materials)
    {
        // A material listed in failLink is flagged broken and gets no record. The call still
        // counts in linkCalls but not in links, so one call with three materials, one of them
        // failing, adds 1 and 2.
        if (failLink.count(material) != 0)
        {
            material->EnableFlag(kSubstanceBroken);
            continue;
        }
        LinkShared(std::vector<ProceduralMaterial*>(1, material));
        ++links;
    }
}

bool RecordingSubstanceKit::Generate(ProceduralMaterial& material, SubstanceSystem::Outputs& outputs)
{
    // Raised before the wait, so a test can poll it to learn that a generation is inside and held.
    generating = true;
    while (holdGeneration.load())
        Thread::Sleep(0.0005);
    float level = 0.0f;
    {
        // The lock covers just the read of the input. A material without "level" is recorded with
        // 0.
        Mutex::AutoLock lock(ProceduralMaterial::m_InputMutex);
        if (SubstanceInput* input = material.FindSubstanceInput("level"))
            level = input->value.scalar[0];
    }
    for (ProceduralTexture* texture : material.GetPingedTextures())
    {
        SubstanceTexture_ result;
        result.width = 4;
        result.height = 4;
        result.mipCount = 1;
        // Room for 4 x 4 pixels of 4 bytes, 64 bytes in all, with the contents left unset. The
        // buffer leaves with the outputs, and this kit does not free it.
        result.buffer = KORVA_MALLOC(kMemSubstance, 4 * 4 * 4);
        outputs[texture] = result;
    }
    {
        // Both maps change under one lock, so a reader holding recordMutex sees a level and a
        // count from the same generation.
        std::lock_guard<std::mutex> lock(recordMutex);
        lastLevel[&material] = level;
        ++generationsOf[&material];
    }
    // Counted after the maps are written, so a thread that sees the new count finds the matching
    // entries there.
    ++generations;
    generating = false;
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Materials of a real package

#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Platform/ProceduralTextureKit/ProceduralTestPackage.h"
#include "Runtime/Graphics/SubstanceArchive.h"

void RegisterProceduralClasses()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    RegisterClass_SubstanceArchive();
    RegisterClass_ProceduralTexture();
    RegisterClass_ProceduralMaterial();
    // Comes after the three registrations so that the class table takes them in.
    Object::InitializeAllClasses();
}

ProceduralFixture::~ProceduralFixture()
{
    // Destroy leaves null slots in this list, hence the check.
    for (ProceduralMaterial* material : materials)
        if (material != nullptr)
            DestroySingleObject(material);
    for (Object* object : objects)
        DestroySingleObject(object);
}

SubstanceKitPackage ProceduralFixture::Package()
{
    return ProceduralTestPackage();
}

SubstanceArchive* ProceduralFixture::MakePackage()
{
    SubstanceArchive* package = KORVA_NEW(SubstanceArchive, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndAssignInstanceID(package);
    package->Reset();
    const std::vector<uint8_t> bytes = substanceKitWritePackage(Package());
    package->SetBuffer(bytes.data(), (int)bytes.size());
    objects.push_back(package);
    return package;
}

ProceduralTexture* ProceduralFixture::MakeTexture(int type, uint32_t storedUID, int format)
{
    ProceduralTexture* texture = KORVA_NEW(ProceduralTexture, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndAssignInstanceID(texture);
    texture->Reset();
    texture->SetName("tiles output");
    texture->SetType(type);
    // The same number fills both halves of the 64-bit UID: 20 becomes 0x0000001400000014. The cast
    // comes before the shift, which would otherwise overflow 32 bits.
    texture->SetSubstanceTextureUID((uint64_t)storedUID << 32 | storedUID);
    texture->SetFormat(format);
    texture->SetMipmaps(1);
    // Runs after the type and format are set, since it settles the usage and runtime format from
    // the stored values.
    texture->FixNormalUsageAndFormatAtRuntime();
    objects.push_back(texture);
    return texture;
}

ProceduralMaterial* ProceduralFixture::MakeMaterial(SubstanceArchive* package, int format, int sizeLog2,
                                                    bool identifiers)
{
    ProceduralMaterial* material = KORVA_NEW(ProceduralMaterial, kMemBaseObject)(kMemBaseObject,
                                                                                  kCreateObjectDefault);
    Object::AllocateAndAssignInstanceID(material);
    material->Reset();
    material->SetName("tiles");
    material->SetPrototypeName("tiles");
    material->SetSubstancePackage(package);
    material->SetLoadingBehavior(kSubstanceDoNothing);
    // The two outputs carry UIDs 20 and 21 in this order, and the tests address them by position.
    material->GetTextureReferences().push_back(MakeTexture(1, 20, format));
    material->GetTextureReferences().push_back(MakeTexture(2, 21, format));
    struct Described
    {
        const char* name;
        unsigned identifier;
        int internalType;
        float value[3];
    };
    // The order is relied on by index: 0 is the output size, 1 the color, 2 the random seed. The
    // size is a power of two, so 6 asks for 64 pixels a side.
    const Described inputs[] = { { "$outputsize", 10, 8, { (float)sizeLog2, (float)sizeLog2, 0 } },
                                 { "color", 11, 2, { 0.25f, 0.5f, 0.75f } },
                                 { "$randomseed", 12, 4, { 1, 0, 0 } } };
    for (unsigned i = 0; i < 3; ++i)
    {
        SubstanceInput input;
        input.name = inputs[i].name;
        input.internalType = inputs[i].internalType;
        input.internalIndex = i;
        // Zero marks an identifier as absent; packing then has to find it by itself.
        input.internalIdentifier = identifiers ? inputs[i].identifier : 0;
        for (int k = 0; k < 3; ++k)
            input.value.scalar[k] = inputs[i].value[k];
        material->GetSubstanceInputs().push_back(input);
    }
    material->AwakeDependencies(false);
    materials.push_back(material);
    return material;
}

void ProceduralFixture::Destroy(ProceduralMaterial* material)
{
    // The slot is cleared, not erased, so the destructor does not destroy the material a second
    // time. Its textures stay in objects until the fixture goes.
    for (ProceduralMaterial*& held : materials)
        if (held == material)
            held = nullptr;
    DestroySingleObject(material);
}
