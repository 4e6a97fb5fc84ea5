/*
 * Exercises canvas groups in three ways: through a canvas sync, which writes the combined alpha of
 * the enclosing groups into an item's inheritedAlpha; by calling CalculateNestedAlpha on a chain
 * of transforms; and by writing, reading and altering a group's stored bytes. The scene tests
 * build a hierarchy with MakeGroup, then rebuild the item list before they sync, because a sync
 * fills only items that are attached. The storage test works on loose groups without a GameObject,
 * which it must destroy itself.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CanvasTestSupport.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

namespace
{
class CanvasGroupTest : public CanvasSceneTest
{
protected:
    // A group on a new active object below the parent.
    UI::CanvasGroup* MakeGroup(Korva::GameObject* parent, const char* name, float alpha)
    {
        Korva::GameObject* gameObject = NewGameObjectWithTransform(name, parent);
        // A group without a parent starts a hierarchy of its own and is recorded as a root; one
        // with a parent is reached through the objects above it.
        if (parent == nullptr)
            m_Roots.push_back(gameObject);
        UI::CanvasGroup* group = AddTestComponent<UI::CanvasGroup>(*gameObject);
        group->SetAlpha(alpha);
        gameObject->Activate();
        return group;
    }
    // Makes a group that belongs to no GameObject, so the caller has to destroy it. Reset runs
    // before the group is handed out, and the storage test checks the defaults straight after it.
    static UI::CanvasGroup* NewLooseGroup()
    {
        UI::CanvasGroup* group = static_cast<UI::CanvasGroup*>(
            Object::Produce(ClassID(CanvasGroup), 0, kMemBaseObject, kCreateObjectDefault));
        group->Reset();
        return group;
    }
};

TEST_F(CanvasGroupTest, NestedGroupsSetInheritedAlphaAndDisablingResyncs)
{
    UI::Canvas* canvas = MakeCanvas();
    UI::CanvasGroup* outer = MakeGroup(canvas->GetGameObjectPtr(), "Outer", 0.5f);
    UI::CanvasGroup* inner = MakeGroup(outer->GetGameObjectPtr(), "Inner", 0.5f);
    UI::CanvasRenderer* r = MakeRenderer(inner->GetGameObjectPtr(), "R");
    Rebuild(canvas, {r});
    Sync(canvas);
    // The reference is used again after the second Rebuild, which holds only while that leaves the
    // storage in place and puts the single item back at index 0.
    const UI::UIInstruction& item = canvas->GetCanvasData().instructions[0];
    // 0.5 * 0.5 from the two groups; both are powers of two, so the exact comparison is sound.
    EXPECT_EQ(item.inheritedAlpha, 0.25f);

    outer->SetEnabled(false);
    // Only the bit for the inherited alpha is raised, so the sync has just that part of the item
    // to refresh.
    EXPECT_EQ(r->GetSyncFlags(), 0x080);
    EXPECT_TRUE(IsDirty(canvas, r));
    Sync(canvas);
    EXPECT_EQ(item.inheritedAlpha, 0.5f);

    outer->SetEnabled(true);
    Sync(canvas);
    EXPECT_EQ(item.inheritedAlpha, 0.25f);

    // Moving a group to another parent tells its subtree (whose order is then rebuilt).
    TransformOf(inner).SetParent(&TransformOf(canvas));
    EXPECT_NE(r->GetSyncFlags() & 0x080, 0);
    EXPECT_TRUE(canvas->GetCanvasData().orderDirty);
    Rebuild(canvas, {r});
    Sync(canvas);
    EXPECT_EQ(item.inheritedAlpha, 0.5f);
}

TEST_F(CanvasGroupTest, NestedAlphaCases)
{
    struct Case
    {
        const char* what;
        bool innerIgnores;
        bool outerEnabled;
        bool outerActive;
        // Result for a factor of 1 and no stop.
        float expected;
    };
    // Both groups hold 0.5, so 0.25 means that both count and 0.5 that only the inner one does. A
    // disabled outer group drops out, yet one on an inactive object still counts: the enabled
    // state decides, not the activity.
    const Case cases[] = {
        {"both", false, true, true, 0.25f},
        {"inner ignores parent groups", true, true, true, 0.5f},
        {"outer disabled", false, false, true, 0.5f},
        {"outer on an inactive object", false, true, false, 0.25f},
    };
    for (const Case& c : cases)
    {
        UI::CanvasGroup* outer = MakeGroup(nullptr, "Outer", 0.5f);
        UI::CanvasGroup* inner = MakeGroup(outer->GetGameObjectPtr(), "Inner", 0.5f);
        Korva::GameObject* leaf = NewGameObjectWithTransform("Leaf", inner->GetGameObjectPtr());
        inner->SetIgnoreParentGroups(c.innerIgnores);
        outer->SetEnabled(c.outerEnabled);
        if (!c.outerActive)
            outer->GetGameObject().SetSelfActive(false);
        Transform* from = leaf->QueryComponentTransform();
        // The leaf has no group of its own. With a factor of 0.5 the same walk gives 0.25 * 0.5 =
        // 0.125 for "both", while an inner group that ignores its parents gives its own 0.5 with
        // the factor dropped.
        EXPECT_FLOAT_EQ(UI::CalculateNestedAlpha(from, nullptr, 1.0f), c.expected) << c.what;
        // The factor applies unless a group ignores its parents.
        EXPECT_FLOAT_EQ(UI::CalculateNestedAlpha(from, nullptr, 0.5f), c.innerIgnores ? 0.5f : c.expected * 0.5f)
            << c.what;
        // The stop is left out.
        EXPECT_FLOAT_EQ(UI::CalculateNestedAlpha(from, &TransformOf(outer), 1.0f), 0.5f) << c.what;
    }

    // A group on the canvas's own object counts for neither of its renderers.
    UI::Canvas* canvas = MakeCanvas();
    // If the walk went on to the canvas's own object, the item would read 0.3 and not 1.
    UI::CanvasGroup* own = AddTestComponent<UI::CanvasGroup>(canvas->GetGameObject());
    own->SetAlpha(0.3f);
    UI::CanvasRenderer* r = MakeRenderer(canvas->GetGameObjectPtr(), "R");
    Rebuild(canvas, {r});
    Sync(canvas);
    EXPECT_EQ(canvas->GetCanvasData().instructions[0].inheritedAlpha, 1.0f);
}

TEST_F(CanvasGroupTest, StoredFieldsRoundTripAndClamp)
{
    UI::CanvasGroup* group = NewLooseGroup();
    EXPECT_EQ(group->GetAlpha(), 1.0f);
    EXPECT_TRUE(group->GetInteractable());
    EXPECT_TRUE(group->GetBlocksRaycasts());
    EXPECT_FALSE(group->GetIgnoreParentGroups());

    group->SetEnabled(false);
    // Alpha and the three flags all differ from the defaults checked above, so a field lost on the
    // way shows up as a changed byte.
    group->SetAlpha(0.375f);
    group->SetInteractable(false);
    group->SetBlocksRaycasts(false);
    group->SetIgnoreParentGroups(true);
    const std::vector<uint8_t> bytes = WriteObject(*group);
    // Owner reference (4 + 8), enabled and aligned, alpha, three bools and aligned.
    ASSERT_EQ(bytes.size(), 12u + 4u + 4u + 4u);
    float alpha;
    std::memcpy(&alpha, bytes.data() + 16, 4);
    EXPECT_EQ(alpha, 0.375f);
    // The three bools follow the alpha at bytes 20 to 22, and byte 23 is padding.
    EXPECT_EQ(bytes[20], 0);
    EXPECT_EQ(bytes[21], 0);
    EXPECT_EQ(bytes[22], 1);

    UI::CanvasGroup* read = NewLooseGroup();
    ASSERT_TRUE(ReadObject(*read, bytes));
    EXPECT_EQ(WriteObject(*read), bytes);

    TypeTree tree;
    {
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, group, (int)sizeof(UI::CanvasGroup));
        group->VirtualRedirectTransfer(proxy);
    }
    EXPECT_STREQ(tree.Root().Type(), "CanvasGroup");
    EXPECT_EQ(tree.Root().GetNode().m_Version, 1);
    std::vector<std::string> fields;
    // Node 0 is the root. Depth 1 keeps the group's direct fields and leaves out the nodes inside
    // them, such as the parts of the owner reference.
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth == 1)
            fields.push_back(std::string(it.Name()) + ":" + it.Type());
    }
    const std::vector<std::string> expected = {"m_GameObject:PPtr<GameObject>", "m_Enabled:UInt8", "m_Alpha:float",
                                               "m_Interactable:bool", "m_BlocksRaycasts:bool",
                                               "m_IgnoreParentGroups:bool"};
    EXPECT_EQ(fields, expected);

    UI::CanvasGroup* safe = NewLooseGroup();
    const SafeReadResult result =
        SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { safe->VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ(WriteObject(*safe), bytes);

    // Out-of-range alphas are clamped by the consistency check.
    for (float stored : {1.5f, -0.2f})
    {
        // Patching the stored bytes bypasses the setter. Reading keeps 1.5 as it is, and only the
        // consistency check brings it to 1 (and -0.2 to 0).
        std::vector<uint8_t> changed = bytes;
        std::memcpy(changed.data() + 16, &stored, 4);
        ASSERT_TRUE(ReadObject(*read, changed));
        EXPECT_EQ(read->GetAlpha(), stored);
        read->CheckConsistency();
        EXPECT_EQ(read->GetAlpha(), stored > 1.0f ? 1.0f : 0.0f);
    }
    for (UI::CanvasGroup* made : {group, read, safe})
        DestroySingleObject(made);
}
}
