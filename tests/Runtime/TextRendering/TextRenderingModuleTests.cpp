// The text rendering module: its interface object, the hooks it installs and the module manager entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/ModuleManager.h"
#include "TextMeshTestSupport.h"
#include "VtableSlot.h"

using TextRenderingPrivate::TextMesh;
using TextRenderingPrivate::TextMeshGenerator;

namespace
{
// Two distinct callbacks with no effect. They only take up list entries, and the test can
// unregister them by address without touching what else is in the list.
void Filler0() {}
void Filler1() {}

class TextRenderingModuleTest : public TextMeshFixture
{
protected:
    // Some tests have already cleaned the module up in their own body, so
    // CleanupTextRenderingModule runs a second time here and has to put up with that.
    void TearDown() override
    {
        // Clean-up leaves the hooks in place; take them out so that each test starts without them.
        CleanupTextRenderingModule();
        gPlayerLoopCallbacks.TextRenderingGarbageCollect = nullptr;
        GlobalCallbacks::Get().cleanupAfterLoad.Unregister(&TextMeshGenerator::Flush);
        GfxDevice::InitializeGfxDeviceResourcesCallbacks.Unregister(&TextRenderingPrivate::Font::LoadAllFonts);
        GfxDevice::CleanupGfxDeviceResourcesCallbacks.Unregister(&TextMeshGenerator::Flush);
        // The base fixture goes last, so that no hook is still registered when the objects the
        // tests worked with are taken down.
        TextMeshFixture::TearDown();
    }

    // Fixes every generation setting except the text, so different texts are what make different
    // cache entries in these tests.
    TextMeshGenerator* Get(const char* text)
    {
        return TextMeshGenerator::Get(UTF16String(text), m_Font, kUpperLeft, kLeft, 0.0f, 4.0f, 1.0f, false, false,
                                      ColorRGBA32(255, 255, 255, 255));
    }
};
}

TEST_F(TextRenderingModuleTest, TheInterfaceExistsOnlyWhileTheModuleIsInitialised)
{
    EXPECT_EQ(nullptr, TextRendering::GetITextRendering());
    InitializeTextRenderingModule();
    EXPECT_NE(nullptr, TextRendering::GetITextRendering());
    // Puts an entry into the cache; otherwise the check for an empty cache after the clean-up
    // would pass without the clean-up doing anything.
    Get("AB");
    CleanupTextRenderingModule();
    EXPECT_EQ(nullptr, TextRendering::GetITextRendering());
    EXPECT_TRUE(TextMeshGenerator::GetCache().empty());
}

TEST_F(TextRenderingModuleTest, SlotsForwardInOrder)
{
    using TextRendering::ITextRendering;
    // Calls through the interface go by slot position, so a virtual function inserted or moved
    // would shift the ones after it. The five slots are therefore pinned at 0 to 4.
    const ptrdiff_t first = SlotOf(&ITextRendering::TMGenGet);
    EXPECT_EQ(0, first);
    EXPECT_EQ(first + 1, SlotOf(&ITextRendering::TMGenGetCursorPosition));
    EXPECT_EQ(first + 2, SlotOf(&ITextRendering::TMGenGetCursorIndexAtPosition));
    EXPECT_EQ(first + 3, SlotOf(&ITextRendering::TMGenFlush));
    EXPECT_EQ(first + 4, SlotOf(&ITextRendering::FontGetNumCharactersThatFitWithinWidth));

    InitializeTextRenderingModule();
    ITextRendering& module = *TextRendering::GetITextRendering();
    const UTF16String text("AB A");
    TextMeshGenerator* entry = module.TMGenGet(text, m_Font, kUpperLeft, kLeft, 0.0f, 4.0f, 1.0f, false, false,
                                               ColorRGBA32(255, 255, 255, 255), 0, 0);
    ASSERT_NE(nullptr, entry);
    // Getting the same pointer back shows that the interface passes every setting on unchanged:
    // one altered argument would give another cache key and another generator.
    EXPECT_EQ(entry, TextMeshGenerator::Get(text, m_Font, kUpperLeft, kLeft, 0.0f, 4.0f, 1.0f, false, false,
                                            ColorRGBA32(255, 255, 255, 255)));
    const Rectf rect(10.0f, 20.0f, 100.0f, 50.0f);
    // The text has four characters, so these indices are the start, the middle and the position
    // behind the last character.
    for (int index : {0, 2, 4})
    {
        const Vector2f position = module.TMGenGetCursorPosition(entry, rect, index);
        EXPECT_EQ(entry->GetCursorPosition(rect, index), position) << index;
        // The position just computed is fed back in, and the interface must agree with a direct
        // call on the generator. The test compares the two routes and does not assume that the
        // index itself comes back.
        EXPECT_EQ(entry->GetCursorIndexAtPosition(rect, position), module.TMGenGetCursorIndexAtPosition(entry, rect, position));
    }
    // Expected counts come from the font itself, so this checks the forwarding and not the font's
    // metrics. The widths run from no room at all to far more than a short text needs.
    for (float width : {0.0f, 9.0f, 18.0f, 1000.0f})
        EXPECT_EQ(m_Font->GetNumCharactersThatFitWithinWidth(text.text, text.length, width, 0, 0),
                  module.FontGetNumCharactersThatFitWithinWidth(m_Font, text, width, 0, 0))
            << width;
    module.TMGenFlush();
    EXPECT_TRUE(TextMeshGenerator::GetCache().empty());
}

TEST_F(TextRenderingModuleTest, TheFrameSlotCollectsAndASceneLoadEmptiesTheCache)
{
    InitializeTextRenderingModule();
    ASSERT_NE(nullptr, gPlayerLoopCallbacks.TextRenderingGarbageCollect);
    Get("A");
    // "A" was fetched at the frame count the fixture starts with, "B" at frame 15. The collection
    // at frame 16 drops the first and keeps the second, which was used only one frame earlier.
    m_Time->SetFrameCount(15);
    Get("B");
    m_Time->SetFrameCount(16);
    gPlayerLoopCallbacks.TextRenderingGarbageCollect();
    ASSERT_EQ(1u, TextMeshGenerator::GetCache().size());
    // Checks which entry survived, since the size alone would also be 1 if the wrong one had been
    // dropped.
    EXPECT_EQ(15, TextMeshGenerator::GetCache()[0]->GetLastUsedFrame());

    // The entry that outlived the garbage collection goes as well: this hook flushes the cache
    // whatever the age of its entries.
    GlobalCallbacks::Get().cleanupAfterLoad.Invoke();
    EXPECT_TRUE(TextMeshGenerator::GetCache().empty());
}

// The device dropping its resources drops the cached meshes; re-creating them rebuilds every text mesh.
TEST_F(TextRenderingModuleTest, DeviceResourcesRecreatedRegenerateEveryTextMesh)
{
    InitializeTextRenderingModule();
    TextMesh& first = NewTextMesh(NewActiveObject());
    TextMesh& second = NewTextMesh(NewActiveObject());
    first.SetText("AB");
    second.SetText("A");
    // SetText has already generated the meshes, so there is something for the device clean-up to
    // drop.
    ASSERT_FALSE(TextMeshGenerator::GetCache().empty());

    GfxDevice::CleanupGfxDeviceResourcesCallbacks.Invoke();
    EXPECT_TRUE(TextMeshGenerator::GetCache().empty());
    // Emptied behind the components' backs, so that only a regeneration refills them.
    first.GetMesh()->Clear(false);
    second.GetMesh()->Clear(false);

    const int rebuilds = TextRenderingPrivate::GetApplyToMeshesCount();
    GfxDevice::InitializeGfxDeviceResourcesCallbacks.Invoke();
    // Both text meshes are rebuilt in one pass, so the counter rises by one and not by one per
    // component.
    EXPECT_EQ(rebuilds + 1, TextRenderingPrivate::GetApplyToMeshesCount());
    // The two components show different texts, so the rebuild puts two generators back into the
    // emptied cache.
    EXPECT_EQ(2u, TextMeshGenerator::GetCache().size());
    // The counts fit four vertices per character plus four more: two characters give 12, one gives
    // 8.
    EXPECT_EQ(12u, first.GetMesh()->GetVertexCount());
    EXPECT_EQ(8u, second.GetMesh()->GetVertexCount());
}

// A list with all 22 slots taken drops the module's entry without a word; the rest of the start-up goes on.
TEST_F(TextRenderingModuleTest, AFullListDropsTheEntry)
{
    CallbackArray<>& list = GlobalCallbacks::Get().cleanupAfterLoad;
    std::vector<int> filled;
    for (int i = 0; i < CallbackArray<>::kMaxCallback; ++i)
    {
        // Only free slots are filled, because other code may already have registered callbacks in
        // this global list and these must survive the test.
        if (list.Get(i) == nullptr)
        {
            list.Register(i % 2 == 0 ? &Filler0 : &Filler1);
            filled.push_back(i);
        }
    }
    InitializeTextRenderingModule();
    EXPECT_FALSE(list.IsRegistered(&TextMeshGenerator::Flush));
    EXPECT_NE(nullptr, TextRendering::GetITextRendering());
    // The same function is registered in a second list that still has room, which shows that one
    // full list does not stop the registrations in others.
    EXPECT_TRUE(GfxDevice::CleanupGfxDeviceResourcesCallbacks.IsRegistered(&TextMeshGenerator::Flush));
    list.Unregister(&Filler0);
    list.Unregister(&Filler1);
}

TEST_F(TextRenderingModuleTest, RegistrationFillsTheThreeModuleLists)
{
    ModuleManager& modules = ModuleManager::Get();
    // The module manager is global and may already hold the entries. The test adds them only when
    // they are absent and, at the end, takes out only what it added itself.
    const bool wasRegistered = modules.initializeModule.IsRegistered(&InitializeModule_TextRendering);
    if (!wasRegistered)
        RegisterModule_TextRendering();
    EXPECT_TRUE(modules.registerModuleICalls.IsRegistered(&RegisterModuleICalls_TextRendering));
    EXPECT_TRUE(modules.initializeModule.IsRegistered(&InitializeModule_TextRendering));
    EXPECT_TRUE(modules.cleanupModule.IsRegistered(&CleanupModule_TextRendering));

    // Calls the registered functions directly instead of invoking the manager's lists, which would
    // also run the entries of any other module.
    InitializeModule_TextRendering(nullptr);
    EXPECT_NE(nullptr, TextRendering::GetITextRendering());
    CleanupModule_TextRendering();
    EXPECT_EQ(nullptr, TextRendering::GetITextRendering());
    if (!wasRegistered)
    {
        modules.registerModuleICalls.Unregister(&RegisterModuleICalls_TextRendering);
        modules.initializeModule.Unregister(&InitializeModule_TextRendering);
        modules.cleanupModule.Unregister(&CleanupModule_TextRendering);
    }
}

// The class records of the module: IDs, names and parents as the engine lists them.
TEST_F(TextRenderingModuleTest, ModuleClassesAreRegistered)
{
    struct Row
    {
        int classID;
        const char* name;
        int parent;
    };
    // Each row is checked in both directions: the ID must lead to the name and the parent, and an
    // object produced from the ID must report that same ID.
    const Row rows[] = {{128, "Font", 130}, {102, "TextMesh", 2}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const Object::RTTI* rtti = Object::ClassIDToRTTI(row.classID);
        ASSERT_NE(nullptr, rtti);
        EXPECT_EQ(std::string(row.name), Object::ClassIDToString(row.classID));
        EXPECT_EQ(row.parent, Object::GetSuperClassID(row.classID));
        Object* made = Object::Produce(row.classID, 0, kMemBaseObject, kCreateObjectDefault);
        // A fatal check, because the object is dereferenced on the next line.
        ASSERT_NE(nullptr, made);
        EXPECT_EQ(row.classID, made->GetClassID());
        // The test made the object, so it also has to destroy it.
        DestroySingleObject(made);
    }
}
