/*
 * Follows a canvas renderer's values from the setters to the items that its canvas draws. A setter
 * stores the value, raises bits in the renderer's sync flags and registers the renderer as dirty
 * with its canvas, if it has one; a sync then copies the flagged parts into the attached items and
 * clears the bits. Items exist only after an attach, so the tests build the list first, through
 * Rebuild or by hand, and sync afterwards. A primary and a closing handle tie each renderer to its
 * places in the canvas data. Further tests cover inactive objects, removal, destruction and moved
 * transforms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CanvasTestSupport.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderTestSupport.h"

namespace
{
class CanvasRendererTest : public CanvasSceneTest
{
protected:
    // The scene is torn down before the materials and textures that its renderers refer to. IDs
    // that no longer resolve are skipped.
    void TearDown() override
    {
        CanvasSceneTest::TearDown();
        for (int id : m_Assets)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        m_Assets.clear();
    }
    Korva::Material* MakeMaterial()
    {
        Korva::Material* material = CreateObjectFromCode<Korva::Material>();
        m_Assets.push_back(material->GetInstanceID());
        return material;
    }
    Texture* MakeTexture()
    {
        TestTexture* texture = KORVA_NEW(TestTexture, kMemTexture)(TextureID(), kTexDim2D);
        // The texture is allocated directly and not through Object::Produce, so it needs an
        // instance ID before it can be recorded or referred to by an item.
        Object::AllocateAndAssignInstanceID(texture);
        m_Assets.push_back(texture->GetInstanceID());
        return texture;
    }
    // The quad is a local that dies on return, which works because SetVertices keeps the vertices
    // in an array of the renderer's own.
    static void SetQuad(UI::CanvasRenderer* renderer, float x, float y, float w, float h)
    {
        const std::vector<UI::UIVertex> quad = CanvasTestQuad(x, y, w, h);
        renderer->SetVertices(quad.data(), (int)quad.size());
    }

    std::vector<int> m_Assets;
};

TEST(CanvasRendererClass, RegisteredWithItsMessages)
{
    InitializeGameObjectTestClasses();
    EXPECT_STREQ(Object::ClassIDToString(ClassID(CanvasRenderer)), "CanvasRenderer");
    EXPECT_EQ(Object::GetSuperClassID(ClassID(CanvasRenderer)), ClassID(Component));
    EXPECT_STREQ(Object::ClassIDToString(ClassID(CanvasGroup)), "CanvasGroup");
    EXPECT_EQ(Object::GetSuperClassID(ClassID(CanvasGroup)), ClassID(Behaviour));
    EXPECT_STREQ(Object::ClassIDToString(ClassID(Canvas)), "Canvas");
    // Made by the registry, not placeholders.
    for (int classID : {ClassID(CanvasRenderer), ClassID(CanvasGroup), ClassID(Canvas)})
    {
        Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
        ASSERT_NE(object, nullptr) << classID;
        EXPECT_EQ(object->GetClassIDVirtualInternal(), classID);
        DestroySingleObject(object);
    }
    MessageHandler* handler = Korva::GameObject::GetMessageHandler();
    ASSERT_NE(handler, nullptr);
    // Without these callbacks a moved transform or a changed group would not reach the renderer,
    // and its item would keep old values.
    EXPECT_TRUE(handler->HasMessageCallback(ClassID(CanvasRenderer), kTransformChanged.messageID));
    EXPECT_TRUE(handler->HasMessageCallback(ClassID(CanvasRenderer), kCanvasGroupChanged.messageID));
    EXPECT_TRUE(handler->HasMessageCallback(ClassID(CanvasGroup), kTransformParentChanged.messageID));
    EXPECT_NE(UI::GetCanvasManager(), nullptr);
    // The renderer stores nothing of its own.
    UI::CanvasRenderer* renderer = static_cast<UI::CanvasRenderer*>(
        Object::Produce(ClassID(CanvasRenderer), 0, kMemBaseObject, kCreateObjectDefault));
    // 12 bytes are the owner reference alone (4 + 8), so vertices, colour and material have to be
    // set again by code after loading.
    EXPECT_EQ(WriteObject(*renderer).size(), 12u);
    DestroySingleObject(renderer);
}

// Three renderers below a canvas: setters record and register, and one rebuild and sync fills every item.
TEST_F(CanvasRendererTest, SceneSyncFillsEveryItem)
{
    UI::Canvas* canvas = MakeCanvas();
    Korva::GameObject* root = canvas->GetGameObjectPtr();
    UI::CanvasRenderer* renderers[] = {MakeRenderer(root, "A"), MakeRenderer(root, "B"), MakeRenderer(root, "C")};
    Korva::Material* materials[] = {MakeMaterial(), MakeMaterial(), MakeMaterial()};
    Texture* texture = MakeTexture();
    const ColorRGBAf colors[] = {ColorRGBAf(1, 0, 0, 1), ColorRGBAf(0, 1, 0, 0.5f), ColorRGBAf(0, 0, 1, 0.25f)};
    for (int i = 0; i < 3; ++i)
    {
        UI::CanvasRenderer* r = renderers[i];
        EXPECT_EQ(r->GetCanvas(), canvas);
        TransformOf(r).SetLocalPosition(Vector3f(10.0f * i, 20.0f, 0.0f));
        Sync(canvas); // nothing attached: the move's flags stay
        const uint16_t before = r->GetSyncFlags();
        // Heights of 40, 41 and 42 make the bounds and rectangles of the items differ, so a mix-up
        // between renderers shows.
        SetQuad(r, 0, 0, 30, 40 + i);
        // The vertex bits are added to those that the move left behind, which must not be lost.
        EXPECT_EQ(r->GetSyncFlags(), before | 0x025);
        r->SetColor(colors[i]);
        EXPECT_EQ(r->GetSyncFlags() & 0x040, 0x040);
        r->SetMaterial(materials[i], i == 1 ? texture : nullptr);
        EXPECT_EQ(r->GetSyncFlags() & 0x008, 0x008);
        EXPECT_TRUE(IsDirty(canvas, r));
    }

    // Stands in for a rebuild of the order: the items take the order of the attach calls, hence
    // the index i for each renderer below.
    UI::ClearCanvasData(canvas->GetCanvasData());
    for (UI::CanvasRenderer* r : renderers)
    {
        EXPECT_EQ(r->AttachToCanvas(canvas, UI::kMaskModeNone), canvas);
        // A new item holds nothing of the renderer yet, so attaching raises all nine of the low
        // bits and the next sync copies everything.
        EXPECT_EQ(r->GetSyncFlags(), 0x1FF);
    }
    // Attaching dirtied both flags. The order is reset because the list is final, and the batch
    // flag so that the check after the sync shows the sync itself raising it.
    canvas->GetCanvasData().orderDirty = false;
    canvas->GetCanvasData().batchDirty = false;
    Sync(canvas);

    const UI::CanvasData& data = canvas->GetCanvasData();
    ASSERT_EQ(data.instructions.size(), 3u);
    EXPECT_TRUE(data.batchDirty);
    for (int i = 0; i < 3; ++i)
    {
        UI::CanvasRenderer* r = renderers[i];
        const UI::UIInstruction& item = data.instructions[i];
        EXPECT_EQ(r->GetPrimaryHandle().itemIndex, i);
        // The item borrows the renderer's array and has no copy, so the array must not go away
        // while the item points at it.
        EXPECT_EQ(item.vertices, r->GetVertices());
        EXPECT_EQ(item.vertexCount, 4);
        EXPECT_EQ(item.localBounds.GetMin(), Vector3f(0, 0, 0));
        EXPECT_EQ(item.localBounds.GetMax(), Vector3f(30, 40.0f + i, 0));
        // The local box moved by the transform: for i = 2, a box of 30 by 42 at (20, 20).
        EXPECT_EQ(item.canvasRect, Rectf(10.0f * i, 20.0f, 30.0f, 40.0f + i));
        EXPECT_EQ(item.color, colors[i]);
        EXPECT_EQ(item.inheritedAlpha, 1.0f);
        EXPECT_EQ(item.material.GetInstanceID(), materials[i]->GetInstanceID());
        // No texture is stored as ID 0.
        EXPECT_EQ(item.texture, i == 1 ? texture->GetInstanceID() : 0);
        EXPECT_EQ(item.sortIndex, i);
        EXPECT_EQ(item.maskMode, UI::kMaskModeNone);
        EXPECT_FALSE(item.isNestedCanvas);
        EXPECT_EQ(r->GetSyncFlags(), 0);
        EXPECT_FALSE(IsDirty(canvas, r));
    }
}

// Each setter's flags on a synchronised, attached renderer (or on one without a canvas).
TEST_F(CanvasRendererTest, SettersRecordTheirFlags)
{
    UI::Canvas* canvas = MakeCanvas();
    UI::CanvasRenderer* r = MakeRenderer(canvas->GetGameObjectPtr(), "R");
    UI::CanvasRenderer* loose = MakeRenderer(nullptr, "Loose");
    Korva::Material* material = MakeMaterial();
    Texture* texture = MakeTexture();
    const std::vector<UI::UIVertex> four = CanvasTestQuad(0, 0, 1, 1);
    std::vector<UI::UIVertex> eight = four;
    eight.insert(eight.end(), four.begin(), four.end());

    struct Step
    {
        const char* what;
        std::function<void()> run;
        // The exact bits after the step, which starts from none.
        uint16_t flags;
        // Whether the step must put the renderer into the canvas's dirty set.
        bool registered;
    };
    // Filled inside the "same count" step, before its second SetVertices, and compared after it:
    // an unchanged address shows that the array was reused. The steps capture it by reference.
    const UI::UIVertex* kept = nullptr;
    Rebuild(canvas, {r});
    // The rows build on one another, so their order matters: "same count" needs the four vertices
    // of the row before it, and "same material and texture" repeats its predecessor. An equal
    // colour still raises its bit, while an equal material or mask flag raises none. The bits of
    // "clear" are those of vertices (0x025), colour (0x040) and material (0x008) plus 0x200, which
    // no other row raises.
    const std::vector<Step> steps = {
        {"new count", [&] { r->SetVertices(four.data(), 4); }, 0x025, true},
        {"same count", [&] { kept = r->GetVertices(); r->SetVertices(eight.data() + 4, 4); }, 0x025, true},
        {"count 0", [&] { r->SetVertices(nullptr, 0); }, 0x025, true},
        {"colour unchanged", [&] { r->SetColor(r->GetColor()); }, 0x040, true},
        {"material", [&] { r->SetMaterial(material, texture); }, 0x008, true},
        {"same material and texture", [&] { r->SetMaterial(material, texture); }, 0, false},
        {"texture only", [&] { r->SetMaterial(material, nullptr); }, 0x008, true},
        {"mask unchanged", [&] { r->SetIsMask(false); }, 0, false},
        {"clear", [&] { r->Clear(); }, 0x26D, true},
        {"attach", [&] { Rebuild(canvas, {r}); }, 0x1FF, true},
        {"position", [&] { TransformOf(r).SetLocalPosition(Vector3f(3, 4, 0)); }, 0x193, true},
    };
    for (const Step& step : steps)
    {
        // Clears what the previous row raised, so that the flags checked below come from this step
        // alone.
        Sync(canvas);
        ASSERT_EQ(r->GetSyncFlags(), 0) << step.what;
        step.run();
        EXPECT_EQ(r->GetSyncFlags(), step.flags) << step.what;
        EXPECT_EQ(IsDirty(canvas, r), step.registered) << step.what;
        if (std::string(step.what) == "new count")
            EXPECT_NE(r->GetVertices(), nullptr);
        if (std::string(step.what) == "same count")
        {
            EXPECT_EQ(r->GetVertices(), kept);
            EXPECT_EQ(std::memcmp(r->GetVertices(), eight.data() + 4, sizeof(UI::UIVertex) * 4), 0);
        }
        if (std::string(step.what) == "count 0")
        {
            EXPECT_EQ(r->GetVertices(), nullptr);
            EXPECT_EQ(r->GetVertexCount(), 0);
        }
    }

    // Changing the mask flag records the material and, through the sibling-order step, dirties the order (which
    // then holds back the move flags).
    Sync(canvas);
    r->SetIsMask(true);
    // A mask draws with a copy of its material, so the change of the flag has to refresh the
    // item's material and nothing else.
    EXPECT_EQ(r->GetSyncFlags(), 0x008);
    EXPECT_TRUE(canvas->GetCanvasData().orderDirty);
    EXPECT_TRUE(IsDirty(canvas, r));
    Sync(canvas);
    // While the order is dirty a move records nothing. The rebuild that has to follow attaches the
    // item again and raises all its bits, so the new position is not lost.
    TransformOf(r).SetLocalPosition(Vector3f(5, 4, 0));
    EXPECT_EQ(r->GetSyncFlags(), 0);

    // Without a canvas only the flags are kept.
    EXPECT_EQ(loose->GetCanvas(), nullptr);
    loose->SetColor(ColorRGBAf(1, 0, 0, 1));
    loose->SetVertices(four.data(), 4);
    // 0x025 for the vertices and 0x040 for the colour. There is no canvas whose dirty set the
    // renderer could join.
    EXPECT_EQ(loose->GetSyncFlags(), 0x065);
    EXPECT_FALSE(IsDirtyAnywhere(loose));
}

// An inactive renderer keeps its flags; a clear is synchronised anyway; activation synchronises the rest.
TEST_F(CanvasRendererTest, InactiveRendererKeepsFlagsUntilActive)
{
    UI::Canvas* canvas = MakeCanvas();
    UI::CanvasRenderer* r = MakeRenderer(canvas->GetGameObjectPtr(), "R");
    SetQuad(r, 0, 0, 10, 10);
    Rebuild(canvas, {r});
    Sync(canvas);
    const UI::UIInstruction& item = canvas->GetCanvasData().instructions[0];
    ASSERT_EQ(item.vertexCount, 4);

    r->GetGameObject().SetSelfActive(false);
    ASSERT_FALSE(r->IsActive());
    r->SetColor(ColorRGBAf(1, 0, 0, 1));
    Sync(canvas);
    // The sync passes over the inactive renderer, so the bit stays pending and the item keeps its
    // white.
    EXPECT_EQ(r->GetSyncFlags(), 0x040);
    EXPECT_EQ(item.color, ColorRGBAf(1, 1, 1, 1));

    // A clear has to get through even now, or the item would go on pointing at vertices that the
    // renderer no longer has. The pending colour bit goes with it.
    r->Clear();
    Sync(canvas);
    EXPECT_EQ(r->GetSyncFlags(), 0);
    EXPECT_EQ(item.vertices, nullptr);
    EXPECT_EQ(item.vertexCount, 0);
    EXPECT_EQ(item.canvasRect, Rectf(0, 0, 0, 0));

    // After the clear, an ordinary change is held back as before.
    r->SetColor(ColorRGBAf(0, 0, 1, 1));
    Sync(canvas);
    EXPECT_EQ(r->GetSyncFlags(), 0x040);
    // The held colour is written by the next sync, with no further setter call.
    r->GetGameObject().SetSelfActive(true);
    Sync(canvas);
    EXPECT_EQ(r->GetSyncFlags(), 0);
    EXPECT_EQ(item.color, ColorRGBAf(0, 0, 1, 1));
}

// A new vertex array while the object is inactive re-points the attached items at once, so a batch built from
// the items (here, the sync of another renderer of the canvas) never reads the freed array.
TEST_F(CanvasRendererTest, ReplacedVerticesRepointItemsWhileInactive)
{
    UI::Canvas* canvas = MakeCanvas();
    UI::CanvasRenderer* r = MakeRenderer(canvas->GetGameObjectPtr(), "R");
    UI::CanvasRenderer* other = MakeRenderer(canvas->GetGameObjectPtr(), "Other");
    // Being a mask gives this renderer two items, and both borrow its vertex array.
    r->SetIsMask(true);
    SetQuad(r, 0, 0, 10, 10);
    SetQuad(other, 0, 0, 5, 5);
    Rebuild(canvas, {r, other});
    // Rebuild attached the two primary items, so the closing item comes third.
    r->AttachToCanvas(canvas, UI::kMaskModeUnmask);
    Sync(canvas);
    const UI::CanvasData& data = canvas->GetCanvasData();
    ASSERT_EQ(data.instructions.size(), 3u);

    r->GetGameObject().SetSelfActive(false);
    // A count other than the present four makes SetVertices replace the array; an equal count
    // would be written into the old one.
    std::vector<UI::UIVertex> eight = CanvasTestQuad(0, 0, 20, 20);
    const std::vector<UI::UIVertex> more = CanvasTestQuad(20, 0, 20, 20);
    eight.insert(eight.end(), more.begin(), more.end());
    r->SetVertices(eight.data(), 8);
    // Checked before any sync runs: SetVertices itself has to update both items, since a sync
    // passes over the inactive renderer.
    for (const UI::CanvasHandle* handle : {&r->GetPrimaryHandle(), &r->GetClosingHandle()})
    {
        EXPECT_EQ(ItemOf(*handle).vertices, r->GetVertices());
        EXPECT_EQ(ItemOf(*handle).vertexCount, 8);
    }
    other->SetColor(ColorRGBAf(0, 1, 0, 1));
    Sync(canvas);
    // Pointing the items at the new array does not replace the sync. The vertex bits stay pending,
    // so that bounds and rectangle can follow once the object is active.
    EXPECT_EQ(r->GetSyncFlags(), 0x025);
    // Reading every item's vertices, as batching does, stays inside live memory.
    float sum = 0.0f;
    for (const UI::UIInstruction& item : data.instructions)
        for (int v = 0; v < item.vertexCount; ++v)
            sum += item.vertices[v].position.x;
    // The eight x values add up to 160 and count twice, once for each item of the mask; the other
    // quad adds 10, which makes 330.
    EXPECT_EQ(sum, 2 * (0 + 0 + 20 + 20 + 20 + 20 + 40 + 40) + (0 + 0 + 5 + 5));

    // With no vertices the array is gone. Pointer and count have to change together, so that a
    // loop over the count does not touch a null pointer.
    r->SetVertices(nullptr, 0);
    EXPECT_EQ(ItemOf(r->GetPrimaryHandle()).vertices, nullptr);
    EXPECT_EQ(ItemOf(r->GetClosingHandle()).vertexCount, 0);
}

TEST_F(CanvasRendererTest, SyncDetails)
{
    UI::Canvas* canvas = MakeCanvas();
    // The canvas stands away from the origin, so an item's transform comes out right only if the
    // root's world-to-local matrix is applied.
    TransformOf(canvas).SetLocalPosition(Vector3f(100, 50, 0));
    UI::CanvasRenderer* empty = MakeRenderer(canvas->GetGameObjectPtr(), "Empty");
    UI::CanvasRenderer* moved = MakeRenderer(canvas->GetGameObjectPtr(), "Moved");
    UI::CanvasRenderer* closing = MakeRenderer(canvas->GetGameObjectPtr(), "Closing");
    Transform& movedTransform = TransformOf(moved);
    movedTransform.SetLocalPosition(Vector3f(1, 2, 3));
    movedTransform.SetLocalRotation(EulerToQuaternion(Vector3f(0, 0, 0.5f)));
    movedTransform.SetLocalScale(Vector3f(2, 2, 2));
    SetQuad(moved, 0, 0, 4, 4);
    SetQuad(closing, 0, 0, 4, 4);

    UI::CanvasData& data = canvas->GetCanvasData();
    // Has to be set before the sync, which multiplies each renderer's matrix by it.
    data.rootWorldToLocal = TransformOf(canvas).GetWorldToLocalMatrix();
    Rebuild(canvas, {empty, moved});
    // Attached for its closing item only, which leaves the primary handle detached.
    closing->AttachToCanvas(canvas, UI::kMaskModeUnmask);
    Sync(canvas);

    // No vertices: the empty box, and the canvas rectangle of the NaN rule.
    const UI::UIInstruction& emptyItem = ItemOf(empty->GetPrimaryHandle());
    // A minimum of plus infinity and a maximum of minus infinity are the start values of a search
    // for the bounds, left as they are when there is no vertex. Taking them through a matrix
    // multiplies infinity by zero, which gives NaN, and the rectangle then has to come out as
    // zero.
    EXPECT_EQ(emptyItem.localBounds.GetMin(), Vector3f::infinityVec);
    EXPECT_EQ(emptyItem.localBounds.GetMax(), -Vector3f::infinityVec);
    EXPECT_EQ(emptyItem.canvasRect, Rectf(0, 0, 0, 0));

    // Root world-to-local times the renderer's matrix.
    Matrix4x4f expected;
    MultiplyMatrices3x4(data.rootWorldToLocal, movedTransform.GetLocalToWorldMatrix(), expected);
    const UI::UIInstruction& movedItem = ItemOf(moved->GetPrimaryHandle());
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(movedItem.transform.m_Data[i], expected.m_Data[i], 1e-5f) << i;
    // The rotation is about z and the corner lies at z 0, so only the renderer's own offset of 3
    // is left.
    const Vector3f corner = movedItem.transform.MultiplyPoint3(Vector3f(4, 4, 0));
    EXPECT_NEAR(corner.z, 3.0f, 1e-5f);
    // A positive turn about z swings the corner (0, 4) to the left of the other three, so that
    // corner gives the rectangle its x.
    EXPECT_NEAR(movedItem.canvasRect.x, movedItem.transform.MultiplyPoint3(Vector3f(0, 4, 0)).x, 1e-4f);

    // A closing item whose primary handle is detached sorts at -1 and uses the unmask material.
    const UI::UIInstruction& closingItem = ItemOf(closing->GetClosingHandle());
    EXPECT_FALSE(closing->GetPrimaryHandle().IsAttached());
    // A detached handle has the item index -1, as CanvasDataUpkeep shows, and the closing item
    // takes its sort index from the primary handle.
    EXPECT_EQ(closingItem.sortIndex, -1);
    EXPECT_EQ(closingItem.maskMode, UI::kMaskModeUnmask);
    EXPECT_EQ(closingItem.vertexCount, 4);
}

TEST_F(CanvasRendererTest, CanvasDataUpkeep)
{
    UI::Canvas* canvas = MakeCanvas();
    UI::CanvasRenderer* a = MakeRenderer(canvas->GetGameObjectPtr(), "A");
    UI::CanvasRenderer* b = MakeRenderer(canvas->GetGameObjectPtr(), "B");
    UI::CanvasData& data = canvas->GetCanvasData();
    Rebuild(canvas, {a, b});
    b->AttachToCanvas(canvas, UI::kMaskModeUnmask);
    // Slots are handed out in the order of the attach calls: a gets 0, b gets 1 and b's closing
    // handle 2.
    EXPECT_EQ(a->GetPrimaryHandle().slotIndex, 0);
    EXPECT_EQ(b->GetPrimaryHandle().slotIndex, 1);
    EXPECT_EQ(b->GetClosingHandle().slotIndex, 2);
    EXPECT_EQ(b->GetClosingHandle().itemIndex, 2);
    EXPECT_EQ(b->GetClosingHandle().data, &data);
    EXPECT_TRUE(data.orderDirty);
    EXPECT_TRUE(data.batchDirty);

    // Removal empties the slot and resets the handle.
    data.orderDirty = data.batchDirty = false;
    UI::CanvasHandle handle = a->GetPrimaryHandle();
    UI::CanvasHandle* slot = data.handles[0];
    UI::RemoveCanvasRendererFromCanvas(slot, data);
    // The entry is emptied in place and nothing moves up, so the indices in b's two handles stay
    // right until the dirty order is rebuilt.
    EXPECT_EQ(data.handles.size(), 3u);
    EXPECT_EQ(data.handles[0], nullptr);
    EXPECT_EQ(data.instructions.size(), 3u);
    EXPECT_EQ(a->GetPrimaryHandle().data, nullptr);
    EXPECT_EQ(a->GetPrimaryHandle().itemIndex, -1);
    EXPECT_EQ(a->GetPrimaryHandle().slotIndex, -1);
    EXPECT_EQ(a->GetPrimaryHandle().eventIndex, -1);
    EXPECT_TRUE(data.orderDirty && data.batchDirty);
    (void)handle;

    // Clearing keeps the storage.
    const size_t capacity = data.instructions.capacity();
    UI::ClearCanvasData(data);
    EXPECT_EQ(data.instructions.size(), 0u);
    EXPECT_EQ(data.handles.size(), 0u);
    EXPECT_EQ(data.instructions.capacity(), capacity);
    // Clearing also resets the handles, which would otherwise keep indices into an empty list.
    EXPECT_FALSE(b->GetPrimaryHandle().IsAttached());
    EXPECT_FALSE(b->GetClosingHandle().IsAttached());

    // Destroying a renderer takes both handles out and leaves it in no dirty set.
    Rebuild(canvas, {a, b});
    b->AttachToCanvas(canvas, UI::kMaskModeUnmask);
    // Puts b into the dirty set, so that its destruction has an entry to take out.
    b->SetColor(ColorRGBAf(1, 0, 0, 1));
    ASSERT_TRUE(IsDirty(canvas, b));
    Korva::GameObject* owner = b->GetGameObjectPtr();
    // Takes the component off its object before it is destroyed, so that the object keeps no
    // pointer to it.
    owner->RemoveComponentAtIndex(owner->GetComponentIndex(b));
    DestroySingleObject(b);
    EXPECT_EQ(data.handles[1], nullptr);
    EXPECT_EQ(data.handles[2], nullptr);
    // The renderer is gone, so the pointer serves only as an address to search for.
    EXPECT_FALSE(IsDirtyAnywhere(b));
    UI::DestroyCanvasData(data);
    // Destroying the data gives the storage back, unlike clearing, and detaches the remaining
    // handle as well.
    EXPECT_EQ(data.instructions.capacity(), 0u);
    EXPECT_FALSE(a->GetPrimaryHandle().IsAttached());
}

TEST_F(CanvasRendererTest, TransformChanges)
{
    UI::Canvas* first = MakeCanvas("First");
    UI::Canvas* second = MakeCanvas("Second");
    UI::CanvasRenderer* r = MakeRenderer(first->GetGameObjectPtr(), "R");
    UI::CanvasRenderer* sibling = MakeRenderer(first->GetGameObjectPtr(), "Sibling");
    Rebuild(first, {r, sibling});
    Sync(first);

    // Sibling order dirties the order of the item's data.
    TransformOf(sibling).SetSiblingIndexInternal(0, true);
    EXPECT_TRUE(first->GetCanvasData().orderDirty);
    // Reset by hand, so that the change of parent further down has to raise it again.
    first->GetCanvasData().orderDirty = false;
    Sync(first);

    // A new parent: the own canvas is found again, and both lists must be rebuilt.
    r->SetColor(ColorRGBAf(1, 0, 0, 1));
    ASSERT_TRUE(IsDirty(first, r));
    TransformOf(r).SetParent(&TransformOf(second));
    EXPECT_EQ(r->GetCanvas(), second);
    EXPECT_TRUE(second->GetCanvasData().orderDirty);
    EXPECT_TRUE(first->GetCanvasData().orderDirty);
    // If it stayed in the first canvas's set, that canvas would go on syncing a renderer that is
    // no longer below it.
    EXPECT_FALSE(IsDirty(first, r));
    // Both lists now match the hierarchy, and the syncs leave no pending flags for the moves that
    // follow.
    Rebuild(first, {sibling});
    Rebuild(second, {r});
    Sync(first);
    Sync(second);

    // A move under a pixel-perfect screen-space canvas tells the renderer's own object only.
    Korva::GameObject& owner = r->GetGameObject();
    // One script sits on the renderer's object and one on a child. The child's must stay silent,
    // which the count of the other events checks in each row.
    TestScript* own = AddTestComponent<TestScript>(owner);
    Korva::GameObject* child = NewGameObjectWithTransform("Child", &owner);
    AddTestComponent<TestScript>(*child);
    child->Activate();
    // Filters by message and by receiver, since the list may hold other events of the same move.
    const auto dimensionMessages = [&](int instanceID) {
        int count = 0;
        for (const TestEvent& event : TestEvents())
            if (event.value == kOnRectTransformDimensionsChange.messageID && event.instanceID == instanceID)
                ++count;
        return count;
    };
    struct Case
    {
        int renderMode;
        bool pixelPerfect;
        int expected;
    };
    // Mode 2 sends nothing although pixel perfect is on, and mode 0 sends nothing with it off, so
    // both conditions have to hold.
    const Case cases[] = {{0, true, 1}, {1, true, 1}, {2, true, 0}, {0, false, 0}};
    for (const Case& c : cases)
    {
        second->SetRenderMode(c.renderMode);
        second->SetPixelPerfect(c.pixelPerfect);
        // Cleared after the two setters, so that messages they may cause are not counted as the
        // move's.
        TestEvents().clear();
        // Moves on from the present position, so that each row is a real change; setting the same
        // position again might send nothing.
        TransformOf(r).SetLocalPosition(TransformOf(r).GetLocalPosition() + Vector3f(1, 0, 0));
        EXPECT_EQ(dimensionMessages(own->GetInstanceID()), c.expected) << c.renderMode << c.pixelPerfect;
        int others = 0;
        for (const TestEvent& event : TestEvents())
            if (event.value == kOnRectTransformDimensionsChange.messageID && event.instanceID != own->GetInstanceID())
                ++others;
        EXPECT_EQ(others, 0);
    }
    TestEvents().clear();
}
}
