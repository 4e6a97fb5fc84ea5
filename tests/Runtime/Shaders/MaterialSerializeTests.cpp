/*
 * Pins down the stored form of a material by sending one through several transfers: a streamed
 * write compared byte by byte, a type tree, streamed reads, a safe read from a different layout
 * and a remap of object references. The reads, the tree and the remap enter through
 * VirtualRedirectTransfer, so the field order and names used there decide what the tests see. The
 * fixture supplies a small shader and records the instance IDs of the objects it makes, which are
 * destroyed before the shaders and the base fixture go. Expected streams are put together by hand
 * with Bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderAssetTestSupport.h"
#include "Runtime/Shaders/ShaderImpl/ShaderModelTestSupport.h"
#include "Runtime/Shaders/ShaderTestSupport.h"

namespace
{
using namespace shadermodel;
using Korva::Material;

// Fills the object's fields from the stream and does nothing more. A test that needs the work done
// after a load has to call AwakeFromLoad itself, as the round trip does.
void Read(const std::vector<uint8_t>& bytes, Object& object)
{
    ReadStreamed<false>(bytes, [&](StreamedBinaryRead<false>& transfer) { object.VirtualRedirectTransfer(transfer); });
}

// Little-endian bytes of a stream, built field by field.
struct Bytes
{
    std::vector<uint8_t> data;
    Bytes& Int(int32_t v) { return Raw(&v, 4); }
    Bytes& Long(int64_t v) { return Raw(&v, 8); }
    Bytes& Float(float v) { return Raw(&v, 4); }
    // Writes the length, the characters and then zeros up to a multiple of four: "Mat" takes 4 + 3
    // + 1 = 8 bytes, an empty string just the 4 of its length. The padding is measured on the
    // whole buffer, which works because the numeric fields are 4 or 8 bytes long and keep it
    // aligned.
    Bytes& Str(const std::string& s)
    {
        Int((int32_t)s.size());
        Raw(s.data(), s.size());
        while (data.size() % 4 != 0)
            data.push_back(0);
        return *this;
    }
    // Copies the bytes in the order the host holds them in memory, so the numbers come out
    // little-endian on a little-endian host.
    Bytes& Raw(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        data.insert(data.end(), b, b + n);
        return *this;
    }
};

// The fields of a material as an older writer stored them, without the custom render queue.
struct StoredWithoutQueue
{
    KorvaStr m_Name;
    PPtr<Shader> m_Shader;
    KorvaStr m_ShaderKeywords;
    uint32_t m_LightmapFlags = 0;
    KorvaPropertySheet m_SavedProperties;

    static const char* GetTypeString() { return "Material"; }
    // Both the type tree and the bytes of this layout are made from this one function, which keeps
    // them in step. The names have to match those of the material, since the test expects the
    // values to arrive in the fields of the same name.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Shader, "m_Shader");
        transfer.Transfer(m_ShaderKeywords, "m_ShaderKeywords");
        transfer.Transfer(m_LightmapFlags, "m_LightmapFlags");
        transfer.Transfer(m_SavedProperties, "m_SavedProperties");
    }
};

// Every node of a tree as "depth name:type", with " compact" for the meta flag 0x200000.
std::vector<std::string> Nodes(TypeTreeIterator node, int depth = 0)
{
    // Siblings are walked by the loop and children by recursion, so a parent comes directly before
    // its subtree. A null iterator gives an empty list, which ends the recursion at the leaves.
    std::vector<std::string> out;
    for (; !node.IsNull(); node = node.Next())
    {
        std::string line = std::to_string(depth) + " " + node.Name() + ":" + node.Type();
        if ((node.GetNode().m_MetaFlag & kCompactNodeFlag) != 0)
            line += " compact";
        out.push_back(line);
        for (const std::string& child : Nodes(node.Children(), depth + 1))
            out.push_back(child);
    }
    return out;
}

class MaterialSerializeTest : public ShaderModelTest
{
protected:
    void SetUp() override
    {
        ShaderModelTest::SetUp();
        m_Shaders = std::make_unique<TestShaders>();
        m_Shader = m_Shaders->FromText("Shader \"Test/Ser\" { Properties { _Amount (\"A\", Float) = 1 } "
                                       "SubShader { Pass { } } }");
    }
    // Looks objects up by ID instead of keeping pointers, so one that is already gone resolves to
    // null and is skipped. The materials go before the shaders they refer to.
    void TearDown() override
    {
        for (int id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        m_Shaders.reset();
        ShaderModelTest::TearDown();
    }
    Material* Make()
    {
        Material* material = CreateObjectFromCode<Material>();
        m_Made.push_back(material->GetInstanceID());
        return material;
    }
    // The texture is allocated directly, so it needs an instance ID assigned before its ID can be
    // recorded or written into a stream.
    Texture* MakeTexture()
    {
        TestTexture* texture = KORVA_NEW(TestTexture, kMemTexture)(3, kTexDim2D);
        Object::AllocateAndAssignInstanceID(texture);
        m_Made.push_back(texture->GetInstanceID());
        return texture;
    }

    std::unique_ptr<TestShaders> m_Shaders;
    Shader* m_Shader = nullptr;
    std::vector<int> m_Made;
};

TEST_F(MaterialSerializeTest, StreamedLayoutOfAMaterial)
{
    Material* material = Make();
    material->SetName("Mat");
    // This shader declares no properties, so setting it adds no defaults to the saved maps and
    // each map holds exactly the one entry put in below.
    Shader* bare = m_Shaders->FromText("Shader \"Test/Bare\" { SubShader { Pass { } } }");
    material->SetShader(bare);
    material->SetShaderKeywords(KorvaStr("KW"));
    material->SetCustomRenderQueue(2450);
    Texture* texture = MakeTexture();
    KorvaPropertySheet& saved = material->GetSavedProperties();
    KorvaPropertySheet::KorvaTexEnv& env = saved.m_TexEnvs[PropertyName("_T")];
    env.m_Texture = texture;
    env.m_Scale = Vector2f(2.0f, 3.0f);
    env.m_Offset = Vector2f(4.0f, 5.0f);
    saved.m_Floats[PropertyName("_F")] = 0.5f;
    saved.m_Colors[PropertyName("_C")] = ColorRGBAf(1.0f, 0.0f, 0.25f, 1.0f);

    Bytes expected;
    // A reference is a 4-byte file ID, here the instance ID, followed by an 8-byte path ID of
    // zero. The 5 is the default for the lightmap flags, which this test never sets. This line
    // comes to 8 + 12 + 8 + 4 + 4 = 36 bytes.
    expected.Str("Mat").Int(bare->GetInstanceID()).Long(0).Str("KW").Int(5).Int(2450);
    // The maps follow in the order textures, floats, colours. Each starts with its entry count,
    // and a texture entry holds the reference, then scale x and y, then offset x and y.
    expected.Int(1).Str("_T").Int(texture->GetInstanceID()).Long(0).Float(2).Float(3).Float(4).Float(5);
    expected.Int(1).Str("_F").Float(0.5f);
    expected.Int(1).Str("_C").Float(1).Float(0).Float(0.25f).Float(1);
    EXPECT_EQ(WriteObjectBytes(*material), expected.data);

    TypeTree tree;
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, material, (int)sizeof(Material));
    material->VirtualRedirectTransfer(proxy);
    EXPECT_STREQ(tree.Root().Name(), "Base");
    EXPECT_STREQ(tree.Root().Type(), "Material");
    EXPECT_EQ(tree.Root().GetNode().m_Version, 5);
    const std::vector<std::string> nodes = Nodes(tree.Root().Children());
    // A string is itself a small tree, an array with a size and its characters, so the first field
    // already takes up four nodes.
    const std::vector<std::string> head(nodes.begin(), nodes.begin() + 4);
    EXPECT_EQ(head, (std::vector<std::string>{ "0 m_Name:string", "1 Array:Array", "2 size:int", "2 data:char" }));
    // A selection of nodes in tree order, not the full list: nodes in between, such as the array
    // level under a map, may be passed over.
    const std::vector<std::string> wanted = {
        "0 m_Shader:PPtr<Shader>",       "1 m_FileID:int",          "1 m_PathID:SInt64",
        "0 m_ShaderKeywords:string",     "0 m_LightmapFlags:unsigned int", "0 m_CustomRenderQueue:int",
        "0 m_SavedProperties:KorvaPropertySheet", "1 m_TexEnvs:map", "3 data:pair", "4 first:FastPropertyName",
        "5 name:string", "4 second:KorvaTexEnv", "5 m_Texture:PPtr<Texture>", "5 m_Scale:Vector2f compact",
        "6 x:float compact", "6 y:float compact", "5 m_Offset:Vector2f compact", "1 m_Floats:map", "4 second:float",
        "1 m_Colors:map", "4 second:ColorRGBA", "5 r:float", "5 a:float",
    };
    std::string all;
    for (const std::string& line : nodes)
        all += line + "\n";
    // The position never moves back, so a line that exists but comes too early in the tree is
    // reported as missing too.
    size_t at = 0;
    for (const std::string& line : wanted)
    {
        while (at < nodes.size() && nodes[at] != line)
            ++at;
        ASSERT_LT(at, nodes.size()) << "missing or out of order: " << line << "\n" << all;
    }
}

// Undeclared saved entries and every map survive a write, a read (with the rebuild after it) and a second write.
TEST_F(MaterialSerializeTest, WriteReadWriteKeepsTheBytes)
{
    Material* material = Make();
    material->SetName("Round");
    material->SetShader(m_Shader);
    material->EnableKeyword("SER_KEY");
    KorvaPropertySheet& saved = material->GetSavedProperties();
    // The shader declares just _Amount, so the three entries added here have no declaration to
    // lean on and must be carried by the saved maps alone.
    saved.m_Floats[PropertyName("_Undeclared")] = 3.0f;
    saved.m_Colors[PropertyName("_Tint")] = ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f);
    saved.m_TexEnvs[PropertyName("_Detail")].m_Scale = Vector2f(4.0f, 4.0f);
    const std::vector<uint8_t> first = WriteObjectBytes(*material);

    Material* loaded = Make();
    Read(first, *loaded);
    // Waking rebuilds the live sheet from the saved values. The byte comparison below shows that
    // this neither drops the undeclared entries nor adds new ones; the default for _Amount was
    // already saved when the first material got its shader.
    loaded->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(loaded->GetShader(), m_Shader);
    EXPECT_TRUE(loaded->GetShaderKeywordSet().IsEnabled(keywords::Create("SER_KEY")));
    EXPECT_EQ(loaded->GetSavedProperties().m_Floats.at(PropertyName("_Undeclared")), 3.0f);
    EXPECT_EQ(WriteObjectBytes(*loaded), first);
}

TEST_F(MaterialSerializeTest, DuplicatedNamesLoadTheFirstElement)
{
    Material* material = Make();
    Bytes bytes;
    // A null shader reference, no keywords, flags 5 and queue -1. The zero counts before and after
    // the floats are the empty texture and colour maps.
    bytes.Str("Dup").Int(0).Long(0).Str("").Int(5).Int(-1);
    bytes.Int(0);
    bytes.Int(2).Str("_Twice").Float(1.0f).Str("_Twice").Float(2.0f);
    bytes.Int(0);
    Read(bytes.data, *material);
    ASSERT_EQ(material->GetSavedProperties().m_Floats.size(), 1u);
    EXPECT_EQ(material->GetSavedProperties().m_Floats.at(PropertyName("_Twice")), 1.0f);
}

// A stored layout without the custom queue leaves the current value; the other fields are read.
TEST_F(MaterialSerializeTest, SafeReadingKeepsFieldsTheStoredLayoutLacks)
{
    StoredWithoutQueue stored;
    stored.m_Name = "Old";
    stored.m_ShaderKeywords = "OLD_KEY";
    stored.m_LightmapFlags = 9;
    stored.m_SavedProperties.m_Floats[PropertyName("_Amount")] = 4.0f;
    stored.m_SavedProperties.m_Floats[PropertyName("_Other")] = 5.0f;

    Material* material = Make();
    // Differs from the default of -1, so finding 1234 after the read proves the field was left
    // alone and not reset.
    material->SetCustomRenderQueue(1234);
    TypeTree tree;
    BuildTypeTree(stored, tree);
    const std::vector<uint8_t> bytes = WriteInByteOrder(stored, false);
    const SafeReadResult result =
        SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { material->VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ(material->GetCustomRenderQueue(), 1234);
    EXPECT_STREQ(material->GetName(), "Old");
    EXPECT_EQ(material->GetShaderKeywords(), "OLD_KEY");
    EXPECT_EQ(material->GetLightmapFlags(), 9u);
    EXPECT_EQ(material->GetSavedProperties().m_Floats.size(), 2u);
    EXPECT_EQ(material->GetSavedProperties().m_Floats.at(PropertyName("_Other")), 5.0f);
}

TEST_F(MaterialSerializeTest, RemappingVisitsTheShaderAndEveryTexture)
{
    // Hands back the ID it is given, so the remap changes nothing in the material and merely
    // leaves a record of the visits and their order.
    struct Recorder : GenerateIDFunctor
    {
        std::vector<int> seen;
        int GenerateInstanceID(int oldInstanceID, TransferMetaFlags) override
        {
            seen.push_back(oldInstanceID);
            return oldInstanceID;
        }
    };
    Material* material = Make();
    material->SetShader(m_Shader);
    Texture* a = MakeTexture();
    Texture* b = MakeTexture();
    material->GetSavedProperties().m_TexEnvs[PropertyName("_RemapA")].m_Texture = a;
    material->GetSavedProperties().m_TexEnvs[PropertyName("_RemapB")].m_Texture = b;
    Recorder recorder;
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, true);
    // The functor is passed by address, so the recorder has to live until the transfer below is
    // done.
    remap.SetGenerateIDFunctor(&recorder);
    material->VirtualRedirectTransfer(remap);
    EXPECT_EQ(recorder.seen, (std::vector<int>{ m_Shader->GetInstanceID(), a->GetInstanceID(), b->GetInstanceID() }));
}
}
