// KorvaEngine.GUI, GUIUtility and GUIClip over the real engine assembly: control-ID hashes, the OnGUI check, the
// argument record DrawTexture hands to the engine's texture draw, groups and the pivot rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Event.h"
#include "KorvaEngine/GUI.h"
#include "KorvaEngine/GUIContent.h"
#include "KorvaEngine/GUIStyle.h"
#include "KorvaEngine/GUISkin.h"
#include "KorvaEngine/Graphics.h"
#include "KorvaEngine/Ref.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Input/GUIEventManager.h"
#include "tests/LogCapture.h"
#include "ObjectModelTestSupport.h"

namespace KE = KorvaEngine;

namespace
{
// The list lives in a function-local static, so it is built at first use and outlives each test.
// Tests share it, which is why SetUp empties it.
std::vector<KE::InternalDrawTextureArguments>& GUIApiDrawn()
{
    static std::vector<KE::InternalDrawTextureArguments> drawn;
    return drawn;
}

void GUIApiCaptureDrawTexture(KE::InternalDrawTextureArguments* arguments)
{
    // The record is copied out because the pointer belongs to the caller. The texture and material
    // inside it stay plain pointers, so tests compare them by identity.
    GUIApiDrawn().push_back(*arguments);
}

// Stand-ins for the GUI materials, which need a graphics device: two distinct objects.
KE::Material* GUIApiMaterial(int which)
{
    // Each slot holds its own address, which gives two different non-null pointers with nothing
    // behind them. They may be compared but must never be dereferenced.
    static KE::Material* materials[2] = {reinterpret_cast<KE::Material*>(&materials[0]),
                                         reinterpret_cast<KE::Material*>(&materials[1])};
    return materials[which];
}
KE::Material* GUIApiBlendMaterial()
{
    return GUIApiMaterial(0);
}
KE::Material* GUIApiBlitMaterial()
{
    return GUIApiMaterial(1);
}

// Internal_ExitGUI in place of the engine's: counted.
int gGUIApiExits = 0;
// Replacing the real exit lets a test see that the call was reached, even on a path that ends in
// an exception.
void GUIApiCountExit()
{
    ++gGUIApiExits;
}

// The screen the layout solves against, without a screen manager.
int32_t GUIApiScreenSize()
{
    // One function serves both the width and the height, so the tests run on a 640 by 640 screen.
    return 640;
}

// A window function: records its window ID and the skin current while it runs.
struct GUIApiWindowCall
{
    // Holds -1 when the entry comes from the skin-changed callback, which has no window ID.
    int32_t id;
    BrannocObject* skin;
};
std::vector<GUIApiWindowCall>& GUIApiWindowCalls()
{
    static std::vector<GUIApiWindowCall> calls;
    return calls;
}
BrannocObject* GUIApiWindowFunction(BrannocObject*, void** args)
{
    // The thunk gets pointers to its arguments: args[0] points at the 32-bit ID itself, not at an
    // object. The first parameter goes unused because the method is static.
    GUIApiWindowCalls().push_back({*static_cast<int32_t*>(args[0]), KE::GUISkin::current()});
    return nullptr;
}
BrannocObject* GUIApiSkinChanged(BrannocObject*, void**)
{
    // Reading the current skin inside the callback shows whether it was already switched when the
    // callback ran.
    GUIApiWindowCalls().push_back({-1, KE::GUISkin::current()});
    return nullptr;
}
BrannocClass* gGUIApiHooks = nullptr;
// Holds whatever registration hook was installed before this one, so that hook still runs; null
// when there was none.
void (*gGUIApiMoreClasses)(BrannocImage*) = nullptr;
void GUIApiRegisterHooks(BrannocImage* image)
{
    // The earlier hook runs first. Without this call, classes that other tests register through
    // the same pointer would be missing from the image.
    if (gGUIApiMoreClasses != nullptr)
        gGUIApiMoreClasses(image);
    BrannocType* intType = brannoc_class_get_type(brannoc::Core().Int32);
    gGUIApiHooks = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "GUIApiHooks"});
    // The names and parameter counts matter, because the window test finds these methods by them:
    // OnWindow with one parameter, OnSkinChanged with none.
    brannoc::AddMethod(gGUIApiHooks, {.name = "OnWindow", .thunk = &GUIApiWindowFunction, .parameters = {intType},
                                      .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(gGUIApiHooks, {.name = "OnSkinChanged", .thunk = &GUIApiSkinChanged,
                                      .flags = brannoc::kMethodStatic});
}

class GUIApiTest : public ObjectScriptTest
{
protected:
    static void SetUpTestSuite()
    {
        // Guards against a second set-up of the suite, as in a repeated run. Without it the hook
        // would be saved as its own predecessor and GUIApiRegisterHooks would call itself without
        // end.
        if (gRegisterMoreGameClasses != &GUIApiRegisterHooks)
        {
            gGUIApiMoreClasses = gRegisterMoreGameClasses;
            gRegisterMoreGameClasses = &GUIApiRegisterHooks;
        }
        // Runs after the hook is installed, so the base set-up already sees the extended class
        // registration.
        ObjectScriptTest::SetUpTestSuite();
    }
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        brannoc_add_internal_call("KorvaEngine.GUIUtility::Internal_ExitGUI", (const void*)&GUIApiCountExit);
        brannoc_add_internal_call("KorvaEngine.Screen::get_width", (const void*)&GUIApiScreenSize);
        brannoc_add_internal_call("KorvaEngine.Screen::get_height", (const void*)&GUIApiScreenSize);
        // The engine's texture draw is replaced by a recorder before its first use.
        brannoc_add_internal_call("KorvaEngine.Graphics::DrawTexture", (const void*)&GUIApiCaptureDrawTexture);
        // Two distinct material getters let a test tell from the recorded pointer whether the
        // alpha-blend or the blit path was taken.
        brannoc_add_internal_call("KorvaEngine.GUI::get_blendMaterial", (const void*)&GUIApiBlendMaterial);
        brannoc_add_internal_call("KorvaEngine.GUI::get_blitMaterial", (const void*)&GUIApiBlitMaterial);
        // The event manager is shared by the process. It is created here only if absent, and the
        // flag records that, so TearDown destroys just the one this test made.
        if (GetGUIEventManagerPtr() == nullptr)
        {
            InitGUIEventManager();
            m_StartedQueue = true;
        }
        InitGUIState();
        GUIApiDrawn().clear();
    }
    void TearDown() override
    {
        // Tear-down mirrors SetUp in reverse: GUI state, then the event manager, then the base
        // fixture.
        CleanupGUIState();
        if (m_StartedQueue)
            CleanupGUIEventManager();
        ObjectScriptTest::TearDown();
    }
    // Makes an event with this type and mouse position the current one; it runs no OnGUI by
    // itself. In these tests type 7 is the event at which textures are drawn, and 8 is layout.
    static void Dispatch(int type, const Vector2f& mouse = Vector2f(0, 0))
    {
        InputEvent event;
        event.type = type;
        event.mousePosition = mouse;
        GetGUIState().SetEvent(event);
    }
    // Starts false for every test, because gtest builds a new fixture object each time.
    bool m_StartedQueue = false;
};

// Compares position and size with a small tolerance, as the scaled rectangles come from float
// arithmetic.
void GUIApiExpectRect(const KE::Rect& r, float x, float y, float w, float h)
{
    EXPECT_NEAR(r.m_XMin, x, 1e-4f);
    EXPECT_NEAR(r.m_YMin, y, 1e-4f);
    EXPECT_NEAR(r.m_Width, w, 1e-4f);
    EXPECT_NEAR(r.m_Height, h, 1e-4f);
}
}

TEST_F(GUIApiTest, HashesAndSharedValues)
{
    // The hash multiplies by 31 and adds the next character: 66 * 961 + 111 * 31 + 120 = 66987 for
    // "Box".
    EXPECT_EQ(KE::GUI::boxHash, 66987);
    // Six letters starting with B still fit: the sum is 2001146706, just under the signed limit of
    // 2147483647, so this value involves no wrap.
    EXPECT_EQ(KE::GUI::TextHash("Button"), 2001146706);
    EXPECT_EQ(KE::GUI::TextHash(""), 0);
    // Wraps at 32 bits; a character outside the basic plane counts as its two UTF-16 units.
    EXPECT_EQ(KE::GUI::TextHash("BeginGroup"), KE::GUI::beginGroupHash);
    // The four UTF-8 bytes are one character, stored as the pair D83D DE00. Hashing bytes or whole
    // code points would give another number; the units give 31 * 55357 + 56832 = 1772899.
    EXPECT_EQ(KE::GUI::TextHash("\xF0\x9F\x98\x80"), (int32_t)(31u * 0xD83Du + 0xDE00u));
    // Two UTF-8 bytes but a single UTF-16 unit, so the hash is that unit, 233.
    EXPECT_EQ(KE::GUI::TextHash("\xC3\xA9"), 0xE9);
    EXPECT_EQ(KE::GUI::scrollStepSize, 10.0f);
    EXPECT_EQ(KE::GUI::scrollControlID, 0);
    EXPECT_EQ(KE::GUI::hotTextField, -1);
}

TEST_F(GUIApiTest, CallsOutsideOnGUIRaise)
{
    // Precondition for the whole test: at any other depth the checks below would not raise.
    ASSERT_EQ(KE::GUIUtility::Internal_GetGUIDepth(), 0);
    ExpectRaises([] { KE::GUIUtility::CheckOnGUI(); }, "System.ArgumentException",
                 "You can only call GUI functions from inside OnGUI.");
    ExpectRaises([] { KE::GUI::Box(KE::Rect(0, 0, 10, 10), KE::GUIContent::none(), KE::GUIStyle::none()); },
                 "System.ArgumentException", "You can only call GUI functions from inside OnGUI.");
    // Colour, enabled state and copy buffer are not guarded by the OnGUI check, so they can be set
    // and read back at depth 0.
    KE::GUI::set_color(KE::Color(0.5f, 0.25f, 1, 1));
    EXPECT_EQ(KE::GUI::color().g, 0.25f);
    KE::GUI::set_enabled(false);
    EXPECT_FALSE(KE::GUI::enabled());
    // A null string is accepted and reads back as an empty one.
    KE::GUIUtility::set_systemCopyBuffer(nullptr);
    EXPECT_EQ(Utf8(KE::GUIUtility::systemCopyBuffer()), "");
}

TEST_F(GUIApiTest, DrawTextureHandsTheScaledRectangles)
{
    KE::Texture* image = static_cast<KE::Texture*>(brannoc_object_new(brannoc_domain_get(), KE::Texture::s_Class));
    // One row per scaling rule. The mode is cast to ScaleMode: 0 stretches, 1 crops, 2 fits. The
    // aspect is width over height and is passed to the draw, so the expected rectangles follow
    // from the row alone.
    struct Case
    {
        const char* name;
        int mode;
        float imageAspect;
        KE::Rect position;
        KE::Rect screen, source;
    };
    // Fitting shrinks the screen rectangle: aspect 2 in a 100 square gives height 50 and y = (100
    // - 50) / 2 = 25; aspect 0.5 at x = 10 gives width 50 and x = 10 + 25 = 35. Cropping keeps the
    // screen rectangle and narrows the source: aspect 2 shows half the width, starting at (1 -
    // 0.5) / 2 = 0.25.
    const Case cases[] = {
        {"fit a wide image", 2, 2.0f, KE::Rect(0, 0, 100, 100), KE::Rect(0, 25, 100, 50), KE::Rect(0, 0, 1, 1)},
        {"fit a tall image", 2, 0.5f, KE::Rect(10, 0, 100, 100), KE::Rect(35, 0, 50, 100), KE::Rect(0, 0, 1, 1)},
        {"crop a wide image", 1, 2.0f, KE::Rect(0, 0, 100, 100), KE::Rect(0, 0, 100, 100),
         KE::Rect(0.25f, 0, 0.5f, 1)},
        {"crop a tall image", 1, 0.5f, KE::Rect(0, 0, 100, 100), KE::Rect(0, 0, 100, 100),
         KE::Rect(0, 0.25f, 1, 0.5f)},
        {"stretch", 0, 3.0f, KE::Rect(5, 6, 70, 80), KE::Rect(5, 6, 70, 80), KE::Rect(0, 0, 1, 1)},
    };
    KE::GUI::set_color(KE::Color(1, 0, 0, 1));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Dispatch(7);
        KE::GUI::set_color(KE::Color(1, 0, 0, 1));
        // Emptied per case so that entry 0 is the draw of this row and the size check catches a
        // second one.
        GUIApiDrawn().clear();
        KE::GUI::DrawTexture(c.position, image, (KE::ScaleMode)c.mode, true, c.imageAspect);
        ASSERT_EQ(GUIApiDrawn().size(), 1u);
        // A reference into the recorder, valid until the next draw or clear changes the vector.
        const KE::InternalDrawTextureArguments& a = GUIApiDrawn()[0];
        GUIApiExpectRect(a.screenRect, c.screen.m_XMin, c.screen.m_YMin, c.screen.m_Width, c.screen.m_Height);
        GUIApiExpectRect(a.sourceRect, c.source.m_XMin, c.source.m_YMin, c.source.m_Width, c.source.m_Height);
        EXPECT_EQ(a.texture, image);
        EXPECT_EQ(a.leftBorder + a.rightBorder + a.topBorder + a.bottomBorder, 0);
        // The record carries the GUI colour as bytes, so 1.0 arrives as 255.
        EXPECT_EQ(a.color.r, 255);
        EXPECT_EQ(a.color.g, 0);
        EXPECT_EQ(a.mat, GUIApiBlendMaterial());
    }
    GUIApiDrawn().clear();
    // The blit material without alpha blend; an unknown mode, another event or a null image draw nothing.
    KE::GUI::DrawTexture(KE::Rect(0, 0, 10, 10), image, KE::ScaleMode::StretchToFill, false, 1.0f);
    ASSERT_EQ(GUIApiDrawn().size(), 1u);
    EXPECT_EQ(GUIApiDrawn()[0].mat, GUIApiBlitMaterial());
    // Casts a number that is no scale mode. That nothing was drawn shows up later, when the
    // recorder still holds one entry.
    KE::GUI::DrawTexture(KE::Rect(0, 0, 10, 10), image, (KE::ScaleMode)7, true, 1.0f);
    {
        // The capture is scoped to this one draw, so the warning found must come from the null
        // image.
        LogCapture log;
        KE::GUI::DrawTexture(KE::Rect(0, 0, 10, 10), nullptr);
        bool warned = false;
        for (const LogCapture::Line& line : log.Lines())
            warned |= line.kind == LogType_Warning && line.text.find("null texture passed to GUI.DrawTexture") !=
                                                          std::string::npos;
        EXPECT_TRUE(warned);
    }
    Dispatch(8);
    KE::GUI::DrawTexture(KE::Rect(0, 0, 10, 10), image, KE::ScaleMode::StretchToFill, true, 1.0f);
    KE::GUI::DrawTextureWithTexCoords(KE::Rect(0, 0, 10, 10), image, KE::Rect(0, 0, 0.5f, 0.5f));
    // One check for four calls: the unknown mode, the null image and both draws under event 8. The
    // single entry left is the blit draw.
    EXPECT_EQ(GUIApiDrawn().size(), 1u);
    Dispatch(7);
    // Unlike DrawTexture, this call does not skip a null image: at repaint the draw goes through
    // with a null texture and the source rectangle unchanged.
    KE::GUI::DrawTextureWithTexCoords(KE::Rect(1, 2, 3, 4), nullptr, KE::Rect(0, 0, 0.5f, 0.5f));
    ASSERT_EQ(GUIApiDrawn().size(), 2u);
    EXPECT_EQ(GUIApiDrawn()[1].texture, nullptr);
    GUIApiExpectRect(GUIApiDrawn()[1].sourceRect, 0, 0, 0.5f, 0.5f);
}

TEST_F(GUIApiTest, RotateAroundPivotAndGroups)
{
    // The mouse at (15, 15) lies inside the group rectangle used below, which spans 10 to 60 both
    // ways. The last group check depends on that.
    Dispatch(0, Vector2f(15, 15));
    GUIState& state = GetGUIState();
    // The canvas state is opened before the object's OnGUI and closed after it; the two Begin and
    // End pairs must nest.
    state.m_CanvasGUIState.BeginOnGUI(state.GetEvent());
    KE::GUIUtility::RotateAroundPivot(90, KE::Vector2(50, 50));
    // The point (100, 50) is (50, 0) away from the pivot. A quarter turn makes that (0, 50), so it
    // lands on (50, 100): clockwise on a screen whose y grows downward.
    const KE::Vector3 mapped = KE::GUI::matrix().MultiplyPoint(KE::Vector3(100, 50, 0));
    EXPECT_NEAR(mapped.x, 50, 1e-3f);
    EXPECT_NEAR(mapped.y, 100, 1e-3f);
    // The rotation is undone so that the group checks below deal with plain offsets.
    KE::GUI::set_matrix(KE::Matrix4x4::identity());

    // Inside an OnGUI: a group pushes a clip; EndGroup pops it.
    ObjectGUIState object;
    GetGUIState().BeginOnGUI(object);
    // Cleared first, so the flag can only reflect what BeginGroup does.
    GetGUIState().m_MouseUsed = false;
    KE::GUI::BeginGroup(KE::Rect(10, 10, 50, 50), KE::GUIContent::none(), KE::GUIStyle::none());
    EXPECT_FALSE(GetGUIState().m_MouseUsed) << "the empty group takes no mouse";
    // Unclip adds the origin of the open group: (1, 2) + (10, 10) = (11, 12).
    const KE::Vector2 unclipped = KE::GUIClip::Unclip(KE::Vector2(1, 2));
    EXPECT_EQ(unclipped.x, 11);
    EXPECT_EQ(unclipped.y, 12);
    KE::GUI::EndGroup();
    EXPECT_EQ(KE::GUIClip::Unclip(KE::Vector2(1, 2)).x, 1);
    // Same rectangle and empty content as before; only the style differs, a new one instead of the
    // shared none, and that alone makes the group claim the mouse.
    KE::GUI::BeginGroup(KE::Rect(10, 10, 50, 50), KE::GUIContent::none(), KE::GUIStyle::New());
    EXPECT_TRUE(GetGUIState().m_MouseUsed) << "a styled group takes the mouse inside it";
    KE::GUI::EndGroup();
    GetGUIState().EndOnGUI();
    state.m_CanvasGUIState.EndOnGUI(state.GetEvent());
}

TEST_F(GUIApiTest, NullStylesRaiseNullReference)
{
    Dispatch(7);
    GUIState& state = GetGUIState();
    state.m_CanvasGUIState.BeginOnGUI(state.GetEvent());
    // Declared outside the Begin and End pair so that it stays alive for as long as the GUI state
    // works on it.
    ObjectGUIState object;
    GetGUIState().BeginOnGUI(object);
    const KE::Rect r(10, 10, 50, 50);
    struct Case
    {
        const char* name;
        std::function<void()> call;
    };
    // These calls run inside an open OnGUI, so the OnGUI check passes and the null style is what
    // raises. An explicit null is an error here; it does not fall back to the skin's style.
    const Case cases[] = {
        {"Label", [&] { KE::GUI::Label(r, KE::GUIContent::none(), nullptr); }},
        {"Button", [&] { KE::GUI::Button(r, KE::GUIContent::none(), nullptr); }},
        {"Box", [&] { KE::GUI::Box(r, KE::GUIContent::none(), nullptr); }},
        {"BeginGroup", [&] { KE::GUI::BeginGroup(r, KE::GUIContent::none(), nullptr); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectRaises(c.call, "System.NullReferenceException", "Object reference not set to an instance of an object");
    }
    // A clip left behind by BeginGroup would shift the point to 11.
    EXPECT_EQ(KE::GUIClip::Unclip(KE::Vector2(1, 2)).x, 1) << "the failed group pushed no clip";
    GetGUIState().EndOnGUI();
    state.m_CanvasGUIState.EndOnGUI(state.GetEvent());
}

TEST_F(GUIApiTest, EndGUIFromExceptionKnowsExitGUI)
{
    // Builds the exception object without throwing it and sets the inner exception directly, as
    // EndGUIFromException takes the object as an argument.
    auto make = [](BrannocClass* klass, BrannocException* inner) {
        BrannocException* e = static_cast<BrannocException*>(brannoc_object_new(brannoc_domain_get(), klass));
        e->innerException = inner;
        return e;
    };
    BrannocException* exit = make(KE::ExitGUIException::s_Class, nullptr);
    struct Case
    {
        const char* name;
        BrannocException* exception;
        bool handled;
    };
    // The last two rows share the outer class, so it is the inner exception that decides: with an
    // exit inside it counts as handled, without one it does not.
    const Case cases[] = {
        {"none", nullptr, false},
        {"exit", exit, true},
        {"exit wrapped as the inner exception", make(brannoc::Core().ArgumentException, exit), true},
        {"another exception", make(brannoc::Core().ArgumentException, nullptr), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KE::GUIUtility::EndGUIFromException(c.exception), c.handled);
    }
}

TEST_F(GUIApiTest, SkinLookups)
{
    KE::Ref<KE::GUISkin> skin = KE::ScriptableObject::New<KE::GUISkin>();
    ASSERT_FALSE(skin.IsNull());
    EXPECT_TRUE(skin->m_Settings->m_DoubleClickSelectsWord);
    EXPECT_TRUE(skin->m_Settings->m_TripleClickSelectsLine);
    EXPECT_EQ(skin->m_Settings->m_CursorFlashSpeed, -1.0f);
    EXPECT_EQ(skin->m_Settings->m_SelectionColor.b, 1.0f);
    ASSERT_NE(skin->m_CustomStyles, nullptr);
    // A new skin starts with a one-element custom array, not an empty or null one.
    EXPECT_EQ(brannoc_array_length(skin->m_CustomStyles), 1u);

    // Custom styles: "label" wins in lookups, of "X" and "x" the later one.
    KE::GUIStyle* customLabel = KE::GUIStyle::New();
    customLabel->set_name(brannoc::NewString("label"));
    KE::GUIStyle* upper = KE::GUIStyle::New();
    upper->set_name(brannoc::NewString("X"));
    KE::GUIStyle* lower = KE::GUIStyle::New();
    lower->set_name(brannoc::NewString("x"));
    BrannocArray* custom = brannoc_array_new(brannoc_domain_get(), KE::GUIStyle::s_Class, 3);
    KE::GUIStyle* styles[3] = {customLabel, upper, lower};
    // Elements are references, so the address is computed with pointer size. The order matters:
    // "X" goes in before "x", and the lookup below expects the later one.
    for (uintptr_t i = 0; i < 3; ++i)
        *reinterpret_cast<KE::GUIStyle**>(brannoc_array_addr_with_size(custom, sizeof(void*), i)) = styles[i];
    skin->m_CustomStyles = custom;
    // The array was written straight to the field, so the lookup cache has to be rebuilt by hand
    // before FindStyle can see the new styles.
    skin->Apply();

    // Lookup ignores case: "Button" finds slot 1, whose own name is "button".
    KE::GUIStyle* button = skin->FindStyle(brannoc::NewString("Button"));
    EXPECT_EQ(button, skin->m_Styles[1]);
    EXPECT_EQ(Utf8(button->name()), "button");
    EXPECT_EQ(skin->FindStyle(brannoc::NewString("TEXTFIELD")), skin->m_Styles[4]);
    EXPECT_EQ(skin->FindStyle(brannoc::NewString("window")), skin->m_Styles[6]);
    EXPECT_EQ(skin->FindStyle(brannoc::NewString("label")), customLabel);
    // The custom style hides the built-in label in lookups but does not replace it in its slot.
    EXPECT_NE(skin->m_Styles[3], customLabel);
    EXPECT_EQ(skin->FindStyle(brannoc::NewString("X")), lower);
    {
        LogCapture log;
        // GetStyle never hands back null here: an unknown name gives the shared error style and a
        // warning, so a caller can still draw with it.
        EXPECT_EQ(skin->GetStyle(brannoc::NewString("missing")), KE::GUISkin::error());
        bool warned = false;
        for (const LogCapture::Line& line : log.Lines())
            warned |= line.kind == LogType_Warning && line.text.find("Unable to find style 'missing' in skin '") == 0;
        EXPECT_TRUE(warned);
    }
    EXPECT_TRUE(KE::GUISkin::error()->stretchHeight());
    EXPECT_EQ(KE::GUISkin::error()->normal()->textColor().r, 1.0f);
    EXPECT_EQ(KE::GUISkin::error()->normal()->textColor().g, 0.0f);

    // Setting a style rebuilds the cache; a name converts to a style through the current skin only.
    KE::GUIStyle* box = KE::GUIStyle::New();
    skin->set_style(0, box);
    EXPECT_EQ(skin->FindStyle(brannoc::NewString("box")), box);
    // The test never named this style; putting it into slot 0 gave it the name of that slot.
    EXPECT_EQ(Utf8(box->name()), "box");
    {
        LogCapture log;
        // The skin object exists and holds "box", yet the conversion fails, because it looks at
        // the current skin and none is set.
        EXPECT_EQ(KE::GUIStyle::FromString(brannoc::NewString("box")), KE::GUISkin::error());
        EXPECT_TRUE(log.HasError("Unable to use a named GUIStyle without a current skin."));
    }
    skin->MakeCurrent();
    EXPECT_EQ(KE::GUIStyle::FromString(brannoc::NewString("BOX")), box);
    *KE::GUISkin::s_Current = nullptr;

    // GUI.skin only inside OnGUI; setting it makes the skin current.
    ExpectRaises([] { KE::GUI::skin(); }, "System.ArgumentException",
                 "You can only call GUI functions from inside OnGUI.");
    ObjectGUIState object;
    GetGUIState().BeginOnGUI(object);
    KE::GUI::set_skin(skin.Get());
    EXPECT_EQ(KE::GUI::skin(), skin.Get());
    EXPECT_EQ(KE::GUISkin::current(), skin.Get());
    // Without a style, a label draws with the skin's label style (only at repaint; here a layout event).
    Dispatch(8);
    KE::GUI::Label(KE::Rect(0, 0, 10, 10), brannoc::NewString("x"));
    // A layout event is no click, so the button reports false.
    EXPECT_FALSE(KE::GUI::Button(KE::Rect(0, 0, 10, 10), brannoc::NewString("x")));
    GetGUIState().EndOnGUI();
    *KE::GUI::s_Skin = nullptr;
    *KE::GUISkin::s_Current = nullptr;
    // The static skin references are cleared before this, so later tests do not meet a destroyed
    // skin. The Ref still reaches the script object, and FindStyle must then report a null skin
    // and return null.
    KE::Object::DestroyImmediate(skin.Get());
    LogCapture log;
    EXPECT_EQ(skin->FindStyle(brannoc::NewString("box")), nullptr);
    EXPECT_TRUE(log.HasError("GUISkin is NULL"));
}

TEST_F(GUIApiTest, BeginAndEndGUIAroundOnGUI)
{
    KE::Ref<KE::GUISkin> skin = KE::ScriptableObject::New<KE::GUISkin>();
    ObjectGUIState object;
    GetGUIState().BeginOnGUI(object);
    Dispatch(8);
    KE::GUI::set_skin(skin.Get());
    // Set to true beforehand so that the reset by BeginGUI is visible.
    KE::GUI::set_changed(true);
    // The skin mode and instance are kept; the default skin (none without built-in resources) becomes current.
    KE::GUIUtility::BeginGUI(5, 4242, 1);
    EXPECT_EQ(KE::GUIUtility::s_SkinMode, 5);
    EXPECT_EQ(KE::GUIUtility::s_OriginalID, 4242);
    EXPECT_EQ(KE::GUI::skin(), nullptr);
    EXPECT_FALSE(GetGUIState().m_OnGUIState.m_Changed);
    // The skin mode is a static that outlives the test, so it is put back to 0.
    KE::GUIUtility::s_SkinMode = 0;

    // EndGUI clears the content temporaries and exits the GUI, also when a step raises (no current event).
    KE::GUIContent::Temp(brannoc::NewString("kept"));
    gGUIApiExits = 0;
    KE::GUIUtility::EndGUI(1);
    EXPECT_EQ(gGUIApiExits, 1);
    EXPECT_EQ(static_cast<KE::GUIContent*>(*KE::GUIContent::s_Text)->m_Text, nullptr);
    // Saved because the next step removes the current event to force a failure; it is put back
    // right after.
    BrannocObject* current = *KE::Event::s_Current;
    *KE::Event::s_Current = nullptr;
    ExpectRaises([] { KE::GUIUtility::EndGUI(1); }, "System.NullReferenceException",
                 "Object reference not set to an instance of an object");
    *KE::Event::s_Current = current;
    // The second exit was counted although EndGUI raised, so the exit runs on the failure path
    // too.
    EXPECT_EQ(gGUIApiExits, 2);
    GetGUIState().EndOnGUI();
    KE::Object::DestroyImmediate(skin.Get());
}

TEST_F(GUIApiTest, WindowDelegateRunsWithItsSkinAndRestoresTheCurrentOne)
{
    ASSERT_NE(gGUIApiHooks, nullptr);
    KE::Ref<KE::GUISkin> outer = KE::ScriptableObject::New<KE::GUISkin>();
    KE::Ref<KE::GUISkin> windowSkin = KE::ScriptableObject::New<KE::GUISkin>();
    BrannocDelegate* function = brannoc::NewDelegate(
        KE::WindowFunction::s_Class, brannoc_class_get_method_from_name(gGUIApiHooks, "OnWindow", 1));
    ASSERT_NE(function, nullptr);
    ObjectGUIState object;
    GetGUIState().BeginOnGUI(object);
    GUIApiWindowCalls().clear();
    // Runs the window once for layout and once for repaint. The function must be called in both,
    // hence two entries afterwards.
    for (int type : {8, 7})
    {
        SCOPED_TRACE(type);
        Dispatch(type);
        KE::GUI::set_skin(outer.Get());
        KE::GUI::CallWindowDelegate(function, 17, windowSkin.Get(), 1, 200, 100, KE::GUIStyle::none());
        // The window skin applies only while the delegate runs. Both the GUI skin and the current
        // GUISkin must be back to the outer one.
        EXPECT_EQ(KE::GUI::skin(), outer.Get());
        EXPECT_EQ(KE::GUISkin::current(), outer.Get());
    }
    ASSERT_EQ(GUIApiWindowCalls().size(), 2u);
    for (const GUIApiWindowCall& call : GUIApiWindowCalls())
    {
        EXPECT_EQ(call.id, 17);
        EXPECT_EQ(call.skin, windowSkin.Get());
    }

    // MakeCurrent calls the skin-changed callback.
    *KE::GUISkin::m_SkinChanged = brannoc::NewDelegate(
        KE::GUISkin::s_SkinChangedDelegateClass, brannoc_class_get_method_from_name(gGUIApiHooks, "OnSkinChanged", 0));
    // Drops the two window entries, so that the count below covers the callback alone.
    GUIApiWindowCalls().clear();
    windowSkin->MakeCurrent();
    *KE::GUISkin::m_SkinChanged = nullptr;
    ASSERT_EQ(GUIApiWindowCalls().size(), 1u);
    // The callback already sees the new skin, so MakeCurrent switches first and notifies
    // afterwards.
    EXPECT_EQ(GUIApiWindowCalls()[0].skin, windowSkin.Get());
    *KE::GUI::s_Skin = nullptr;
    *KE::GUISkin::s_Current = nullptr;
    GetGUIState().EndOnGUI();
    KE::Object::DestroyImmediate(outer.Get());
    KE::Object::DestroyImmediate(windowSkin.Get());
}

TEST_F(GUIApiTest, SkinEnumeratorAndScrollViewState)
{
    KE::Ref<KE::GUISkin> skin = KE::ScriptableObject::New<KE::GUISkin>();
    KE::GUIStyle* custom = KE::GUIStyle::New();
    custom->set_name(brannoc::NewString("Custom"));
    BrannocArray* styles = brannoc_array_new(brannoc_domain_get(), KE::GUIStyle::s_Class, 1);
    *reinterpret_cast<KE::GUIStyle**>(brannoc_array_addr_with_size(styles, sizeof(void*), 0)) = custom;
    skin->set_customStyles(styles);
    KE::GUISkinStyleEnumerator* enumerator = skin->GetEnumerator();
    // The enumerator starts before the first element, so reading Current needs a MoveNext first.
    ExpectRaises([&] { enumerator->Current(); }, "System.InvalidOperationException",
                 "Enumeration has either not started or has already finished.");
    std::vector<std::string> names;
    while (enumerator->MoveNext())
        names.push_back(Utf8(enumerator->Current()->name()));
    // Twenty built-in styles followed by the one custom style.
    ASSERT_EQ(names.size(), 21u);
    EXPECT_EQ(names[0], "box");
    // The enumeration order is not the slot order: "window" comes fifth here but sits in slot 6 of
    // m_Styles.
    EXPECT_EQ(names[4], "window");
    EXPECT_EQ(names[20], "Custom");
    // Moving past the end again stays false; Reset is what starts a new pass.
    EXPECT_FALSE(enumerator->MoveNext());
    enumerator->Reset();
    ASSERT_TRUE(enumerator->MoveNext());
    EXPECT_EQ(enumerator->Current(), skin->m_Styles[0]);
    // The script enumerator goes through IEnumerator.
    EXPECT_TRUE(brannoc_class_is_subclass_of(enumerator->klass, brannoc::Core().IEnumerator, 1));

    // A new state is all zero and false, so it asks for no scrolling until something sets it.
    KE::ScrollViewState* state = KE::ScrollViewState::New();
    EXPECT_EQ(state->position.m_Width, 0);
    EXPECT_EQ(state->scrollPosition.x, 0);
    EXPECT_FALSE(state->apply);
    EXPECT_FALSE(state->hasScrollTo);
    KE::Object::DestroyImmediate(skin.Get());
}
