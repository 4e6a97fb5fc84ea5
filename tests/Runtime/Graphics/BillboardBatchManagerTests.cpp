// The billboard batch manager on the recording device: camera orientation, how assets join and leave batches, the
// batch material's tables, instances and the submitted batch, and the per-camera step. The asset class is not
// registered by the engine; a test subclass with its class ID stands in for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/Graphics/BillboardBatchManager.h"
#include "Runtime/Graphics/GISettings.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"
#include "BillboardTestSupport.h"
#include "LogCapture.h"
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Fences numbered from 1; waits recorded.
class BillboardFenceDevice : public RecordingGfxDevice
{
public:
    // Hands out the current number and then advances, so GetNextCPUFence names a fence not yet
    // inserted. The first submit in a test therefore gets fence 1.
    uint32_t InsertCPUFence() override { return m_NextFence++; }
    uint32_t GetNextCPUFence() override { return m_NextFence; }
    // Notes the fence instead of blocking, so a test can check which fences were waited for and in
    // what order.
    void WaitOnCPUFence(uint32_t fence) override { waits.push_back(fence); }
    std::vector<uint32_t> waits;

private:
    uint32_t m_NextFence = 1;
};

Vireshold::FastPropertyName BillboardTestName(const char* name)
{
    Vireshold::FastPropertyName id;
    id.Init(name);
    return id;
}

class BillboardBatchTest : public ::testing::Test
{
protected:
    // Class registration is global, so it runs once for the suite and not for each test.
    static void SetUpTestSuite()
    {
        RegisterBillboardTestClasses();
        InitializeGameObjectTestClasses();
    }
    void SetUp() override
    {
        // The capabilities are global and tests change them freely; TearDown writes this copy
        // back.
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps.defaultStreamChannels = 0;
        m_Device = new BillboardFenceDevice();
        // One device plays both roles, so calls made through the client pointer and through the
        // real pointer end up in the same record.
        SetGfxDevice(m_Device);
        SetRealGfxDevice(m_Device);
        m_Channels.Bind(kShaderChannelVertex, kVertexCompVertex);
        m_Manager = new BillboardBatchManager();
    }
    void TearDown() override
    {
        // The manager goes first, while assets, materials and device still exist: giving up an
        // entry can wait on a device fence and destroys meshes and batch materials.
        delete m_Manager;
        // Objects are kept by instance ID because tests destroy some of them on their own; such an
        // ID resolves to null here and is skipped.
        for (int id : m_Objects)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        if (m_CameraObject != nullptr)
            DestroyHierarchy(m_CameraObject);
        // Both global pointers are cleared before the device they refer to is deleted.
        SetRealGfxDevice(nullptr);
        SetGfxDevice(nullptr);
        delete m_Device;
        gGraphicsCaps = m_SavedCaps;
    }

    // The shininess has no meaning for billboards here. It gives materials different hashes, and
    // so separate batches, while materials with the same value stay compatible.
    Korva::Material* NewMaterial(float shininess = 0.0f)
    {
        Korva::Material* material = CreateObjectFromCode<Korva::Material>();
        material->GetSavedProperties().m_Floats[BillboardTestName("_Shininess")] = shininess;
        m_Objects.push_back(material->GetInstanceID());
        return material;
    }
    // A quad with `images` images (every second one rotated).
    BillboardAsset_ForTests* NewAsset(int images, Korva::Material* material, const char* name = "Tree")
    {
        BillboardAsset_ForTests* asset = CreateObjectFromCode<BillboardAsset_ForTests>();
        asset->SetName(name);
        Billboard& b = asset->GetBillboard();
        b.width = 2.0f;
        b.bottom = -0.5f;
        b.height = 3.0f;
        for (int i = 0; i < images; ++i)
        {
            // The x coordinate grows by 0.1 per image, so a table entry shows which image it came
            // from: 0.1 is the second image of an asset.
            b.imageTexCoords.push_back(Vector4f(0.1f * (float)i, 0.2f, 0.3f, 0.4f));
            b.rotated.push_back((uint8_t)(i % 2));
        }
        b.vertices = { Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0, 1) };
        b.indices = { 0, 1, 2, 0, 2, 3 };
        asset->SetMaterial(PPtr<Korva::Material>(material));
        m_Objects.push_back(asset->GetInstanceID());
        return asset;
    }
    PPtr<BillboardAsset> Ref(BillboardAsset* asset) { return PPtr<BillboardAsset>(asset); }
    // Finds the slot by searching the batch for the entry's own pointer. The result is -1 if the
    // asset has no entry or no batch, or if the batch does not list it.
    int SlotOf(BillboardAsset* asset)
    {
        const BillboardAssetData* entry = m_Manager->FindEntry(asset->GetInstanceID());
        if (entry == nullptr || entry->batch == nullptr)
            return -1;
        for (size_t i = 0; i < entry->batch->slots.size(); ++i)
            if (entry->batch->slots[i] == entry)
                return (int)i;
        return -1;
    }
    BillboardBatch* BatchOf(BillboardAsset* asset)
    {
        const BillboardAssetData* entry = m_Manager->FindEntry(asset->GetInstanceID());
        return entry != nullptr ? entry->batch : nullptr;
    }
    // The camera object is made on the first call and reused later, so a new call also changes the
    // camera that an earlier call returned.
    Camera& NewCamera(const Matrix4x4f& cameraToWorld)
    {
        if (m_CameraObject == nullptr)
        {
            m_CameraObject = NewGameObjectWithTransform("Camera");
            m_Camera = AddTestComponent<Camera>(*m_CameraObject);
        }
        // Tests describe the camera by its axes in world space, but Camera takes the opposite
        // transform, hence the inversion.
        Matrix4x4f worldToCamera;
        InvertMatrix4x4_Full(cameraToWorld.GetPtr(), worldToCamera.GetPtr());
        m_Camera->SetWorldToCameraMatrix(worldToCamera);
        return *m_Camera;
    }

    GraphicsCaps m_SavedCaps;
    BillboardFenceDevice* m_Device = nullptr;
    ChannelAssigns m_Channels;
    BillboardBatchManager* m_Manager = nullptr;
    std::vector<int> m_Objects;
    Korva::GameObject* m_CameraObject = nullptr;
    Camera* m_Camera = nullptr;
};

// Puts the three axes into the first three columns and leaves the position at the origin. Reading
// them as (&right.x)[r] relies on x, y and z lying next to each other.
Matrix4x4f BillboardCameraMatrix(const Vector3f& right, const Vector3f& up, const Vector3f& back)
{
    Matrix4x4f m = Matrix4x4f::identity;
    for (int r = 0; r < 3; ++r)
    {
        m.Get(r, 0) = (&right.x)[r];
        m.Get(r, 1) = (&up.x)[r];
        m.Get(r, 2) = (&back.x)[r];
    }
    return m;
}
}

TEST_F(BillboardBatchTest, CameraPropertiesFollowTheCameraAxes)
{
    const float kPi = 3.14159265f;
    struct Case
    {
        Vector3f right, up, back;
        Vector3f tangent, normal;
        float angle;
    };
    const float h = std::sqrt(0.5f);
    // In the rows that look level, the tangent is back x up with world up. In all rows the normal
    // is up x tangent, and the angle is atan2(normal.z, normal.x) moved into 0 to 2 pi. For the
    // first row, a normal of (0, 0, -1) gives -pi/2, which becomes 1.5 pi.
    const Case cases[] = {
        { Vector3f(-1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, -1), Vector3f(1, 0, 0), Vector3f(0, 0, -1),
          1.5f * kPi },
        { Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1), Vector3f(-1, 0, 0), Vector3f(0, 0, 1), 0.5f * kPi },
        // Looking straight down: the back axis is world up, the tangent falls back to the right axis.
        { Vector3f(h, 0, h), Vector3f(-h, 0, h), Vector3f(0, 1, 0), Vector3f(h, 0, h), Vector3f(h, 0, -h),
          1.75f * kPi },
        { Vector3f(0, 0, -1), Vector3f(0, 1, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(1, 0, 0), 0.0f },
        { Vector3f(0, 0, 1), Vector3f(0, 1, 0), Vector3f(-1, 0, 0), Vector3f(0, 0, -1), Vector3f(-1, 0, 0), kPi },
    };
    for (const Case& c : cases)
    {
        // A fresh block for each row, so a property that was not written is found missing instead
        // of carrying the value of the row before.
        MaterialPropertyBlock block;
        BillboardBatchManager::FillCameraProperties(block, NewCamera(BillboardCameraMatrix(c.right, c.up, c.back)));
        const float* tangent = block.FindVector(BillboardTestName("_BillboardTangent"));
        const float* normal = block.FindVector(BillboardTestName("_BillboardNormal"));
        const float* angle = block.FindFloat(BillboardTestName("_CameraXZAngle"));
        ASSERT_TRUE(tangent != nullptr && normal != nullptr && angle != nullptr);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(tangent[i], (&c.tangent.x)[i], 1e-5f) << "back " << c.back.x << "," << c.back.y << ","
                                                               << c.back.z;
            EXPECT_NEAR(normal[i], (&c.normal.x)[i], 1e-5f);
        }
        // Both vectors are directions, so their fourth component must be zero.
        EXPECT_EQ(tangent[3], 0.0f);
        EXPECT_EQ(normal[3], 0.0f);
        EXPECT_NEAR(*angle, c.angle, 1e-5f);
        // The range is half open: a negative atan2 result is moved up by 2 pi, and a full turn has
        // to come out as 0.
        EXPECT_TRUE(*angle >= 0.0f && *angle < 2.0f * kPi);
    }
}

TEST_F(BillboardBatchTest, AssetsJoinBatchesByHashSlotsAndImages)
{
    Korva::Material* shared = NewMaterial();
    std::vector<BillboardAsset*> five;
    for (int i = 0; i < 5; ++i)
    {
        five.push_back(NewAsset(2, shared));
        m_Manager->Register(Ref(five.back()));
    }
    // A batch has four slots. Five assets of two images use only 10 of the 32 images, so it is the
    // slot limit that sends the fifth asset to slot 0 of a second batch.
    EXPECT_EQ(m_Manager->GetBatches().size(), 2u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(SlotOf(five[(size_t)i]), i);
    EXPECT_EQ(BatchOf(five[0]), BatchOf(five[3]));
    EXPECT_NE(BatchOf(five[0]), BatchOf(five[4]));
    EXPECT_EQ(SlotOf(five[4]), 0);

    // A different material hash never shares.
    BillboardAsset* other = NewAsset(2, NewMaterial(7.0f));
    m_Manager->Register(Ref(other));
    EXPECT_EQ(m_Manager->GetBatches().size(), 3u);

    // 20 + 13 images is 33: the second asset opens a batch of its own.
    Korva::Material* images = NewMaterial(3.0f);
    BillboardAsset* twenty = NewAsset(20, images);
    BillboardAsset* thirteen = NewAsset(13, images);
    // Also checks the order of the search: 12 would fit beside the 13 as well, but the asset must
    // go to the earlier batch, which it fills to exactly 32 images.
    BillboardAsset* twelve = NewAsset(12, images);
    m_Manager->Register(Ref(twenty));
    m_Manager->Register(Ref(thirteen));
    m_Manager->Register(Ref(twelve));
    EXPECT_NE(BatchOf(twenty), BatchOf(thirteen));
    EXPECT_EQ(BatchOf(twenty), BatchOf(twelve)) << "20 + 12 fits";
}

TEST_F(BillboardBatchTest, AssetsThatCannotBatch)
{
    Korva::Material* material = NewMaterial();
    BillboardAsset* tooMany = NewAsset(33, material, "Oak");
    {
        LogCapture log;
        m_Manager->Register(Ref(tooMany));
        // A second registration of the same asset does not make a second entry. It raises the user
        // count and tries to find a batch again, hence one more error.
        m_Manager->Register(Ref(tooMany));
        int errors = 0;
        for (const LogCapture::Line& line : log.Lines())
            errors += line.text.find("Tree 'Oak' have too many billboard images (max 32).") != std::string::npos;
        EXPECT_EQ(errors, 2) << "once per attempt";
    }
    EXPECT_EQ(BatchOf(tooMany), nullptr);
    // An asset that cannot be batched still keeps its entry and its user count, so later
    // Unregister calls have something to count down.
    ASSERT_NE(m_Manager->FindEntry(tooMany->GetInstanceID()), nullptr);
    EXPECT_EQ(m_Manager->FindEntry(tooMany->GetInstanceID())->userCount, 2);

    // An asset without images and one without a material are refused a batch as well, each for
    // that single reason.
    BillboardAsset* none = NewAsset(0, material);
    m_Manager->Register(Ref(none));
    EXPECT_EQ(BatchOf(none), nullptr);
    BillboardAsset* noMaterial = NewAsset(1, nullptr);
    m_Manager->Register(Ref(noMaterial));
    EXPECT_EQ(BatchOf(noMaterial), nullptr);
    // An object of another class is no billboard asset.
    m_Manager->Register(PPtr<BillboardAsset>());
    PPtr<BillboardAsset> notAsset;
    notAsset.SetInstanceID(material->GetInstanceID());
    m_Manager->Register(notAsset);
    EXPECT_EQ(m_Manager->FindEntry(material->GetInstanceID())->batch, nullptr);
    EXPECT_TRUE(m_Manager->GetBatches().empty());
}

TEST_F(BillboardBatchTest, UnregisteringFreesSlotsAndLastlyTheBatch)
{
    Korva::Material* material = NewMaterial();
    BillboardAsset* a = NewAsset(2, material);
    BillboardAsset* b = NewAsset(2, material);
    BillboardAsset* c = NewAsset(2, material);
    m_Manager->Register(Ref(a));
    // Registered twice, so one Unregister must not yet remove it; the checks near the end depend
    // on that.
    m_Manager->Register(Ref(a));
    m_Manager->Register(Ref(b));
    BillboardBatch* batch = BatchOf(a);
    // Asking for the mesh creates it. The ID is kept because the pointer is worthless after
    // Unregister, while the ID can still be looked up and must then give null.
    const int meshID = m_Manager->GetMesh(Ref(b))->GetInstanceID();

    m_Manager->Unregister(Ref(b));
    // The slot is emptied but the list keeps its length. Closing the gap would renumber later
    // slots, and the slot number is written into mesh vertices and instance data.
    EXPECT_EQ(batch->slots.size(), 2u);
    EXPECT_EQ(batch->slots[1], nullptr);
    EXPECT_EQ(Object::IDToPointer(meshID), nullptr) << "the entry's mesh is destroyed";
    EXPECT_EQ(m_Manager->FindEntry(b->GetInstanceID()), nullptr);
    m_Manager->Register(Ref(c));
    EXPECT_EQ(SlotOf(c), 1) << "the free slot is reused";

    m_Manager->Unregister(Ref(c));
    ASSERT_NE(m_Manager->GetMaterialIntermediate(Ref(a)), nullptr);
    // The ID is again taken while the material exists, to show afterwards that it was destroyed
    // together with its batch.
    const int materialID = m_Manager->GetMaterialIntermediate(Ref(a))->GetInstanceID();
    m_Manager->Unregister(Ref(a));
    EXPECT_EQ(m_Manager->GetBatches().size(), 1u) << "a still has a user";
    m_Manager->Unregister(Ref(a));
    EXPECT_TRUE(m_Manager->GetBatches().empty());
    EXPECT_TRUE(m_Manager->GetAssets().empty());
    EXPECT_EQ(Object::IDToPointer(materialID), nullptr) << "the batch material goes with the batch";
}

TEST_F(BillboardBatchTest, MaterialHashZeroesTheBatchColoursFirst)
{
    Korva::Material* plain = NewMaterial();
    Korva::Material* filled = NewMaterial();
    KorvaPropertySheet::ColorMap& colors = filled->GetSavedProperties().m_Colors;
    // These are entries that the batch fills in itself, so whatever the source material holds
    // there must not keep two otherwise equal materials apart.
    colors[BillboardTestName("_TreeInfo2")] = ColorRGBAf(1, 2, 3, 4);
    colors[BillboardTestName("_ImageTexCoords31")] = ColorRGBAf(5, 6, 7, 8);
    colors[BillboardTestName("_InstanceData")] = ColorRGBAf(9, 9, 9, 9);
    // The plain material gets the same keys with zero values. The two sheets then differ in their
    // values alone, and those have to vanish for the hashes to match.
    plain->GetSavedProperties().m_Colors = colors;
    for (auto& entry : plain->GetSavedProperties().m_Colors)
        entry.second = ColorRGBAf(0, 0, 0, 0);
    EXPECT_EQ(BillboardBatchManager::ComputeBillboardMaterialHash(*filled),
              BillboardBatchManager::ComputeBillboardMaterialHash(*plain));
    // colors refers to the material's own map, so this shows that computing the hash changes the
    // source material and does not work on a copy.
    EXPECT_EQ(colors[BillboardTestName("_TreeInfo2")].r, 0.0f);
    // A colour the batch does not own still counts: one differing _Color is enough to separate the
    // hashes.
    filled->GetSavedProperties().m_Colors[BillboardTestName("_Color")] = ColorRGBAf(1, 0, 0, 1);
    EXPECT_NE(BillboardBatchManager::ComputeBillboardMaterialHash(*filled),
              BillboardBatchManager::ComputeBillboardMaterialHash(*plain));
}

TEST_F(BillboardBatchTest, BatchMaterialHoldsTheTables)
{
    Korva::Material* material = NewMaterial();
    material->GetSavedProperties().m_Floats[BillboardTestName("_Cutoff")] = 0.25f;
    BillboardAsset* a = NewAsset(3, material);
    BillboardAsset* b = NewAsset(2, material);
    // Changed before registering, because the manager works from its own copy of the billboard
    // data.
    b->GetBillboard().width = 5.0f;
    m_Manager->Register(Ref(a));
    m_Manager->Register(Ref(b));

    // The material is built on this first request and its tables are filled from both assets,
    // which clears materialDirty.
    Korva::Material* batchMaterial = m_Manager->GetMaterialIntermediate(Ref(a));
    ASSERT_NE(batchMaterial, nullptr);
    EXPECT_EQ(m_Manager->GetMaterialIntermediate(Ref(b)), batchMaterial) << "made once";
    EXPECT_STREQ(batchMaterial->GetName(), "BillboardBatchManager Material");
    EXPECT_EQ(batchMaterial->GetHideFlags(), 61);
    EXPECT_FALSE(BatchOf(a)->materialDirty);

    const KorvaPropertySheet& sheet = batchMaterial->GetSavedProperties();
    auto color = [&](const char* name) {
        auto it = sheet.m_Colors.find(BillboardTestName(name));
        // A missing colour comes back as -9, a value no table entry here has, so it fails the
        // comparison instead of passing as zero.
        return it != sheet.m_Colors.end() ? it->second : ColorRGBAf(-9, -9, -9, -9);
    };
    EXPECT_EQ(sheet.m_Floats.at(BillboardTestName("_Cutoff")), 0.25f) << "the source's properties are copied";
    // An info entry holds the image count, the count divided by 2 pi, and the index of the asset's
    // first image. The first asset gives 3, 3 / 6.283 = 0.477 and 0; the second starts at image 3,
    // right after it.
    const ColorRGBAf info0 = color("_TreeInfo0"), info1 = color("_TreeInfo1");
    EXPECT_EQ(info0.r, 3.0f);
    EXPECT_NEAR(info0.g, 3.0f / 6.2831853f, 1e-6f);
    EXPECT_EQ(info0.b, 0.0f);
    EXPECT_EQ(info1.r, 2.0f);
    EXPECT_EQ(info1.b, 3.0f) << "first image of the second asset";
    // Width, height, bottom and an unused zero, in this order; the width of 5 proves that the
    // entry belongs to the second asset.
    const ColorRGBAf size1 = color("_TreeSize1");
    EXPECT_EQ(size1.r, 5.0f);
    EXPECT_EQ(size1.g, 3.0f);
    EXPECT_EQ(size1.b, -0.5f);
    EXPECT_EQ(size1.a, 0.0f);
    // Image 1 is rotated, which the table marks by negating the last two components: 0.3 and 0.4
    // become -0.3 and -0.4, while the first component stays as it was.
    const ColorRGBAf straight = color("_ImageTexCoords0"), rotated = color("_ImageTexCoords1");
    EXPECT_EQ(straight.b, 0.3f);
    EXPECT_EQ(straight.a, 0.4f);
    EXPECT_NEAR(rotated.r, 0.1f, 1e-6f);
    EXPECT_EQ(rotated.b, -0.3f);
    EXPECT_EQ(rotated.a, -0.4f);
    // The second asset starts at image 3, so entry 4 is its image 1, whose x coordinate is 0.1 *
    // 1.
    EXPECT_EQ(color("_ImageTexCoords4").r, 0.1f) << "second image of the second asset";
    EXPECT_EQ(color("_InstanceData").r, 0.0f);
    EXPECT_FALSE(batchMaterial->GetShaderKeywordSet().IsEnabled(keywords::Create("BILLBOARD_FACE_CAMERA_POS")));

    // A new asset dirties the batch; a source material that is gone leaves the batch material without shader.
    BillboardAsset* c = NewAsset(1, NewMaterial());
    // The asset is switched to the shared material before it is registered, so it joins the
    // existing batch and changes that batch's tables.
    c->SetMaterial(PPtr<Korva::Material>(material));
    m_Manager->Register(Ref(c));
    EXPECT_TRUE(BatchOf(a)->materialDirty);
    // Taken before the object is destroyed, since the ID is needed afterwards to remove it from
    // the list of objects.
    const int materialID = material->GetInstanceID();
    DestroySingleObject(material);
    m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), materialID));
    // The rebuild reuses the material object, so a pointer fetched earlier stays valid even though
    // its shader is now gone.
    EXPECT_EQ(m_Manager->GetMaterialIntermediate(Ref(a)), batchMaterial);
    EXPECT_EQ(batchMaterial->GetShaderPPtr().GetInstanceID(), 0);
}

TEST_F(BillboardBatchTest, InstancesAndSubmit)
{
    Korva::Material* material = NewMaterial();
    BillboardAsset* a = NewAsset(1, material);
    BillboardAsset* b = NewAsset(1, material);
    // A triangle beside the quad of the other asset, so the vertex and index counts differ and
    // wrong offsets in the merged buffers become visible.
    b->GetBillboard().vertices = { Vector2f(0, 0), Vector2f(2, 0), Vector2f(1, 2) };
    b->GetBillboard().indices = { 0, 1, 2 };
    BillboardAsset* elsewhere = NewAsset(1, NewMaterial(4.0f));
    m_Manager->Register(Ref(a));
    m_Manager->Register(Ref(b));
    m_Manager->Register(Ref(elsewhere));
    Korva::Material* batchMaterial = m_Manager->GetMaterialIntermediate(Ref(a));
    ASSERT_TRUE(m_Manager->BeginBatch(batchMaterial, m_Channels));
    // The source material is shared by these assets, but it is not the one the batch made, so no
    // batch can be found for it.
    EXPECT_FALSE(m_Manager->BeginBatch(material, m_Channels)) << "only batch materials begin a batch";
    ASSERT_TRUE(m_Manager->BeginBatch(batchMaterial, m_Channels));

    // Four instances that have to be dropped: a zero in the value after the position, a negative
    // value after that, an asset from another batch, and an ID the manager does not know.
    m_Manager->AddBatchInstance(a->GetInstanceID(), Vector3f(1, 2, 3), 0.0f, 1.0f, 0, 0);
    m_Manager->AddBatchInstance(a->GetInstanceID(), Vector3f(1, 2, 3), 1.0f, -1.0f, 0, 0);
    m_Manager->AddBatchInstance(elsewhere->GetInstanceID(), Vector3f(1, 2, 3), 1.0f, 1.0f, 0, 0);
    m_Manager->AddBatchInstance(12345, Vector3f(1, 2, 3), 1.0f, 1.0f, 0, 0);
    EXPECT_TRUE(m_Manager->GetInstanceData().empty());

    m_Manager->AddBatchInstance(b->GetInstanceID(), Vector3f(1, 2, 3), 4.0f, 5.0f, 6.0f, 7.0f);
    m_Manager->AddBatchInstance(a->GetInstanceID(), Vector3f(-1, -2, -3), 8.0f, 9.0f, 10.0f, 11.0f);
    const dynamic_array<float>& data = m_Manager->GetInstanceData();
    // Eight values per instance: three for the position, one for the slot and the four remaining
    // arguments. Two instances give 16.
    ASSERT_EQ(data.size(), 16u);
    // The slot sits in the top byte of a word that is stored as a float. It has to be compared as
    // bits, since the float it happens to spell means nothing.
    EXPECT_EQ(std::bit_cast<uint32_t>(data[3]), 1u << 24) << "slot 1 as a bit pattern";
    EXPECT_EQ(std::bit_cast<uint32_t>(data[11]), 0u);
    EXPECT_EQ(data[4], 4.0f);
    // The triangle and the quad together: 3 + 4 vertices and 3 + 6 indices.
    EXPECT_EQ(m_Manager->GetTotalVertices(), 7u);
    EXPECT_EQ(m_Manager->GetTotalIndices(), 9u);

    m_Device->ClearDraws();
    m_Manager->EndBatchAndSubmit();
    ASSERT_EQ(m_Device->Draws().size(), 1u);
    const RecordingGfxDevice::Draw& draw = m_Device->Draws()[0];
    // The indices of the second instance are moved up by the three vertices before it: 0, 1, 2, 0,
    // 2, 3 become 3, 4, 5, 3, 5, 6.
    EXPECT_EQ(draw.indices[0], (std::vector<uint16_t>{ 0, 1, 2, 3, 4, 5, 3, 5, 6 }));
    // A vertex is ten words, 40 bytes: position, slot word, the two billboard coordinates and the
    // four instance values.
    ASSERT_EQ(draw.vertexBytes.size(), 7u * 40u);
    auto word = [&](int vertex, int index) {
        uint32_t value;
        std::memcpy(&value, &draw.vertexBytes[(size_t)vertex * 40 + (size_t)index * 4], 4);
        return value;
    };
    auto real = [&](int vertex, int index) { return std::bit_cast<float>(word(vertex, index)); };
    // Vertex 1 of the first instance (asset b, slot 1), then vertex 0 of the second (asset a, slot 0).
    const float first[] = { 1, 2, 3, 0, 2, 0, 4, 5, 6, 7 };
    for (int i = 0; i < 10; ++i)
        if (i != 3)
            EXPECT_EQ(real(1, i), first[i]) << i;
    EXPECT_EQ(word(1, 3), 1u << 24);
    // Vertex 3 is the first one of the second instance, because the triangle takes vertices 0 to
    // 2.
    EXPECT_EQ(real(3, 0), -1.0f);
    EXPECT_EQ(word(3, 3), 0u);
    EXPECT_EQ(real(3, 9), 11.0f);
    const GfxDeviceStats::DrawStats& stats = m_Device->GetFrameStats().GetDrawStats();
    EXPECT_EQ(stats.dynamicBatches, 1);
    EXPECT_EQ(stats.dynamicBatchedObjects, 2);

    // The submit inserts one fence and stamps it on the entries that were drawn. The asset whose
    // instance was refused keeps 0, so it has nothing to wait for when it leaves.
    EXPECT_EQ(m_Manager->FindEntry(a->GetInstanceID())->cpuFence, 1u);
    EXPECT_EQ(m_Manager->FindEntry(b->GetInstanceID())->cpuFence, 1u);
    EXPECT_EQ(m_Manager->FindEntry(elsewhere->GetInstanceID())->cpuFence, 0u);
    EXPECT_EQ(m_Manager->GetCurrentBatch(), nullptr);
    EXPECT_TRUE(m_Manager->GetInstanceData().empty());
    EXPECT_EQ(m_Manager->GetTotalVertices(), 0u);

    // Leaving waits on the fence of the last submit.
    m_Manager->Unregister(Ref(b));
    EXPECT_EQ(m_Device->waits, (std::vector<uint32_t>{ 1u }));

    // No instances: nothing drawn, the state cleared all the same.
    ASSERT_TRUE(m_Manager->BeginBatch(batchMaterial, m_Channels));
    // The zero after the position drops this instance too, so the batch is begun but stays empty.
    m_Manager->AddBatchInstance(a->GetInstanceID(), Vector3f(1, 2, 3), 0.0f, 1.0f, 0, 0);
    m_Device->ClearDraws();
    m_Manager->EndBatchAndSubmit();
    EXPECT_TRUE(m_Device->Draws().empty());
    EXPECT_EQ(m_Manager->GetCurrentBatch(), nullptr);
}

TEST_F(BillboardBatchTest, GeneratedMeshCarriesTheSlot)
{
    Billboard billboard;
    billboard.vertices = { Vector2f(0.25f, 0.5f), Vector2f(1, 0), Vector2f(1, 1) };
    billboard.indices = { 0, 1, 2 };
    Mesh* mesh = BillboardBatchManager::CreateBillboardMesh(billboard, 3);
    // The generated mesh belongs to the caller, so it is added to the list that TearDown destroys.
    m_Objects.push_back(mesh->GetInstanceID());
    EXPECT_EQ(mesh->GetHideFlags(), 61);
    EXPECT_EQ(mesh->GetVertexCount(), 3u);
    EXPECT_EQ(mesh->GetAvailableChannels(), 0x1Du);
    const VertexData& data = mesh->GetVertexData();
    // The mesh uses the same 40-byte vertex as the submitted batch, with the position and the four
    // instance values left at zero. Only the slot word and the billboard coordinates are filled.
    EXPECT_EQ(data.GetChannelStride(kShaderChannelVertex), 40u);
    EXPECT_EQ(data.GetChannel(kShaderChannelTexCoord1).dimension, 4);
    const uint8_t* v0 = data.GetDataPtr();
    uint32_t words[10];
    std::memcpy(words, v0, 40);
    // The words are joined with OR, so a single set bit in one of them makes the check fail.
    EXPECT_EQ(words[0] | words[1] | words[2], 0u);
    // Slot 3 in the top byte, the same encoding that AddBatchInstance writes.
    EXPECT_EQ(words[3], 3u << 24);
    EXPECT_EQ(std::bit_cast<float>(words[4]), 0.25f);
    EXPECT_EQ(std::bit_cast<float>(words[5]), 0.5f);
    EXPECT_EQ(words[6] | words[7] | words[8] | words[9], 0u);
    EXPECT_EQ(mesh->GetSubMeshCount(), 1u);
}

TEST_F(BillboardBatchTest, BeforeRenderPurgesAndRearrangesExceptForLayer31Cameras)
{
    Korva::Material* material = NewMaterial();
    BillboardAsset* a = NewAsset(2, material);
    BillboardAsset* b = NewAsset(2, material);
    m_Manager->Register(Ref(a));
    m_Manager->Register(Ref(b));
    Camera& camera = NewCamera(BillboardCameraMatrix(Vector3f(-1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, -1)));

    // The asset's mesh changes: a layer-31 camera leaves it alone but still gets its properties.
    const int oldMesh = m_Manager->GetMesh(Ref(a))->GetInstanceID();
    // Changes the asset itself; the manager holds a copy, so the change takes effect when
    // BeforeRender compares the two.
    a->GetBillboard().vertices.push_back(Vector2f(0.5f, 2.0f));
    camera.SetCullingMask(0x80000000u);
    m_Manager->BeforeRender(camera);
    EXPECT_EQ(m_Manager->GetMesh(Ref(a))->GetInstanceID(), oldMesh);
    EXPECT_NE(m_Manager->GetCameraProperties().FindVector(BillboardTestName("_BillboardTangent")), nullptr);

    // This mask contains bit 31 as well, yet the update runs: the exception is for a camera that
    // sees layer 31 alone.
    camera.SetCullingMask(0xFFFFFFFFu);
    m_Manager->BeforeRender(camera);
    // The changed billboard gets a new mesh with five vertices, so a mesh pointer fetched before
    // BeforeRender must not be used after it.
    EXPECT_NE(m_Manager->GetMesh(Ref(a))->GetInstanceID(), oldMesh);
    EXPECT_EQ(m_Manager->GetMesh(Ref(a))->GetVertexCount(), 5u);
    EXPECT_EQ(m_Manager->FindEntry(a->GetInstanceID())->billboard.vertices.size(), 5u);

    // A material change of an asset that shares its batch moves it to a batch of its own.
    BillboardAsset* c = NewAsset(2, material);
    m_Manager->Register(Ref(c));
    c->SetMaterial(PPtr<Korva::Material>(NewMaterial(2.0f)));
    // a and b still use the old material, so the batch cannot take over the new hash and c has to
    // leave it.
    m_Manager->BeforeRender(camera);
    EXPECT_NE(BatchOf(c), BatchOf(a));
    EXPECT_EQ(BatchOf(a), BatchOf(b));
    // Alone in its batch, the batch keeps it and takes the new hash.
    BillboardBatch* alone = BatchOf(c);
    // Nobody else depends on this batch, so it is kept. Its material must still be rebuilt from
    // the new source, which is why it is marked dirty.
    c->SetMaterial(PPtr<Korva::Material>(NewMaterial(5.0f)));
    m_Manager->BeforeRender(camera);
    EXPECT_EQ(BatchOf(c), alone);
    EXPECT_TRUE(alone->materialDirty);

    // More images than the batch has room for: moved out.
    for (int i = 0; i < 29; ++i)
        b->GetBillboard().imageTexCoords.push_back(Vector4f(0, 0, 1, 1));
    m_Manager->BeforeRender(camera);
    EXPECT_NE(BatchOf(a), BatchOf(b));
    EXPECT_EQ(m_Manager->FindEntry(b->GetInstanceID())->billboard.imageTexCoords.size(), 31u);

    // An asset whose users are gone is purged; one whose object is gone loses its batch.
    m_Manager->Unregister(Ref(a));
    EXPECT_EQ(m_Manager->FindEntry(a->GetInstanceID()), nullptr);
    // Read before the object is destroyed. The entry must outlive the object, because b was never
    // unregistered and its user is still counted.
    const int bID = b->GetInstanceID();
    DestroySingleObject(b);
    m_Manager->BeforeRender(camera);
    ASSERT_NE(m_Manager->FindEntry(bID), nullptr);
    EXPECT_EQ(m_Manager->FindEntry(bID)->batch, nullptr);
}

TEST(GISettingsTest, DefaultsResetAndTheLightmapSettingsRecord)
{
    GISettings settings;
    // Checks the full set of defaults. It is used for a new object, for one that was reset, and
    // for the settings held by the lightmap settings.
    auto check = [](const GISettings& s) {
        EXPECT_EQ(s.m_BounceScale, 1.0f);
        EXPECT_EQ(s.m_IndirectOutputScale, 1.0f);
        EXPECT_EQ(s.m_AlbedoBoost, 1.0f);
        EXPECT_EQ(s.m_TemporalCoherenceThreshold, 1.0f);
        EXPECT_EQ(s.m_EnvironmentLightingMode, 0u);
        EXPECT_TRUE(s.m_EnableBakedLightmaps);
        EXPECT_TRUE(s.m_EnableRealtimeLightmaps);
    };
    check(settings);
    // Only some fields are changed, and both numbers and a flag are among them; Reset has to bring
    // these back without disturbing the others.
    settings.m_BounceScale = 3.0f;
    settings.m_EnvironmentLightingMode = 1;
    settings.m_EnableBakedLightmaps = false;
    settings.Reset();
    check(settings);

    LightmapSettings* lightmaps = CreateObjectFromCode<LightmapSettings>();
    Object* previous = GetManagerFromContext(ManagerContext::kLightmapSettings);
    SetManagerPtrInContext(ManagerContext::kLightmapSettings, lightmaps);
    // The accessor returns the settings inside the current manager and not a copy, so the write
    // below changes the object that Reset then has to restore.
    EXPECT_EQ(&GetGISettings(), &lightmaps->GetGISettings());
    GetGISettings().m_AlbedoBoost = 2.0f;
    lightmaps->Reset();
    check(lightmaps->GetGISettings());
    // The previous manager is put back before the temporary one is destroyed, so that the context
    // does not keep a pointer to a deleted object.
    SetManagerPtrInContext(ManagerContext::kLightmapSettings, previous);
    DestroySingleObject(lightmaps);
}

namespace
{
// Sub-shader 0 is above the LOD limit of the walk test; sub-shader 1 starts with a grab pass (light mode Always);
// sub-shader 2 has Vertex and ForwardBase passes.
#define WARMUP_TEST_PROGRAM "    ZTest Always Cull Off\n"
const char kWarmupWalkShader[] =
    "Shader \"Test/WarmupWalk\" {\n"
    "SubShader { LOD 900 Pass { Tags { \"LightMode\"=\"Vertex\" }\n" WARMUP_TEST_PROGRAM "} }\n"
    "SubShader { LOD 100 GrabPass { } Pass { Tags { \"LightMode\"=\"Always\" }\n" WARMUP_TEST_PROGRAM "} }\n"
    "SubShader { LOD 100 Pass { Tags { \"LightMode\"=\"Vertex\" }\n" WARMUP_TEST_PROGRAM "}\n"
    "  Pass { Tags { \"LightMode\"=\"ForwardBase\" }\n" WARMUP_TEST_PROGRAM "} }\n"
    "}\n";
#undef WARMUP_TEST_PROGRAM

struct WarmupCall
{
    int subShader;
    int lightMode;
};
// Shared with the callback, which is a plain function and cannot capture anything. It must be
// emptied before each warm-up, or calls from the previous one are counted again.
std::vector<WarmupCall> gWarmupCalls;
void WarmupRecordingCallback(Shader*, int subShaderIndex, Vireshold::Pass* pass, const ShaderKeywordSet&, DynamicVBO*,
                             void*)
{
    // Records the pass that was chosen and draws nothing, so the walk can be tested apart from the
    // dummy draw.
    gWarmupCalls.push_back({ subShaderIndex, pass->GetState().m_LightMode });
}
}

TEST_F(BillboardBatchTest, WarmupWalksSubShadersByLodAndLightMode)
{
    m_Device->SetTextureCombinersValid(true);
    gGraphicsCaps.hasRenderToTexture = true;
    gGraphicsCaps.npotRenderTextures = 1;
    gGraphicsCaps.hasGrabPass = true;
    Shader* shader = CreateObjectFromCode<Shader>();
    m_Objects.push_back(shader->GetInstanceID());
    shader->SetScript(KorvaStr(kWarmupWalkShader));
    ASSERT_NE(shader->GetParsedShader(), nullptr);
    ASSERT_EQ(shader->GetParsedShader()->GetSubShaderCount(), 3);
    const int savedLOD = Vireshold::g_GlobalMaximumShaderLOD;
    // Lies between the two LOD values in the shader: sub-shader 0 with 900 is left out and those
    // with 100 are allowed.
    Vireshold::g_GlobalMaximumShaderLOD = 500;

    struct Case
    {
        int passType;
        std::vector<int> subShaders; // where the callback ran
    };
    const Case cases[] = {
        { 1, { 2 } },  // Vertex: sub-shader 0 is above the limit, 1 has none, 2 has it
        { 0, {} },     // Always: the first match of sub-shader 1 is a grab pass, the walk ends there
        { 4, { 2 } },  // ForwardBase
        { 5, {} },     // ForwardAdd: nowhere
        { 12, {} },    // not a light mode
    };
    for (const Case& c : cases)
    {
        ShaderVariantCollection collection;
        collection.AddVariant(PPtr<Shader>(shader), c.passType, ShaderKeywordSet());
        gWarmupCalls.clear();
        // The last two arguments are handed on to the callback, which ignores them, so null will
        // do.
        collection.WarmupShadersImpl(WarmupRecordingCallback, nullptr, nullptr);
        std::vector<int> subShaders;
        for (const WarmupCall& call : gWarmupCalls)
        {
            subShaders.push_back(call.subShader);
            // The mode is checked as well as the index, because sub-shader 2 has two passes and
            // the index alone does not show which one was chosen.
            EXPECT_EQ(call.lightMode, c.passType);
        }
        EXPECT_EQ(subShaders, c.subShaders) << "pass type " << c.passType;
    }
    // Without the limit, sub-shader 0 comes first.
    Vireshold::g_GlobalMaximumShaderLOD = 1000;
    ShaderVariantCollection all;
    all.AddVariant(PPtr<Shader>(shader), 1, ShaderKeywordSet());
    gWarmupCalls.clear();
    all.WarmupShadersImpl(WarmupRecordingCallback, nullptr, nullptr);
    // Sub-shader 2 has a Vertex pass too, so a single call shows that the walk stops at the first
    // sub-shader that matches.
    ASSERT_EQ(gWarmupCalls.size(), 1u);
    EXPECT_EQ(gWarmupCalls[0].subShader, 0);
    Vireshold::g_GlobalMaximumShaderLOD = savedLOD;
}

TEST_F(BillboardBatchTest, WarmupFramesStateAndDummyChunk)
{
    m_Device->SetTextureCombinersValid(true);
    Shader* shader = CreateObjectFromCode<Shader>();
    m_Objects.push_back(shader->GetInstanceID());
    shader->SetScript(KorvaStr(kWarmupWalkShader));
    ASSERT_NE(shader->GetParsedShader(), nullptr);
    ShaderKeywordSet keywords;
    keywords.Enable(keywords::Create("WARMUP_TEST_KEYWORD"));

    // An invalid device state ends the frame it began; the collection still counts as warmed up.
    {
        ShaderVariantCollection collection;
        // Pass type 4 leads to the ForwardBase pass of sub-shader 2, which gives the later blocks
        // exactly one draw to look for.
        collection.AddVariant(PPtr<Shader>(shader), 4, keywords);
        m_Device->SetValidState(false);
        m_Device->ClearCalls();
        collection.WarmupShaders();
        EXPECT_EQ(m_Device->CountOf("BeginFrame"), 1u);
        EXPECT_EQ(m_Device->CountOf("EndFrame"), 1u);
        EXPECT_TRUE(collection.IsWarmedUp());
        m_Device->SetValidState(true);
        m_Device->ClearCalls();
        m_Device->ClearDraws();
        // The collection is already marked as warmed up, so this call does nothing, even though
        // the device is valid again and the first attempt drew nothing.
        collection.WarmupShaders();
        EXPECT_TRUE(m_Device->Calls().empty());
        EXPECT_TRUE(m_Device->Draws().empty());
    }
    // Outside a frame: one frame around the draw of three zeroed 60-byte vertices; keywords and matrices restored.
    {
        ShaderVariantCollection collection;
        collection.AddVariant(PPtr<Shader>(shader), 4, keywords);
        const ShaderKeywordSet savedKeywords = Vireshold::g_SharedPassContext->m_Keywords;
        Matrix4x4f projection;
        // An orthographic projection instead of identity, so that a matrix left behind or reset by
        // the warm-up would be noticed.
        projection.SetOrtho(0, 10, 0, 10, -1, 1);
        m_Device->SetProjectionMatrix(projection);
        const Matrix4x4f view = Matrix4x4f::identity;
        m_Device->SetViewMatrix(view);
        // Cleared after the matrices are set, since those calls are recorded too.
        m_Device->ClearCalls();
        m_Device->ClearDraws();
        collection.WarmupShaders();
        EXPECT_EQ(m_Device->CountOf("BeginFrame"), 1u);
        EXPECT_EQ(m_Device->CountOf("EndFrame"), 1u);
        EXPECT_FALSE(m_Device->GetInsideFrame());
        ASSERT_EQ(m_Device->Draws().size(), 1u);
        const std::vector<uint8_t>& bytes = m_Device->Draws()[0].vertexBytes;
        EXPECT_EQ(bytes.size(), 180u);
        // Three vertices of 60 bytes give 180, and the count requires every one of them to be
        // zero, so no uninitialised memory reaches the draw.
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 180);
        EXPECT_TRUE(Vireshold::g_SharedPassContext->m_Keywords == savedKeywords);
        EXPECT_TRUE(CompareApproximately(m_Device->GetProjectionMatrix(), projection, 1e-6f));
    }
    // Inside a frame: no frame calls of its own.
    {
        // A new collection for each block, because one that has been warmed up skips the work and
        // would pass these checks without testing anything.
        ShaderVariantCollection collection;
        collection.AddVariant(PPtr<Shader>(shader), 4, keywords);
        // The test opens the frame before clearing the record, so its own BeginFrame is not
        // counted, and it has to close that frame itself below.
        m_Device->BeginFrame();
        m_Device->ClearCalls();
        collection.WarmupShaders();
        EXPECT_EQ(m_Device->CountOf("BeginFrame"), 0u);
        EXPECT_EQ(m_Device->CountOf("EndFrame"), 0u);
        EXPECT_TRUE(m_Device->GetInsideFrame());
        m_Device->EndFrame();
    }
    // The null renderer has no chunk and draws nothing.
    {
        ShaderVariantCollection collection;
        collection.AddVariant(PPtr<Shader>(shader), 4, keywords);
        m_Device->SetRenderer(kGfxRendererNull);
        EXPECT_EQ(GetDummyVBOChunk(), nullptr);
        m_Device->ClearDraws();
        collection.WarmupShaders();
        EXPECT_TRUE(m_Device->Draws().empty());
        // Puts the renderer back so that TearDown works with the device as it was set up.
        m_Device->SetRenderer(kGfxRendererOpenGLES30);
    }
}
