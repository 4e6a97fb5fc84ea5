/*
 * Checks canvases through the state they leave behind: item lists, renderer handles, the manager's
 * list, rect transforms, logged messages and stored bytes. Most tests build a tree, set it up and
 * then activate it, which places a canvas either in the manager's list or in its parent's nested
 * list. UpdateBatchOrder turns the renderers below a canvas into its item list and fills their
 * handles, so handles are checked after that call. Message counts rest on the shared TestEvents
 * log, which is cleared before the step being counted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CanvasComponentTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/UI/CanvasGroup.h"

namespace
{
// Counts the log entries that match both the message and the receiver. The log is shared and keeps
// growing, so the caller clears it right before the step it wants to measure.
int CanvasMessagesTo(int instanceID, const MessageIdentifier& message)
{
    int count = 0;
    for (const TestEvent& event : TestEvents())
        if (event.value == message.messageID && event.instanceID == instanceID)
            ++count;
    return count;
}

// Root canvas with A, mask M holding B, nested canvas N holding C and D, then E.
TEST_F(CanvasComponentTest, ItemListAndEventIndexes)
{
    UI::Canvas* root = NewCanvasObject("Root");
    Korva::GameObject* rootObject = root->GetGameObjectPtr();
    UI::CanvasRenderer* a = NewRendererObject("A", rootObject);
    UI::CanvasRenderer* m = NewRendererObject("M", rootObject);
    UI::CanvasRenderer* b = NewRendererObject("B", m->GetGameObjectPtr());
    UI::Canvas* n = NewCanvasObject("N", rootObject);
    UI::CanvasRenderer* c = NewRendererObject("C", n->GetGameObjectPtr());
    UI::CanvasRenderer* d = NewRendererObject("D", n->GetGameObjectPtr());
    UI::CanvasRenderer* e = NewRendererObject("E", rootObject);
    m->SetIsMask(true);
    ActivateTree(rootObject);

    // N is held by its parent and not by the manager, so a canvas in one list is missing from the
    // other.
    EXPECT_EQ(n->GetParentCanvas(), root);
    EXPECT_EQ(root->GetNestedCanvases(), std::vector<UI::Canvas*>{n});
    EXPECT_TRUE(IsListed(root));
    EXPECT_FALSE(IsListed(n));

    n->UpdateBatchOrder();
    root->UpdateBatchOrder();
    Sync(root);
    Sync(n);
    // Rebuilding the order settles the order flag alone. The batches built from the old order are
    // still stale, so the batch flag stays set.
    EXPECT_FALSE(root->GetCanvasData().orderDirty);
    EXPECT_TRUE(root->GetCanvasData().batchDirty);

    const auto& items = root->GetCanvasData().instructions;
    // The six items are A, M, B, the closing item of M, a placeholder for N, and E. C and D are in
    // N's own list.
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(a->GetPrimaryHandle().itemIndex, 0);
    EXPECT_EQ(m->GetPrimaryHandle().itemIndex, 1);
    EXPECT_EQ(items[1].maskMode, UI::kMaskModeMask);
    EXPECT_EQ(b->GetPrimaryHandle().itemIndex, 2);
    EXPECT_EQ(m->GetClosingHandle().itemIndex, 3);
    EXPECT_EQ(items[3].maskMode, UI::kMaskModeUnmask);
    // The closing item carries the index of the item that opened the mask, here 1, although it
    // sits at 3 itself.
    EXPECT_EQ(items[3].sortIndex, 1);
    // The placeholder marks where N is drawn between its siblings. It has no vertices, material or
    // texture, and its sort index is its own place, 4.
    EXPECT_TRUE(items[4].isNestedCanvas);
    EXPECT_EQ(items[4].vertexCount, 0);
    EXPECT_EQ(items[4].material.GetInstanceID(), 0);
    EXPECT_EQ(items[4].texture, 0);
    EXPECT_EQ(items[4].sortIndex, 4);
    // N is the first nested canvas in the root's list, so it gets order index 0. The index counts
    // nested canvases, not items.
    EXPECT_EQ(n->GetOrderIndex(), 0.0f);
    EXPECT_EQ(e->GetPrimaryHandle().itemIndex, 5);
    // The handles of C and D point into N's data, and their item indexes start again at 0 there.
    EXPECT_EQ(c->GetPrimaryHandle().data, &n->GetCanvasData());
    EXPECT_EQ(d->GetPrimaryHandle().itemIndex, 1);

    // Event indexes run through the whole tree in drawing order, unlike item indexes. The closing
    // item of M takes 3, the placeholder takes none, and C and D continue with 4 and 5. E
    // therefore has event index 6 but item index 5.
    const std::vector<int> depths = {a->GetAbsoluteDepth(), m->GetAbsoluteDepth(), b->GetAbsoluteDepth(),
                                     m->GetClosingHandle().eventIndex, c->GetAbsoluteDepth(), d->GetAbsoluteDepth(),
                                     e->GetAbsoluteDepth()};
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

// Small hierarchies: where closing items go, what belongs to no canvas, which canvas a nested one attaches to.
TEST_F(CanvasComponentTest, ItemListCases)
{
    {
        // A mask without children closes at once.
        UI::Canvas* root = NewCanvasObject("Root");
        UI::CanvasRenderer* mask = NewRendererObject("Mask", root->GetGameObjectPtr());
        UI::CanvasRenderer* after = NewRendererObject("After", root->GetGameObjectPtr());
        mask->SetIsMask(true);
        ActivateTree(root->GetGameObjectPtr());
        root->UpdateBatchOrder();
        // The closing item comes directly after the mask, which pushes After from place 1 to 2.
        EXPECT_EQ(mask->GetPrimaryHandle().itemIndex, 0);
        EXPECT_EQ(mask->GetClosingHandle().itemIndex, 1);
        EXPECT_EQ(after->GetPrimaryHandle().itemIndex, 2);
    }
    {
        // A mask whose subtree ends the list closes last.
        UI::Canvas* root = NewCanvasObject("Root");
        UI::CanvasRenderer* before = NewRendererObject("Before", root->GetGameObjectPtr());
        UI::CanvasRenderer* mask = NewRendererObject("Mask", root->GetGameObjectPtr());
        UI::CanvasRenderer* inside = NewRendererObject("Inside", mask->GetGameObjectPtr());
        UI::CanvasRenderer* deeper = NewRendererObject("Deeper", inside->GetGameObjectPtr());
        mask->SetIsMask(true);
        ActivateTree(root->GetGameObjectPtr());
        root->UpdateBatchOrder();
        // The list is Before 0, Mask 1, Inside 2, Deeper 3 and the closing item 4. The mask closes
        // after its deepest descendant, not after its direct children.
        EXPECT_EQ(before->GetPrimaryHandle().itemIndex, 0);
        EXPECT_EQ(deeper->GetPrimaryHandle().itemIndex, 3);
        EXPECT_EQ(mask->GetClosingHandle().itemIndex, 4);
        EXPECT_EQ(root->GetCanvasData().instructions.size(), 5u);
    }
    {
        // Below a disabled nested canvas: an item of no canvas. A canvas below it attaches to the root.
        UI::Canvas* root = NewCanvasObject("Root");
        UI::Canvas* disabled = NewCanvasObject("Disabled", root->GetGameObjectPtr());
        UI::CanvasRenderer* hidden = NewRendererObject("Hidden", disabled->GetGameObjectPtr());
        UI::Canvas* inner = NewCanvasObject("Inner", disabled->GetGameObjectPtr());
        UI::CanvasRenderer* shown = NewRendererObject("Shown", root->GetGameObjectPtr());
        disabled->SetEnabled(false);
        ActivateTree(root->GetGameObjectPtr());
        // The search for a parent skips the disabled canvas and goes on to the next enabled one
        // above it. The disabled canvas itself has no parent canvas.
        EXPECT_EQ(inner->GetParentCanvas(), root);
        EXPECT_EQ(disabled->GetParentCanvas(), nullptr);
        inner->UpdateBatchOrder();
        root->UpdateBatchOrder();
        // Belonging and being attached are separate: Hidden still names the disabled canvas as its
        // own, but has no item in any list.
        EXPECT_EQ(hidden->GetCanvas(), disabled);
        EXPECT_FALSE(hidden->GetPrimaryHandle().IsAttached());
        EXPECT_EQ(shown->GetPrimaryHandle().itemIndex, 0);
        // Shown is the one item. Inner has no renderers and adds nothing here, and Hidden does not
        // fall through to the root.
        EXPECT_EQ(root->GetCanvasData().instructions.size(), 1u);
    }
    {
        // Overriding sorting moves a nested canvas to the manager's list at the consistency check; its renderers
        // stay its own, and the parent gets no placeholder.
        UI::Canvas* root = NewCanvasObject("Root");
        UI::Canvas* nested = NewCanvasObject("Nested", root->GetGameObjectPtr());
        UI::CanvasRenderer* own = NewRendererObject("Own", nested->GetGameObjectPtr());
        ActivateTree(root->GetGameObjectPtr());
        ASSERT_EQ(root->GetNestedCanvases().size(), 1u);
        nested->SetOverrideSorting(true);
        nested->CheckConsistency();
        EXPECT_TRUE(root->GetNestedCanvases().empty());
        EXPECT_TRUE(IsListed(nested));
        // The parent canvas follows the hierarchy and stays the root. What changes is the sorting
        // root, which is now the canvas itself.
        EXPECT_EQ(nested->GetParentCanvas(), root);
        EXPECT_EQ(nested->GetSortingRootCanvas(), nested);
        root->UpdateBatchOrder();
        nested->UpdateBatchOrder();
        // The root has no renderers of its own, so without a placeholder its list is empty.
        EXPECT_TRUE(root->GetCanvasData().instructions.empty());
        EXPECT_EQ(own->GetPrimaryHandle().data, &nested->GetCanvasData());
        // The way back works the same: clearing the setting takes the canvas out of the manager's
        // list and returns it to its parent at the next consistency check.
        nested->SetOverrideSorting(false);
        nested->CheckConsistency();
        EXPECT_EQ(root->GetNestedCanvases().size(), 1u);
        EXPECT_FALSE(IsListed(nested));
    }
}

// Follows one nested canvas as it changes owner: first a root, then a child of the enabled root,
// then disabled. In between it checks which dirty flags a reorder and a move set on the parent.
TEST_F(CanvasComponentTest, MembershipAndMessages)
{
    UI::Canvas* root = NewCanvasObject("Root");
    UI::Canvas* nested = NewCanvasObject("Nested", root->GetGameObjectPtr());
    UI::CanvasRenderer* r = NewRendererObject("R", nested->GetGameObjectPtr());
    NewRendererObject("Sibling", root->GetGameObjectPtr());
    // This comes before activation, so the nested canvas finds no enabled canvas above it when it
    // comes up.
    root->SetEnabled(false);
    ActivateTree(root->GetGameObjectPtr());
    // With the root disabled the nested canvas is a root itself.
    EXPECT_EQ(nested->GetParentCanvas(), nullptr);
    EXPECT_TRUE(IsListed(nested));

    // Enabling tells the hierarchy, and the nested canvas re-parents.
    root->SetEnabled(true);
    // Joining a parent takes the canvas out of the manager's list and makes the parent's item
    // order stale.
    EXPECT_EQ(nested->GetParentCanvas(), root);
    EXPECT_FALSE(IsListed(nested));
    EXPECT_TRUE(root->GetCanvasData().orderDirty);

    // Sibling order dirties the parent's order; any move stores the root matrix and dirties the parent's batch.
    root->UpdateBatchOrder();
    nested->UpdateBatchOrder();
    // The updates above settle the order flag but not the batch flag. It is cleared by hand, so
    // that finding it set later proves the move did it.
    root->GetCanvasData().batchDirty = false;
    // Moves the nested canvas from place 0 to 1, behind Sibling.
    TransformOf(nested).SetSiblingIndexInternal(1, true);
    EXPECT_TRUE(root->GetCanvasData().orderDirty);
    root->UpdateBatchOrder();
    root->GetCanvasData().batchDirty = false;
    TransformOf(root).SetLocalPosition(Vector3f(5, 6, 7));
    // Read after the move, so it includes the new position. The nested canvas must hold the root's
    // matrix and not its own, and the byte comparison allows no rounding difference.
    const Matrix4x4f expected = TransformOf(root).GetWorldToLocalMatrix();
    EXPECT_EQ(std::memcmp(nested->GetCanvasData().rootWorldToLocal.m_Data, expected.m_Data, sizeof(expected.m_Data)), 0);
    EXPECT_TRUE(root->GetCanvasData().batchDirty);

    // Disabling destroys the canvas data: the renderer's handle is reset.
    ASSERT_TRUE(r->GetPrimaryHandle().IsAttached());
    nested->SetEnabled(false);
    EXPECT_FALSE(r->GetPrimaryHandle().IsAttached());
    // A depth of -1 means the renderer has no place in any canvas.
    EXPECT_EQ(r->GetAbsoluteDepth(), -1);
    EXPECT_TRUE(root->GetNestedCanvases().empty());
    EXPECT_EQ(nested->GetParentCanvas(), nullptr);
    // Zero capacity shows that the item storage was released and not just emptied.
    EXPECT_EQ(nested->GetCanvasData().instructions.capacity(), 0u);
}

// Both values belong to the root: setting them on a nested canvas changes the root, and reading
// them on either gives the same result. The leaf below the nested canvas shows whether a change is
// announced through the whole tree.
TEST_F(CanvasComponentTest, ScaleFactorAndReferencePixels)
{
    UI::Canvas* root = NewCanvasObject("Root");
    UI::Canvas* nested = NewCanvasObject("Nested", root->GetGameObjectPtr());
    Korva::GameObject* leaf = NewRectObject("Leaf", nested->GetGameObjectPtr());
    TestScript* watcher = AddTestComponent<TestScript>(*leaf);
    root->SetRenderMode(UI::Canvas::kRenderModeScreenSpaceOverlay);
    ActivateTree(root->GetGameObjectPtr());

    struct Case
    {
        float value;
        float stored;
        int messages;
    };
    // A message follows the stored value, not the one passed in. Storing 2 a second time is
    // silent. 0 is raised to 0.0001 and announced, then -1 is raised to the same 0.0001 and is
    // silent. NAN also leaves 0.0001 in place without a message.
    const Case cases[] = {{2.0f, 2.0f, 1}, {2.0f, 2.0f, 0}, {0.0f, 0.0001f, 1}, {-1.0f, 0.0001f, 0},
                          {NAN, 0.0001f, 0}, {0.5f, 0.5f, 1}};
    for (const Case& c : cases)
    {
        // Drops the messages of the previous case, as the counts are per case.
        TestEvents().clear();
        nested->SetScaleFactor(c.value);
        EXPECT_EQ(root->GetScaleFactor(), c.stored) << c.value;
        EXPECT_EQ(nested->GetScaleFactor(), c.stored) << c.value;
        EXPECT_EQ(CanvasMessagesTo(watcher->GetInstanceID(), kOnRectTransformDimensionsChange), c.messages) << c.value;
    }
    // The overlay root's size follows the scale factor.
    EXPECT_EQ(RectOf(root).GetSizeDelta(), Vector2f(1280.0f, 960.0f));

    // The reference pixels obey the same limit and the same rule for messages, so the table serves
    // again.
    for (const Case& c : cases)
    {
        TestEvents().clear();
        nested->SetReferencePixelsPerUnit(c.value);
        EXPECT_EQ(root->GetReferencePixelsPerUnit(), c.stored) << c.value;
        EXPECT_EQ(CanvasMessagesTo(watcher->GetInstanceID(), kOnRectTransformDimensionsChange), c.messages) << c.value;
    }
    TestEvents().clear();

    // The setter accepts 0.0005 because its limit is 0.0001. The consistency check has a higher
    // limit and raises the value to 0.001.
    root->SetScaleFactor(0.0005f);
    root->CheckConsistency();
    EXPECT_EQ(root->GetScaleFactor(), 0.001f);
}

// An overlay canvas owns its rect transform: anchors, pivot, size, scale, position and rotation
// are all overwritten from the screen and the scale factor.
TEST_F(CanvasComponentTest, OverlayRectFollowsTheScreen)
{
    UI::Canvas* root = NewCanvasObject("Overlay");
    root->SetRenderMode(UI::Canvas::kRenderModeScreenSpaceOverlay);
    // A rotation that the canvas has to replace with identity, as checked below.
    RectOf(root).SetLocalRotation(EulerToQuaternion(Vector3f(0.1f, 0.2f, 0.3f)));
    ActivateTree(root->GetGameObjectPtr());
    root->SetScaleFactor(2.0f);
    UI::RectTransform& rect = RectOf(root);
    EXPECT_EQ(rect.GetAnchorMin(), Vector2f(0, 0));
    EXPECT_EQ(rect.GetAnchorMax(), Vector2f(0, 0));
    EXPECT_EQ(rect.GetPivot(), Vector2f(0.5f, 0.5f));
    // With factor 2 the size is 640 / 2 by 480 / 2, and the scale of 2 stretches it back to the
    // full screen.
    EXPECT_EQ(rect.GetSizeDelta(), Vector2f(320, 240));
    EXPECT_EQ(rect.GetLocalScale(), Vector3f(2, 2, 2));
    // The anchors are at the corner and the pivot is in the middle, so this is the screen's centre
    // in pixels. It equals the size here just because the factor is 2.
    EXPECT_EQ(rect.GetAnchoredPosition(), Vector2f(320, 240));
    EXPECT_EQ(rect.GetLocalRotation(), Quaternionf::identity());

    // Nothing changes: no notification.
    TestScript* watcher = AddTestComponent<TestScript>(root->GetGameObject());
    // Cleared after the watcher is added, so that the count covers the update alone.
    TestEvents().clear();
    root->UpdateCanvasRectTransform(true);
    int transformMessages = 0;
    for (const TestEvent& event : TestEvents())
        if (event.instanceID == watcher->GetInstanceID() && event.value == kTransformChanged.messageID)
            ++transformMessages;
    EXPECT_EQ(transformMessages, 0);
    TestEvents().clear();

    // A world-space canvas is not driven.
    UI::Canvas* world = NewCanvasObject("World");
    RectOf(world).SetLocalScale(Vector3f(3, 3, 3));
    ActivateTree(world->GetGameObjectPtr());
    world->UpdateCanvasRectTransform(true);
    // Scale and size keep what they had: the 3 set above and the 100 × 100 of a new rect
    // transform.
    EXPECT_EQ(RectOf(world).GetLocalScale(), Vector3f(3, 3, 3));
    EXPECT_EQ(RectOf(world).GetSizeDelta(), Vector2f(100, 100));
}

// A camera canvas is scaled so that its pixel height fills the camera's view at the plane
// distance, then placed in front of the camera and turned with it.
TEST_F(CanvasComponentTest, CameraRectSizingAndAlignment)
{
    Camera* ortho = NewCanvasCamera("Ortho");
    ortho->SetOrthographic(true);
    // The orthographic size is half the view height, so the view is 10 units high. Over 480 pixels
    // that gives a scale of 10 / 480, about 0.0208.
    ortho->SetOrthographicSize(5.0f);
    TransformOf(ortho).SetPosition(Vector3f(1, 2, 3));
    TransformOf(ortho).SetRotation(EulerToQuaternion(Vector3f(0, 1.5707964f, 0)));
    UI::Canvas* canvas = NewCanvasObject("CameraCanvas");
    canvas->SetRenderMode(UI::Canvas::kRenderModeScreenSpaceCamera);
    canvas->SetCamera(ortho);
    ActivateTree(canvas->GetGameObjectPtr());
    canvas->UpdateCanvasRectTransform(false);
    EXPECT_FLOAT_EQ(RectOf(canvas).GetLocalScale().x, 10.0f / 480.0f);
    EXPECT_EQ(RectOf(canvas).GetSizeDelta(), Vector2f(640, 480));
    canvas->AlignCanvasRectTransformWithCamera();
    const Vector3f offset = TransformOf(canvas).GetPosition() - TransformOf(ortho).GetPosition();
    // 100 is the default plane distance. The length alone would also accept a canvas behind or
    // beside the camera, so the next check measures the offset along the camera's forward
    // direction.
    EXPECT_NEAR(Magnitude(offset), 100.0f, 1e-3f);
    const Vector3f forward = TransformOf(ortho).TransformDirection(Vector3f(0, 0, 1));
    EXPECT_NEAR(Dot(offset, forward), 100.0f, 1e-3f);
    EXPECT_EQ(TransformOf(canvas).GetRotation(), TransformOf(ortho).GetRotation());

    struct Case
    {
        const char* what;
        bool orthographic;
        float planeDistance;
        float windowHeight;
        float expectedScale;
    };
    // Half of the 60 degree field of view set in the loop. The view height at distance d is 2 * d
    // * tan(30°), which for 100 is about 115.5 units and over 480 pixels gives a scale of about
    // 0.2406.
    const float tan30 = std::tan(30.0f * 3.1415927f / 180.0f);
    const Case cases[] = {
        {"perspective", false, 100.0f, 480.0f, 200.0f * tan30 / 480.0f},
        {"perspective, near plane", false, 10.0f, 480.0f, 20.0f * tan30 / 480.0f},
        {"pixel height 0", false, 100.0f, 0.0f, 1.0f},
    };
    // No separate align call is made here: after the update with true, the canvas must already be
    // at the new plane distance. With a window height of 0 there is nothing to divide by, so the
    // scale falls back to 1 while the distance still holds.
    for (const Case& c : cases)
    {
        ortho->SetOrthographic(c.orthographic);
        ortho->SetFov(60.0f);
        canvas->SetPlaneDistance(c.planeDistance);
        GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 640.0f, c.windowHeight));
        canvas->UpdateCanvasRectTransform(true);
        EXPECT_NEAR(RectOf(canvas).GetLocalScale().x, c.expectedScale, 1e-6f) << c.what;
        EXPECT_NEAR(Magnitude(TransformOf(canvas).GetPosition() - TransformOf(ortho).GetPosition()), c.planeDistance,
                    1e-3f)
            << c.what;
    }
    // Brings back the full height, which the overlay position at the end of the test depends on.
    GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 640.0f, 480.0f));

    // A camera below the canvas is not aligned.
    ortho->GetGameObject().QueryComponentTransform()->SetParent(&TransformOf(canvas));
    const Vector3f before = TransformOf(canvas).GetPosition();
    // Moving the canvas would carry this camera along, and each alignment would push both further.
    // The canvas therefore has to stay where it is.
    TransformOf(ortho).SetLocalPosition(Vector3f(0, 0, -50));
    canvas->AlignCanvasRectTransformWithCamera();
    EXPECT_EQ(TransformOf(canvas).GetPosition(), before);
    ortho->GetGameObject().QueryComponentTransform()->SetParent(nullptr);

    // Without its camera the canvas is an overlay canvas.
    canvas->SetCamera(nullptr);
    // The getter reports the mode in effect, which can differ from the mode that was set.
    EXPECT_EQ(canvas->GetRenderMode(), UI::Canvas::kRenderModeScreenSpaceOverlay);
    canvas->UpdateCanvasRectTransform(true);
    EXPECT_EQ(RectOf(canvas).GetLocalScale(), Vector3f(1, 1, 1));
    // Half of 640 × 480. The scale factor is still 1, so the scale is 1 as well.
    EXPECT_EQ(RectOf(canvas).GetAnchoredPosition(), Vector2f(320, 240));
}

// Nested canvases are compared by sorting order first, and the order index from the parent's last
// update decides between equal ones.
TEST_F(CanvasComponentTest, DepthOrderAndAlpha)
{
    UI::Canvas* root = NewCanvasObject("Root");
    UI::Canvas* first = NewCanvasObject("First", root->GetGameObjectPtr());
    UI::Canvas* second = NewCanvasObject("Second", root->GetGameObjectPtr());
    NewRendererObject("InFirst", first->GetGameObjectPtr());
    NewRendererObject("InSecond", second->GetGameObjectPtr());
    ActivateTree(root->GetGameObjectPtr());
    root->UpdateBatchOrder();
    EXPECT_EQ(first->GetOrderIndex(), 0.0f);
    EXPECT_EQ(second->GetOrderIndex(), 1.0f);
    EXPECT_TRUE(UI::CompareCanvasDepth(first, second));
    EXPECT_FALSE(UI::CompareCanvasDepth(second, first));
    // The order index of Second is still 1, but the lower sorting order now puts it first.
    second->SetSortingOrder(-1);
    EXPECT_TRUE(UI::CompareCanvasDepth(second, first));
    // Set by hand so that the update rebuilds the order, which also sorts the nested list.
    root->GetCanvasData().orderDirty = true;
    root->UpdateBatchOrder();
    EXPECT_EQ(root->GetNestedCanvases(), (std::vector<UI::Canvas*>{second, first}));
    second->SetSortingOrder(0);

    // Canvas alpha: groups up to the parent canvas, the canvas's own object included.
    UI::CanvasGroup* rootGroup = AddTestComponent<UI::CanvasGroup>(root->GetGameObject());
    rootGroup->SetAlpha(0.5f);
    UI::CanvasGroup* ownGroup = AddTestComponent<UI::CanvasGroup>(first->GetGameObject());
    ownGroup->SetAlpha(0.5f);
    // Root has its own group at 0.5. First multiplies its own 0.5 with that to 0.25, and Second
    // has no group and takes the 0.5 from above.
    EXPECT_FLOAT_EQ(root->CalculateCanvasAlpha(), 0.5f);
    EXPECT_FLOAT_EQ(first->CalculateCanvasAlpha(), 0.25f);
    EXPECT_FLOAT_EQ(second->CalculateCanvasAlpha(), 0.5f);
    ownGroup->SetIgnoreParentGroups(true);
    // The own group still counts, but the walk upwards ends there, so the root's 0.5 drops out.
    EXPECT_FLOAT_EQ(first->CalculateCanvasAlpha(), 0.5f);

    // No batches yet: empty mesh bounds, computed once.
    EXPECT_TRUE(root->GetBoundsDirty());
    const AABB bounds = root->EncapsulateChildrenMeshBounds();
    EXPECT_FALSE(root->GetBoundsDirty());
    // These are the values of a box turned inside out, as no mesh has widened it yet. NaN is
    // unequal even to itself, so it needs isnan.
    EXPECT_TRUE(std::isnan(bounds.GetCenter().x));
    EXPECT_EQ(bounds.GetExtent().x, -INFINITY);
}

// First checks where a canvas is inserted on arrival, then how SortList reorders a mixed list.
TEST_F(CanvasComponentTest, ManagerListOrder)
{
    UI::CanvasManager& manager = *UI::GetCanvasManager();
    const size_t existing = manager.GetCanvasList().size();
    // The whole list is compared below, so a canvas left over from elsewhere would spoil the
    // result.
    ASSERT_EQ(existing, 0u);
    // Mode and order are set before activation, because the canvas gets its place in the list when
    // it arrives.
    const auto make = [&](const char* name, int mode, int order) {
        UI::Canvas* canvas = NewCanvasObject(name);
        canvas->SetRenderMode(mode);
        canvas->SetSortingOrder(order);
        ActivateTree(canvas->GetGameObjectPtr());
        return canvas;
    };
    UI::Canvas* world = make("World", 2, 10);
    UI::Canvas* overlay5 = make("Overlay5", 0, 5);
    UI::Canvas* overlay1 = make("Overlay1", 0, 1);
    UI::Canvas* overlay5b = make("Overlay5b", 0, 5);
    UI::Canvas* overlay20 = make("Overlay20", 0, 20);
    // Overlays go before the first canvas of any mode with a larger order; equal orders keep their arrival.
    EXPECT_EQ(manager.GetCanvasList(),
              (UI::CanvasManager::CanvasList{overlay1, overlay5, overlay5b, world, overlay20}));
    // The render order of a listed canvas is its place in the list.
    EXPECT_EQ(manager.GetRenderOrder(overlay5b), 2);
    UI::Canvas* nested = NewCanvasObject("Nested", overlay1->GetGameObjectPtr());
    ActivateTree(nested->GetGameObjectPtr());
    // The nested canvas is not in the list. Its number follows those of the five listed ones, 0 to
    // 4.
    EXPECT_EQ(manager.GetRenderOrder(nested), 5);

    // Twenty canvases of mixed modes: each mode sorted among its own places, world canvases where they were.
    for (Korva::GameObject* root : m_Roots)
        DestroyHierarchy(root);
    // The pointers in it no longer lead to living objects, so they must go before new roots are
    // added.
    m_Roots.clear();
    ASSERT_TRUE(manager.GetCanvasList().empty());
    Camera* camera = NewCanvasCamera("Camera");
    std::vector<UI::Canvas*> made;
    for (int i = 0; i < 20; ++i)
    {
        // Twenty canvases give seven overlays, seven camera canvases and six in world space,
        // taking turns in the list.
        const int mode = i % 3;
        UI::Canvas* canvas = make("Mixed", mode == 1 ? 1 : mode, 0);
        // A camera canvas without a camera reports overlay mode, so the camera has to be there
        // before the modes are compared.
        if (mode == 1)
            canvas->SetCamera(camera);
        made.push_back(canvas);
    }
    for (int i = 0; i < 20; ++i)
    {
        // Changed after insertion, so the list is now out of order. Both formulas repeat: orders
        // run 0, 2, 4, 1, 3 and distances stay within 10 to 16, which gives ties to sort as well.
        made[i]->SetSortingOrder((i * 7) % 5);
        made[i]->SetPlaneDistance(10.0f + (float)((i * 3) % 7));
    }
    // A copy, since SortList rearranges the manager's own list, which the reference below shows.
    const UI::CanvasManager::CanvasList before = manager.GetCanvasList();
    manager.SortList();
    const UI::CanvasManager::CanvasList& after = manager.GetCanvasList();
    ASSERT_EQ(after.size(), 20u);
    for (size_t i = 0; i < after.size(); ++i)
    {
        // A place keeps its mode, so overlays trade places with overlays and camera canvases with
        // camera canvases.
        EXPECT_EQ(after[i]->GetRenderMode(), before[i]->GetRenderMode()) << i;
        if (before[i]->GetRenderMode() == UI::Canvas::kRenderModeWorldSpace)
            EXPECT_EQ(after[i], before[i]) << i;
    }
    // Starting values below the smallest order, 0, and above the largest distance, 16, so the
    // first canvas of either mode passes.
    int lastOrder = -1;
    float lastDistance = 1e9f;
    for (UI::Canvas* canvas : after)
    {
        if (canvas->GetRenderMode() == UI::Canvas::kRenderModeScreenSpaceOverlay)
        {
            EXPECT_GE(canvas->GetSortingOrder(), lastOrder);
            lastOrder = canvas->GetSortingOrder();
        }
        else if (canvas->GetRenderMode() == UI::Canvas::kRenderModeScreenSpaceCamera)
        {
            // Camera canvases go from far to near, so that nearer ones are drawn over them.
            EXPECT_LE(canvas->GetPlaneDistance(), lastDistance);
            lastDistance = canvas->GetPlaneDistance();
        }
    }
    // Sorting both by address ignores the order and shows that no canvas was lost or doubled.
    std::vector<UI::Canvas*> sortedMade = made;
    std::vector<UI::Canvas*> listed(after.begin(), after.end());
    std::sort(sortedMade.begin(), sortedMade.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(sortedMade, listed);
    // The first is an overlay with order 0 and the second a camera canvas with order 2. Across
    // modes the lower order does not put a canvas in front.
    EXPECT_FALSE(UI::CompareFunc(made[0], made[1]));
}

// Destroying a canvas leaves no renderer pointing at it: moving and recolouring its child afterwards is safe.
TEST_F(CanvasComponentTest, DestroyedCanvasIsForgottenByItsRenderers)
{
    UI::Canvas* canvas = NewCanvasObject("PixelPerfect");
    canvas->SetRenderMode(UI::Canvas::kRenderModeScreenSpaceOverlay);
    canvas->SetPixelPerfect(true);
    UI::CanvasRenderer* r = NewRendererObject("R", canvas->GetGameObjectPtr());
    ActivateTree(canvas->GetGameObjectPtr());
    canvas->UpdateBatchOrder();
    // Puts the renderer on the canvas's dirty list, so that the canvas is destroyed while it still
    // refers to the renderer.
    r->SetColor(ColorRGBAf(1, 0, 0, 1));
    ASSERT_EQ(r->GetCanvas(), canvas);
    ASSERT_TRUE(IsDirty(canvas, r));

    // Destroys the component alone. The object and the renderer below it live on.
    DestroyObjectHighLevel(canvas, true);
    EXPECT_EQ(r->GetCanvas(), nullptr);
    EXPECT_FALSE(r->GetPrimaryHandle().IsAttached());
    EXPECT_FALSE(IsDirtyAnywhere(r));
    EXPECT_FALSE(IsListed(canvas));

    // A move and a colour change would both reach for the canvas if the renderer still had one.
    TransformOf(r).SetLocalPosition(Vector3f(3, 4, 0));
    r->SetColor(ColorRGBAf(0, 1, 0, 1));
    EXPECT_EQ(r->GetCanvas(), nullptr);
    // The sync flag stays pending on the renderer, as there is no canvas to take the change over.
    EXPECT_NE(r->GetSyncFlags() & 0x040, 0);
}

// Sends one canvas through writing, reading, type tree generation and reading by that tree. The
// stored layout must stay the same in all of them, or existing data would no longer load as
// written.
TEST_F(CanvasComponentTest, StoredFields)
{
    // Made without a game object and so not part of m_Roots; the test destroys it itself at the
    // end.
    UI::Canvas* canvas =
        static_cast<UI::Canvas*>(Object::Produce(ClassID(Canvas), 0, kMemBaseObject, kCreateObjectDefault));
    canvas->Reset();
    EXPECT_EQ(canvas->GetStoredRenderMode(), 2);
    EXPECT_EQ(canvas->GetPlaneDistance(), 100.0f);
    EXPECT_TRUE(canvas->GetReceivesEvents());
    EXPECT_EQ(canvas->GetScaleFactor(), 1.0f);
    EXPECT_EQ(canvas->GetReferencePixelsPerUnit(), 100.0f);
    EXPECT_EQ(canvas->GetOrderIndex(), 0.0f);

    Camera* camera = NewCanvasCamera("Camera");
    // The values differ from the defaults above, so a field that is skipped on reading shows up in
    // the comparison.
    canvas->SetRenderMode(1);
    canvas->SetCamera(camera);
    canvas->SetPlaneDistance(42.5f);
    canvas->SetPixelPerfect(true);
    canvas->SetReceivesEvents(false);
    canvas->SetOverrideSorting(true);
    canvas->SetOverridePixelPerfect(true);
    canvas->SetSortingLayerID(77);
    canvas->SetSortingOrder(-300);
    const std::vector<uint8_t> bytes = WriteObject(*canvas);
    // Owner (12), enabled and aligned (4), mode (4), camera (12), distance (4), four bools (4), layer (4), order (2).
    ASSERT_EQ(bytes.size(), 46u);
    // The order is in the last two bytes, 44 and 45. A negative value beyond one byte checks both
    // the width and the sign.
    int16_t order;
    std::memcpy(&order, bytes.data() + 44, 2);
    EXPECT_EQ(order, -300);
    // The four bools start at 12 + 4 + 4 + 12 + 4 = 36: pixel perfect was set to true, and
    // receiving events, next to it, to false.
    EXPECT_EQ(bytes[36], 1);
    EXPECT_EQ(bytes[37], 0);

    UI::Canvas* read =
        static_cast<UI::Canvas*>(Object::Produce(ClassID(Canvas), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(ReadObject(*read, bytes));
    // Writing the copy again compares all stored fields at once.
    EXPECT_EQ(WriteObject(*read), bytes);
    EXPECT_EQ(read->GetCamera(), camera);

    TypeTree tree;
    {
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, canvas, (int)sizeof(UI::Canvas));
        canvas->VirtualRedirectTransfer(proxy);
    }
    EXPECT_STREQ(tree.Root().Type(), "Canvas");
    EXPECT_EQ(tree.Root().GetNode().m_Version, 2);
    std::vector<std::string> fields;
    // Node 0 is the canvas itself, so the fields start at 1. Greater depths are the insides of a
    // field, such as the parts of a reference, and are skipped.
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth != 1)
            continue;
        fields.push_back(std::string(it.Name()) + ":" + it.Type());
        if (std::string(it.Name()) == "m_Camera")
            EXPECT_NE(it.GetNode().m_MetaFlag & 2048, 0);
        // Alignment follows the last of the four bools. They end at byte 40, already a multiple of
        // four, so it adds no padding to the 46 bytes.
        if (std::string(it.Name()) == "m_OverridePixelPerfect")
            EXPECT_NE(it.GetNode().m_MetaFlag & kAlignBytesFlag, 0);
    }
    // The order matters as much as the names and types, since the plain reader takes the fields
    // from the stream in this sequence.
    const std::vector<std::string> expected = {
        "m_GameObject:PPtr<GameObject>", "m_Enabled:UInt8", "m_RenderMode:int", "m_Camera:PPtr<Camera>",
        "m_PlaneDistance:float", "m_PixelPerfect:bool", "m_ReceivesEvents:bool", "m_OverrideSorting:bool",
        "m_OverridePixelPerfect:bool", "m_SortingLayerID:int", "m_SortingOrder:SInt16"};
    EXPECT_EQ(fields, expected);

    UI::Canvas* safe =
        static_cast<UI::Canvas*>(Object::Produce(ClassID(Canvas), 0, kMemBaseObject, kCreateObjectDefault));
    // This reader finds the fields through the tree. With a tree that matches the bytes it must
    // arrive at the same canvas as the plain reader, without reading past the end.
    const SafeReadResult result =
        SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { safe->VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ(WriteObject(*safe), bytes);

    for (UI::Canvas* made : {canvas, read, safe})
        DestroySingleObject(made);
}
}
