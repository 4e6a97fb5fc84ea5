// The touch and standalone input modules in whole players: touches fed through the touch layer (and the mouse it
// simulates from touch 0) onto a graphic of an overlay canvas with a graphic raycaster, keys through the input
// manager for navigation; handler components record every call. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/Graphic.h"
#include "KorvaEngine.UI/GraphicRaycaster.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/PointerInputModule.h"
#include "KorvaEngine.UI/StandaloneInputModule.h"
#include "KorvaEngine.UI/TouchInputModule.h"
#include "KorvaEngine.UI/UIAssembly.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Input.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "KorvaEngine/Time.h"
#include "KorvaEngine/Transform.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"
#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/UI/Canvas.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "UIGraphicProbes.h"
#include "fakes/ShellInputDouble.h"

namespace KE = KorvaEngine;
namespace KUI = KorvaEngine::UI;
namespace ES = KorvaEngine::EventSystems;

namespace
{
const char kInputProbeAssembly[] = "Assembly-UIInputProbe.dll";

std::vector<std::string>& InputProbeCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

std::string InputProbeTake()
{
    std::string text;
    for (const std::string& call : InputProbeCalls())
        text += (text.empty() ? "" : ", ") + call;
    InputProbeCalls().clear();
    return text;
}

// Handler components of a few interface sets: "object:handler", a click with its count, a move with its direction
// and unscaled time.
struct InputProbeClasses
{
    BrannocClass *all, *press, *drag, *navigation;
};
InputProbeClasses gInputProbes;
std::vector<float> gMoveTimes;

template<ES::EventHandlerKind Kind>
BrannocObject* InputProbeThunk(BrannocObject* self, void** args)
{
    std::string call = static_cast<KE::Component*>(self)->gameObject()->name() + ":" +
                       brannoc_method_get_name(ES::EventHandlerInterfaces::s_Methods[int(Kind)]);
    if (Kind == ES::EventHandlerKind::PointerClick)
        call += "(" + std::to_string(static_cast<ES::PointerEventData*>(args[0])->clickCount) + ")";
    if (Kind == ES::EventHandlerKind::Move)
        gMoveTimes.push_back(KE::Time::unscaledTime());
    InputProbeCalls().push_back(call);
    return nullptr;
}

using Kind = ES::EventHandlerKind;

brannoc::MethodThunk InputProbeThunkFor(Kind kind)
{
    static const brannoc::MethodThunk thunks[] = {
        &InputProbeThunk<Kind::PointerEnter>, &InputProbeThunk<Kind::PointerExit>,
        &InputProbeThunk<Kind::PointerDown>, &InputProbeThunk<Kind::PointerUp>,
        &InputProbeThunk<Kind::PointerClick>, &InputProbeThunk<Kind::InitializePotentialDrag>,
        &InputProbeThunk<Kind::BeginDrag>, &InputProbeThunk<Kind::Drag>,
        &InputProbeThunk<Kind::EndDrag>, &InputProbeThunk<Kind::Drop>,
        &InputProbeThunk<Kind::Scroll>, &InputProbeThunk<Kind::UpdateSelected>,
        &InputProbeThunk<Kind::Select>, &InputProbeThunk<Kind::Deselect>,
        &InputProbeThunk<Kind::Move>, &InputProbeThunk<Kind::Submit>,
        &InputProbeThunk<Kind::Cancel>};
    return thunks[int(kind)];
}

BrannocClass* DefineInputProbe(BrannocImage* image, const char* name, std::vector<Kind> kinds)
{
    std::vector<BrannocClass*> interfaces;
    for (Kind kind : kinds)
        interfaces.push_back(ES::EventHandlerInterfaces::s_Classes[int(kind)]);
    BrannocClass* klass = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = name, .parent = KE::DizeVevozidez::s_Class, .interfaces = interfaces});
    for (Kind kind : kinds)
    {
        BrannocMethod* method = ES::EventHandlerInterfaces::s_Methods[int(kind)];
        brannoc::AddMethod(klass, {.name = brannoc_method_get_name(method),
                                   .thunk = InputProbeThunkFor(kind),
                                   .parameters = {brannoc_method_get_param(method, 0)},
                                   .overrides = {method}});
    }
    return klass;
}

void RegisterInputProbeAssembly(BrannocImage* image)
{
    std::vector<Kind> all;
    for (int kind = 0; kind < int(Kind::Count); ++kind)
        if (Kind(kind) != Kind::UpdateSelected && Kind(kind) != Kind::Scroll)
            all.push_back(Kind(kind));
    gInputProbes.all = DefineInputProbe(image, "InputProbeAll", all);
    gInputProbes.press = DefineInputProbe(
        image, "InputProbePress", {Kind::PointerEnter, Kind::PointerExit, Kind::PointerDown, Kind::PointerUp, Kind::PointerClick});
    gInputProbes.drag = DefineInputProbe(image, "InputProbeDrag",
                                         {Kind::InitializePotentialDrag, Kind::BeginDrag, Kind::Drag, Kind::EndDrag});
    gInputProbes.navigation = DefineInputProbe(
        image, "InputProbeNavigation", {Kind::Select, Kind::Deselect, Kind::Move, Kind::Submit, Kind::Cancel});
}

BrannocObject* InputTypeOf(BrannocClass* klass)
{
    return brannoc_type_get_object(brannoc_class_get_type(klass));
}

KE::Component* AddScript(Korva::GameObject& gameObject, BrannocClass* klass)
{
    return reinterpret_cast<KE::GameObject*>(Scripting::ScriptingWrapperFor(&gameObject))
        ->AddComponent(InputTypeOf(klass))
        .Get();
}

KE::GameObject* ScriptObject(Korva::GameObject& gameObject)
{
    return reinterpret_cast<KE::GameObject*>(Scripting::ScriptingWrapperFor(&gameObject));
}

class UIInputModuleTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        RegisterKorvaEngineAssembly();
        RegisterKorvaEngineUIAssembly();
        brannoc::RegisterAssembly(uigraphic::kProbeAssembly, &uigraphic::RegisterProbeAssembly);
        brannoc::RegisterAssembly(kInputProbeAssembly, &RegisterInputProbeAssembly);
        InitializeScriptingBackend();
        PrepareBuiltRuntimeWithFiles([](DataBuilder& builder, BuiltFile& mainData) {
            for (const WrittenObject& written : mainData.GetObjects())
                if (written.object->GetClassID() == ClassID(BrannocManager))
                {
                    auto& names = static_cast<BrannocManager*>(written.object)->GetAssemblyNames();
                    names.push_back(uigraphic::kProbeAssembly);
                    names.push_back(kInputProbeAssembly);
                }
            BuildGameObject(builder.AddFile("level0"), "Scene", nullptr);
        });
        ASSERT_TRUE(StartPlayer());
        GetScreenManager().SetScreen(256, 256, 60);
        // 128 x 128 points over 256 x 256 pixels: a point is two pixels, y up.
        m_View = std::make_shared<UIView>(CGRectMake(0, 0, 128, 128));
        shellinput::Reset();
        shellinput::SetGLView(m_View.get());
        InputInit();
        SetTestFrameSeconds(0.05);
        Frame();
        InputProbeCalls().clear();
        gMoveTimes.clear();
    }

    void TearDown() override
    {
        KE::Input::SetTouchSupportedForTesting(true);
        InputShutdown();
        m_Fingers.clear();
        shellinput::Reset();
        m_View.reset();
        if (IsRuntimeInitialized())
            PlayerCleanup(true);
        m_CleanedUp = true;
        PlayerFixture::TearDown();
    }

    static void Frame() { PlayerLoop(false, true, nullptr); }

    // A platform event of the finger at a pixel of the screen (or none), then a frame.
    void TouchFrame(int finger, UITouchPhase phase, float x, float y)
    {
        std::shared_ptr<UITouch>& touch = m_Fingers[finger];
        if (touch == nullptr)
            touch = std::make_shared<UITouch>(nullptr, m_View.get());
        touch->update(phase, CGPointMake(x / 2.0, (256.0 - y) / 2.0), 1, m_TouchTime += 0.05);
        auto changed = std::make_shared<NSSet>();
        changed->addObject(touch);
        auto all = std::make_shared<NSSet>();
        for (const auto& entry : m_Fingers)
            if (entry.second->phase() != UITouchPhaseEnded && entry.second->phase() != UITouchPhaseCancelled)
                all->addObject(entry.second);
        iphone::OnProcessTouchEvents(changed.get(), all.get());
        InputProcess();
        Frame();
        if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled)
            m_Fingers.erase(finger);
    }

    void QuietFrame()
    {
        auto all = std::make_shared<NSSet>();
        for (const auto& entry : m_Fingers)
            all->addObject(entry.second);
        iphone::OnProcessTouchEvents(nullptr, all.get());
        InputProcess();
        Frame();
    }

    void Tap(float x, float y)
    {
        TouchFrame(0, UITouchPhaseBegan, x, y);
        TouchFrame(0, UITouchPhaseEnded, x, y);
    }

    // The event system and a module of the class on one object.
    ES::BaseInputModule* MakeEventSystem(BrannocClass* moduleClass)
    {
        Korva::GameObject& holder = CreateGameObjectWithHideFlags("EventSystem", true, 0, "Transform", nullptr);
        m_System = static_cast<ES::EventSystem*>(AddScript(holder, ES::EventSystem::s_Class));
        return static_cast<ES::BaseInputModule*>(AddScript(holder, moduleClass));
    }

    // An overlay canvas with a graphic raycaster.
    Korva::GameObject& MakeCanvas()
    {
        Korva::GameObject& root = CreateGameObjectWithHideFlags("Canvas", false, 0, "RectTransform", "Canvas", nullptr);
        root.QueryComponent<UI::Canvas>()->SetRenderMode(UI::Canvas::kRenderModeScreenSpaceOverlay);
        root.Activate();
        AddScript(root, KUI::GraphicRaycaster::s_Class);
        return root;
    }

    // A rect of the size centred under parent, with a graphic when asked.
    static Korva::GameObject& MakeRect(const char* name, Korva::GameObject& parent, float size, bool graphic)
    {
        Korva::GameObject& gameObject = CreateGameObjectWithHideFlags(name, true, 0, "RectTransform", nullptr);
        UI::RectTransform* rect = gameObject.QueryComponent<UI::RectTransform>();
        rect->SetParent(parent.QueryComponent<Transform>());
        rect->SetSizeDelta(Vector2f(size, size));
        rect->SetAnchoredPosition(Vector2f(0.0f, 0.0f));
        if (graphic)
            AddScript(gameObject, uigraphic::Classes().graphic);
        return gameObject;
    }

    std::shared_ptr<UIView> m_View;
    std::map<int, std::shared_ptr<UITouch>> m_Fingers;
    double m_TouchTime = 1.0;
    ES::EventSystem* m_System = nullptr;
};
}

// A touch that begins on the graphic and ends two frames later: enter, down, initialize-potential-drag, up, click
// and exit, each once and in that order; the payload is gone after the release.
TEST_F(UIInputModuleTest, TouchTapOnAGraphicSendsEachPointerEventOnce)
{
    ES::BaseInputModule* module = MakeEventSystem(ES::TouchInputModule::s_Class);
    Korva::GameObject& canvas = MakeCanvas();
    AddScript(MakeRect("G", canvas, 60, true), gInputProbes.all);
    Frame();
    ASSERT_EQ(module, m_System->currentInputModule().Get());

    TouchFrame(0, UITouchPhaseBegan, 128, 128);
    EXPECT_EQ("G:OnPointerEnter, G:OnPointerDown, G:OnInitializePotentialDrag", InputProbeTake());
    EXPECT_TRUE(m_System->IsPointerOverGameObject(0));
    QuietFrame();
    EXPECT_EQ("", InputProbeTake());
    const std::string held = KUI::UIObjectText(module);
    EXPECT_EQ(0u, held.find("Input: Touch\n[0, <b>Position</b>: (128.0, 128.0)\n")) << held;
    EXPECT_EQ(held.size() - 2, held.find("]\n")) << held;
    TouchFrame(0, UITouchPhaseEnded, 128, 128);
    EXPECT_EQ("G:OnPointerUp, G:OnPointerClick(1), G:OnPointerExit", InputProbeTake());
    EXPECT_FALSE(m_System->IsPointerOverGameObject(0));
    EXPECT_EQ("Input: Touch\n", KUI::UIObjectText(module));

    // Off the graphic: nothing at all.
    Tap(10, 10);
    EXPECT_EQ("", InputProbeTake());
}

// The drag handler on the graphic's parent: a drag from the press position starts at the threshold (5 pixels)
// and not below; when it starts, the graphic gets its pointer up and no click follows.
TEST_F(UIInputModuleTest, DragOnTheParentTakesThePressFromTheGraphic)
{
    MakeEventSystem(ES::TouchInputModule::s_Class);
    Korva::GameObject& canvas = MakeCanvas();
    Korva::GameObject& parent = MakeRect("P", canvas, 100, false);
    AddScript(parent, gInputProbes.drag);
    AddScript(MakeRect("G", parent, 60, true), gInputProbes.press);
    Frame();

    const struct
    {
        float distance;
        const char* pressed;
        const char* moved;
        const char* released;
    } cases[] = {
        {10, "G:OnPointerEnter, G:OnPointerDown, P:OnInitializePotentialDrag",
         "P:OnBeginDrag, G:OnPointerUp, P:OnDrag", "P:OnEndDrag, G:OnPointerExit"},
        {5, "G:OnPointerEnter, G:OnPointerDown, P:OnInitializePotentialDrag",
         "P:OnBeginDrag, G:OnPointerUp, P:OnDrag", "P:OnEndDrag, G:OnPointerExit"},
        {4, "G:OnPointerEnter, G:OnPointerDown, P:OnInitializePotentialDrag", "",
         "G:OnPointerUp, G:OnPointerClick(1), G:OnPointerExit"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.distance);
        TouchFrame(0, UITouchPhaseBegan, 120, 128);
        EXPECT_EQ(c.pressed, InputProbeTake());
        TouchFrame(0, UITouchPhaseMoved, 120 + c.distance, 128);
        EXPECT_EQ(c.moved, InputProbeTake());
        TouchFrame(0, UITouchPhaseEnded, 120 + c.distance, 128);
        EXPECT_EQ(c.released, InputProbeTake());
    }

    // Without the threshold the first moving frame drags.
    ES::PointerEventData* seen = nullptr;
    TouchFrame(0, UITouchPhaseBegan, 120, 128);
    InputProbeTake();
    static_cast<ES::PointerInputModule*>(m_System->currentInputModule().Get())->GetPointerData(0, &seen, false);
    ASSERT_NE(seen, nullptr);
    seen->useDragThreshold = false;
    TouchFrame(0, UITouchPhaseMoved, 121, 128);
    EXPECT_EQ("P:OnBeginDrag, G:OnPointerUp, P:OnDrag", InputProbeTake());
    TouchFrame(0, UITouchPhaseEnded, 121, 128);
    EXPECT_EQ("P:OnEndDrag, G:OnPointerExit", InputProbeTake());
}

// Press and release: a touch first seen ended is pressed, released and clicked in one frame; a press on A released
// over B sends up to A and no click, and A's drag handler gives B's chain the drop.
TEST_F(UIInputModuleTest, PressAndReleaseOverDifferentObjects)
{
    MakeEventSystem(ES::TouchInputModule::s_Class);
    Korva::GameObject& canvas = MakeCanvas();
    Korva::GameObject& a = MakeRect("A", canvas, 40, true);
    ScriptObject(a)->transform()->set_localPosition(KE::Vector3(-50, 0, 0));
    AddScript(a, gInputProbes.all);
    Korva::GameObject& b = MakeRect("B", canvas, 40, true);
    ScriptObject(b)->transform()->set_localPosition(KE::Vector3(50, 0, 0));
    AddScript(b, gInputProbes.all);

    // The module is chosen in the touch's first frame and processes from the next: it first sees the touch ended,
    // and presses, releases and clicks in that one frame.
    TouchFrame(0, UITouchPhaseBegan, 78, 128);
    EXPECT_EQ("", InputProbeTake());
    TouchFrame(0, UITouchPhaseEnded, 78, 128);
    EXPECT_EQ("A:OnPointerEnter, A:OnPointerDown, A:OnInitializePotentialDrag, A:OnPointerUp, A:OnPointerClick(1), "
              "A:OnPointerExit",
              InputProbeTake());

    TouchFrame(0, UITouchPhaseBegan, 78, 128);
    EXPECT_EQ("A:OnPointerEnter, A:OnPointerDown, A:OnInitializePotentialDrag", InputProbeTake());
    TouchFrame(0, UITouchPhaseMoved, 178, 128);
    EXPECT_EQ("A:OnPointerExit, B:OnPointerEnter, A:OnBeginDrag, A:OnDrag", InputProbeTake());
    TouchFrame(0, UITouchPhaseEnded, 178, 128);
    EXPECT_EQ("A:OnPointerUp, B:OnDrop, A:OnEndDrag, B:OnPointerExit", InputProbeTake());
}

// Without touch support the module fakes one touch from the left mouse button, which the layer simulates from touch
// 0: the same events, and the mouse payload persists, so a second tap within 0.3 s counts two clicks.
TEST_F(UIInputModuleTest, FakedTouchesFromTheMouseCountDoubleClicks)
{
    KE::Input::SetTouchSupportedForTesting(false);
    ES::TouchInputModule* module = static_cast<ES::TouchInputModule*>(MakeEventSystem(ES::TouchInputModule::s_Class));
    EXPECT_FALSE(module->IsModuleSupported());
    module->m_AllowActivationOnStandalone = true;
    Korva::GameObject& canvas = MakeCanvas();
    AddScript(MakeRect("G", canvas, 60, true), gInputProbes.press);
    Frame();
    ASSERT_EQ(module, m_System->currentInputModule().Get());

    Tap(128, 128);
    EXPECT_EQ("G:OnPointerEnter, G:OnPointerDown, G:OnPointerUp, G:OnPointerClick(1), G:OnPointerExit",
              InputProbeTake());
    const std::string text = KUI::UIObjectText(module);
    EXPECT_EQ(0u, text.find("Input: Faked\n<b>Position</b>: (128.0, 128.0)\n")) << text;

    // 0.1 s after the first press: a double click; 0.5 s later a single one again.
    Tap(128, 128);
    EXPECT_EQ("G:OnPointerEnter, G:OnPointerDown, G:OnPointerUp, G:OnPointerClick(2), G:OnPointerExit",
              InputProbeTake());
    for (int i = 0; i < 10; ++i)
        QuietFrame();
    Tap(128, 128);
    EXPECT_EQ("G:OnPointerEnter, G:OnPointerDown, G:OnPointerUp, G:OnPointerClick(1), G:OnPointerExit",
              InputProbeTake());
}

// The standalone module, allowed on this device: activation selects the first selected object; a held "Vertical"
// axis moves the selection at once and then at most once per 0.1 s of unscaled time; "Submit" and "Cancel" down in
// one frame send submit, then cancel; without navigation events nothing of that is sent.
TEST_F(UIInputModuleTest, StandaloneNavigationRepeatsMovesAndSendsSubmitThenCancel)
{
    ES::StandaloneInputModule* module =
        static_cast<ES::StandaloneInputModule*>(MakeEventSystem(ES::StandaloneInputModule::s_Class));
    EXPECT_EQ("Vertical", brannoc::ToUTF8(module->m_VerticalAxis));
    EXPECT_EQ(10.0f, module->m_InputActionsPerSecond);
    EXPECT_FALSE(module->IsModuleSupported());
    module->m_AllowActivationOnMobileDevice = true;
    Korva::GameObject& first = CreateGameObjectWithHideFlags("A", true, 0, "Transform", nullptr);
    AddScript(first, gInputProbes.navigation);
    Korva::GameObject& second = CreateGameObjectWithHideFlags("B", true, 0, "Transform", nullptr);
    AddScript(second, gInputProbes.navigation);
    m_System->set_firstSelectedGameObject(ScriptObject(first));
    Frame();
    EXPECT_EQ("A:OnSelect", InputProbeTake());
    ASSERT_EQ(module, m_System->currentInputModule().Get());

    InputManager& input = GetInputManager();
    const int up = StringToKey("up");
    input.SetKeyState(up, true);
    for (int i = 0; i < 12; ++i)
        Frame();
    input.SetKeyState(up, false);
    Frame();
    ASSERT_GE(gMoveTimes.size(), 3u);
    EXPECT_LE(gMoveTimes.size(), 7u);
    for (size_t i = 1; i < gMoveTimes.size(); ++i)
        EXPECT_GT(gMoveTimes[i] - gMoveTimes[i - 1], 0.1f - 1e-4f) << i;
    const std::string moves = InputProbeTake();
    EXPECT_EQ(0u, moves.find("A:OnMove")) << moves;

    input.SetKeyState(StringToKey("return"), true);
    input.SetKeyState(StringToKey("escape"), true);
    Frame();
    EXPECT_EQ("A:OnSubmit, A:OnCancel", InputProbeTake());
    input.SetKeyState(StringToKey("return"), false);
    input.SetKeyState(StringToKey("escape"), false);
    Frame();

    m_System->set_sendNavigationEvents(false);
    input.SetKeyState(up, true);
    input.SetKeyState(StringToKey("return"), true);
    Frame();
    EXPECT_EQ("", InputProbeTake());

    // The inherited text names the module's type and each pointer it keeps.
    const std::string text = KUI::UIObjectText(module);
    EXPECT_EQ(0u, text.find("<b>Pointer Input Module of type: </b>KorvaEngine.EventSystems.StandaloneInputModule\n"
                            "<B>Pointer:</b> -1\n<b>Position</b>"))
        << text;
    EXPECT_NE(std::string::npos, text.find("<B>Pointer:</b> -2\n"));
    EXPECT_NE(std::string::npos, text.find("<B>Pointer:</b> -3\n"));

    // Deactivation clears the selection.
    module->DeactivateModule();
    EXPECT_EQ("A:OnDeselect", InputProbeTake());
    EXPECT_FALSE(m_System->currentSelectedGameObject());
}
