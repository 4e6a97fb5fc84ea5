// The GUI layer's element registry and hit test, GUI textures' draw box, sheet and nine-slice geometry, the free
// GUI texture drawing and the screen text's failure paths, on the recording device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "CameraTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/DrawGUITexture.h"
#include "Runtime/Camera/GUIElement.h"
#include "Runtime/Camera/GUITexture.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Utilities/LogAssert.h"
#include "LogCapture.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Drives GUI elements through a camera's GUI layer and inspects what reaches the device. Images
// made by the fixture are queued in a registry that outlives the single test; RenderGUILayer
// applies the queue and draws, after which HitTest sees the change and the recorded draws can be
// decoded into this vertex type. The registry, the shared GUI shader, the recording device and the
// graphics caps are global, so what a test changes there has to be put back.
struct GUIElementTestVertex
{
    // The members have to keep the order and size of the recorded vertex, position, color, then
    // texture coordinates, because the bytes are copied straight in.
    float x, y, z;
    ColorRGBA32 color;
    float u, v;
};

// A GUI texture shader of the given number of empty passes, installed as the shared one.
struct GUIElementTestShader
{
    // Owned here while the Shader is given a raw pointer to it, so the destructor detaches it
    // before this member is freed.
    std::unique_ptr<Vireshold::IntShader> parsed = std::make_unique<Vireshold::IntShader>();
    Shader* shader = nullptr;

    explicit GUIElementTestShader(int passes)
    {
        Vireshold::SubShader* subShader = KORVA_NEW(Vireshold::SubShader, kMemShader)();
        for (int i = 0; i < passes; ++i)
            subShader->AddPass(KORVA_NEW(Vireshold::Pass, kMemShader)());
        parsed->AddSubShader(subShader);
        shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        shader->SetParsedShaderForTests(parsed.get(), "Test/GUITexture");
        SetGUITextureShaderForTests(shader);
    }
    ~GUIElementTestShader()
    {
        // The order is fixed: the material goes while the shader still exists, then the shared
        // slot is emptied, then the parsed shader is detached, and only then is the Shader
        // destroyed. The parsed shader itself is freed after this body has run.
        if (Korva::Material* material = GetGUITextureMaterial())
            DestroySingleObject(material);
        SetGUITextureShaderForTests(nullptr);
        shader->SetParsedShaderForTests(nullptr, "");
        DestroySingleObject(shader);
    }
};

class GUIElementTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Fixture = std::make_unique<CameraFixture>();
        GUILayer::InitializeClass();
        // The queue is applied before clearing, since a change still waiting would otherwise
        // arrive in the emptied registry at the next draw.
        if (GUILayer::GetGUIElements() != nullptr)
        {
            // Whatever an earlier test left.
            GUILayer::GetGUIElements()->apply_delayed();
            GUILayer::GetGUIElements()->clear();
        }
        Korva::GameObject& cameraObject =
            CreateGameObjectWithHideFlags("GUI Camera", false, 0, "Transform", "Camera", "GUILayer", nullptr);
        cameraObject.Activate();
        m_Camera = cameraObject.QueryComponent<Camera>();
        m_Layer = cameraObject.QueryComponent<GUILayer>();
    }
    void TearDown() override
    {
        // Objects are looked up by ID and not kept as pointers, so one that the test already
        // destroyed resolves to null and is skipped.
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroyObjectHighLevel(static_cast<Korva::GameObject*>(object));
        for (int id : m_Textures)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        DestroyCamera(*m_Camera);
        // Destroying the images only queues their removal, so it is applied here and their entries
        // do not reach the next test.
        GUILayer::GetGUIElements()->apply_delayed();
        m_Fixture.reset();
    }

    RecordingGfxDevice& Device() { return recordinggfx::Current(); }

    // An active GUI texture at the viewport position (z is its depth) with the given scale, on a layer.
    GUITexture& NewImage(const Vector3f& position, const Vector3f& scale, int layer = 0, bool activate = true)
    {
        // Created inactive so that layer, position and scale are in place before Activate queues
        // the element.
        Korva::GameObject& gameObject =
            CreateGameObjectWithHideFlags("Image", false, 0, "Transform", "GUITexture", nullptr);
        m_Objects.push_back(gameObject.GetInstanceID());
        gameObject.SetLayer(layer);
        Transform& transform = *gameObject.QueryComponentTransform();
        transform.SetPosition(position);
        transform.SetLocalScale(scale);
        if (activate)
            gameObject.Activate();
        return *gameObject.QueryComponent<GUITexture>();
    }
    Texture2D& NewTexture(int width, int height, int flags = 0)
    {
        Texture2D* texture = CreateObjectFromCode<Texture2D>();
        m_Textures.push_back(texture->GetInstanceID());
        // EXPECT and not ASSERT, because googletest's fatal checks return without a value and this
        // function has to return a reference.
        EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatRGBA32, flags, 1));
        return *texture;
    }
    GUIElement* HitAt(float x, float y) { return m_Layer->HitTest(Vector2f(x, y)); }

    std::unique_ptr<CameraFixture> m_Fixture;
    Camera* m_Camera = nullptr;
    GUILayer* m_Layer = nullptr;
    std::vector<int> m_Objects;
    std::vector<int> m_Textures;
};

std::vector<GUIElementTestVertex> GUIElementTestVertices(const RecordingGfxDevice::Draw& draw)
{
    // The division drops an incomplete trailing vertex. With no vertices the copy is skipped, as
    // the data pointers may then be null.
    std::vector<GUIElementTestVertex> vertices(draw.vertexBytes.size() / sizeof(GUIElementTestVertex));
    if (!vertices.empty())
        std::memcpy(vertices.data(), draw.vertexBytes.data(), vertices.size() * sizeof(GUIElementTestVertex));
    return vertices;
}

// Sixteen vertices in four rows of four, with two triangles to a cell. The cell starting at vertex
// i uses i, i + 4, i + 1 and i + 1, i + 4, i + 5: for 5 that is 5, 9, 6 and 6, 9, 10. Vertices 3
// and 7 start no cell because they end their rows.
const std::vector<uint16_t> kGUIElementTestNineSliceIndices = {
    0, 4, 1, 1, 4, 5,   1, 5, 2, 2, 5, 6,   2, 6, 3, 3, 6, 7,   4, 8, 5, 5, 8, 9,   5, 9, 6, 6, 9, 10,
    6, 10, 7, 7, 10, 11, 8, 12, 9, 9, 12, 13, 9, 13, 10, 10, 13, 14, 10, 14, 11, 11, 14, 15};
}

// Window and camera are 1000 x 800: viewport (0.375, 0.375) scale 0.25 covers pixels 250..500 x 200..400.
TEST_F(GUIElementTest, HitTestFindsTheFrontElementUnderThePoint)
{
    GUITexture& back = NewImage(Vector3f(0.375f, 0.375f, 1.0f), Vector3f(0.25f, 0.25f, 1.0f));
    // Covers 375..625 x 300..500, so it overlaps the first image in 375..500 x 300..400.
    GUITexture& front = NewImage(Vector3f(0.5f, 0.5f, 2.0f), Vector3f(0.25f, 0.25f, 1.0f));
    // Equal depth: the lower instance ID wins whatever the registration order.
    GUITexture& twinA = NewImage(Vector3f(0.875f, 0.875f, 5.0f), Vector3f(0.125f, 0.125f, 1.0f));
    GUITexture& twinB = NewImage(Vector3f(0.875f, 0.875f, 5.0f), Vector3f(0.125f, 0.125f, 1.0f));
    GUITexture& lowTwin = twinA.GetInstanceID() < twinB.GetInstanceID() ? twinA : twinB;
    // Layer 2 is drawn but never hit; layer 3 is left out of the camera's mask.
    NewImage(Vector3f(0.125f, 0.875f, 9.0f), Vector3f(0.125f, 0.125f, 1.0f), 2);
    // Depth 0 lies under the depth 9 image at the same place, so a hit here proves that the layer
    // 2 image was passed over.
    GUITexture& under2 = NewImage(Vector3f(0.125f, 0.875f, 0.0f), Vector3f(0.125f, 0.125f, 1.0f));
    NewImage(Vector3f(0.375f, 0.875f, 9.0f), Vector3f(0.125f, 0.125f, 1.0f), 3);
    GUITexture& under3 = NewImage(Vector3f(0.375f, 0.875f, 0.0f), Vector3f(0.125f, 0.125f, 1.0f));
    // Only bit 3 is cleared. Layer 2 stays in the mask, so its miss comes from the hit test's own
    // rule.
    m_Camera->SetCullingMask(~(1u << 3));
    m_Layer->RenderGUILayer();

    struct Case
    {
        float x, y;
        GUIElement* expected;
    };
    const Case cases[] = {
        {450, 350, &front},   // the overlap: depth 2 over depth 1
        {300, 250, &back},
        {250, 250, &back},    // left edge inside
        {300, 200, &back},    // bottom edge inside
        {500, 250, nullptr},  // right edge outside
        {300, 400, nullptr},  // top edge outside
        {875, 700, &lowTwin},
        {125, 700, &under2},
        {375, 700, &under3},
        {1000, 100, nullptr}, // viewport x exactly 1
        {-1, 100, nullptr},
        {600, 100, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(HitAt(c.x, c.y), c.expected);
    }
}

TEST_F(GUIElementTest, RegistryChangesWaitForTheNextLayerDraw)
{
    EXPECT_EQ(HitAt(500, 400), nullptr) << "empty registry";
    m_Layer->RenderGUILayer();
    EXPECT_TRUE(Device().Draws().empty());

    GUITexture& image = NewImage(Vector3f(0.5f, 0.5f, 0.0f), Vector3f(0.2f, 0.2f, 1.0f));
    EXPECT_EQ(HitAt(500, 400), nullptr) << "addition queued";
    m_Layer->RenderGUILayer();
    EXPECT_EQ(HitAt(500, 400), &image);

    image.GetGameObject().Deactivate(Korva::kNormalDeactivate);
    EXPECT_EQ(HitAt(500, 400), &image) << "removal queued";
    m_Layer->RenderGUILayer();
    EXPECT_EQ(HitAt(500, 400), nullptr);

    image.GetGameObject().Activate();
    m_Layer->RenderGUILayer();
    // Depth -1 puts it behind the first image, so it can be hit only once that one is out of the
    // way.
    GUITexture& other = NewImage(Vector3f(0.5f, 0.5f, -1.0f), Vector3f(0.2f, 0.2f, 1.0f));
    m_Layer->RenderGUILayer();
    // Destroyed with its removal still queued: skipped, and the one behind is hit.
    const int id = image.GetGameObject().GetInstanceID();
    DestroyObjectHighLevel(&image.GetGameObject());
    // The object is gone at once while its removal from the registry waits for the next draw, and
    // the hit test has to cope with that state.
    EXPECT_EQ(Object::IDToPointer(id), nullptr);
    EXPECT_EQ(HitAt(500, 400), &other);
}

TEST_F(GUIElementTest, CameraOnTheLeftHalfScalesTheViewportPointByTheWindow)
{
    // Half the width makes the camera's 500 pixels differ from the window's 1000; with a
    // full-window camera both conversions give the same point and could not be told apart.
    m_Camera->SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 0.5f, 1.0f));
    // In the 500 x 800 camera rectangle: pixels 200..300 x 320..480.
    GUITexture& image = NewImage(Vector3f(0.5f, 0.5f, 0.0f), Vector3f(0.2f, 0.2f, 1.0f));
    m_Layer->RenderGUILayer();
    EXPECT_EQ(HitAt(250, 400), nullptr) << "viewport (0.5, 0.5) tests window point (500, 400)";
    EXPECT_EQ(HitAt(125, 400), &image) << "viewport (0.25, 0.5) tests window point (250, 400)";
}

TEST_F(GUIElementTest, DrawBoxAndSnapping)
{
    GUITexture& image = NewImage(Vector3f(0.5f, 0.5f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f));
    // The camera rectangle's own origin is not used.
    EXPECT_EQ(image.CalculateDrawBox(Rectf(7, 9, 1000, 800)), Rectf(0, 0, 1000, 800));
    // With zero scale the box shrinks to the point (500, 400) and the inset alone gives it size:
    // 500 - 32 = 468 and 400 - 32 = 368, 64 x 64.
    image.GetGameObject().QueryComponentTransform()->SetLocalScale(Vector3f(0, 0, 1));
    image.SetPixelInset(Rectf(-32, -32, 64, 64));
    EXPECT_EQ(image.CalculateDrawBox(Rectf(0, 0, 1000, 800)), Rectf(468, 368, 64, 64));
    EXPECT_EQ(image.GetScreenRect(Rectf(0, 0, 1000, 800)), Rectf(468, 368, 64, 64));

    // Halves go toward positive infinity, as with floor(x + 0.5): -1.5 gives -1, where std::round
    // would give -2.
    const float snaps[][2] = {{10.5f, 11}, {30.5f, 31}, {-0.5f, 0}, {-1.5f, -1}, {-1.6f, -2}, {2.49f, 2}};
    for (const auto& s : snaps)
        EXPECT_EQ(SnapGUIPixel(s[0]), s[1]) << s[0];
}

TEST_F(GUIElementTest, ElementWritesSixteenVerticesInTheNineSliceOrder)
{
    GUIElementTestShader shader(2);
    Texture2D& texture = NewTexture(32, 16);
    GUITexture& image = NewImage(Vector3f(0.5f, 0.5f, 0.0f), Vector3f(0.0f, 0.0f, 1.0f));
    image.SetTexture(&texture);
    // In the vertices alpha 2 is clamped to 255, and 0.5 becomes 128, which is 127.5 rounded up.
    image.SetColor(ColorRGBAf(1.0f, 0.5f, 0.0f, 2.0f));
    image.SetPixelInset(Rectf(-50.25f, -20, 100.5f, 40));
    image.SetBorders(4, 8, 2, 6);
    m_Layer->RenderGUILayer();

    const auto& draws = Device().Draws();
    ASSERT_EQ(draws.size(), 2u) << "one draw a pass";
    ASSERT_EQ(draws[0].indices.size(), 1u);
    EXPECT_EQ(draws[0].indices[0], kGUIElementTestNineSliceIndices);
    const std::vector<GUIElementTestVertex> v = GUIElementTestVertices(draws[0]);
    ASSERT_EQ(v.size(), 16u);
    // Box x 449.75..550.25 snaps to 450..550, y 380..420.
    const float xs[4] = {450, 454, 542, 550}, us[4] = {0, 4.0f / 32, 1 - 8.0f / 32, 1};
    // SetBorders takes left, right, top, bottom, and the rows run from bottom to top: 380 + 6 =
    // 386 uses the bottom border and 420 - 2 = 418 the top one. The texture coordinates divide the
    // same borders by the texture's height of 16.
    const float ys[4] = {380, 386, 418, 420}, vs[4] = {0, 6.0f / 16, 1 - 2.0f / 16, 1};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
        {
            const GUIElementTestVertex& vertex = v[(size_t)(4 * row + column)];
            SCOPED_TRACE(testing::Message() << row << ", " << column);
            EXPECT_EQ(vertex.x, xs[column]);
            EXPECT_EQ(vertex.y, ys[row]);
            EXPECT_EQ(vertex.z, 0.0f);
            EXPECT_FLOAT_EQ(vertex.u, us[column]);
            EXPECT_FLOAT_EQ(vertex.v, vs[row]);
            EXPECT_EQ(vertex.color, ColorRGBA32(255, 128, 0, 255));
        }

    // One set-pass statistic per pass; a refused chunk draws nothing and counts nothing.
    const int setPasses = Device().GetFrameStats().GetDrawStats().setPassCalls;
    // ClearDraws leaves the set-pass counter running, so the checks compare with the count taken
    // before it: two more after a draw with two passes, and no more after the refused one.
    Device().ClearDraws();
    m_Layer->RenderGUILayer();
    EXPECT_EQ(Device().GetFrameStats().GetDrawStats().setPassCalls, setPasses + 2);
    Device().ClearDraws();
    Device().SetBufferLockFails(true);
    m_Layer->RenderGUILayer();
    Device().SetBufferLockFails(false);
    EXPECT_TRUE(Device().Draws().empty());
    EXPECT_EQ(Device().GetFrameStats().GetDrawStats().setPassCalls, setPasses + 2);

    // Zero borders: still 16 vertices, columns and rows coinciding. Borders wider than the box cross.
    Device().ClearDraws();
    image.SetBorders(0, 0, 0, 0);
    m_Layer->RenderGUILayer();
    ASSERT_EQ(Device().Draws().size(), 2u);
    std::vector<GUIElementTestVertex> flat = GUIElementTestVertices(Device().Draws()[0]);
    ASSERT_EQ(flat.size(), 16u);
    EXPECT_EQ(flat[1].x, 450.0f);
    EXPECT_EQ(flat[2].x, 550.0f);
    Device().ClearDraws();
    // Borders are not clamped to the box: 450 + 80 = 530 and 550 - 80 = 470, so the second column
    // lies to the right of the third.
    image.SetBorders(80, 80, 0, 0);
    m_Layer->RenderGUILayer();
    ASSERT_EQ(Device().Draws().size(), 2u);
    flat = GUIElementTestVertices(Device().Draws()[0]);
    EXPECT_EQ(flat[1].x, 530.0f);
    EXPECT_EQ(flat[2].x, 470.0f);
}

TEST_F(GUIElementTest, NothingDrawnWithoutTextureLayerOrSize)
{
    GUIElementTestShader shader(1);
    GUITexture& image = NewImage(Vector3f(0.5f, 0.5f, 0.0f), Vector3f(0.2f, 0.2f, 1.0f));
    {
        LogCapture log;
        m_Layer->RenderGUILayer();
        EXPECT_TRUE(log.Lines().empty()) << "no texture: nothing, silently";
    }
    EXPECT_TRUE(Device().Draws().empty());

    // An empty texture would give NaN texture coordinates.
    Texture2D& empty = NewTexture(0, 0);
    image.SetTexture(&empty);
    m_Layer->RenderGUILayer();
    EXPECT_TRUE(Device().Draws().empty());

    Texture2D& texture = NewTexture(8, 8);
    image.SetTexture(&texture);
    image.GetGameObject().SetLayer(5);
    m_Camera->SetCullingMask(~(1u << 5));
    m_Layer->RenderGUILayer();
    EXPECT_TRUE(Device().Draws().empty()) << "layer outside the mask";

    // The mask is opened again first, leaving the disabled layer as the only reason for no draw.
    // The call below goes through the camera and not straight to the layer.
    m_Camera->SetCullingMask(~0u);
    m_Layer->SetEnabled(false);
    m_Camera->DoRenderGUILayer();
    EXPECT_TRUE(Device().Draws().empty()) << "disabled layer";
    m_Layer->SetEnabled(true);
    // The counter-check: the same image with everything restored does draw, so the empty results
    // above came from their conditions and not from the setup.
    m_Layer->RenderGUILayer();
    EXPECT_EQ(Device().Draws().size(), 1u);
}

TEST_F(GUIElementTest, SheetScaleFollowsTheTexture)
{
    GUIElementTestShader shader(1);
    Vireshold::FastPropertyName mainTex;
    mainTex.Init("_MainTex");
    // Gives -1 in all four components when the sheet lacks the texture or its scale. No check
    // expects that value, so a missing entry fails the comparison instead of dereferencing null.
    const auto scaleOf = [&](const Vireshold::PropertySheet* sheet) {
        auto it = sheet->GetTexEnvsMap().find(mainTex);
        return it != sheet->GetTexEnvsMap().end() && it->second.scaleOffsetValue != nullptr
                   ? *it->second.scaleOffsetValue
                   : Vector4f(-1, -1, -1, -1);
    };
    GUITexture& image = NewImage(Vector3f(0.5f, 0.5f, 0.0f), Vector3f(0.2f, 0.2f, 1.0f));
    EXPECT_EQ(image.GetCachedMipOffset(), Texture::GetMasterTextureLimit());
    image.Reset();
    EXPECT_EQ(image.GetColor(), ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f));

    Texture2D& pot = NewTexture(16, 8);
    image.SetTexture(&pot);
    ASSERT_NE(image.GetSheet(), nullptr);
    EXPECT_EQ(scaleOf(image.GetSheet()), Vector4f(1, 1, 0, 0));

    // A global setting, saved to be put back at the end. At 0 the 24 x 12 texture is allocated as
    // 32 x 16, and the scale is the used share: 24 / 32 = 0.75 and 12 / 16 = 0.75.
    const int savedNpot = gGraphicsCaps.npotTextures;
    gGraphicsCaps.npotTextures = 0;
    Texture2D& npot = NewTexture(24, 12);
    ASSERT_EQ(npot.GetGLWidth(), 32);
    ASSERT_EQ(npot.GetGLHeight(), 16);
    image.SetTexture(&npot);
    EXPECT_EQ(scaleOf(image.GetSheet()), Vector4f(0.75f, 0.75f, 0, 0));
    // The free drawing's helper scales power-of-two textures by their UV scale too.
    Vireshold::PropertySheet sheet;
    HandleGUITextureProps(sheet, &npot);
    EXPECT_EQ(scaleOf(&sheet), Vector4f(0.75f, 0.75f, 0, 0));
    HandleGUITextureProps(sheet, &pot);
    EXPECT_EQ(scaleOf(&sheet), Vector4f(pot.GetUVScaleX(), pot.GetUVScaleY(), 0, 0));
    sheet.MainThreadCleanup();

    npot.SetUsageMode(kTexUsageAlwaysPadded);
    // The mode changed on the texture only; this setter gives the image the occasion to bring its
    // sheet up to date before the check.
    image.SetColor(ColorRGBAf(1, 1, 1, 1));
    EXPECT_EQ(scaleOf(image.GetSheet()), Vector4f(1, 1, 0, 0)) << "usage mode 6";
    npot.SetUsageMode(kTexUsageNone);

    // Reallocated at another size: the next draw rebuilds the sheet.
    image.SetTexture(&npot);
    // No setter is called on the image after this, so the draw has to notice the new size. Width
    // 40 goes up to 64 and height 12 to 16, giving 0.625 and 0.75.
    ASSERT_TRUE(npot.InitTexture(40, 12, kTexFormatRGBA32, 0, 1));
    m_Layer->RenderGUILayer();
    EXPECT_EQ(image.GetCachedWidth(), 40);
    EXPECT_EQ(scaleOf(image.GetSheet()), Vector4f(40.0f / 64.0f, 0.75f, 0, 0));
    gGraphicsCaps.npotTextures = savedNpot;
}

TEST_F(GUIElementTest, FreeDrawingQuadOrNineSlice)
{
    GUIElementTestShader shader(1);
    ASSERT_TRUE(InitializeGUIShaders());
    Texture2D& texture = NewTexture(32, 32);
    // Both x edges are snapped, 10.5 to 11 and 110.5 to 111. The space is y-downward, so the lower
    // edge 20 + 50 = 70 takes the source rectangle's v of 0.5 and the upper edge 20 takes 0.5 +
    // 0.25 = 0.75.
    DrawGUITexture(Rectf(10.5f, 20, 100, 50), &texture, Rectf(0.25f, 0.5f, 0.5f, 0.25f), 0, 0, 0, 0,
                   ColorRGBA32(1, 2, 3, 4), nullptr);
    ASSERT_EQ(Device().Draws().size(), 1u);
    EXPECT_EQ(Device().Draws()[0].indices[0], std::vector<uint16_t>({0, 2, 1, 1, 2, 3}));
    std::vector<GUIElementTestVertex> v = GUIElementTestVertices(Device().Draws()[0]);
    ASSERT_EQ(v.size(), 4u);
    const float quad[4][4] = {{11, 70, 0.25f, 0.5f}, {111, 70, 0.75f, 0.5f}, {11, 20, 0.25f, 0.75f},
                              {111, 20, 0.75f, 0.75f}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(v[i].x, quad[i][0]) << i;
        EXPECT_EQ(v[i].y, quad[i][1]) << i;
        EXPECT_EQ(v[i].u, quad[i][2]) << i;
        EXPECT_EQ(v[i].v, quad[i][3]) << i;
        EXPECT_EQ(v[i].color, ColorRGBA32(1, 2, 3, 4));
    }

    // Borders: rows bottom-up in the y-downward space, carrying the source rectangle.
    Device().ClearDraws();
    DrawGUITexture(Rectf(0, 0, 100, 50), &texture, 4, 8, 2, 6, ColorRGBA32(9, 9, 9, 9), nullptr);
    ASSERT_EQ(Device().Draws().size(), 1u);
    EXPECT_EQ(Device().Draws()[0].indices[0], kGUIElementTestNineSliceIndices);
    v = GUIElementTestVertices(Device().Draws()[0]);
    ASSERT_EQ(v.size(), 16u);
    // The bottom border is measured up from 50, giving 44, and the top border down from 0, giving
    // 2. This overload takes no source rectangle, so the coordinates run from 0 to 1.
    const float ys[4] = {50, 44, 2, 0}, vs[4] = {0, 6.0f / 32, 1 - 2.0f / 32, 1};
    const float xs[4] = {0, 4, 92, 100}, us[4] = {0, 4.0f / 32, 1 - 8.0f / 32, 1};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
        {
            SCOPED_TRACE(testing::Message() << row << ", " << column);
            EXPECT_EQ(v[(size_t)(4 * row + column)].x, xs[column]);
            EXPECT_EQ(v[(size_t)(4 * row + column)].y, ys[row]);
            EXPECT_FLOAT_EQ(v[(size_t)(4 * row + column)].u, us[column]);
            EXPECT_FLOAT_EQ(v[(size_t)(4 * row + column)].v, vs[row]);
        }

    Device().ClearDraws();
    {
        LogCapture log;
        DrawGUITexture(Rectf(0, 0, 10, 10), nullptr, ColorRGBA32(), nullptr);
        EXPECT_TRUE(log.HasError("DrawGUITexture: texture is null"));
        EXPECT_EQ(log.Lines().size(), 1u);
        Texture2D& empty = NewTexture(0, 0);
        // Both the bordered and the plain overload have to leave a texture without pixels undrawn.
        DrawGUITexture(Rectf(0, 0, 10, 10), &empty, 1, 1, 1, 1, ColorRGBA32(), nullptr);
        DrawGUITexture(Rectf(0, 0, 10, 10), &empty, ColorRGBA32(), nullptr);
    }
    EXPECT_TRUE(Device().Draws().empty());
}
