// The canvas API as scripts use it, in a whole player drawing on Mesa's headless OpenGL ES context: a probe
// script's Update and willRenderCanvases handler fill an overlay canvas's renderer; the canvas, canvas group and
// renderer wrappers over real components; RectTransformUtility over real rect transforms and cameras. Each test
// starts and stops an engine, so each runs in a process of its own. Frames are kept in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ScriptExceptionText.h"
#include "Classes/Native/InternalCallNames.h"
#include "KorvaEngine/Canvas.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "KorvaEngine/Sprite.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/UI/RectTransformUtil.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/PlayerFrameSupport.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;

namespace
{
// The scene's assembly list, the script asset and the runtime's registration all look the probe up
// by this string, so the three uses in SetUp must stay the same.
const char kCanvasProbeAssembly[] = "Assembly-CanvasProbe.dll";
// Used for both width and height. The pixel coordinates and expected centre (64, 64) in the tests
// are worked out from 128, so changing it means reworking those numbers.
const int kCanvasFrameSize = 128;
const ColorRGBAf kCanvasBackground(0.0f, 0.0f, 1.0f, 1.0f);

// What the probe's Update and its willRenderCanvases handler do this frame.
std::function<void()> gCanvasProbeUpdate;
// Tests store lambdas here that capture their own locals by reference. The locals are gone once
// the test body returns, so TearDown empties both slots before it stops the engine.
std::function<void()> gCanvasProbeWillRender;
// Null until RegisterCanvasProbeAssembly has run; a test needs it to build a delegate for the
// willRenderCanvases event.
BrannocMethod* gCanvasProbeHandler = nullptr;

// The object and argument array are ignored, since the work lives in the slot. An empty slot makes
// this a no-op, which is the state for tests that leave Update unused.
BrannocObject* CanvasProbeUpdate(BrannocObject*, void**)
{
    if (gCanvasProbeUpdate)
        gCanvasProbeUpdate();
    return nullptr;
}

// Counterpart of CanvasProbeUpdate for the canvas event. It runs only when a test has added a
// delegate for gCanvasProbeHandler to the event; filling the slot alone does nothing.
BrannocObject* CanvasProbeWillRender(BrannocObject*, void**)
{
    if (gCanvasProbeWillRender)
        gCanvasProbeWillRender();
    return nullptr;
}

// Passed to the runtime as a callback. It reads the script base class's s_Class when it runs, so
// the engine's own classes must be defined by then; SetUp registers that assembly first.
void RegisterCanvasProbeAssembly(BrannocImage* image)
{
    BrannocClass* probe = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "CanvasProbe", .parent = KE::DizeVevozidez::s_Class});
    brannoc::AddMethod(probe, {.name = "Update", .thunk = &CanvasProbeUpdate});
    // Marked static because the delegate built from it is given a method and no target object.
    gCanvasProbeHandler = brannoc::AddMethod(
        probe, {.name = "OnWillRenderCanvases", .thunk = &CanvasProbeWillRender, .flags = brannoc::kMethodStatic});
}

// Log entries with the object they name.
struct CanvasLogEntry
{
    std::string text;
    int mode;
    // VertexUploads compares this with the renderer's instance ID, to prove that a warning points
    // at the element that caused it.
    int instanceID;
};
// Grows for the whole test unless it is cleared. SetUp empties it, and VertexUploads empties it
// again before each case so that an earlier message cannot count for a later one.
std::vector<CanvasLogEntry> gCanvasLog;

// Matches the engine's log hook signature and keeps three of its arguments. A null text becomes an
// empty string, because building a std::string from a null pointer is undefined.
void CanvasRecordLog(const char* text, int, const char*, int, int mode, int instanceID, int,
                     DebugStringToFileEntryCallback)
{
    gCanvasLog.push_back({text != nullptr ? text : "", mode, instanceID});
}

// The cast is not checked, so the caller must name the wrapper type that matches the engine
// object. The wrapper outlives the engine component: GroupsAndDestroyedWrappers takes wrappers
// first, destroys the components and then calls through the wrappers.
template<class T>
T* CanvasWrapper(Object* object)
{
    return reinterpret_cast<T*>(Scripting::ScriptingWrapperFor(object));
}

// A list or array of count default vertices.
KE::UIVertexList* CanvasVertexList(int32_t count)
{
    KE::UIVertexList* list = KE::UIVertexList::New();
    // The backing array is set directly instead of through count calls to Add, which keeps the
    // 65536-element case cheap and makes the capacity equal to the count.
    list->_items = brannoc_array_new(brannoc_domain_get(), KE::UIVertex::s_Class, (uintptr_t)count);
    // Must match the array's length: a larger value would make the list claim elements it does not
    // have.
    list->_size = count;
    return list;
}

// The length is unsigned, so a negative marker must be dealt with before the call. VertexUploads
// passes a null array for its -1 instead of calling this.
BrannocArray* CanvasVertexArray(uintptr_t length)
{
    return brannoc_array_new(brannoc_domain_get(), KE::UIVertex::s_Class, length);
}

// A square of simple vertices from (x0, y0) to (x1, y1), counter-clockwise from the bottom left.
KE::UIVertexList* CanvasQuad(float x0, float y0, float x1, float y1)
{
    KE::UIVertexList* list = KE::UIVertexList::New();
    // For CanvasQuad(32, 32, 96, 96) the vertices come out as (32, 32), (32, 96), (96, 96), (96,
    // 32). Neighbours in the list share an edge, which a four-vertex quad needs to avoid crossing
    // itself.
    const float corners[4][2] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
    for (const auto& corner : corners)
    {
        // Starting from simpleVert gives an opaque white vertex, so the colour set on the renderer
        // is what shows. The texture coordinates stay at zero on all four corners, which is enough
        // for a plain white texture.
        KE::UIVertex vertex = KE::UIVertex::simpleVert;
        vertex.position = KE::Vector3(corner[0], corner[1], 0.0f);
        list->Add(vertex);
    }
    return list;
}

// Gives each test a running player with one blue camera and the probe script, plus helpers that
// add live objects to it. The helpers return references to components the engine owns; they are
// dead once the object or component is destroyed.
class CanvasApiTest : public PlayerFrameFixture
{
protected:
    // The order matters: both assemblies are registered before the scripting backend starts, and
    // the backend is up before the scene that refers to the probe class is built and started. A
    // failed ASSERT here makes gtest skip the test body, but TearDown still runs.
    void SetUp() override
    {
        PlayerFrameFixture::SetUp();
        gCanvasLog.clear();
        RegisterKorvaEngineAssembly();
        brannoc::RegisterAssembly(kCanvasProbeAssembly, &RegisterCanvasProbeAssembly);
        InitializeScriptingBackend();
        // The scene holds a solid blue camera and the probe script.
        StartPlayerOverScene(kCanvasFrameSize, kCanvasFrameSize, [](DataBuilder&, BuiltFile& scene) {
            builttest::ListScriptAssembly(scene, kCanvasProbeAssembly);
            Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, Vector3f(0, 0, -10));
            Camera& camera = *scene.Produce<Camera>();
            camera.SetClearFlags(Camera::kSolidColor);
            // The pixel checks expect this colour, (0, 0, 255), wherever no canvas element covers
            // the frame.
            camera.SetBackgroundColor(kCanvasBackground);
            Korva::GameObject::AddComponentInternal(cameraObject, camera);
            BrannocScript* script = scene.Produce<BrannocScript>();
            script->SetName("CanvasProbe");
            // The class name, namespace and assembly must match what RegisterCanvasProbeAssembly
            // defines, or the script asset would have no class to bind to.
            script->InitializeAndRegisterScript(KorvaStr(), "CanvasProbe", "Game", kCanvasProbeAssembly, false);
            builttest::BuildScriptedObject(scene, "Probe", script);
        });
        // Stops early if the engine's script classes were not set up, since the tests work through
        // wrappers of these classes.
        ASSERT_NE(KE::Canvas::s_Class, nullptr);
        // The shell stand-in reports no screen: overlay canvases take the frame's size.
        GetScreenManager().SetScreen(kCanvasFrameSize, kCanvasFrameSize, 60);
        // Made before the frames: making a material asks for the built-in error shader, which this data lacks.
        ASSERT_NE(UI::GetDefaultUIMaterial(), nullptr);
        ASSERT_NE(UI::GetDefaultUITextMaterial(), nullptr);
        // Installed last, so messages logged while the player starts do not end up in gCanvasLog.
        SetLogFullEntryHook(CanvasRecordLog);
    }

    // Everything that could call back into the test is detached before the base class shuts the
    // engine down: first the two slots, then the log hook, then the event's handlers.
    void TearDown() override
    {
        gCanvasProbeUpdate = nullptr;
        gCanvasProbeWillRender = nullptr;
        SetLogFullEntryHook(nullptr);
        // A test that stops at a failed ASSERT may never reach its remove call, so handlers still
        // on the static event are dropped here.
        if (KE::Canvas::willRenderCanvases != nullptr)
            KE::Canvas::willRenderCanvases = nullptr;
        PlayerFrameFixture::TearDown();
    }

    // An overlay canvas at run time.
    UI::Canvas& MakeCanvas(const char* name, Transform* parent = nullptr)
    {
        // The component names form a list that must end with nullptr. RectTransform comes first so
        // that the object has its transform when the canvas is added.
        Korva::GameObject& object = CreateGameObjectWithHideFlags(name, true, 0, "RectTransform", "Canvas", nullptr);
        if (parent != nullptr)
            object.QueryComponent<Transform>()->SetParent(parent);
        UI::Canvas* canvas = object.QueryComponent<UI::Canvas>();
        canvas->SetRenderMode(UI::Canvas::kRenderModeScreenSpaceOverlay);
        return *canvas;
    }

    // A renderer on a new rect-transform child of the canvas.
    static UI::CanvasRenderer& MakeRenderer(UI::Canvas* canvas, const char* name)
    {
        // A null canvas leaves the object without a parent, which is how a test gets a renderer
        // outside any canvas.
        Korva::GameObject& object =
            CreateGameObjectWithHideFlags(name, true, 0, "RectTransform", "CanvasRenderer", nullptr);
        if (canvas != nullptr)
            object.QueryComponent<Transform>()->SetParent(canvas->GetGameObject().QueryComponent<Transform>());
        return *object.QueryComponent<UI::CanvasRenderer>();
    }

    // A rect transform with no canvas or renderer of its own, for tests that need only geometry.
    // Without a parent its position is in world space.
    static UI::RectTransform& MakeRect(const char* name, Transform* parent = nullptr)
    {
        Korva::GameObject& object = CreateGameObjectWithHideFlags(name, true, 0, "RectTransform", nullptr);
        if (parent != nullptr)
            object.QueryComponent<Transform>()->SetParent(parent);
        return *object.QueryComponent<UI::RectTransform>();
    }

    static std::string OutputPath(const char* name)
    {
        // The result is ignored on purpose: the call fails when the folder already exists, which
        // is fine. Only the last folder of the path is created, so its parent must exist.
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
        return std::string(KORVA_TEST_OUTPUT_DIR) + "/" + name;
    }

    // Advances the player without capturing a picture, for tests that only count calls or need the
    // canvases updated.
    void RunFrames(int frames)
    {
        for (int i = 0; i < frames; ++i)
            PlayerLoop(false, true, nullptr);
    }
};

// Compares red, green and blue on a 0 to 255 scale and ignores alpha. The tolerance of 3 absorbs
// rounding: half of 255 is 127.5, so both 127 and 128 pass for an expected 128.
bool CanvasNear(const std::array<int, 4>& pixel, int r, int g, int b)
{
    return std::abs(pixel[0] - r) <= 3 && std::abs(pixel[1] - g) <= 3 && std::abs(pixel[2] - b) <= 3;
}

// Needs no engine, so it is a plain TEST and runs the static constructor itself. The offsets leave
// no gaps: 12 + 12 + 4 + 8 + 8 + 16 = 60 bytes. A reordered or added field would break the match
// with the script side's layout.
TEST(CanvasVertexRecord, LayoutAndDefaults)
{
    EXPECT_EQ(sizeof(KE::UIVertex), 60u);
    EXPECT_EQ(offsetof(KE::UIVertex, position), 0u);
    EXPECT_EQ(offsetof(KE::UIVertex, normal), 12u);
    EXPECT_EQ(offsetof(KE::UIVertex, color), 24u);
    EXPECT_EQ(offsetof(KE::UIVertex, uv0), 28u);
    EXPECT_EQ(offsetof(KE::UIVertex, uv1), 36u);
    EXPECT_EQ(offsetof(KE::UIVertex, tangent), 44u);
    KE::UIVertex::StaticConstructor();
    const KE::UIVertex& v = KE::UIVertex::simpleVert;
    EXPECT_EQ(v.position, KE::Vector3(0, 0, 0));
    EXPECT_EQ(v.normal, KE::Vector3(0, 0, -1));
    // A channel is one byte and cannot exceed 255, so a sum of 1020 is possible only when all four
    // are 255.
    EXPECT_EQ(v.color.r + v.color.g + v.color.b + v.color.a, 4 * 255);
    EXPECT_EQ(v.uv0, KE::Vector2(0, 0));
    EXPECT_EQ(v.uv1, KE::Vector2(0, 0));
    EXPECT_EQ(v.tangent.x, 1.0f);
    EXPECT_EQ(v.tangent.w, -1.0f);
    EXPECT_EQ(KE::UIVertex::s_DefaultTangent.w, -1.0f);
    EXPECT_EQ(KE::UIVertex::s_DefaultColor.a, 255);
}

// The probe fills one quad from its Update; the next frame's canvas update uploads and draws it over the camera's
// blue at half alpha.
TEST_F(CanvasApiTest, ScriptQuadIsDrawnBlended)
{
    UI::Canvas& canvas = MakeCanvas("Overlay");
    UI::CanvasRenderer* renderer = nullptr;
    KE::CanvasRenderer* wrapper = nullptr;
    // Element strides of the script list and array match the record. The renderer's object, parented at run time,
    // keeps its world origin: the frame's bottom-left corner.
    KE::UIVertexList* quad = CanvasQuad(32, 32, 96, 96);
    // Checks the runtime's own element size, not the C++ sizeof. If the two differed, writing
    // vertices through the C++ type would land at the wrong offsets.
    ASSERT_EQ(brannoc_array_element_size(brannoc_object_get_class(quad->_items)), 60);
    // Starts at a value the test does not expect from the engine, so the later check for -1 also
    // proves that the lambda ran.
    int depthBefore = -2;
    int frame = 0;
    // Acts on the second Update only: frame is 0 at the first call and 1 at the second, and later
    // calls return early. The renderer is therefore created while the player is already running.
    gCanvasProbeUpdate = [&] {
        if (frame++ != 1)
            return;
        renderer = &MakeRenderer(&canvas, "Quad");
        wrapper = CanvasWrapper<KE::CanvasRenderer>(renderer);
        wrapper->SetVertices(quad);
        wrapper->SetColor(KE::Color(1.0f, 0.0f, 0.0f, 0.5f));
        wrapper->SetMaterial(KE::Canvas::GetDefaultCanvasMaterial().Get(), KE::Texture2D::whiteTexture().Get());
        // Read in the same Update that created the renderer, before a canvas update has given it a
        // place in the drawing order, so it is still -1. After the captured frames it is 0, the
        // first element of the canvas.
        depthBefore = wrapper->absoluteDepth();
    };
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(3, OutputPath("script_quad.png"), picture));
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(depthBefore, -1);
    EXPECT_EQ(wrapper->absoluteDepth(), 0);
    EXPECT_EQ(renderer->GetVertexCount(), 4);
    EXPECT_EQ(wrapper->GetColor().a, 0.5f);
    ASSERT_EQ(picture.width, kCanvasFrameSize);
    // Half red over full blue inside, blue outside.
    EXPECT_TRUE(CanvasNear(picture.At(64, 64), 128, 0, 128)) << picture.At(64, 64)[0] << "," << picture.At(64, 64)[2];
    // The quad covers 32 to 96 on both axes. (34, 94) lies just inside a corner away from the (32,
    // 32) to (96, 96) diagonal, while (100, 64) is four pixels past the right edge, so position
    // and size are both checked.
    EXPECT_TRUE(CanvasNear(picture.At(34, 94), 128, 0, 128));
    EXPECT_TRUE(CanvasNear(picture.At(10, 10), 0, 0, 255));
    EXPECT_TRUE(CanvasNear(picture.At(100, 64), 0, 0, 255));
}

// A handler runs once a frame before the canvases draw (its colour change shows in the same frame), once more per
// ForceUpdateCanvases, and not after it is removed.
TEST_F(CanvasApiTest, WillRenderCanvasesHandler)
{
    UI::Canvas& canvas = MakeCanvas("Overlay");
    UI::CanvasRenderer& renderer = MakeRenderer(&canvas, "Quad");
    auto* wrapper = CanvasWrapper<KE::CanvasRenderer>(&renderer);
    // These coordinates are relative to the frame's centre, because this renderer is parented
    // before the first frame. The quad spans x from 0 to 64 in the picture, so (32, 64) is covered
    // and (100, 64) is not.
    wrapper->SetVertices(CanvasQuad(-64, -64, 0, 64));
    wrapper->SetMaterial(KE::Canvas::GetDefaultCanvasMaterial().Get(), nullptr);
    // Starts red, so green in the captured picture can only mean that the handler's change arrived
    // before drawing.
    wrapper->SetColor(KE::Color(1, 0, 0, 1));
    int calls = 0;
    gCanvasProbeWillRender = [&] {
        ++calls;
        wrapper->SetColor(KE::Color(0, 1, 0, 1));
    };
    // Built from the event's delegate class and the static probe method. The same delegate is
    // passed to the remove call later.
    BrannocDelegate* handler = brannoc::NewDelegate(KE::Canvas::s_WillRenderCanvasesClass, gCanvasProbeHandler);
    ASSERT_NE(handler, nullptr);
    KE::Canvas::add_willRenderCanvases(handler);
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(1, OutputPath("will_render.png"), picture));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(CanvasNear(picture.At(32, 64), 0, 255, 0));
    EXPECT_TRUE(CanvasNear(picture.At(100, 64), 0, 0, 255));
    RunFrames(2);
    // One call from the captured frame plus two from RunFrames. ForceUpdateCanvases then adds one
    // without a frame being run, which gives 4.
    EXPECT_EQ(calls, 3);
    KE::Canvas::ForceUpdateCanvases();
    EXPECT_EQ(calls, 4);
    KE::Canvas::remove_willRenderCanvases(handler);
    RunFrames(2);
    KE::Canvas::ForceUpdateCanvases();
    // Two more frames and a forced update leave the count at 4, so neither path still reaches the
    // removed handler.
    EXPECT_EQ(calls, 4);
    // Removing the last handler must leave the event null, not an empty delegate.
    EXPECT_EQ(KE::Canvas::willRenderCanvases, nullptr);
}

// One row of the upload table. listCount picks the overload: zero or more builds a list of that
// length, -2 passes a null list and -1 uses the array overload with arrayLength and size.
struct CanvasUploadCase
{
    const char* name;
    int listCount;   // -1: array upload; -2: null list
    int arrayLength; // array uploads; -1 null array
    // The vertex count asked for in an array upload; list uploads ignore it. It may be larger than
    // the array or negative.
    int size;
    // The vertex count the renderer must hold afterwards. Zero also means that its vertex pointer
    // must be null.
    int uploaded;
    bool warned;
};

TEST_F(CanvasApiTest, VertexUploads)
{
    UI::Canvas& canvas = MakeCanvas("Overlay");
    UI::CanvasRenderer& renderer = MakeRenderer(&canvas, "Quad");
    auto* wrapper = CanvasWrapper<KE::CanvasRenderer>(&renderer);
    // The limit of 65535 is inclusive. In array uploads it is tested on the requested size before
    // that is cut to the array's length: 10 vertices with size 100 upload 10, but the same array
    // with size 70000 uploads nothing and warns. Null input and a negative size clear the renderer
    // without a warning.
    const CanvasUploadCase cases[] = {
        {"list of 65535", 65535, 0, 0, 65535, false},
        {"list of 65536", 65536, 0, 0, 0, true},
        {"null list", -2, 0, 0, 0, false},
        {"array 4, size 10", -1, 4, 10, 4, false},
        {"array 10, size 100", -1, 10, 100, 10, false},
        {"array 10, size 70000", -1, 10, 70000, 0, true},
        {"null array, size 0", -1, -1, 0, 0, false},
        {"array 4, size -1", -1, 4, -1, 0, false},
    };
    for (const CanvasUploadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Something uploaded before, so that every case must replace it.
        wrapper->SetVertices(CanvasQuad(0, 0, 1, 1));
        ASSERT_EQ(renderer.GetVertexCount(), 4);
        // Cleared after the preparatory quad, so only messages from the upload under test are
        // examined.
        gCanvasLog.clear();
        KE::UIVertexList* list = nullptr;
        if (c.listCount == -2)
            wrapper->SetVertices(static_cast<KE::UIVertexList*>(nullptr));
        else if (c.listCount >= 0)
        {
            list = CanvasVertexList(c.listCount);
            wrapper->SetVertices(list);
        }
        else
            wrapper->SetVertices(c.arrayLength < 0 ? nullptr : CanvasVertexArray((uintptr_t)c.arrayLength), c.size);
        EXPECT_EQ(renderer.GetVertexCount(), c.uploaded);
        if (c.uploaded == 0)
            EXPECT_EQ(renderer.GetVertices(), nullptr);
        bool warned = false;
        // Searching with rfind from position 0 is a starts-with test, so extra text after the
        // message does not matter.
        for (const CanvasLogEntry& entry : gCanvasLog)
            if (entry.text.rfind("Number of vertices set exceeds 65535, rendering of this element will be skipped", 0) == 0)
            {
                warned = true;
                EXPECT_EQ(entry.instanceID, renderer.GetInstanceID());
            }
        EXPECT_EQ(warned, c.warned);
        // A list rejected for its length is also emptied by the call, so the script's own list is
        // changed.
        if (list != nullptr && c.warned)
            EXPECT_EQ(list->Count(), 0);
    }
}

TEST_F(CanvasApiTest, CanvasMembersOnANestedCanvas)
{
    UI::Canvas& root = MakeCanvas("Root");
    // Parented to the root's transform, which is what makes this canvas nested. Most of the checks
    // below compare its own values with those it takes from the root.
    UI::Canvas& nested = MakeCanvas("Nested", root.GetGameObject().QueryComponent<Transform>());
    Korva::GameObject& cameraObject = CreateGameObjectWithHideFlags("Cam", true, 0, "Transform", "Camera", nullptr);
    Camera* camera = cameraObject.QueryComponent<Camera>();
    root.SetRenderMode(UI::Canvas::kRenderModeScreenSpaceCamera);
    root.SetCamera(camera);
    nested.SetSortingOrder(-5);
    nested.SetSortingLayerID(7);
    // The frame lets the canvases settle. The assertion after it confirms the parent link, on
    // which the values passed through from the root depend.
    RunFrames(1);
    ASSERT_EQ(nested.GetParentCanvas(), &root);
    auto* n = CanvasWrapper<KE::Canvas>(&nested);
    auto* r = CanvasWrapper<KE::Canvas>(&root);
    r->set_scaleFactor(2.0f);
    r->set_referencePixelsPerUnit(50.0f);
    // Camera, scale factor and pixels per unit were set on the root only, so reading them from the
    // nested canvas proves that they come from there. The sorting order and layer are the nested
    // canvas's own: -5 and 7, while the root's layer stays 0.
    EXPECT_EQ(n->worldCamera().Get(), CanvasWrapper<KE::Camera>(camera));
    EXPECT_EQ(n->scaleFactor(), 2.0f);
    EXPECT_EQ(n->referencePixelsPerUnit(), 50.0f);
    EXPECT_EQ(n->sortingOrder(), -5);
    EXPECT_EQ(n->sortingLayerID(), 7);
    EXPECT_EQ(r->sortingLayerID(), 0);
    EXPECT_FALSE(n->isRootCanvas());
    EXPECT_TRUE(r->isRootCanvas());
    EXPECT_EQ(n->renderMode(), KE::Canvas::RenderMode::ScreenSpaceCamera);
    // The nested canvas is not in the manager's list: its order is the list's size.
    EXPECT_EQ(n->renderOrder(), (int)UI::GetCanvasManager()->GetCanvasList().size());
    EXPECT_EQ(r->renderOrder(), UI::GetCanvasManager()->GetRenderOrder(&root));
    // Without a live camera a camera-mode root reports overlay.
    root.SetCamera(nullptr);
    EXPECT_EQ(n->renderMode(), KE::Canvas::RenderMode::ScreenSpaceOverlay);
    EXPECT_EQ(n->worldCamera().Get(), nullptr);
    // Writing through the nested canvas changes the root's scale. Zero is raised to 0.0001, so the
    // scale cannot become zero.
    n->set_scaleFactor(0.0f);
    EXPECT_FLOAT_EQ(root.GetScaleFactor(), 0.0001f);
    EXPECT_FLOAT_EQ(r->scaleFactor(), 0.0001f);
    // Comparing pointers works because asking twice for the wrapper of one engine object gives the
    // same script object.
    EXPECT_EQ(KE::Canvas::GetDefaultCanvasMaterial().Get(), CanvasWrapper<KE::Material>(UI::GetDefaultUIMaterial()));
    EXPECT_EQ(KE::Canvas::GetDefaultCanvasTextMaterial().Get(),
              CanvasWrapper<KE::Material>(UI::GetDefaultUITextMaterial()));
}

TEST_F(CanvasApiTest, GroupsAndDestroyedWrappers)
{
    UI::Canvas& canvas = MakeCanvas("Overlay");
    Korva::GameObject& groupObject =
        CreateGameObjectWithHideFlags("Group", true, 0, "RectTransform", "CanvasGroup", nullptr);
    UI::CanvasGroup& group = *groupObject.QueryComponent<UI::CanvasGroup>();
    auto* g = CanvasWrapper<KE::CanvasGroup>(&group);
    EXPECT_TRUE(g->interactable());
    EXPECT_TRUE(g->blocksRaycasts());
    EXPECT_FALSE(g->ignoreParentGroups());
    // A group answers from its blocksRaycasts flag alone: the point (1, 2) is valid while the flag
    // is on, and after it is turned off the call returns false. The position and the camera, here
    // null, play no part.
    EXPECT_TRUE(g->IsRaycastLocationValid(KE::Vector2(1, 2), nullptr));
    group.SetBlocksRaycasts(false);
    group.SetInteractable(false);
    group.SetIgnoreParentGroups(true);
    EXPECT_FALSE(g->interactable());
    EXPECT_TRUE(g->ignoreParentGroups());
    EXPECT_FALSE(g->IsRaycastLocationValid(KE::Vector2(-1e6f, 3), CanvasWrapper<KE::Camera>(nullptr)));
    EXPECT_TRUE(brannoc_class_is_subclass_of(KE::CanvasGroup::s_Class, KE::ICanvasRaycastFilter::s_Class, 1) != 0);

    UI::CanvasRenderer& renderer = MakeRenderer(&canvas, "Quad");
    auto* rw = CanvasWrapper<KE::CanvasRenderer>(&renderer);
    rw->SetMaterial(KE::Canvas::GetDefaultCanvasMaterial().Get(), KE::Texture2D::whiteTexture().Get());
    EXPECT_NE(renderer.GetMaterial().GetInstanceID(), 0);
    // RaisedText returns an empty string when nothing was raised, so null arguments are accepted.
    // They clear both the material and the texture, whose instance IDs go back to 0.
    EXPECT_EQ(RaisedText([&] { rw->SetMaterial(nullptr, nullptr); }), "");
    EXPECT_EQ(renderer.GetMaterial().GetInstanceID(), 0);
    EXPECT_EQ(renderer.GetTextureInstanceID(), 0);
    // Outside any canvas the depth is -1.
    UI::CanvasRenderer& loose = MakeRenderer(nullptr, "Loose");
    EXPECT_EQ(CanvasWrapper<KE::CanvasRenderer>(&loose)->absoluteDepth(), -1);

    // Every member that reaches the engine, on destroyed components: the bindings' own null-reference error (the
    // missing-binding placeholder would raise KorvaException naming the call), and nothing reaches the engine.
    auto* c = CanvasWrapper<KE::Canvas>(&canvas);
    DestroyObjectHighLevel(&group);
    DestroyObjectHighLevel(&renderer);
    DestroyObjectHighLevel(&canvas);
    // Both SetVertices overloads have a row of their own, since they are separate calls into the
    // engine. The name is used only to label a failure.
    const std::vector<std::pair<const char*, std::function<void()>>> members = {
        {"Canvas.renderMode", [&] { c->renderMode(); }},
        {"Canvas.isRootCanvas", [&] { c->isRootCanvas(); }},
        {"Canvas.worldCamera", [&] { c->worldCamera(); }},
        {"Canvas.scaleFactor", [&] { c->scaleFactor(); }},
        {"Canvas.set_scaleFactor", [&] { c->set_scaleFactor(3.0f); }},
        {"Canvas.referencePixelsPerUnit", [&] { c->referencePixelsPerUnit(); }},
        {"Canvas.set_referencePixelsPerUnit", [&] { c->set_referencePixelsPerUnit(3.0f); }},
        {"Canvas.pixelPerfect", [&] { c->pixelPerfect(); }},
        {"Canvas.renderOrder", [&] { c->renderOrder(); }},
        {"Canvas.sortingOrder", [&] { c->sortingOrder(); }},
        {"Canvas.sortingLayerID", [&] { c->sortingLayerID(); }},
        {"CanvasGroup.interactable", [&] { g->interactable(); }},
        {"CanvasGroup.blocksRaycasts", [&] { g->blocksRaycasts(); }},
        {"CanvasGroup.ignoreParentGroups", [&] { g->ignoreParentGroups(); }},
        {"CanvasGroup.IsRaycastLocationValid", [&] { g->IsRaycastLocationValid(KE::Vector2(), nullptr); }},
        {"CanvasRenderer.SetColor", [&] { rw->SetColor(KE::Color(1, 1, 1, 1)); }},
        {"CanvasRenderer.GetColor", [&] { rw->GetColor(); }},
        {"CanvasRenderer.set_isMask", [&] { rw->set_isMask(true); }},
        {"CanvasRenderer.SetMaterial", [&] { rw->SetMaterial(nullptr, nullptr); }},
        {"CanvasRenderer.SetVertices(list)", [&] { rw->SetVertices(CanvasQuad(0, 0, 1, 1)); }},
        {"CanvasRenderer.SetVertices(array)", [&] { rw->SetVertices(CanvasVertexArray(4), 4); }},
        {"CanvasRenderer.Clear", [&] { rw->Clear(); }},
        {"CanvasRenderer.absoluteDepth", [&] { rw->absoluteDepth(); }},
    };
    for (const auto& [name, call] : members)
        EXPECT_EQ(RaisedText(call), "System.NullReferenceException: \"\"") << name;
    // Together with the static and RectTransformUtility calls the other tests make, these are the 27 calls.
    int names = 0;
    // Each prefix ends in "::", so "KorvaEngine.Canvas::" does not also match CanvasGroup or
    // CanvasRenderer names, and a name is counted at most once. Adding or removing a binding in
    // one of these classes changes the total.
    for (const char* name : kInternalCallNames)
        for (const char* prefix : {"KorvaEngine.Canvas::", "KorvaEngine.CanvasGroup::", "KorvaEngine.CanvasRenderer::",
                                   "KorvaEngine.RectTransformUtility::"})
            names += std::string(name).rfind(prefix, 0) == 0 ? 1 : 0;
    EXPECT_EQ(names, 27);
}

// Script-side views of engine rect transforms.
KE::RectTransform* CanvasRectWrapper(UI::RectTransform& rect)
{
    return CanvasWrapper<KE::RectTransform>(&rect);
}

TEST_F(CanvasApiTest, RectTransformUtilityOnRealRects)
{
    using RTU = KE::RectTransformUtility;
    // An overlay-sized rect 20 x 20 around (50, 50) in world space, no camera.
    UI::RectTransform& flat = MakeRect("Flat");
    KE::RectTransform* f = CanvasRectWrapper(flat);
    // With its pivot in the middle, the rect covers 40 to 60 on both axes. Without a camera,
    // screen points are taken as world points, so (55, 55) is inside and (75, 50) is not.
    f->set_sizeDelta(KE::Vector2(20, 20));
    f->set_position(KE::Vector3(50, 50, 0));
    EXPECT_TRUE(RTU::RectangleContainsScreenPoint(f, KE::Vector2(55, 55), nullptr));
    EXPECT_FALSE(RTU::RectangleContainsScreenPoint(f, KE::Vector2(75, 50), nullptr));
    // Null or destroyed rects contain every point.
    EXPECT_TRUE(RTU::RectangleContainsScreenPoint(nullptr, KE::Vector2(-1e6f, 1e6f), nullptr));
    UI::RectTransform& gone = MakeRect("Gone");
    KE::RectTransform* goneWrapper = CanvasRectWrapper(gone);
    // Destroys the whole object, not just a component. The wrapper remains and is then treated
    // like a null rect.
    DestroyObjectHighLevel(&gone.GetGameObject());
    EXPECT_TRUE(RTU::RectangleContainsScreenPoint(goneWrapper, KE::Vector2(1e6f, 0), nullptr));

    // Camera-less rays.
    const KE::Ray ray = RTU::ScreenPointToRay(nullptr, KE::Vector2(5, 7));
    // Without a camera the ray starts 100 units in front of the z = 0 plane and runs along +z, so
    // the screen point becomes its x and y.
    EXPECT_EQ(ray.origin(), KE::Vector3(5, 7, -100));
    EXPECT_EQ(ray.direction(), KE::Vector3(0, 0, 1));

    // A rect tilted 30 degrees about y at (0, 0, 5), 4 x 4, seen by a perspective camera at the origin.
    Korva::GameObject& cameraObject = CreateGameObjectWithHideFlags("Eye", true, 0, "Transform", "Camera", nullptr);
    Camera* camera = cameraObject.QueryComponent<Camera>();
    // With a 60 degree view the frame's edge, 64 pixels from the centre, lies at a slope of tan 30
    // = 0.577. The tilted rect's side edges are at x = 1.732 and no nearer than z = 4, a slope of
    // at most 0.433 or 48 pixels. A point at x = 2 is 62 pixels out and misses.
    camera->SetFov(60.0f);
    camera->SetNear(0.3f);
    camera->SetFar(100.0f);
    auto* cam = CanvasWrapper<KE::Camera>(camera);
    UI::RectTransform& tilted = MakeRect("Tilted");
    KE::RectTransform* t = CanvasRectWrapper(tilted);
    t->set_sizeDelta(KE::Vector2(4, 4));
    t->set_position(KE::Vector3(0, 0, 5));
    t->set_rotation(KE::Quaternion::Euler(0, 30, 0));
    const KE::Vector2 centre(64, 64);
    EXPECT_TRUE(RTU::RectangleContainsScreenPoint(t, centre, cam));
    EXPECT_FALSE(RTU::RectangleContainsScreenPoint(t, KE::Vector2(2, 64), cam));
    KE::Vector3 world;
    ASSERT_TRUE(RTU::ScreenPointToWorldPointInRectangle(t, KE::Vector2(80, 70), cam, world));
    // A rect faces backwards along its local z axis. The hit point lies in the rect's plane when
    // its offset from the rect's position has no part along this normal.
    const KE::Vector3 normal = t->rotation() * KE::Vector3::back();
    EXPECT_NEAR(KE::Vector3::Dot(normal, world - KE::Vector3(0, 0, 5)), 0.0f, 1e-4f);
    KE::Vector2 local;
    ASSERT_TRUE(RTU::ScreenPointToLocalPointInRectangle(t, KE::Vector2(80, 70), cam, local));
    // The local result must be the world hit seen in the rect's own space. There z is 0, because
    // the hit is on the plane, and x is positive because pixel 80 is right of the centre.
    const KE::Vector3 expected = t->InverseTransformPoint(world);
    EXPECT_NEAR(local.x, expected.x, 1e-4f);
    EXPECT_NEAR(local.y, expected.y, 1e-4f);
    EXPECT_NEAR(expected.z, 0.0f, 1e-4f);
    EXPECT_GT(local.x, 0.0f);
    // A camera-less ray along +z parallel to a rect turned edge-on.
    // 120 degrees about (1, 1, 1): the normal (0, 0, -1) goes to (-1, 0, 0) exactly.
    t->set_rotation(KE::Quaternion(0.5f, 0.5f, 0.5f, 0.5f));
    // The outputs still hold the earlier hit, so finding zeros after the failed calls proves that
    // failure resets them.
    ASSERT_FALSE(RTU::ScreenPointToWorldPointInRectangle(t, KE::Vector2(0, 0), nullptr, world));
    EXPECT_EQ(world, KE::Vector3(0, 0, 0));
    ASSERT_FALSE(RTU::ScreenPointToLocalPointInRectangle(t, KE::Vector2(0, 0), nullptr, local));
    EXPECT_EQ(local, KE::Vector2(0, 0));

    // The flip example, and a recursive flip of both axes that moves the child but keeps the parent's position.
    UI::RectTransform& parent = MakeRect("Parent");
    KE::RectTransform* p = CanvasRectWrapper(parent);
    p->set_pivot(KE::Vector2(0.2f, 0.5f));
    p->set_anchorMin(KE::Vector2(0, 0));
    p->set_anchorMax(KE::Vector2(0.3f, 1));
    p->set_anchoredPosition(KE::Vector2(10, 5));
    // Flipping the horizontal axis mirrors each x value: the pivot goes from 0.2 to 0.8, and
    // anchors 0 to 0.3 become 0.7 to 1, with the ends swapped so that the minimum stays the
    // smaller. The x position changes sign; y values are untouched.
    RTU::FlipLayoutOnAxis(p, 0, false, false);
    EXPECT_EQ(p->pivot(), KE::Vector2(0.8f, 0.5f));
    EXPECT_EQ(p->anchorMin(), KE::Vector2(0.7f, 0));
    EXPECT_EQ(p->anchorMax(), KE::Vector2(1, 1));
    EXPECT_EQ(p->anchoredPosition(), KE::Vector2(-10, 5));
    UI::RectTransform& child = MakeRect("Child", &parent);
    KE::RectTransform* ch = CanvasRectWrapper(child);
    ch->set_anchorMin(KE::Vector2(0.1f, 0.2f));
    ch->set_anchorMax(KE::Vector2(0.3f, 0.4f));
    ch->set_anchoredPosition(KE::Vector2(1, 2));
    ch->set_sizeDelta(KE::Vector2(3, 4));
    p->set_sizeDelta(KE::Vector2(30, 40));
    // Swapping the axes exchanges x and y. The child's size goes from (3, 4) to (4, 3) and its
    // position from (1, 2) to (2, 1). The parent's pivot and size are swapped too, but its
    // position stays at (-10, 5) because of the first flag.
    RTU::FlipLayoutAxes(p, true, true);
    EXPECT_EQ(ch->anchorMin(), KE::Vector2(0.2f, 0.1f));
    EXPECT_EQ(ch->anchorMax(), KE::Vector2(0.4f, 0.3f));
    EXPECT_EQ(ch->anchoredPosition(), KE::Vector2(2, 1));
    EXPECT_EQ(ch->sizeDelta(), KE::Vector2(4, 3));
    EXPECT_EQ(p->sizeDelta(), KE::Vector2(40, 30));
    EXPECT_EQ(p->pivot(), KE::Vector2(0.5f, 0.8f));
    EXPECT_EQ(p->anchoredPosition(), KE::Vector2(-10, 5));
    EXPECT_EQ(RTU::GetTransposed(KE::Vector2(1, 2)), KE::Vector2(2, 1));
    // There is no result to check with a null rect; the two calls pass by returning normally.
    RTU::FlipLayoutAxes(nullptr, false, true);
    RTU::FlipLayoutOnAxis(nullptr, 1, false, true);

    // Pixel snapping: both overloads agree with the engine's.
    UI::Canvas& canvas = MakeCanvas("Snap");
    canvas.SetPixelPerfect(true);
    UI::RectTransform& element = MakeRect("Element", canvas.GetGameObject().QueryComponent<Transform>());
    auto* cw = CanvasWrapper<KE::Canvas>(&canvas);
    KE::Transform* ew = CanvasRectWrapper(element);
    const KE::Vector2 point(10.3f, 4.6f);
    KE::Vector2 four;
    RTU::PixelAdjustPoint(point, ew, cw, four);
    const KE::Vector2 three = RTU::PixelAdjustPoint(point, ew, cw);
    // The engine's own result is the expected value, so the test needs no snapped numbers of its
    // own. The comparison is exact, since the script calls should pass the values through
    // unchanged.
    const Vector2f engine = UI::PixelAdjustPoint(Vector2f(10.3f, 4.6f), &element, &canvas);
    EXPECT_EQ(three, four);
    EXPECT_EQ(three, KE::Vector2(engine.x, engine.y));
    const KE::Rect adjusted = RTU::PixelAdjustRect(CanvasRectWrapper(element), cw);
    const Rectf engineRect = UI::PixelAdjustRect(&element, &canvas);
    EXPECT_EQ(adjusted.x(), engineRect.x);
    EXPECT_EQ(adjusted.width(), engineRect.width);
    // With neither an element nor a canvas there is nothing to snap to, and the point comes back
    // as it was.
    EXPECT_EQ(RTU::PixelAdjustPoint(point, nullptr, nullptr), point);
}
}
