// Billboard batches and shader warm-up on Mesa's OpenGL ES device. Five billboard assets of one material and 200
// instances of them are drawn as two dynamic batches (four assets fill the first); each billboard is a small square
// at its pixel and the frame is kept as a PNG file. A collection of three variants of a shader is warmed up: its
// programs are built then, and a later pass with those keywords builds none.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/Graphics/BillboardBatchManager.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"
#include "BuiltDataTestSupport.h"
#include "GLESDrawSupport.h"

// Adds no state or behaviour to BillboardAsset; it exists so that the tests have a registered
// class they can create through Make. It stays outside the unnamed namespace, along with the class
// macro below it.
class BillboardAsset_ForDrawTests : public BillboardAsset
{
    REGISTER_DERIVED_CLASS_WITH_ID(BillboardAsset_ForDrawTests, NamedObject, 226)
public:
    BillboardAsset_ForDrawTests(MemLabelId label, ObjectCreationMode mode) : BillboardAsset(label, mode) {}
};
IMPLEMENT_CLASS_FULL(BillboardAsset_ForDrawTests, BillboardAsset_ForDrawTests, false, nullptr, nullptr, nullptr)

namespace
{
// The grid holds 200 instances, 40 for each of the five assets, on a target of 120 x 60 pixels.
const int kBillboardColumns = 20;
const int kBillboardRows = 10;
const int kBillboardPitch = 6; // pixels between billboard corners; each billboard is 4 wide
const int kBillboardWidth = kBillboardColumns * kBillboardPitch;
const int kBillboardHeight = kBillboardRows * kBillboardPitch;
typedef std::array<uint8_t, 4> BillboardPixel;

// Each vertex moves from its instance position along the tangent by u times the instance width and up by v times
// its height; the colour says which of the two batches drew it (slot 0 of a batch is red-free).
#define BILLBOARD_PROGRAM(TAG, HEADER, VERSION, IN, VARY_V, VARY_F, FRAG_OUT, FRAG_DECL)                           \
    "      SubProgram \"" TAG " \" {\n"                                                                          \
    "        Bind \"vertex\" Vertex\n"                                                                           \
    "        Bind \"color\" Color\n"                                                                             \
    "        Bind \"texcoord\" TexCoord0\n"                                                                      \
    "        Bind \"texcoord1\" TexCoord1\n"                                                                     \
    "\"" HEADER "#ifdef VERTEX\n" VERSION IN " highp vec4 _glesVertex;\n" IN " lowp vec4 _glesColor;\n" IN        \
    " highp vec4 _glesMultiTexCoord0;\n" IN " highp vec4 _glesMultiTexCoord1;\n"                                 \
    "uniform highp mat4 glstate_matrix_mvp;\n"                                                                   \
    "uniform highp vec4 _BillboardTangent;\n" VARY_V " lowp vec4 slotColor;\n"                                   \
    "void main() {\n"                                                                                            \
    "  highp vec3 p = _glesVertex.xyz + _BillboardTangent.xyz * _glesMultiTexCoord0.x * _glesMultiTexCoord1.x\n" \
    "      + vec3(0.0, 1.0, 0.0) * _glesMultiTexCoord0.y * _glesMultiTexCoord1.y;\n"                             \
    "  slotColor = vec4(_glesColor.a * 60.0, 1.0, 0.0, 1.0);\n"                                                  \
    "  gl_Position = glstate_matrix_mvp * vec4(p, 1.0);\n"                                                       \
    "}\n"                                                                                                        \
    "#endif\n#ifdef FRAGMENT\n" VERSION FRAG_DECL VARY_F " lowp vec4 slotColor;\n"                               \
    "void main() { " FRAG_OUT " = slotColor; }\n"                                                                \
    "#endif\n\"\n"                                                                                               \
    "      }\n"
// The same program is given in two dialects: attribute, varying and gl_FragColor for "gles", and
// in, out and a declared output for "gles3". Both stages sit in the "vp" text, split by the VERTEX
// and FRAGMENT defines, while the "fp" entries hold only a header. The factor 60 makes small alpha
// steps visible: an alpha of 1/255 comes out as a red of about 60 out of 255, and an alpha of 0
// leaves red at 0.
const char kBillboardShader[] =
    "Shader \"Test/Billboard\" { SubShader { Pass {\n"
    "    Cull Off ZTest Always ZWrite Off\n"
    "    Program \"vp\" {\n"
    BILLBOARD_PROGRAM("gles", "!!GLES", "", "attribute", "varying", "varying", "gl_FragColor", "")
    BILLBOARD_PROGRAM("gles3", "!!GLES3", "#version 300 es\n", "in", "out", "in", "fragColor",
                      "out lowp vec4 fragColor;\n")
    "    }\n"
    "    Program \"fp\" { SubProgram \"gles \" { \"!!GLES\" } SubProgram \"gles3 \" { \"!!GLES3\" } }\n"
    "} } }\n";
#undef BILLBOARD_PROGRAM

// Three variants (no keyword, WARM_RED, WARM_BLUE), each a constant colour.
#define WARM_PROGRAM(TAG, KEYWORDS, HEADER, VERSION, IN, FRAG_OUT, FRAG_DECL, COLOR)                              \
    "      SubProgram \"" TAG " \" {\n" KEYWORDS                                                                 \
    "        Bind \"vertex\" Vertex\n"                                                                           \
    "\"" HEADER "#ifdef VERTEX\n" VERSION IN " highp vec4 _glesVertex;\n"                                        \
    "uniform highp mat4 glstate_matrix_mvp;\n"                                                                   \
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n"                                          \
    "#endif\n#ifdef FRAGMENT\n" VERSION FRAG_DECL "void main() { " FRAG_OUT " = " COLOR "; }\n"                  \
    "#endif\n\"\n"                                                                                               \
    "      }\n"
// Writes one variant in both dialects with the same keywords and colour. Three variants thus make
// six subprograms in the text, yet the warm-up test expects three programs, one per variant in the
// dialect the device uses.
#define WARM_VARIANT(KEYWORDS, COLOR)                                                                             \
    WARM_PROGRAM("gles", KEYWORDS, "!!GLES", "", "attribute", "gl_FragColor", "", COLOR)                          \
    WARM_PROGRAM("gles3", KEYWORDS, "!!GLES3", "#version 300 es\n", "in", "fragColor", "out lowp vec4 fragColor;\n", \
                 COLOR)
// The keyword sets here must match the names the warm-up test enables. Nothing is drawn with this
// shader; the colours only make the variants differ in their source.
const char kWarmupShader[] =
    "Shader \"Test/Warmup\" { SubShader { Pass {\n"
    "    Tags { \"LightMode\"=\"Always\" }\n"
    "    Cull Off ZTest Always ZWrite Off\n"
    "    Program \"vp\" {\n"
    WARM_VARIANT("", "vec4(0.0, 1.0, 0.0, 1.0)")
    WARM_VARIANT("        Keywords { \"WARM_RED\" }\n", "vec4(1.0, 0.0, 0.0, 1.0)")
    WARM_VARIANT("        Keywords { \"WARM_BLUE\" }\n", "vec4(0.0, 0.0, 1.0, 1.0)")
    "    }\n"
    "    Program \"fp\" { SubProgram \"gles \" { \"!!GLES\" } SubProgram \"gles3 \" { \"!!GLES3\" } }\n"
    "} } }\n";
#undef WARM_VARIANT
#undef WARM_PROGRAM

// glCreateProgram calls while counting.
int gBillboardDrawProgramsCreated = 0;
// Holds the table's own entry while the counting function is in its place. decltype takes the
// exact function type from the GL header without evaluating its operand, so this line makes no
// call.
decltype(&::glCreateProgram) gBillboardDrawRealCreateProgram = nullptr;
// Sits in the device's function table in place of glCreateProgram: it counts the call and then
// forwards it, so the program is still created and the caller gets its real name.
GLuint BillboardDrawCountingCreateProgram()
{
    ++gBillboardDrawProgramsCreated;
    return gBillboardDrawRealCreateProgram();
}

// Runs each test on a fresh device whose glCreateProgram entry is replaced by the counting
// function. The entry can only be exchanged once StartDeviceFrame has succeeded, and it is put
// back before the device stops.
class BillboardDraw : public DeviceDrawTest
{
protected:
    static void SetUpTestSuite()
    {
        builttest::InitializeBuilderRuntimeOnce();
        // googletest may run the suite's setup again in the same process, for instance when tests
        // are repeated, so the flag keeps the class from being registered twice.
        static bool registered = false;
        if (!registered)
            RegisterClass_BillboardAsset_ForDrawTests();
        registered = true;
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartDeviceFrame(kBillboardWidth, kBillboardHeight));
        // The real entry has to be saved before it is overwritten; the other order would make the
        // counting function call itself without end.
        gBillboardDrawRealCreateProgram = gCoreFuncGLES->glCreateProgram;
        gCoreFuncGLES->glCreateProgram = BillboardDrawCountingCreateProgram;
    }
    void TearDown() override
    {
        // SetUp returns early when the device fails to start, and TearDown runs even then, so both
        // pointers are checked before the entry is restored.
        if (gBillboardDrawRealCreateProgram != nullptr && gCoreFuncGLES != nullptr)
            gCoreFuncGLES->glCreateProgram = gBillboardDrawRealCreateProgram;
        // The manager goes before the assets registered with it, and both go before the device. In
        // a test that made no manager the pointer is null and the delete does nothing.
        delete m_Manager;
        DestroyObjects();
        drawtest::StopDevice(m_Device, m_SavedCaps);
    }

    // Owned by the fixture and not by the test body, so it is also freed when an ASSERT leaves the
    // test early.
    BillboardBatchManager* m_Manager = nullptr;
};
}

TEST_F(BillboardDraw, TwoHundredBillboardsOfFiveAssetsDrawInTwoBatches)
{
    Shader* shader = Make<Shader>();
    shader->SetScript(KorvaStr(kBillboardShader));
    ASSERT_TRUE(shader->IsSupported());
    Korva::Material* material = Korva::Material::CreateMaterial(*shader, 0);
    m_Objects.push_back(material);
    std::vector<BillboardAsset_ForDrawTests*> assets;
    m_Manager = new BillboardBatchManager();
    for (int i = 0; i < 5; ++i)
    {
        BillboardAsset_ForDrawTests* asset = Make<BillboardAsset_ForDrawTests>();
        Billboard& b = asset->GetBillboard();
        b.width = 4.0f;
        b.height = 4.0f;
        // One image over the whole texture range, not rotated, on a unit quad of two triangles.
        // The shader scales the quad's 0 to 1 coordinates by the instance's width and height.
        b.imageTexCoords = { Vector4f(0, 0, 1, 1) };
        b.rotated = { 0 };
        b.vertices = { Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0, 1) };
        b.indices = { 0, 1, 2, 0, 2, 3 };
        asset->SetMaterial(PPtr<Korva::Material>(material));
        m_Manager->Register(PPtr<BillboardAsset>(asset));
        assets.push_back(asset);
    }
    // All five assets share one material, so the material is not what splits them: the first four
    // fill one batch and the fifth opens another.
    ASSERT_EQ(m_Manager->GetBatches().size(), 2u);

    m_Device->BeginFrame();
    m_Device->GetFrameStats().ResetFrame();
    m_Device->SetViewport(RectInt(0, 0, kBillboardWidth, kBillboardHeight));
    const float black[4] = { 0, 0, 0, 1 };
    m_Device->Clear(kGfxClearAll, black, 1.0f, 0);
    Matrix4x4f projection;
    // One world unit is one pixel, which lets the instance corners and the 4 x 4 size be compared
    // directly with pixels after the readback.
    projection.SetOrtho(0, (float)kBillboardWidth, 0, (float)kBillboardHeight, -1, 1);
    m_Device->SetProjectionMatrix(projection);
    m_Device->SetViewMatrix(Matrix4x4f::identity);
    Vireshold::FastPropertyName tangent;
    tangent.Init("_BillboardTangent");
    // With the tangent along +x, u moves a vertex to the right, while the shader always moves v
    // along +y. The value is put into the shared context before SetPass is called with that
    // context.
    Vireshold::g_SharedPassContext->m_Properties.SetVector(tangent, Vector4f(1, 0, 0, 0));

    // Instance i sits at its grid corner and belongs to asset i % 5; each batch draws the instances of its assets.
    std::vector<BillboardBatch*> batches(m_Manager->GetBatches().begin(), m_Manager->GetBatches().end());
    for (BillboardBatch* batch : batches)
    {
        BillboardAsset* member = nullptr;
        // Looks for an asset that lives in this batch, as the batch's material is asked for
        // through one of its assets. The last match wins, and which one it is does not matter: it
        // only has to belong to the batch.
        for (BillboardAsset_ForDrawTests* asset : assets)
            if (m_Manager->FindEntry(asset->GetInstanceID())->batch == batch)
                member = asset;
        ASSERT_NE(member, nullptr);
        Korva::Material* batchMaterial = m_Manager->GetMaterialIntermediate(PPtr<BillboardAsset>(member));
        ASSERT_NE(batchMaterial, nullptr);
        // The pass is applied before BeginBatch, which takes the channels that SetPass returned
        // for this same material.
        const ChannelAssigns* channels = batchMaterial->SetPass(0, *Vireshold::g_SharedPassContext);
        ASSERT_NE(channels, nullptr);
        ASSERT_TRUE(m_Manager->BeginBatch(batchMaterial, *channels));
        // All 200 instances are offered to both batches, 400 calls in all. The expected total of
        // 200 objects holds only if each batch takes just the instances of its own assets: 160 in
        // the first and 40 in the second.
        for (int i = 0; i < kBillboardColumns * kBillboardRows; ++i)
        {
            // Instance 27 is column 7, row 1, so its corner is (1 + 42, 1 + 6) = (43, 7) and it
            // covers pixels 43 to 46 across and 7 to 10 up.
            const Vector3f corner((float)(1 + kBillboardPitch * (i % kBillboardColumns)),
                                  (float)(1 + kBillboardPitch * (i / kBillboardColumns)), 0.0f);
            m_Manager->AddBatchInstance(assets[(size_t)(i % 5)]->GetInstanceID(), corner, 4.0f, 4.0f, 0, 0);
        }
        m_Manager->EndBatchAndSubmit();
    }
    const GfxDeviceStats::DrawStats& stats = m_Device->GetFrameStats().GetDrawStats();
    EXPECT_EQ(stats.dynamicBatches, 2);
    EXPECT_EQ(stats.dynamicBatchedObjects, 200);

    m_Device->EndFrame();
    Image image;
    image.SetImage(kBillboardWidth, kBillboardHeight, kTexFormatRGBA32, false);
    ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, kBillboardWidth, kBillboardHeight, 0, 0));
    EXPECT_TRUE(
        ConvertImageToPNGFile(image, KorvaStr((std::string(KORVA_TEST_OUTPUT_DIR) + "/billboards.png").c_str())));
    // Every billboard covers the 4 x 4 pixels from its corner, green; the fifth asset's (slot 0 of the second batch)
    // and the first asset's carry no red, the others some. The pixels between billboards stay black.
    int wrongInside = 0, wrongGaps = 0;
    for (int i = 0; i < kBillboardColumns * kBillboardRows; ++i)
    {
        const int x0 = kBillboardPitch * (i % kBillboardColumns);
        const int y0 = kBillboardPitch * (i / kBillboardColumns);
        // Assets 0 to 4 map to slots 0, 1, 2, 3 and 0, since a batch holds four assets and the
        // fifth starts the next one.
        const int slot = (i % 5) % 4;
        for (int dy = 0; dy < kBillboardPitch; ++dy)
            for (int dx = 0; dx < kBillboardPitch; ++dx)
            {
                const bool inside = dx >= 1 && dx < 5 && dy >= 1 && dy < 5;
                const BillboardPixel pixel = drawtest::PixelAt(image, x0 + dx, y0 + dy);
                // Red must be zero exactly when the slot is 0, so a wrong slot fails in either
                // direction. Instance 7 has asset 2 and needs some red; instance 9 has asset 4,
                // slot 0, and must have none. The amount of red is left open.
                if (inside && (pixel[1] != 255 || (slot == 0) != (pixel[0] == 0)))
                    ++wrongInside;
                if (!inside && (pixel[0] != 0 || pixel[1] != 0 || pixel[2] != 0))
                    ++wrongGaps;
            }
    }
    EXPECT_EQ(wrongInside, 0);
    EXPECT_EQ(wrongGaps, 0);
}

// Counts program creation around two steps: the first warm-up must build one program per variant,
// and later passes and a repeated warm-up must build none. It also checks that warming up leaves
// the shared keywords and the device's frame state as they were.
TEST_F(BillboardDraw, WarmupBuildsEveryVariantOnce)
{
    Shader* shader = Make<Shader>();
    shader->SetScript(KorvaStr(kWarmupShader));
    ASSERT_TRUE(shader->IsSupported());
    // The set without keywords is a variant of its own and counts as one of the three.
    ShaderKeywordSet none, red, blue;
    red.Enable(keywords::Create("WARM_RED"));
    blue.Enable(keywords::Create("WARM_BLUE"));
    ShaderVariantCollection collection;
    for (const ShaderKeywordSet& set : { none, red, blue })
        collection.AddVariant(PPtr<Shader>(shader), 0, set);

    // Taken by value, so the comparison after the warm-up is against the old keywords and not
    // against the live set itself.
    const ShaderKeywordSet contextKeywords = Vireshold::g_SharedPassContext->m_Keywords;
    // Zeroed after the shader is parsed and checked for support, so that only programs built by
    // the warm-up are counted.
    gBillboardDrawProgramsCreated = 0;
    collection.WarmupShaders();
    EXPECT_EQ(gBillboardDrawProgramsCreated, 3);
    EXPECT_TRUE(collection.IsWarmedUp());
    EXPECT_TRUE(Vireshold::g_SharedPassContext->m_Keywords == contextKeywords);
    // The warm-up was started outside a frame, so the device must be outside one again afterwards;
    // the test opens its own frame below.
    EXPECT_FALSE(m_Device->GetInsideFrame());

    // A pass with the warmed keywords builds nothing more; a second warm-up does nothing.
    Korva::Material* material = Korva::Material::CreateMaterial(*shader, 0);
    m_Objects.push_back(material);
    // One count spans the three passes and the second warm-up, and it is read only after EndFrame,
    // so a program built late in the frame would show up too.
    gBillboardDrawProgramsCreated = 0;
    m_Device->BeginFrame();
    // The order differs from the one used for the collection, so each pass has to find its program
    // by keywords and not by position.
    for (const ShaderKeywordSet& set : { red, blue, none })
    {
        material->SetShaderKeywords(set);
        EXPECT_NE(material->SetPass(0, *Vireshold::g_SharedPassContext), nullptr);
    }
    // This time the warm-up is called inside an open frame, unlike the first call.
    collection.WarmupShaders();
    m_Device->EndFrame();
    EXPECT_EQ(gBillboardDrawProgramsCreated, 0);
}
