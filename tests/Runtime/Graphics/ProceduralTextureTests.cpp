/*
 * Checks procedural textures and the packing of their materials on a device that records calls as
 * text instead of drawing. Some tests hand textures to a bare linker and read back the created
 * outputs; others pack whole materials with the real kit and inspect identifiers, shared records,
 * logs and broken flags. The upload and pixel tests skip packing and feed made-up results straight
 * to a texture. Injected faults, the recording device and the current system are global state, so
 * every test sets them up afresh and takes them down in reverse order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ProceduralLinker.h"
#include "Runtime/Graphics/SubstanceArchive.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "ProceduralTestSupport.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Lets the stream helpers write and read a texture that already exists. Transfer goes straight to
// the texture's own, so reading overwrites the object pointed to; the wrapper does not own it.
struct StoredTexture
{
    ProceduralTexture* texture;
    static const char* GetTypeString() { return "ProceduralTexture"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        texture->Transfer(transfer);
    }
};

// A linker holding the test package once.
struct PushedLinker
{
    // Uses EXPECT throughout because gtest's fatal assertions cannot stand in a constructor. A
    // failure is reported, but the remaining steps still run.
    PushedLinker()
    {
        const std::vector<uint8_t> bytes = substanceKitWritePackage(ProceduralFixture::Package());
        EXPECT_EQ(substanceLinkerContextInit(&context, 0x10001, 19), 0);
        EXPECT_EQ(substanceLinkerHandleInit(&handle, context), 0);
        EXPECT_EQ(substanceLinkerHandlePushAssemblyMemory(handle, bytes.data(), bytes.size()), 0);
    }
    ~PushedLinker()
    {
        // The handle was made from the context, so it is released first.
        substanceLinkerHandleRelease(handle);
        substanceLinkerContextRelease(context);
    }
    // Reads back the output that a shuffle created under the identifier. It returns a value, which
    // rules out fatal assertions here too.
    SubstanceLinkerShuffle Created(unsigned identifier, unsigned& format, unsigned& mipmaps) const
    {
        SubstanceLinkerShuffle shuffle;
        EXPECT_EQ(substanceLinkerHandleGetOutput(handle, identifier, &format, &mipmaps, &shuffle), 0);
        return shuffle;
    }
    SubstanceLinkerContext* context = nullptr;
    SubstanceLinkerHandle* handle = nullptr;
};

class ProceduralTextureTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The engine's own test classes come first, because RegisterProceduralClasses adds to them
        // and rebuilds the class table.
        InitializeTestClasses();
        RegisterProceduralClasses();
    }
    void SetUp() override
    {
        substanceKitClearFaults();
        // The recording device is installed before the system and the fixture, so uploads from
        // either reach it.
        m_Device = &recordinggfx::Install();
        m_System = SubstanceSystem::Create(GetProceduralTextureKit(), false);
        m_Fixture = new ProceduralFixture();
        m_Package = m_Fixture->MakePackage();
    }
    void TearDown() override
    {
        // Textures must be deleted while the recording device is still installed, so the fixture
        // goes before the system and the device.
        delete m_Fixture;
        SubstanceSystem::Destroy();
        recordinggfx::Uninstall();
        substanceKitClearFaults();
    }
    std::vector<std::string> CallsOf(const ProceduralTexture* texture, const char* name) const
    {
        // The comma or bracket after the ID ends the match, so texture 1 does not pick up the
        // calls of texture 12. The bracket form catches calls whose sole argument is the ID.
        const std::string prefix = std::string(name) + "(" + std::to_string(texture->GetTextureID()) + ",";
        const std::string whole = std::string(name) + "(" + std::to_string(texture->GetTextureID()) + ")";
        std::vector<std::string> out;
        for (const std::string& call : m_Device->Calls())
            if (call.rfind(prefix, 0) == 0 || call == whole)
                out.push_back(call);
        return out;
    }
    // A generated RGBA32 result of the size, mip count 1 unless asked.
    static SubstanceTexture_ Result(int width, int height, int mipCount = 1, TextureFormat format = kTexFormatRGBA32)
    {
        SubstanceTexture_ result;
        result.width = (uint16_t)width;
        result.height = (uint16_t)height;
        result.mipCount = (uint8_t)mipCount;
        // A mip count of 0 stands for the full chain: 256 x 256 gives 9 levels, from 256 down to
        // 1. The buffer is sized for all of them, while result.mipCount stays 0 for the upload to
        // fill in.
        const int levels = mipCount == 0 ? CalculateMipMapCount3D(width, height, 1) : mipCount;
        // The offset of the level just past the last one equals the size of all levels together:
        // one level of 64 x 32 RGBA32 takes 8192 bytes.
        const size_t bytes = (size_t)CalculateMipMapOffset(width, height, format, levels);
        result.buffer = KORVA_MALLOC(kMemSubstance, bytes);
        // The pattern wraps at 256 and repeats after 256 bytes, so neighbouring bytes differ and a
        // shifted copy shows up. Byte 5 is 35 and byte 100 is 700 - 512 = 188.
        for (size_t i = 0; i < bytes; ++i)
            static_cast<uint8_t*>(result.buffer)[i] = (uint8_t)(i * 7);
        return result;
    }
    // Uploading does not take the buffer over, so each Result needs a Free, under the same memory
    // label it was allocated with.
    static void Free(SubstanceTexture_& result) { KORVA_FREE(kMemSubstance, result.buffer); }
    // Takes the list by value, so packing works on a copy and the caller's vector keeps its order
    // and contents.
    std::vector<ProceduralMaterial*> Pack(std::vector<ProceduralMaterial*> materials)
    {
        ProceduralMaterial::PackSubstances(materials);
        return materials;
    }

    RecordingGfxDevice* m_Device = nullptr;
    SubstanceSystem* m_System = nullptr;
    ProceduralFixture* m_Fixture = nullptr;
    SubstanceArchive* m_Package = nullptr;
};

// ---------------------------------------------------------------------------------------------------------------
// Formats

TEST_F(ProceduralTextureTest, OutputFormatsAndTheirRules)
{
    // 0 and 2 are the compressed formats, with and without alpha; the other two values both give
    // plain RGBA32.
    EXPECT_EQ(GetSubstanceTextureFormat(0), kTexFormatPVRTC_RGBA4);
    EXPECT_EQ(GetSubstanceTextureFormat(2), kTexFormatPVRTC_RGB4);
    EXPECT_EQ(GetSubstanceTextureFormat(1), kTexFormatRGBA32);
    EXPECT_EQ(GetSubstanceTextureFormat(3), kTexFormatRGBA32);

    // Two values out of range and one valid one: 7 and -1 come back as 0, while 2 survives.
    for (int stored : { 7, -1, 2 })
    {
        ProceduralTexture* source = m_Fixture->MakeTexture(1, 20, 0);
        source->SetFormat(stored);
        StoredTexture written{ source };
        // The bytes keep the stored value; the reader applies the rule.
        std::vector<uint8_t> bytes = WriteToBytes(written);
        // The target starts at format 1, so neither expected result, 0 or 2, can be left over from
        // before the read.
        ProceduralTexture* target = m_Fixture->MakeTexture(1, 20, 1);
        StoredTexture read{ target };
        ReadFromBytes<false>(bytes, read);
        EXPECT_EQ(target->GetFormat(), stored == 2 ? 2 : 0) << stored;
    }

    ProceduralTexture* normal = m_Fixture->MakeTexture(1, 20, 1);
    // The packed normal map usage is replaced by the plain one at runtime, and the RAW format
    // keeps its RGBA32.
    normal->SetUsageMode(kTexUsageNormalmapDXT5nm);
    normal->FixNormalUsageAndFormatAtRuntime();
    EXPECT_EQ(normal->GetUsageMode(), kTexUsageNormalmapPlain);
    EXPECT_EQ(normal->GetRuntimeFormat(), kTexFormatRGBA32);
}

TEST_F(ProceduralTextureTest, OutputCodesFollowTheRuntimeFormat)
{
    // One runtime format with the result the kit should return and the output code it stands for.
    struct Case
    {
        TextureFormat runtime;
        int error;
        unsigned code;
    };
    // The kit makes codes 0 and 7 and refuses the others.
    const Case cases[] = { { kTexFormatDXT1, kSubstanceKitUnsupportedFormat, 1 },
                           { kTexFormatDXT5, kSubstanceKitUnsupportedFormat, 17 },
                           { kTexFormatPVRTC_RGB4, 0, 7 },
                           { kTexFormatPVRTC_RGBA4, 0, 7 },
                           { kTexFormatETC_RGB4, kSubstanceKitUnsupportedFormat, 11 },
                           { kTexFormatRGBA32, 0, 0 },
                           { kTexFormatARGB32, 0, 0 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE((int)c.runtime);
        PushedLinker linker;
        ProceduralTexture* texture = m_Fixture->MakeTexture(1, 20, 1);
        texture->SetRuntimeFormat(c.runtime);
        std::vector<SubstanceInput> inputs;
        // The kit's result must come back unchanged to the caller. The inputs are empty because no
        // alpha source is involved.
        EXPECT_EQ(ProceduralShuffleOutputs(linker.handle, { texture }, inputs), c.error);
        // The source UID is filled in even when the kit refuses the output.
        EXPECT_EQ(texture->GetSourceOutputUID(), 20u);
        // A refused output was not created, so there is nothing to read back; the codes in those
        // rows are not compared.
        if (c.error == 0)
        {
            // Starting at 99, a value none of the rows expects, shows that the linker really wrote
            // both.
            unsigned format = 99, mipmaps = 99;
            linker.Created(texture->GetSubstanceShuffledUID(), format, mipmaps);
            EXPECT_EQ(format, c.code);
            EXPECT_EQ(mipmaps, 1u);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Shuffles

TEST_F(ProceduralTextureTest, ChannelShufflesByUsageAlphaSourceAndFormat)
{
    // Where one channel of the created output comes from. Low 0 and high 1 pass the value through;
    // low 1 and high 0 invert it.
    struct Channel
    {
        unsigned source, channel;
        float low, high;
    };
    struct Case
    {
        const char* name;
        TextureUsageMode usage;
        int alphaSource;
        bool grayscale, inverted;
        TextureFormat runtime;
        // 1 as soon as one of the four channels has inverted levels, otherwise 0.
        unsigned useLevels;
        // Listed in the order of the created pixel, not of the source. For ARGB32 the first entry
        // is therefore source channel 3, the alpha, followed by 0, 1 and 2.
        Channel channels[4];
    };
    // Output 20 shown; 21 is the alpha source's output.
    const Case cases[] = {
        { "usage 3", kTexUsageNormalmapDXT5nm, 0, true, false, kTexFormatRGBA32, 1,
          { { 20, 1, 1, 0 }, { 20, 1, 1, 0 }, { 20, 1, 1, 0 }, { 20, 0, 0, 1 } } },
        { "usage 4", kTexUsageNormalmapPlain, 0, true, false, kTexFormatRGBA32, 1,
          { { 20, 0, 0, 1 }, { 20, 1, 1, 0 }, { 20, 2, 0, 1 }, { 20, 3, 0, 1 } } },
        { "own alpha", kTexUsageNone, 0, false, false, kTexFormatRGBA32, 0,
          { { 20, 0, 0, 1 }, { 20, 1, 0, 1 }, { 20, 2, 0, 1 }, { 20, 3, 0, 1 } } },
        { "grey alpha source", kTexUsageNone, 2, true, false, kTexFormatRGBA32, 0,
          { { 20, 0, 0, 1 }, { 20, 1, 0, 1 }, { 20, 2, 0, 1 }, { 21, 0, 0, 1 } } },
        { "alpha source's alpha", kTexUsageNone, 2, false, false, kTexFormatRGBA32, 0,
          { { 20, 0, 0, 1 }, { 20, 1, 0, 1 }, { 20, 2, 0, 1 }, { 21, 3, 0, 1 } } },
        { "inverted", kTexUsageNone, 0, false, true, kTexFormatRGBA32, 1,
          { { 20, 0, 0, 1 }, { 20, 1, 0, 1 }, { 20, 2, 0, 1 }, { 20, 3, 1, 0 } } },
        { "ARGB32 alpha first", kTexUsageNone, 0, false, false, kTexFormatARGB32, 0,
          { { 20, 3, 0, 1 }, { 20, 0, 0, 1 }, { 20, 1, 0, 1 }, { 20, 2, 0, 1 } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets a linker of its own, so outputs created by an earlier row cannot collide
        // with this one.
        PushedLinker linker;
        ProceduralTexture* texture = m_Fixture->MakeTexture(1, 20, 1);
        texture->SetUsageMode(c.usage);
        texture->SetAlphaSource(c.alphaSource);
        texture->SetAlphaSourceIsGrayscale(c.grayscale);
        texture->SetAlphaSourceIsInverted(c.inverted);
        // Set for every row, including those with alphaSource 0, where output 21 must not appear
        // in the shuffle.
        texture->SetAlphaSourceUID((uint64_t)21 << 32 | 21);
        texture->SetRuntimeFormat(c.runtime);
        // The first input alters output 21, the alpha source, and the second an unrelated output
        // 5. If output 20 takes its alpha from 21, a change of the first input must also refresh
        // 20, so 20 joins that input's set; the second set must stay as it is.
        std::vector<SubstanceInput> inputs(2);
        inputs[0].alteredTexturesUID = { 21 };
        inputs[1].alteredTexturesUID = { 5 };
        ASSERT_EQ(ProceduralShuffleOutputs(linker.handle, { texture }, inputs), 0);
        unsigned format = 0, mipmaps = 0;
        const SubstanceLinkerShuffle shuffle = linker.Created(texture->GetSubstanceShuffledUID(), format, mipmaps);
        EXPECT_EQ(shuffle.useLevels, c.useLevels);
        for (int i = 0; i < 4; ++i)
        {
            // Exact float comparison is fine, because the levels are just 0 and 1.
            EXPECT_EQ(shuffle.channels[i].sourceOutput, c.channels[i].source) << i;
            EXPECT_EQ(shuffle.channels[i].sourceChannel, c.channels[i].channel) << i;
            EXPECT_EQ(shuffle.channels[i].levelLow, c.channels[i].low) << i;
            EXPECT_EQ(shuffle.channels[i].levelHigh, c.channels[i].high) << i;
        }
        // An alpha source extends the inputs that alter it.
        EXPECT_EQ(inputs[0].alteredTexturesUID.count(20), c.alphaSource != 0 ? 1u : 0u);
        EXPECT_EQ(inputs[1].alteredTexturesUID.count(20), 0u);
    }
}

TEST_F(ProceduralTextureTest, CollisionCallbackMovesTheCurrentIdentifiers)
{
    ProceduralMaterial* material = m_Fixture->MakeMaterial(m_Package);
    ProceduralTexture* diffuse = material->GetPingedTextures()[0];
    ProceduralTexture* normal = material->GetPingedTextures()[1];
    // Makes the second texture take its alpha from output 20, so that one collision has to update
    // two places.
    normal->SetAlphaSourceUID((uint64_t)20 << 32 | 20);
    // Two inputs now share identifier 11, which lets the test see which of them the callback
    // moves.
    material->GetSubstanceInputs()[2].internalIdentifier = 11;
    // The callback receives no material, so it finds the one being packed through this static
    // pointer. It must be set before the call and cleared before the fixture destroys the
    // material.
    ProceduralMaterial::m_PackedSubstance = material;
    // Kind 0 renames an output from 20 to 40. The current identifier moves, while the base UID
    // stays 20 so that the stored output can still be found.
    ProceduralHandleUIDConflict(nullptr, 0, 20, 40);
    EXPECT_EQ(diffuse->GetSubstanceShuffledUID(), 40u);
    EXPECT_EQ(diffuse->GetSubstanceBaseTextureUID(), 20u);
    EXPECT_EQ(normal->GetSubstanceShuffledUID(), 21u);
    // The cast keeps the low 32 bits, the half compared here.
    EXPECT_EQ((uint32_t)normal->GetAlphaSourceUID(), 40u);
    // Kind 1 renames an input. The first input with identifier 11 takes 41 and the later duplicate
    // keeps 0.
    ProceduralHandleUIDConflict(nullptr, 1, 11, 41);
    EXPECT_EQ(material->GetSubstanceInputs()[1].shuffledIdentifier, 41u);
    EXPECT_EQ(material->GetSubstanceInputs()[2].shuffledIdentifier, 0u);
    // A kind other than 0 and 1 changes nothing, even though 21 matches an existing output.
    ProceduralHandleUIDConflict(nullptr, 2, 21, 42);
    EXPECT_EQ(normal->GetSubstanceShuffledUID(), 21u);
    // A pointer left behind would outlive the material, which the fixture destroys in TearDown.
    ProceduralMaterial::m_PackedSubstance = nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Packing

TEST_F(ProceduralTextureTest, TwoMaterialsOfOneGraphPushThePackageTwice)
{
    ProceduralMaterial* a = m_Fixture->MakeMaterial(m_Package);
    ProceduralMaterial* b = m_Fixture->MakeMaterial(m_Package);
    Pack({ a, b });
    // Each material needs its own copy of the graph in the link, hence two pushes of the same
    // bytes.
    EXPECT_EQ(substanceKitCallCount(kSubstanceKitPushAssembly), 2);
    ASSERT_FALSE(a->IsFlagSet(kSubstanceBroken));
    ASSERT_FALSE(b->IsFlagSet(kSubstanceBroken));
    EXPECT_EQ(a->GetSubstanceData(), b->GetSubstanceData());
    // One reference for each material that holds the record.
    EXPECT_EQ(a->GetSubstanceData()->refCount, 2);
    // The first material keeps the stored identifier 11; the second collides with it and is given
    // a new one.
    EXPECT_EQ(a->GetSubstanceInputs()[1].shuffledIdentifier, 11u);
    EXPECT_NE(b->GetSubstanceInputs()[1].shuffledIdentifier, 11u);
    // The inputs of both materials sit in one linked list, so equal indexes would make one
    // material write the other's value.
    EXPECT_NE(b->GetSubstanceInputs()[1].internalIndex, a->GetSubstanceInputs()[1].internalIndex);
    EXPECT_NE(b->GetPingedTextures()[0]->GetSourceOutputUID(), 20u);
    EXPECT_NE(a->GetPingedTextures()[0]->GetSubstanceShuffledUID(), b->GetPingedTextures()[0]->GetSubstanceShuffledUID());
    // The pushed marks belong to one packing run. If they stayed set, the next run would start
    // from a stale state.
    EXPECT_FALSE(m_Package->m_isPushed);
    EXPECT_TRUE(m_Package->m_PushedPrototypes.empty());

    // Both generate their own outputs of 64 x 64.
    for (ProceduralMaterial* material : { a, b })
    {
        SubstanceSystem::Outputs outputs;
        // The kit is called directly, without the system's queues, so the test must upload and
        // free the buffers itself.
        ASSERT_TRUE(GetProceduralTextureKit().Generate(*material, outputs));
        ASSERT_EQ(outputs.size(), 2u);
        for (auto& entry : outputs)
        {
            EXPECT_EQ(entry.second.width, 64);
            EXPECT_EQ(entry.second.height, 64);
            entry.first->UploadSubstanceTexture(entry.second);
            EXPECT_EQ(entry.first->GetUploadState(), kProceduralTextureGenerated);
            // Freed after the upload, under the label the kit's results use.
            KORVA_FREE(kMemSubstance, entry.second.buffer);
        }
    }
}

TEST_F(ProceduralTextureTest, InputsWithoutIdentifiersTakeThemFromATemporaryLink)
{
    // The last argument leaves all identifiers at 0, so packing has to look them up.
    ProceduralMaterial* material = m_Fixture->MakeMaterial(m_Package, 1, 6, false);
    Pack({ material });
    ASSERT_FALSE(material->IsFlagSet(kSubstanceBroken));
    EXPECT_EQ(material->GetSubstanceInputs()[0].internalIdentifier, 10u);
    EXPECT_EQ(material->GetSubstanceInputs()[1].internalIdentifier, 11u);
    EXPECT_EQ(material->GetSubstanceInputs()[2].internalIdentifier, 12u);
    // One link to learn the identifiers and one for the real packing.
    EXPECT_EQ(substanceKitCallCount(kSubstanceKitLink), 2);
}

TEST_F(ProceduralTextureTest, ConstantOutputSizeAndAMissingRandomSeed)
{
    ProceduralMaterial* material = m_Fixture->MakeMaterial(m_Package);
    material->EnableFlag(kSubstanceConstOutputSize);
    // The graph has no input 99, so the lookup of the random seed must fail.
    material->GetSubstanceInputs()[2].internalIdentifier = 99;
    Pack({ material });
    ASSERT_FALSE(material->IsFlagSet(kSubstanceBroken));
    // "$outputsize" became a constant; "$randomseed" is unknown to the graph, its constify fails silently.
    EXPECT_EQ(material->GetSubstanceInputs()[0].internalIndex, 0xFFFFFFFFu);
    // 0xFFFFFFFF marks an input that has no place in the linked data.
    EXPECT_EQ(material->GetSubstanceInputs()[2].internalIndex, 0xFFFFFFFFu);
    // With the other two gone, "color" is the one input left in the link, so its index drops from
    // 1 to 0.
    EXPECT_EQ(material->GetSubstanceInputs()[1].internalIndex, 0u);
    SubstanceSystem::Outputs outputs;
    ASSERT_TRUE(GetProceduralTextureKit().Generate(*material, outputs));
    for (auto& entry : outputs)
    {
        // The size was fixed at link time from the input's value 6, so the result is still 2^6 =
        // 64 wide.
        EXPECT_EQ(entry.second.width, 64);
        KORVA_FREE(kMemSubstance, entry.second.buffer);
    }

    // Without the flag, an input the graph lacks breaks the material, and the record nobody holds goes.
    ProceduralMaterial* broken = m_Fixture->MakeMaterial(m_Package);
    // The same kind of unknown identifier, 98, but on an ordinary input and without the constant
    // size flag: here it is an error.
    broken->GetSubstanceInputs()[1].internalIdentifier = 98;
    LogRecorder log;
    Pack({ broken });
    EXPECT_TRUE(broken->IsFlagSet(kSubstanceBroken));
    // No material holds the new record after the failure, so none may be left pointing to it.
    EXPECT_EQ(broken->GetSubstanceData(), nullptr);
    EXPECT_TRUE(log.Contains("Failed to pack substances (SubstanceInputDesc)", 1));
}

TEST_F(ProceduralTextureTest, KitFailuresLogAndBreakTheirMaterials)
{
    // One failing kit function and what it should do to three materials packed together.
    struct Case
    {
        const char* message;
        SubstanceKitFunction function;
        // How many calls succeed before the fault. Each material creates two outputs, so 2 on
        // kSubstanceKitCreateOutput lets the first material through and fails at the second.
        int skip;
        // False leaves the first material without identifiers. The first link is then the
        // temporary one for that material, so its failure breaks that material alone; with
        // identifiers present, the first link is the joint one and all three break.
        bool identifiers;
        std::vector<bool> broken;
    };
    const Case cases[] = {
        { "Failed to initialize substance linker", kSubstanceKitLinkerContextInit, 0, true, { true, true, true } },
        { "Failed to initialize substance linker", kSubstanceKitLinkerHandleInit, 0, true, { true, true, true } },
        { "Failed to initialize substance linker", kSubstanceKitLink, 0, false, { true, false, false } },
        { "Failed to pack substance (substanceLinkerHandlePushAssemblyMemory)", kSubstanceKitPushAssembly, 0, true,
          { true, false, false } },
        { "Failed to pack substance (ShuffleOutputs, 9)", kSubstanceKitCreateOutput, 2, true, { false, true, false } },
        { "Failed to pack substances (substanceLinkerHandleSelectOutputs)", kSubstanceKitSelectOutputs, 0, true,
          { true, true, true } },
        { "Failed to pack substance (Substance_Linker_Select_Select, 9)", kSubstanceKitSelectOutputs, 1, true,
          { false, false, true } },
        { "Failed to pack substances (substanceLinkerHandleLink)", kSubstanceKitLink, 0, true, { true, true, true } },
        { "Failed to pack substances (substanceHandleInit)", kSubstanceKitHandleInit, 0, true, { true, true, true } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        std::vector<ProceduralMaterial*> materials;
        // Materials 1 and 2 have identifiers in every case.
        for (int i = 0; i < 3; ++i)
            materials.push_back(m_Fixture->MakeMaterial(m_Package, 1, 6, c.identifiers || i != 0));
        // Cleared after the materials are made and right before the new fault, so the previous
        // case's fault cannot fire in this one. The injected error is 9, the number seen in some
        // of the messages.
        substanceKitClearFaults();
        substanceKitInjectFault(c.function, c.skip, 9);
        LogRecorder log;
        Pack(materials);
        int logged = 0;
        for (const LogRecorder::Entry& entry : log.Entries())
            logged += entry.text.find(c.message) != std::string::npos ? 1 : 0;
        // Once in all, even where three materials break: a failure of the joint link is reported
        // for the group, not for each member.
        EXPECT_EQ(logged, 1);
        for (size_t i = 0; i < materials.size(); ++i)
        {
            EXPECT_EQ(materials[i]->IsFlagSet(kSubstanceBroken), (bool)c.broken[i]) << i;
            // A material is either broken or has a handle, not both and not neither.
            EXPECT_EQ(materials[i]->GetSubstanceHandle() != nullptr, !c.broken[i]) << i;
        }
        // The pushed marks must also be cleared on the failure paths, since the next case packs
        // the same package again.
        EXPECT_FALSE(m_Package->m_isPushed);
        EXPECT_TRUE(m_Package->m_PushedPrototypes.empty());
        // Destroy clears the fixture's slots, so TearDown skips these materials.
        for (ProceduralMaterial* material : materials)
            m_Fixture->Destroy(material);
    }
}

TEST_F(ProceduralTextureTest, ClonePackedAloneReusesItsPackagesLinkedData)
{
    ProceduralMaterial* source = m_Fixture->MakeMaterial(m_Package);
    ProceduralMaterial* clone = source->Clone();
    // Handed to the fixture so that it is destroyed with the source.
    m_Fixture->materials.push_back(clone);
    Pack({ clone });
    ASSERT_FALSE(clone->IsFlagSet(kSubstanceBroken));
    EXPECT_TRUE(m_Package->IsCloneDataAvailable("tiles"));
    // The linked bytes are kept by the package, under the prototype name, so the record itself has
    // none.
    EXPECT_EQ(clone->GetSubstanceData()->data, nullptr);
    // Taken after the first packing, so that the second one can be measured against it.
    const int links = substanceKitCallCount(kSubstanceKitLink);
    // Drops the clone's link. Packing it again must give a handle from the package's stored data,
    // with no further link call.
    clone->Clean();
    Pack({ clone });
    ASSERT_NE(clone->GetSubstanceHandle(), nullptr);
    EXPECT_EQ(substanceKitCallCount(kSubstanceKitLink), links);

    LogRecorder log;
    const uint8_t bytes[4] = { 1, 2, 3, 4 };
    // Data for "tiles" was stored by the packing above. A second save under that name is refused
    // and logged, while a new name is accepted.
    EXPECT_FALSE(m_Package->SaveLinkedBinaryData("tiles", bytes, 4));
    EXPECT_TRUE(log.Contains("Trying to save linked substance data to a package that already has it", 512));
    EXPECT_TRUE(m_Package->SaveLinkedBinaryData("other", bytes, 4));
    EXPECT_EQ(m_Package->GetLinkedBinaryData("other")[3], 4);
}

// ---------------------------------------------------------------------------------------------------------------
// Uploads

TEST_F(ProceduralTextureTest, PlaceholderAndBakedUploadsAtAwake)
{
    ProceduralTexture* waiting = m_Fixture->MakeTexture(1, 20, 1);
    waiting->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(waiting->GetUploadState(), kProceduralTexturePlaceholder);
    const std::vector<std::string> uploads = CallsOf(waiting, "UploadTexture2D");
    ASSERT_EQ(uploads.size(), 1u);
    // The placeholder is a single pixel: 4 bytes, 1 wide and 1 high.
    EXPECT_EQ(uploads[0], "UploadTexture2D(" + std::to_string(waiting->GetTextureID()) + ", 2, ptr, 4, 1, 1, 5, 1, 1, 0, 0)");

    ProceduralTexture* baked = m_Fixture->MakeTexture(1, 20, 1);
    baked->GetBakedParameters() = { 4, 4, 1, kTexFormatRGBA32 };
    // 4 x 4 pixels of 4 bytes make the 64 bytes that the baked parameters call for.
    baked->GetBakedData().assign(64, 0x40);
    baked->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(baked->GetUploadState(), kProceduralTextureBaked);
    EXPECT_TRUE(baked->GetBakedData().empty());
    EXPECT_EQ(baked->GetDataWidth(), 4);
    ASSERT_EQ(CallsOf(baked, "UploadTexture2D").size(), 1u);
    // The arguments begin with the byte count 64, then the width 4 and height 4.
    EXPECT_NE(CallsOf(baked, "UploadTexture2D")[0].find(", 64, 4, 4, 4, 1, 2,"), std::string::npos);

    // Empty baked data: read again from the file; no baked width: nothing.
    LogRecorder log;
    // The width is still 4 but the bytes are gone since waking, so the texture tries to load them
    // again. It was made in code and has no file, which gives the logged error.
    baked->UploadToGfxDevice();
    EXPECT_TRUE(log.Contains("Trying to reload asset from disk that is not stored on disk", 1));
    ProceduralTexture* none = m_Fixture->MakeTexture(1, 20, 1);
    none->UploadToGfxDevice();
    EXPECT_TRUE(CallsOf(none, "UploadTexture2D").empty());
}

TEST_F(ProceduralTextureTest, GeneratedUploadsReuseOrRemakeTheDeviceTexture)
{
    ProceduralMaterial* material = m_Fixture->MakeMaterial(m_Package);
    ProceduralTexture* texture = material->GetPingedTextures()[0];
    SubstanceTexture_ full = Result(256, 256, 0);
    texture->UploadSubstanceTexture(full);
    // The upload turns the 0 into the real count and writes it back into the caller's result: 256,
    // 128 and so on down to 1 are 9 levels.
    EXPECT_EQ(full.mipCount, 9);
    EXPECT_EQ(texture->CountMipmaps(), 9);
    EXPECT_EQ(CallsOf(texture, "UploadTexture2D").back().find(", 256, 256, 4, 9, 2,") != std::string::npos, true);
    Free(full);

    // Forgets the first upload, so the DeleteTexture counts below start from zero.
    m_Device->ClearCalls();
    SubstanceTexture_ same = Result(256, 256, 9);
    texture->UploadSubstanceTexture(same);
    // The same size, format and mip count let the device texture be refilled in place, without a
    // delete.
    EXPECT_TRUE(CallsOf(texture, "DeleteTexture").empty());
    // The value after the mip count is 0 for this refill; it is 2 where the device texture is made
    // anew.
    EXPECT_NE(CallsOf(texture, "UploadTexture2D").back().find(", 9, 0,"), std::string::npos);
    Free(same);

    SubstanceTexture_ smaller = Result(64, 32);
    texture->UploadSubstanceTexture(smaller);
    // A change of size cannot reuse the storage, so the old texture is deleted first.
    EXPECT_EQ(CallsOf(texture, "DeleteTexture").size(), 1u);
    EXPECT_NE(CallsOf(texture, "UploadTexture2D").back().find(", 64, 32, 4, 1, 2,"), std::string::npos);
    // Not readable: no copy kept.
    EXPECT_TRUE(texture->GetBakedData().empty());

    // The size stays the same this time, so the second delete comes from Invalidate alone.
    texture->Invalidate();
    texture->UploadSubstanceTexture(smaller);
    EXPECT_EQ(CallsOf(texture, "DeleteTexture").size(), 2u);
    Free(smaller);

    // The flag sits on the material, and its textures follow it at the next upload.
    material->EnableFlag(kSubstanceReadable);
    SubstanceTexture_ readable = Result(64, 32);
    texture->Invalidate();
    texture->UploadSubstanceTexture(readable);
    // 64 x 32 pixels of 4 bytes are 8192 bytes, kept as a copy that outlives the result's buffer.
    EXPECT_EQ(texture->GetBakedData().size(), 8192u);
    EXPECT_EQ(texture->GetBakedData()[5], static_cast<uint8_t*>(readable.buffer)[5]);
    EXPECT_EQ(texture->GetBakedParameters().width, 64);
    EXPECT_EQ(texture->GetBakedParameters().textureFormat, kTexFormatRGBA32);
    Free(readable);
}

// ---------------------------------------------------------------------------------------------------------------
// Pixels

TEST_F(ProceduralTextureTest, GetPixels32ChecksAndWritesOnlyTheRectangle)
{
    ProceduralMaterial* material = m_Fixture->MakeMaterial(m_Package);
    ProceduralTexture* texture = material->GetPingedTextures()[0];
    std::vector<ColorRGBA32> out(16 * 16);
    {
        LogRecorder log;
        // Refused because the material is not readable yet; this is checked before any data
        // exists.
        EXPECT_FALSE(texture->GetPixels32(0, 0, 16, 16, out.data()));
        EXPECT_TRUE(log.Contains("The isReadable property of Substance tiles should be set to true in order to use "
                                 "GetPixels32 on its texture outputs.",
                                 512));
    }
    material->EnableFlag(kSubstanceReadable);
    SubstanceTexture_ result = Result(64, 32);
    texture->UploadSubstanceTexture(result);
    Free(result);

    // 16 x 16 at (56, 24): 8 x 8 lie inside the image; a guard after the buffer stays.
    const ColorRGBA32 guard(1, 2, 3, 4);
    // The 16 extra pixels lie past the 256 that the call may touch. The guard color also fills the
    // rectangle, to show which pixels were skipped.
    std::vector<ColorRGBA32> buffer(16 * 16 + 16, guard);
    ASSERT_TRUE(texture->GetPixels32(56, 24, 16, 16, buffer.data()));
    const std::vector<uint8_t>& kept = texture->GetBakedData();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const ColorRGBA32& pixel = buffer[y * 16 + x];
            // The image ends at 64 x 32, so 64 - 56 = 8 columns and 32 - 24 = 8 rows are copied.
            // Rows in the buffer keep the requested stride of 16. The first pixel comes from byte
            // (24 * 64 + 56) * 4 = 6368 of the kept data.
            if (x < 8 && y < 8)
                EXPECT_EQ(pixel.r, kept[((24 + y) * 64 + 56 + x) * 4]) << x << "," << y;
            else
                EXPECT_EQ(pixel.r, 1) << x << "," << y;
        }
    for (int i = 256; i < 272; ++i)
        EXPECT_EQ(buffer[i].a, 4);

    // Compressed outputs refuse whatever the rectangle.
    texture->SetFormat(kSubstanceOutputCompressed);
    // An empty rectangle is refused as well, so the format is checked before the size.
    for (int size : { 0, 16, 64 })
    {
        LogRecorder log;
        EXPECT_FALSE(texture->GetPixels32(0, 0, size, size, buffer.data()));
        EXPECT_TRUE(log.Contains("Substance tiles should be set to RAW in order to use GetPixels32 on its texture "
                                 "outputs.",
                                 512));
    }
    // Back to RAW, because ExtractImage below depends on the same setting.
    texture->SetFormat(kSubstanceOutputRAW);

    Image straight(64, 32, kTexFormatRGBA32);
    // The size and format match the kept data, so the bytes arrive unchanged; byte 100 is compared
    // as a sample.
    EXPECT_TRUE(texture->ExtractImage(&straight));
    EXPECT_EQ(straight.GetImageData()[100], kept[100]);
    Image other(32, 16, kTexFormatARGB32);
    // A smaller image in another channel order needs scaling and conversion; success is checked
    // here, not the pixels.
    EXPECT_TRUE(texture->ExtractImage(&other));

    LogRecorder log;
    texture->SetFormat(kSubstanceOutputCompressed);
    EXPECT_FALSE(texture->ExtractImage(&straight));
    bool found = false;
    // The text, the mode and the instance ID must all match on one entry, so the error is tied to
    // this very texture.
    for (const LogRecorder::Entry& entry : log.Entries())
        found = found || (entry.text.find("Texture data not accessible.") != std::string::npos &&
                          entry.mode == 1 && entry.instanceID == texture->GetInstanceID());
    EXPECT_TRUE(found);
}
}
