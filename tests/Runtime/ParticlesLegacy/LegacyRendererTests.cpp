// The legacy particle renderer on the recording device: texture-sheet frames, settings checks, visibility, bounds,
// the stored form, and the quads each render mode writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"
#include "Runtime/ParticlesLegacy/ParticleRenderer.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "LogCapture.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// The stored form of version 1: the renderer's base part, then an int count of animated columns.
struct LegacyRendererVersionOne
{
    // Borrowed, not owned: the fixture's renderer supplies the base part and the stretch fields
    // that are stored.
    ParticleRenderer* renderer;
    int count;
    // Gives the renderer's type name, so the tree built from this struct is labelled as a
    // ParticleRenderer and not as the helper.
    static const char* GetTypeString() { return "ParticleRenderer"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The qualified call runs the base class's Transfer alone. Going through
        // ParticleRenderer's own Transfer would store the current layout, with the nested sheet,
        // and there would be no old form to read back.
        renderer->Renderer::Transfer(transfer);
        transfer.SetVersion(1);
        transfer.Transfer(renderer->m_CameraVelocityScale, "m_CameraVelocityScale");
        transfer.Transfer(renderer->m_StretchParticles, "m_StretchParticles");
        transfer.Transfer(renderer->m_LengthScale, "m_LengthScale");
        transfer.Transfer(renderer->m_VelocityScale, "m_VelocityScale");
        transfer.Transfer(renderer->m_MaxParticleSize, "m_MaxParticleSize");
        // The count stands where the current form has the nested "UV Animation" block, and it is
        // the one field that has to be converted on reading.
        transfer.Transfer(count, "m_AnimatedTextureCount");
    }
};

// Gives each test a recording device, a current camera and one object with an emitter and a
// renderer. Tests put particles straight into the emitter's array, so no simulation runs and the
// expected numbers follow from the values set.
class LegacyRendererTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void SetUp() override
    {
        m_Device = &recordinggfx::Install();
        m_Device->SetViewMatrix(Matrix4x4f::identity);
        // Read before InitializeClass, because afterwards a manager exists in either case and
        // nothing would tell whether this fixture made it.
        m_OwnManager = GetRenderManagerPtr() == nullptr;
        RenderManager::InitializeClass();
        GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 100.0f, 100.0f));
        m_CameraObject = NewGameObjectWithTransform("Camera");
        m_Camera = AddTestComponent<Camera>(*m_CameraObject);
        m_CameraObject->Activate();
        // With a field of view of 90 degrees and aspect 1 the view is as wide as twice the depth:
        // 2 * 100 * tan(45) = 200 at the far plane. The size limit case in QuadsOfEachMode is
        // worked out from these three settings.
        m_Camera->SetAspect(1.0f);
        m_Camera->SetFar(100.0f);
        m_Camera->SetFov(90.0f);
        GetRenderManager().SetCurrentCamera(m_Camera);

        m_Object = NewGameObjectWithTransform("Particles");
        m_Emitter = AddTestComponent<EllipsoidParticleEmitter>(*m_Object);
        m_Renderer = AddTestComponent<ParticleRenderer>(*m_Object);
        m_Object->Activate();
        // Emission is off so that the emitter holds just the particles that AddParticle pushes.
        m_Emitter->m_Emit = false;
    }
    void TearDown() override
    {
        // The camera is taken out of the manager before its object is destroyed, so the manager is
        // not left pointing at a dead camera.
        GetRenderManager().SetCurrentCamera(nullptr);
        DestroyHierarchy(m_Object);
        DestroyHierarchy(m_CameraObject);
        if (m_OwnManager)
            RenderManager::CleanupClass();
        recordinggfx::Uninstall();
    }

    // Returns a reference into the emitter's array so that a test can adjust the particle. Use it
    // before the next AddParticle, since push_back may move the storage.
    Particle& AddParticle(const Vector3f& position, float size = 1.0f, const Vector3f& velocity = Vector3f::zero)
    {
        Particle p;
        // Clears the fields not set below, such as the rotation, which would otherwise hold stack
        // garbage and turn the quads at random.
        std::memset((void*)&p, 0, sizeof(p));
        p.position = position;
        p.velocity = velocity;
        p.size = size;
        // Energy equal to the start energy means a full life left. With a start energy of 1, a
        // test that sets the energy to 0.6 gets 60% of life directly.
        p.energy = p.startEnergy = 1.0f;
        p.color = ColorRGBA32(10, 20, 30, 255);
        m_Emitter->GetParticles().push_back(p);
        // The box takes in the centre alone. The margin for the particle's size is the renderer's
        // work, which VisibilityAndBoundsFollowTheEmitter checks.
        m_Emitter->GetPrivateInfo().aabb.Encapsulate(position);
        return m_Emitter->GetParticles()[m_Emitter->GetParticles().size() - 1];
    }

    // The quads' vertices of the one draw.
    std::vector<LegacyParticleVertex> Render()
    {
        // Earlier draws are dropped so that the count below speaks of this call alone.
        m_Device->ClearDraws();
        m_Renderer->Render(0, m_Channels);
        std::vector<LegacyParticleVertex> vertices;
        // No draw and several draws both give an empty list, so the size checks in the tests fail
        // for either. A test that expects no draw has to look at Draws() as well.
        if (m_Device->Draws().size() != 1)
            return vertices;
        const std::vector<uint8_t>& bytes = m_Device->Draws()[0].vertexBytes;
        vertices.resize(bytes.size() / sizeof(LegacyParticleVertex));
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!vertices.empty())
            std::memcpy((void*)vertices.data(), bytes.data(), vertices.size() * sizeof(LegacyParticleVertex));
        return vertices;
    }

    RecordingGfxDevice* m_Device = nullptr;
    bool m_OwnManager = false;
    Korva::GameObject* m_CameraObject = nullptr;
    Camera* m_Camera = nullptr;
    Korva::GameObject* m_Object = nullptr;
    EllipsoidParticleEmitter* m_Emitter = nullptr;
    ParticleRenderer* m_Renderer = nullptr;
    ChannelAssigns m_Channels;
};

bool NearVertex(const Vector3f& expected, const Vector3f& actual, float tolerance = 1e-4f)
{
    return CompareApproximately(expected, actual, tolerance);
}

// Takes the frame generator from a good sheet through unusable tile counts, then checks the
// repairs of CheckConsistency and the defaults of Reset. GenerateUVFrames is called after each
// change of the tiles, before the frames are read.
TEST_F(LegacyRendererTest, SheetFramesAndSettingChecks)
{
    m_Renderer->m_UVAnimation.xTile = 4;
    m_Renderer->m_UVAnimation.yTile = 2;
    m_Renderer->GenerateUVFrames();
    ASSERT_EQ(8, m_Renderer->GetUVFrameCount());
    // Frame 5 of a 4 x 2 sheet is column 5 % 4 = 1 and row 5 / 4 = 1. Rows count from the top
    // while v grows upward, so row 1 starts at y = 0 and frame 0 at y = 0.5.
    const RectT<float>& frame = m_Renderer->GetUVFrames()[5];
    EXPECT_FLOAT_EQ(0.25f, frame.x);
    EXPECT_FLOAT_EQ(0.0f, frame.y);
    EXPECT_FLOAT_EQ(0.25f, frame.width);
    EXPECT_FLOAT_EQ(0.5f, frame.height);
    EXPECT_FLOAT_EQ(0.5f, m_Renderer->GetUVFrames()[0].y);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(m_Renderer->GetUVFrames()) % 16);

    struct TileCase
    {
        int x, y, frames;
    };
    // One tile, none stored (0 becomes 1), and sheets of more tiles than a 4096 x 4096 texture has texels (one
    // past it, a product past 32 bits of bytes, one past 64 bits of bytes): no frames, with an error for those.
    const TileCase tiles[] = {{1, 1, 0}, {0, -3, 0}, {4097, 4096, 0}, {65536, 65537, 0}, {2147483647, 2147483647, 0},
                              {3, 1, 3}};
    for (const TileCase& c : tiles)
    {
        m_Renderer->m_UVAnimation.xTile = c.x;
        m_Renderer->m_UVAnimation.yTile = c.y;
        // A capture for each case, so that an error logged by an earlier one cannot satisfy this
        // one.
        LogCapture log;
        m_Renderer->GenerateUVFrames();
        // The cast widens before the multiplication, as 65536 * 65537 does not fit in an int. The
        // largest case, 2147483647 squared, is about 4.6e18 and still fits in 64 bits.
        EXPECT_EQ((int64_t)c.x * c.y > 4096 * 4096, log.HasError("is more than a texture can hold"))
            << c.x << " x " << c.y;
        EXPECT_EQ(c.frames, m_Renderer->GetUVFrameCount()) << c.x << " x " << c.y;
        // A count of zero goes with a null array, so code that reads frames must look at the count
        // or the pointer first.
        EXPECT_EQ(c.frames == 0, m_Renderer->GetUVFrames() == nullptr);
        EXPECT_GE(m_Renderer->m_UVAnimation.xTile, 1);
    }

    struct CheckCase
    {
        float maxSize;
        int xTile;
        float cycles;
        float expectedSize;
        int expectedTile;
        float expectedCycles;
    };
    // NaN fails every ordered comparison, so a clamp that merely tests for "less than zero" would
    // let it through. The second row demands that it becomes 0 like a negative size.
    const CheckCase checks[] = {{-1.0f, 0, -1.0f, 0.0f, 1, 0.0f},
                                {NAN, 1, 0.0f, 0.0f, 1, 0.0f},
                                {0.5f, 2, 3.0f, 0.5f, 2, 3.0f}};
    for (const CheckCase& c : checks)
    {
        m_Renderer->m_MaxParticleSize = c.maxSize;
        m_Renderer->m_UVAnimation.xTile = c.xTile;
        m_Renderer->m_UVAnimation.cycles = c.cycles;
        m_Renderer->CheckConsistency();
        EXPECT_EQ(c.expectedSize, m_Renderer->m_MaxParticleSize);
        EXPECT_EQ(c.expectedTile, m_Renderer->m_UVAnimation.xTile);
        EXPECT_EQ(c.expectedCycles, m_Renderer->m_UVAnimation.cycles);
    }

    // The last case left cycles at 3 and the size limit at 0.5, so these values show that Reset
    // really writes them. QuadsOfEachMode counts on the same default limit of 0.25.
    m_Renderer->Reset();
    EXPECT_EQ(2.0f, m_Renderer->m_LengthScale);
    EXPECT_EQ(0.25f, m_Renderer->m_MaxParticleSize);
    EXPECT_EQ(1.0f, m_Renderer->m_UVAnimation.cycles);
    EXPECT_EQ(kRendererParticle, m_Renderer->GetRendererType());
}

// UpdateParticleRenderer puts the renderer on the dirty list, and UpdateRenderer then derives
// visibility from the emitter's particles. The steps share one emitter, so each part starts from
// what the last one left.
TEST_F(LegacyRendererTest, VisibilityAndBoundsFollowTheEmitter)
{
    EXPECT_FALSE(m_Renderer->GetVisible());
    m_Renderer->UpdateParticleRenderer();
    EXPECT_TRUE(m_Renderer->IsInDirtyList());
    // Being on the list is not enough to be shown: with an empty emitter the update leaves the
    // renderer hidden.
    m_Renderer->UpdateRenderer();
    EXPECT_FALSE(m_Renderer->GetVisible());

    // All particles at one point, size 1: extent 0.70710677 around it; in local simulation the object's pose
    // carries the box into the world.
    for (int i = 0; i < 3; ++i)
        AddParticle(Vector3f(1.0f, 2.0f, 3.0f));
    // Set by hand because no simulation fills it in. The three particles share a point, so their
    // box has no size and the extent is the margin alone: half the diagonal of a unit quad,
    // sqrt(2) / 2 = 0.7071, enough for the quad at any turn.
    m_Emitter->GetPrivateInfo().maxParticleSize = 1.0f;
    m_Emitter->GetPrivateInfo().useWorldSpace = true;
    m_Renderer->UpdateRenderer();
    EXPECT_TRUE(m_Renderer->GetVisible());
    AABB world;
    m_Renderer->GetWorldAABB(world);
    EXPECT_TRUE(NearVertex(Vector3f(1.0f, 2.0f, 3.0f), world.m_Center, 1e-6f));
    EXPECT_TRUE(NearVertex(Vector3f(0.70710677f, 0.70710677f, 0.70710677f), world.m_Extent, 1e-6f));
    m_Object->QueryComponentTransform()->SetPosition(Vector3f(10.0f, 0.0f, 0.0f));
    m_Emitter->GetPrivateInfo().useWorldSpace = false;
    // Called after the pose and the simulation space change, so that the box read next reflects
    // both: the centre goes from x = 1 to 1 + 10 = 11.
    m_Renderer->BoundsChanged();
    m_Renderer->GetWorldAABB(world);
    EXPECT_TRUE(NearVertex(Vector3f(11.0f, 2.0f, 3.0f), world.m_Center, 1e-5f));

    // Stretched: a particle at the origin moving (0, 0, 10), size 1, length scale 2, velocity scale 0.1 reaches back
    // to z = −3 before the margin.
    m_Emitter->GetParticles().clear();
    // Clearing the particles leaves the box alone and Encapsulate can only grow it, so without
    // Init the old point (1, 2, 3) would stay inside.
    m_Emitter->GetPrivateInfo().aabb.Init();
    AddParticle(Vector3f::zero, 1.0f, Vector3f(0.0f, 0.0f, 10.0f));
    m_Renderer->m_StretchParticles = kStretched;
    m_Renderer->m_VelocityScale = 0.1f;
    // A copy, so the stretch is applied to the local box and the emitter's own stays as it was.
    MinMaxAABB box = m_Emitter->GetPrivateInfo().aabb;
    m_Renderer->AdjustBoundsForStretch(*m_Emitter, box);
    // The length is size 1 * length scale 2 + speed 10 * velocity scale 0.1 = 3, laid out against
    // the velocity. The front stays at the particle, hence the unchanged maximum of 0.
    EXPECT_NEAR(-3.0f, box.m_Min.z, 1e-5f);
    EXPECT_EQ(0.0f, box.m_Max.z);

    // The last particle gone: hidden; no emitter: off the update list.
    m_Emitter->GetParticles().clear();
    m_Renderer->UpdateRenderer();
    EXPECT_FALSE(m_Renderer->GetVisible());
    // Puts the renderer on the list again, so that the last check cannot pass merely because it
    // was already off.
    m_Renderer->UpdateParticleRenderer();
    // From here on m_Emitter dangles. TearDown destroys the object through m_Object and does not
    // touch this pointer.
    DestroyObjectHighLevel(m_Emitter);
    m_Renderer->UpdateRenderer();
    EXPECT_FALSE(m_Renderer->IsInDirtyList());
}

// Pins the names, types, order and flags of the stored fields, then reads a version 1 stream
// through its own type tree. A renamed or moved field would break data already stored.
TEST_F(LegacyRendererTest, TheStoredFormNestsTheSheetAndReadsVersionOne)
{
    TypeTree tree;
    GenerateTypeTree(*m_Renderer, &tree);
    EXPECT_EQ(2, tree.Root().GetNode().m_Version);
    std::vector<std::string> tail;
    // Each field is flattened to "name:type:flags". The mask keeps two bits of the meta flag,
    // 0x800 and 1, so the expected 2048 and 0 also say that the low bit is clear.
    for (TypeTreeIterator child = tree.Root().Children(); !child.IsNull(); child = child.Next())
        tail.push_back(std::string(child.Name()) + ":" + child.Type() + ":" +
                       std::to_string(child.GetNode().m_MetaFlag & 0x801u));
    ASSERT_GE(tail.size(), 6u);
    const std::vector<std::string> expected = {"m_CameraVelocityScale:float:0", "m_StretchParticles:int:2048",
                                               "m_LengthScale:float:2048",      "m_VelocityScale:float:0",
                                               "m_MaxParticleSize:float:0",     "UV Animation:UVAnimation:0"};
    // Only the last six are compared: the base renderer's fields come before them and are not
    // fixed here.
    EXPECT_EQ(expected, std::vector<std::string>(tail.end() - 6, tail.end()));
    TypeTreeIterator sheet = tree.Root().Children().Last();
    std::vector<std::string> sheetFields;
    for (TypeTreeIterator child = sheet.Children(); !child.IsNull(); child = child.Next())
        sheetFields.push_back(std::string(child.Name()) + ":" + std::to_string(child.GetNode().m_MetaFlag & 0x801u));
    EXPECT_EQ((std::vector<std::string>{"x Tile:2048", "y Tile:2048", "cycles:2048"}), sheetFields);

    // Version 1: the animated count becomes the columns, one row.
    LegacyRendererVersionOne old{m_Renderer, 4};
    // The tree is made from the old struct, so the reader sees the old layout as it was stored and
    // must match it to the current fields.
    TypeTree oldTree;
    BuildTypeTree(old, oldTree);
    // The same flag is given to the writer here and to the reader below. If they differed, the
    // bytes would be read in the wrong order.
    const std::vector<uint8_t> bytes = WriteInByteOrder(old, false);
    // Read into a renderer of the same object: the stored component names the object it belongs to.
    ParticleRenderer* read = AddTestComponent<ParticleRenderer>(*m_Object);
    SafeReadWith(oldTree, bytes, false, [&](SafeBinaryRead& reader) { read->VirtualRedirectTransfer(reader); });
    EXPECT_EQ(4, read->m_UVAnimation.xTile);
    EXPECT_EQ(1, read->m_UVAnimation.yTile);
    // The converted sheet must also be usable: 4 columns by 1 row give 4 frames.
    read->GenerateUVFrames();
    EXPECT_EQ(4, read->GetUVFrameCount());
}

// Draws one particle for each case and compares the four corners in the order written. The
// billboard goes top left, top right, bottom right, bottom left, and the texture checks at the end
// rely on that order.
TEST_F(LegacyRendererTest, QuadsOfEachMode)
{
    // The camera at the origin looking down −z, view = identity (world simulation).
    struct Case
    {
        const char* name;
        int mode;
        Vector3f position;
        float size;
        float rotation;
        Vector3f velocity;
        Vector3f corners[4];
    };
    // So small an angle would barely move the corners if turning carried on from the unturned
    // quad. Instead the first corner goes from (-1, 0, -9) to about (1, 0, -9.999): a turned
    // horizontal quad has its corners at half the size from the centre, an unturned one at half
    // the size along both axes.
    const float r = 0.001f;
    const float c = std::cos(r), s = std::sin(r);
    // Size limit: 200 * 0.25 = 50 at depth 100, so 5 at depth 10. Stretched quads run back by size
    // 1 * length scale 2 = 2, from x = 0 to -2 for the sideways one. They have no width when the
    // velocity points along the view, and collapse to a point at rest. Screen stretch runs forward
    // instead, from z = -10 to -8. An unknown mode still writes its four vertices, with zero
    // positions.
    const Case cases[] = {
        {"billboard", kBillboard, Vector3f(0, 0, -10), 1.0f, 0.0f, Vector3f::zero,
         {Vector3f(-0.5f, 0.5f, -10), Vector3f(0.5f, 0.5f, -10), Vector3f(0.5f, -0.5f, -10), Vector3f(-0.5f, -0.5f, -10)}},
        // Far clip 100, far width 200, limit 0.25: size 10 at depth 10 drawn as 5.
        {"size limit", kBillboard, Vector3f(0, 0, -10), 10.0f, 0.0f, Vector3f::zero,
         {Vector3f(-2.5f, 2.5f, -10), Vector3f(2.5f, 2.5f, -10), Vector3f(2.5f, -2.5f, -10), Vector3f(-2.5f, -2.5f, -10)}},
        {"horizontal", kHorizontalBillboard, Vector3f(0, 0, -10), 2.0f, 0.0f, Vector3f::zero,
         {Vector3f(-1, 0, -9), Vector3f(1, 0, -9), Vector3f(1, 0, -11), Vector3f(-1, 0, -11)}},
        {"horizontal turned", kHorizontalBillboard, Vector3f(0, 0, -10), 2.0f, r, Vector3f::zero,
         {Vector3f(c, 0, -10 + s), Vector3f(-s, 0, -10 + c), Vector3f(-c, 0, -10 - s), Vector3f(s, 0, -10 - c)}},
        {"stretched at rest", kStretched, Vector3f(0, 0, -10), 1.0f, 0.0f, Vector3f::zero,
         {Vector3f(0, 0, -10), Vector3f(0, 0, -10), Vector3f(0, 0, -10), Vector3f(0, 0, -10)}},
        {"stretched toward the camera", kStretched, Vector3f(0, 0, -10), 1.0f, 0.0f, Vector3f(0, 0, 5),
         {Vector3f(0, 0, -10), Vector3f(0, 0, -12), Vector3f(0, 0, -12), Vector3f(0, 0, -10)}},
        {"stretched sideways", kStretched, Vector3f(0, 0, -10), 1.0f, 0.0f, Vector3f(4, 0, 0),
         {Vector3f(0, -0.5f, -10), Vector3f(-2, -0.5f, -10), Vector3f(-2, 0.5f, -10), Vector3f(0, 0.5f, -10)}},
        {"screen stretch, ends together", kScreenStretch, Vector3f(0, 0, -10), 1.0f, 0.0f, Vector3f(0, 0, 5),
         {Vector3f(0, 0.5f, -10), Vector3f(0, 0.5f, -8), Vector3f(0, -0.5f, -8), Vector3f(0, -0.5f, -10)}},
        {"mode 7", 7, Vector3f(0, 0, -10), 1.0f, 0.0f, Vector3f::zero,
         {Vector3f::zero, Vector3f::zero, Vector3f::zero, Vector3f::zero}},
    };
    for (const Case& t : cases)
    {
        m_Emitter->GetParticles().clear();
        Particle& p = AddParticle(t.position, t.size, t.velocity);
        p.rotation = t.rotation;
        m_Renderer->m_StretchParticles = t.mode;
        const std::vector<LegacyParticleVertex> vertices = Render();
        // Stops the test on a wrong count, as the loop below indexes four vertices.
        ASSERT_EQ(4u, vertices.size()) << t.name;
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_TRUE(NearVertex(t.corners[k], vertices[k].position))
                << t.name << " corner " << k << ": " << vertices[k].position.x << ", " << vertices[k].position.y
                << ", " << vertices[k].position.z;
            // The normal is the same constant in each mode and does not follow the quad's plane.
            EXPECT_TRUE(NearVertex(Vector3f(0, 0, 1), vertices[k].normal, 0.0f));
            EXPECT_EQ(ColorRGBA32(10, 20, 30, 255).AsUInt32(), vertices[k].color.AsUInt32());
        }
        // One sheet tile: the whole texture.
        EXPECT_EQ(0.0f, vertices[0].u);
        // Vertices 0 and 2 are opposite corners, so checking (0, 1) and (1, 0) fixes both the
        // extent and the direction of the mapping.
        EXPECT_EQ(1.0f, vertices[0].v);
        EXPECT_EQ(1.0f, vertices[2].u);
        EXPECT_EQ(0.0f, vertices[2].v);
    }
}

// Goes through sorting, frame choice, the draw call and a refused buffer on one emitter. The array
// is cleared between the parts, but the sheet of four frames stays in force.
TEST_F(LegacyRendererTest, SortingSheetsAndTheDraw)
{
    // Sorted mode: depths −1, −5, −3 drawn as −5, −3, −1, and the emitter keeps the order.
    for (float z : {-1.0f, -5.0f, -3.0f})
        AddParticle(Vector3f(0, 0, z));
    m_Renderer->m_StretchParticles = kSortedBillboard;
    // The vertices are not needed: the sort works on the emitter's own array, and that is what is
    // checked.
    Render();
    const ParticleArray& particles = m_Emitter->GetParticles();
    EXPECT_EQ(-5.0f, particles[0].position.z);
    EXPECT_EQ(-3.0f, particles[1].position.z);
    EXPECT_EQ(-1.0f, particles[2].position.z);

    // Four frames played twice: 60% of life left → frame 3, 30% → frame 1; absurd cycles still pick a frame.
    m_Renderer->m_StretchParticles = kBillboard;
    m_Renderer->m_UVAnimation.xTile = 4;
    m_Renderer->m_UVAnimation.yTile = 1;
    m_Renderer->m_UVAnimation.cycles = 2.0f;
    m_Renderer->GenerateUVFrames();
    m_Emitter->GetParticles().clear();
    // The energy is set at once, before the next AddParticle can move the array. The start energy
    // stays 1, so the value is the fraction of life left.
    AddParticle(Vector3f(0, 0, -5)).energy = 0.6f;
    AddParticle(Vector3f(0, 0, -5)).energy = 0.3f;
    AddParticle(Vector3f(0, 0, -5)).energy = NAN;
    std::vector<LegacyParticleVertex> vertices = Render();
    ASSERT_EQ(12u, vertices.size());
    // Index 3 of each group of four is a left corner, so its u is the frame's left edge. With 0.6
    // left, 0.4 * 2 = 0.8 of a cycle, times 4 is 3.2: frame 3, u = 0.75. With 0.3 left, 1.4 cycles
    // leave 0.4, times 4 is 1.6: frame 1, u = 0.25. NaN falls back to frame 0.
    EXPECT_FLOAT_EQ(0.75f, vertices[3].u);
    EXPECT_FLOAT_EQ(0.25f, vertices[7].u);
    EXPECT_FLOAT_EQ(0.0f, vertices[11].u);
    // These values overflow an integer conversion or turn into NaN when the fraction is taken. The
    // range check below also fails for a NaN coordinate, since both comparisons are then false.
    for (float cycles : {1e20f, INFINITY})
    {
        m_Renderer->m_UVAnimation.cycles = cycles;
        vertices = Render();
        ASSERT_EQ(12u, vertices.size());
        for (const LegacyParticleVertex& v : vertices)
            EXPECT_TRUE(v.u >= 0.0f && v.u <= 1.0f) << cycles;
    }

    // One draw of 4 × count vertices without indices, in view space under an identity view; the view restored and
    // the renderer's property block handed over.
    Matrix4x4f view;
    view.SetTranslate(Vector3f(0.0f, 0.0f, -10.0f));
    m_Device->SetViewMatrix(view);
    // Asking for the block is enough to make the renderer own one. Nothing is written into it, yet
    // the draw is expected to hand it over once.
    m_Renderer->GetPropertyBlockRememberToUpdateHash();
    // Cleared after the test's own SetViewMatrix, so the counts below cover the render alone.
    m_Device->ClearCalls();
    const GraphicsCaps savedCaps = gGraphicsCaps;
    gGraphicsCaps.hasNativeQuads = true;
    vertices = Render();
    // The capabilities are global, so they are put back before the first ASSERT, which could leave
    // the test early and pass the changed value on to others.
    gGraphicsCaps = savedCaps;
    ASSERT_EQ(1u, m_Device->Draws().size());
    EXPECT_EQ(nullptr, m_Device->Draws()[0].indexBuffer);
    ASSERT_EQ(1u, m_Device->Draws()[0].ranges.size());
    EXPECT_EQ(kPrimitiveQuads, m_Device->Draws()[0].ranges[0].topology);
    EXPECT_EQ(12u, m_Device->Draws()[0].ranges[0].vertexCount);
    // The particle at z = -5 is moved by the view's -10, so the vertices are already in view
    // space.
    EXPECT_FLOAT_EQ(-15.0f, vertices[0].position.z);
    EXPECT_EQ(1u, m_Device->CountOf("SetMaterialProperties"));
    // One call sets the identity view for the draw and one restores the caller's.
    EXPECT_EQ(2u, m_Device->CountOf("SetViewMatrix"));
    EXPECT_TRUE(CompareApproximately(m_Device->GetViewMatrix(), view, 0.0f));

    // A refused chunk draws nothing; the sort is done all the same.
    m_Renderer->m_StretchParticles = kSortedBillboard;
    m_Emitter->GetParticles().clear();
    AddParticle(Vector3f(0, 0, -1));
    AddParticle(Vector3f(0, 0, -2));
    m_Device->SetBufferLockFails(true);
    EXPECT_TRUE(Render().empty());
    // Needed beside the empty result, since Render also returns an empty list when there is more
    // than one draw.
    EXPECT_TRUE(m_Device->Draws().empty());
    // The array is already in drawing order although no buffer was had, so the sort does not
    // depend on the lock.
    EXPECT_EQ(-2.0f, m_Emitter->GetParticles()[0].position.z);
    m_Device->SetBufferLockFails(false);
}
}
