/*
 * Runs an immediate-mode GUI pass, draws its basic controls through engine internal calls, and
 * registers the matching classes and thunks with the script runtime. BeginGUI resets the skin,
 * selects the layout list and clears the changed flag; EndGUI lays out, reselects the list and
 * leaves the pass, while EndGUIFromException leaves it when a script ended by an ExitGUIException.
 * In between, text overloads of the controls wrap their string in a GUIContent and go on to the
 * content overloads. The skin, the skin mode and the original ID are static state shared by these
 * steps, and each BeginGroup needs its EndGroup.
 */
#include "KorvaEngine/GUI.h"

#include <cmath>

#include "KorvaEngine/Camera.h"
#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/Event.h"
#include "KorvaEngine/GUIContent.h"
#include "KorvaEngine/GUILayout.h"
#include "KorvaEngine/GUILayoutEntry.h"
#include "KorvaEngine/GUILayoutUtility.h"
#include "KorvaEngine/GUIStyle.h"
#include "KorvaEngine/GUISkin.h"
#include "KorvaEngine/Graphics.h"
#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/Shader.h"

namespace KorvaEngine
{
// Null until RegisterGUI runs. EndGUIFromException tests for that, but ScrollViewState::New and
// BeginGUI use their class without a test and so need the registration first.
BrannocClass* ExitGUIException::s_Class = nullptr;
BrannocClass* WindowFunction::s_Class = nullptr;
BrannocClass* ScrollViewState::s_Class = nullptr;
// Set by BeginGUI and read by GetDefaultSkin, so it decides which built-in skin a null skin is
// replaced with. Before the first pass it is 0.
int32_t GUIUtility::s_SkinMode = 0;
// The instance ID of the pass begun last. EndGUI uses it to return to the layout list that
// BeginGUI selected; a further BeginGUI overwrites it.
int32_t GUIUtility::s_OriginalID = 0;
Vector2 GUIUtility::s_EditorScreenPointOffset = Vector2(0.0f, 0.0f);
bool GUIUtility::s_HasKeyboardFocus = false;

// The hashes serve as hints for GetControlID and are computed during static initialisation. That
// is possible because TextHash depends on nothing but its argument. The spelling, including upper
// and lower case, is part of the value: "Box" gives 66987.
int32_t GUI::boxHash = GUI::TextHash("Box");
int32_t GUI::repeatButtonHash = GUI::TextHash("repeatButton");
int32_t GUI::toggleHash = GUI::TextHash("Toggle");
int32_t GUI::buttonGridHash = GUI::TextHash("ButtonGrid");
int32_t GUI::sliderHash = GUI::TextHash("Slider");
int32_t GUI::beginGroupHash = GUI::TextHash("BeginGroup");
int32_t GUI::scrollviewHash = GUI::TextHash("scrollView");
// Points to a slot that holds the skin, not to the skin itself. The slot is allocated by the first
// set_skin, so readers have to test this pointer before they follow it.
BrannocObject** GUI::s_Skin = nullptr;
float GUI::scrollStepSize = 10.0f;
int32_t GUI::scrollControlID = 0;
int32_t GUI::hotTextField = -1;
Rect GUI::s_ToolTipRect;
// Stays null until the first BeginGUI, which allocates the slot and puts an empty array in it.
BrannocObject** GUI::s_ScrollViewStates = nullptr;
int64_t GUI::nextScrollStepTime = brannoc::DateTimeNowTicks();

// Allocates without calling a constructor. The one registered for scripts does nothing, so an
// object made here needs no further step to match one built by a script.
ScrollViewState* ScrollViewState::New()
{
    return static_cast<ScrollViewState*>(brannoc_object_new(brannoc_domain_get(), s_Class));
}

// ---- GUIClip

void GUIClip::Push(const Rect& screenRect, const Vector2& scrollOffset, const Vector2& renderOffset, bool resetOffset)
{
    // The structs go by address because the signature declares them as references (the & after the
    // type), and the boolean goes as a byte that is exactly 0 or 1. What is pushed here stays in
    // force until a matching Pop.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(const Rect*, const Vector2*, const Vector2*, uint8_t)>(
        slot,
        "KorvaEngine.GUIClip::INTERNAL_CALL_Push(KorvaEngine.Rect&,KorvaEngine.Vector2&,KorvaEngine.Vector2&,"
        "System.Boolean)",
        &screenRect, &scrollOffset, &renderOffset, (uint8_t)(resetOffset ? 1 : 0));
}

void GUIClip::Pop()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)()>(slot, "KorvaEngine.GUIClip::Pop()");
}

Vector2 GUIClip::Unclip(const Vector2& pos)
{
    static std::atomic<void*> slot{nullptr};
    // The engine reads the position from this address and writes the result back to the same
    // place. The local copy keeps the caller's constant argument unchanged.
    Vector2 value = pos;
    CallInternal<void (*)(Vector2*)>(slot, "KorvaEngine.GUIClip::INTERNAL_CALL_Unclip_Vector2(KorvaEngine.Vector2&)",
                                     &value);
    return value;
}

Matrix4x4 GUIClip::GetMatrix()
{
    static std::atomic<void*> slot{nullptr};
    // The matrix is returned by value here, whereas SetMatrix passes its address; the two
    // signatures differ in this, so the function pointer types do as well.
    return CallInternal<Matrix4x4 (*)()>(slot, "KorvaEngine.GUIClip::GetMatrix()");
}

void GUIClip::SetMatrix(const Matrix4x4& m)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(const Matrix4x4*)>(slot, "KorvaEngine.GUIClip::INTERNAL_CALL_SetMatrix(KorvaEngine.Matrix4x4&)",
                                             &m);
}

// ---- GUIUtility

int32_t GUIUtility::GetControlID(int32_t hint, FocusType focus)
{
    // The hint is one of the text hashes above for the controls in this file, and the focus type
    // goes over as its plain integer value.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(int32_t, int32_t)>(
        slot, "KorvaEngine.GUIUtility::GetControlID(System.Int32,KorvaEngine.FocusType)", hint, (int32_t)focus);
}

BrannocString* GUIUtility::systemCopyBuffer()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocString* (*)()>(slot, "KorvaEngine.GUIUtility::get_systemCopyBuffer()");
}

void GUIUtility::set_systemCopyBuffer(BrannocString* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(BrannocString*)>(slot, "KorvaEngine.GUIUtility::set_systemCopyBuffer(System.String)", value);
}

BrannocObject* GUIUtility::GetDefaultSkin()
{
    // The result is an untyped object, and set_skin checks its class before it uses it as a
    // GUISkin.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocObject* (*)(int32_t)>(
        slot, "KorvaEngine.GUIUtility::Internal_GetDefaultSkin(System.Int32)", s_SkinMode);
}

int32_t GUIUtility::Internal_GetGUIDepth()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)()>(slot, "KorvaEngine.GUIUtility::Internal_GetGUIDepth()");
}

// Guards calls that make sense just inside a GUI pass: a depth of 0 raises an ArgumentException.
// Because set_skin calls this and BeginGUI calls set_skin, the engine's depth must already be at
// least 1 when BeginGUI is entered.
void GUIUtility::CheckOnGUI()
{
    if (Internal_GetGUIDepth() < 1)
        brannoc::RaiseNew("System", "ArgumentException", "You can only call GUI functions from inside OnGUI.");
}

void GUIUtility::set_mouseUsed(bool value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(uint8_t)>(slot, "KorvaEngine.GUIUtility::set_mouseUsed(System.Boolean)",
                                    (uint8_t)(value ? 1 : 0));
}

void GUIUtility::Internal_ExitGUI()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)()>(slot, "KorvaEngine.GUIUtility::Internal_ExitGUI()");
}

// Adds a rotation about a pivot to the current GUI matrix. The pivot is given in the coordinates
// of the current clip and is unclipped before use.
void GUIUtility::RotateAroundPivot(float angle, const Vector2& pivotPoint)
{
    const Matrix4x4 m = GUI::matrix();
    // The matrix is set to identity before the pivot is unclipped, so the earlier transform does
    // not enter into that conversion. It was saved in m and is multiplied back in below.
    GUI::set_matrix(Matrix4x4::identity());
    const Vector2 p = GUIClip::Unclip(pivotPoint);
    const Vector3 pivot(p.x, p.y, 0.0f);
    // Read from right to left: the old matrix first, then a shift of the pivot to the origin, the
    // rotation, and the shift back. With the pivot at (100, 50) and a half turn, the point (110,
    // 50) becomes (10, 0), then (-10, 0), then (90, 50), while the pivot itself stays where it is.
    GUI::set_matrix(Matrix4x4::TRS(pivot, Quaternion::Euler(0.0f, 0.0f, angle), Vector3(1.0f, 1.0f, 1.0f)) *
                    Matrix4x4::TRS(Vector3(-p.x, -p.y, 0.0f), Quaternion::identity(), Vector3(1.0f, 1.0f, 1.0f)) *
                    m);
}

// Tells an intended early exit from a real failure. True means the exception was an
// ExitGUIException and the pass has been left here; false means nothing was done and the exception
// is still the caller's to handle.
bool GUIUtility::EndGUIFromException(BrannocException* exception)
{
    if (exception == nullptr)
        return false;
    // Accepts the class itself or a subclass. While the class is not registered the answer is
    // false for any exception.
    auto isExit = [](BrannocException* e) {
        return e != nullptr && ExitGUIException::s_Class != nullptr &&
               (e->klass == ExitGUIException::s_Class ||
                brannoc_class_is_subclass_of(e->klass, ExitGUIException::s_Class, 0) != 0);
    };
    // The inner exception is looked at as well, so an exit wrapped once by another exception still
    // counts. An exit nested two levels deep does not.
    if (!isExit(exception) && !isExit(exception->innerException))
        return false;
    Internal_ExitGUI();
    return true;
}

namespace
{
// Raises when there is no current event, unlike GUIIsRepaint, which answers false in that case.
bool GUIIsLayoutEvent()
{
    Event* current = Event::current();
    if (current == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object");
    return current->type() == 8;
}
}

// Prepares the static state for one pass. The order counts: the skin mode has to be stored before
// the skin is reset, and the layout list has to be selected before Begin works with it.
void GUIUtility::BeginGUI(int32_t skinMode, int32_t instanceID, int32_t useGUILayout)
{
    // Done on first use instead of at static initialisation, because the array needs
    // ScrollViewState's class, which RegisterGUI sets.
    if (GUI::s_ScrollViewStates == nullptr)
    {
        GUI::s_ScrollViewStates = brannoc::AllocateStaticSlot();
        *GUI::s_ScrollViewStates =
            reinterpret_cast<BrannocObject*>(brannoc_array_new(brannoc_domain_get(), ScrollViewState::s_Class, 0));
    }
    s_SkinMode = skinMode;
    s_OriginalID = instanceID;
    // Null asks for the default skin of the mode just stored, so a skin set by a script in an
    // earlier pass does not carry over into this one.
    GUI::set_skin(nullptr);
    // With 0 neither call is made, and the layout list selected before stays selected.
    if (useGUILayout != 0)
    {
        GUILayoutUtility::SelectIDList(instanceID, false);
        GUILayoutUtility::Begin(instanceID);
    }
    // Cleared last, so that after this point the flag speaks for this pass alone.
    GUI::set_changed(false);
}

// Closes a pass opened by BeginGUI. Layout is computed just for a layout event and depends on
// layoutType: 1 takes the normal path, 2 the editor window path, and other values compute none.
void GUIUtility::EndGUI(int32_t layoutType)
{
    try
    {
        if (GUIIsLayoutEvent())
        {
            if (layoutType == 1)
                GUILayoutUtility::Layout();
            else if (layoutType == 2)
                GUILayoutUtility::LayoutFromEditorWindow();
        }
        // CallWindowDelegate may have left a window's layout list selected, so the list of the
        // original ID is selected again with the same arguments as in BeginGUI.
        GUILayoutUtility::SelectIDList(s_OriginalID, false);
        GUIContent::ClearStaticCache();
    }
    catch (...)
    {
        // The pass is left on this path too, before the exception travels on; otherwise the engine
        // would still count the script as inside OnGUI. The normal path does the same below the
        // block, so one run makes one exit call.
        Internal_ExitGUI();
        throw;
    }
    Internal_ExitGUI();
}

// ---- GUI

void GUI::CallWindowDelegate(BrannocDelegate* function, int32_t id, GUISkin* skin, int32_t forceRect, float width,
                             float height, GUIStyle* style)
{
    // Selects the window's own layout list before anything else, because BeginWindow, the window
    // function and the final Layout all work on the list selected at that time.
    GUILayoutUtility::SelectIDList(id, true);
    // Read straight from the slot, so this does not go through the depth check in skin(). The
    // value may be null when no skin has been set.
    GUISkin* kept = s_Skin != nullptr ? static_cast<GUISkin*>(*s_Skin) : nullptr;
    if (GUIIsLayoutEvent())
    {
        // Stays null when the size is not forced. Otherwise it holds two entries, a fixed width
        // and a fixed height, which BeginWindow gets along with the style.
        BrannocArray* options = nullptr;
        if (forceRect != 0)
        {
            options = brannoc_array_new(brannoc_domain_get(), GUILayoutOption::s_Class, 2);
            *reinterpret_cast<GUILayoutOption**>(brannoc_array_addr_with_size(options, sizeof(void*), 0)) =
                GUILayout::Width(width);
            *reinterpret_cast<GUILayoutOption**>(brannoc_array_addr_with_size(options, sizeof(void*), 1)) =
                GUILayout::Height(height);
        }
        GUILayoutUtility::BeginWindow(id, style, options);
    }
    // A null skin means the default one here as well, by way of set_skin.
    set_skin(skin);
    // The ID is a value type, so the argument array holds its address and not the number itself.
    // The parameter lives until the call below returns, which is as long as the address is needed.
    void* args[] = {&id};
    brannoc::InvokeDelegate(function, args);
    // The event is asked for again instead of reusing the answer from above, so a window function
    // that changed the current event is taken into account. Layout comes after the function
    // because the controls it places have to be known by then.
    if (GUIIsLayoutEvent())
        GUILayoutUtility::Layout();
    // Puts back the skin that was in the slot on entry. If that was null, set_skin chooses the
    // default skin.
    set_skin(kept);
}

// Computes h = 31 * h + unit over the UTF-16 code units of a UTF-8 text, so the result does not
// depend on the encoding the literal is stored in. For "Box" the steps are 66, then 66 * 31 + 111
// = 2157, then 2157 * 31 + 120 = 66987. The arithmetic is unsigned, so long texts wrap round
// without undefined behaviour; null counts as the empty text and gives 0.
int32_t GUI::TextHash(const char* utf8)
{
    uint32_t h = 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8 != nullptr ? utf8 : "");
    while (*s != 0)
    {
        uint32_t code = *s++;
        // The lead byte tells how many continuation bytes follow: three from 0xF0, two from 0xE0,
        // one from 0xC0, and none below that.
        int more = code >= 0xF0 ? 3 : code >= 0xE0 ? 2 : code >= 0xC0 ? 1 : 0;
        // Removes the length marker from the lead byte, leaving five, four or three payload bits
        // for one, two or three continuation bytes. For the bytes C3 A9 this leaves 3, and the
        // loop below makes it (3 << 6) | 0x29 = 0xE9.
        if (more > 0)
            code &= 0x3Fu >> more;
        // Stops at the first byte that is not a continuation byte. The terminating zero is such a
        // byte, so a sequence cut short at the end of the text does not make the loop read past
        // it.
        for (; more > 0 && (*s & 0xC0) == 0x80; --more)
            code = (code << 6) | (*s++ & 0x3Fu);
        // Code points above U+FFFF enter the hash as two surrogates, as they would in a UTF-16
        // string. U+1F600 becomes 0xF600 after the subtraction, which gives 0xD83D and then
        // 0xDE00.
        if (code >= 0x10000)
        {
            code -= 0x10000;
            h = 31u * h + (0xD800u + (code >> 10));
            h = 31u * h + (0xDC00u + (code & 0x3FFu));
        }
        else
            h = 31u * h + code;
    }
    return (int32_t)h;
}

// Returns null when nothing has been stored yet, so callers inside this file test the result
// before they read a style from it.
GUISkin* GUI::skin()
{
    GUIUtility::CheckOnGUI();
    return s_Skin != nullptr ? static_cast<GUISkin*>(*s_Skin) : nullptr;
}

// Stores the skin for the pass and makes it current. It raises outside OnGUI, and null selects the
// default skin for the current mode.
void GUI::set_skin(GUISkin* value)
{
    GUIUtility::CheckOnGUI();
    if (value == nullptr)
    {
        // The default skin comes back as a plain object. If it is missing or not derived from
        // GUISkin, value stays null, the slot is cleared below and no skin is made current.
        BrannocObject* fallback = GUIUtility::GetDefaultSkin();
        value = fallback != nullptr && GUISkin::s_Class != nullptr &&
                        brannoc_class_is_subclass_of(fallback->klass, GUISkin::s_Class, 0) != 0
                    ? static_cast<GUISkin*>(fallback)
                    : nullptr;
    }
    // The first call allocates the slot; later calls reuse it and replace its content.
    if (s_Skin == nullptr)
        s_Skin = brannoc::AllocateStaticSlot();
    *s_Skin = value;
    if (value != nullptr)
        value->MakeCurrent();
}

// The engine fills the colour through a pointer instead of returning it, which is why a local is
// passed and then returned.
Color GUI::color()
{
    static std::atomic<void*> slot{nullptr};
    Color value;
    CallInternal<void (*)(Color*)>(slot, "KorvaEngine.GUI::INTERNAL_get_color(KorvaEngine.Color&)", &value);
    return value;
}

void GUI::set_color(const Color& value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(const Color*)>(slot, "KorvaEngine.GUI::INTERNAL_set_color(KorvaEngine.Color&)", &value);
}

void GUI::set_changed(bool value)
{
    static std::atomic<void*> slot{nullptr};
    // The boolean crosses over as one byte, normalised to 0 or 1, as in the other setters of this
    // kind.
    CallInternal<void (*)(uint8_t)>(slot, "KorvaEngine.GUI::set_changed(System.Boolean)", (uint8_t)(value ? 1 : 0));
}

bool GUI::enabled()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)()>(slot, "KorvaEngine.GUI::get_enabled()") != 0;
}

void GUI::set_enabled(bool value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(uint8_t)>(slot, "KorvaEngine.GUI::set_enabled(System.Boolean)", (uint8_t)(value ? 1 : 0));
}

// GUI keeps no matrix of its own. Reading and writing go to the clip state, so RotateAroundPivot
// and GUIClip see the same value.
Matrix4x4 GUI::matrix()
{
    return GUIClip::GetMatrix();
}

void GUI::set_matrix(const Matrix4x4& value)
{
    GUIClip::SetMatrix(value);
}

namespace
{
// Gets the native pointer that the label and button calls expect in their System.IntPtr argument.
// The null test happens on this side, so a missing style raises a script exception before the
// engine is called.
void* GUIStylePointer(GUIStyle* style)
{
    if (style == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object");
    return style->m_Ptr;
}

// A null style raises as a script's call on it would.
void GUIDrawStyle(GUIStyle* style, const Rect& position, GUIContent* content, int32_t id)
{
    // Called for its null test alone; the pointer it returns is not needed, since Draw is a method
    // of the style object.
    GUIStylePointer(style);
    style->Draw(position, content, id);
}

// Without a current event the answer is false, so drawing code that asks this first simply draws
// nothing.
bool GUIIsRepaint()
{
    Event* current = Event::current();
    return current != nullptr && current->type() == 7;
}
}

void GUI::Label(const Rect& position, GUIContent* content, GUIStyle* style)
{
    // Label leaves the whole work to the engine and asks for no control ID here. The style pointer
    // is fetched while the arguments are built, so a null style raises before the call is made.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(const Rect*, GUIContent*, void*)>(
        slot, "KorvaEngine.GUI::INTERNAL_CALL_DoLabel(KorvaEngine.Rect&,KorvaEngine.GUIContent,System.IntPtr)",
        &position, content, GUIStylePointer(style));
}

namespace
{
// Picks a style of the current skin by its place in m_Styles; the index is not checked, so it must
// lie within that array. Without a skin the result is null, which GUIStylePointer then turns into
// a NullReferenceException. Outside OnGUI the call to skin() raises first.
GUIStyle* GUISkinStyle(int index)
{
    GUISkin* current = GUI::skin();
    return current != nullptr ? current->m_Styles[index] : nullptr;
}
}

void GUI::Label(const Rect& position, BrannocString* text)
{
    // Index 3 is the label style of the skin, and the button overload below takes index 1. Both
    // numbers depend on the order in which GUISkin stores its styles.
    Label(position, GUIContent::Temp(text), GUISkinStyle(3));
}

bool GUI::Button(const Rect& position, BrannocString* text)
{
    return Button(position, GUIContent::Temp(text), GUISkinStyle(1));
}

void GUI::Label(const Rect& position, BrannocString* text, GUIStyle* style)
{
    Label(position, GUIContent::Temp(text), style);
}

// A box reacts to nothing, so it draws on repaint and ignores other events. As a result a null
// style goes unnoticed until a repaint event comes.
void GUI::Box(const Rect& position, GUIContent* content, GUIStyle* style)
{
    GUIUtility::CheckOnGUI();
    // The ID is requested on all events, although it is used for drawing alone, so the series of
    // requests in a pass does not depend on the kind of event.
    const int32_t id = GUIUtility::GetControlID(boxHash, FocusType::Passive);
    if (GUIIsRepaint())
        GUIDrawStyle(style, position, content, id);
}

void GUI::Box(const Rect& position, BrannocString* text, GUIStyle* style)
{
    Box(position, GUIContent::Temp(text), style);
}

// Input handling and drawing both happen in the engine call, and its byte result becomes the
// return value. As with Label, a null style raises before the call.
bool GUI::Button(const Rect& position, GUIContent* content, GUIStyle* style)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(const Rect*, GUIContent*, void*)>(
               slot, "KorvaEngine.GUI::INTERNAL_CALL_DoButton(KorvaEngine.Rect&,KorvaEngine.GUIContent,System.IntPtr)",
               &position, content, GUIStylePointer(style)) != 0;
}

bool GUI::Button(const Rect& position, BrannocString* text, GUIStyle* style)
{
    return Button(position, GUIContent::Temp(text), style);
}

void GUI::DrawTexture(const Rect& position, Texture* image)
{
    // The last argument, an aspect of 0, means that the aspect is taken from the texture.
    // Stretching does not use it, so it has no effect on this overload's result.
    DrawTexture(position, image, ScaleMode::StretchToFill, true, 0.0f);
}

void GUI::DrawTexture(const Rect& position, Texture* image, ScaleMode scaleMode, bool alphaBlend, float imageAspect)
{
    // This test comes before the null test, so the warning for a missing texture appears on
    // repaint and not once more for each other event.
    if (!GUIIsRepaint())
        return;
    if (image == nullptr)
    {
        Debug::LogWarning(brannoc::NewString("null texture passed to GUI.DrawTexture"));
        return;
    }
    // An aspect of exactly 0 asks for the texture's own, so 256 by 128 pixels give 2. The casts
    // keep this from being an integer division, and a height of 0 leaves the aspect at 0 instead
    // of dividing by it.
    if (imageAspect == 0.0f)
        imageAspect = image->height() != 0 ? (float)image->width() / (float)image->height() : 0.0f;
    const float rectAspect = position.m_Height != 0.0f ? position.m_Width / position.m_Height : 0.0f;
    // Cropping and fitting divide one aspect by the other: with a zero or undefined one there is nothing to draw.
    if (scaleMode != ScaleMode::StretchToFill &&
        !(std::isfinite(imageAspect) && imageAspect != 0.0f && std::isfinite(rectAspect) && rectAspect != 0.0f))
        return;
    // The empty braces initialise the whole struct, so the members that are not assigned below do
    // not hold leftover stack data.
    InternalDrawTextureArguments arguments{};
    arguments.texture = image;
    arguments.mat = alphaBlend ? blendMaterial() : blitMaterial();
    // The current GUI colour tints the texture. It is read at the time of the call, so a later
    // set_color does not affect what is drawn here.
    arguments.color = Color32(color());
    switch (scaleMode)
    {
    case ScaleMode::StretchToFill:
        // The full target is covered by the full texture, in source coordinates from 0 to 1,
        // whatever the two aspects are.
        arguments.screenRect = position;
        arguments.sourceRect = Rect(0, 0, 1, 1);
        break;
    case ScaleMode::ScaleAndCrop:
        arguments.screenRect = position;
        // The target stays whole and the source is cut. Here the image is narrower than the
        // target, so its full width is used and equal strips are lost at the top and bottom:
        // aspect 1 in a target of aspect 2 gives a = 0.5 and the source (0, 0.25, 1, 0.5).
        if (imageAspect < rectAspect)
        {
            const float a = imageAspect / rectAspect;
            arguments.sourceRect = Rect(0, (1 - a) * 0.5f, 1, a);
        }
        else
        {
            // The image is wider, so its sides are cut: aspect 2 in a target of aspect 1 gives b =
            // 0.5 and the source (0.25, 0, 0.5, 1). Equal aspects also come here, with b = 1 and
            // nothing cut.
            const float b = rectAspect / imageAspect;
            arguments.sourceRect = Rect((1 - b) * 0.5f, 0, b, 1);
        }
        break;
    case ScaleMode::ScaleToFit:
        // The opposite of cropping: the whole source is kept and the target rectangle shrinks
        // around its centre.
        arguments.sourceRect = Rect(0, 0, 1, 1);
        if (imageAspect < rectAspect)
        {
            // The image is narrower than the target, so the width shrinks. A square image in a 200
            // by 100 target at the origin has a = 1 / 2, which gives x = 50, width 100 and the
            // full height of 100.
            const float a = imageAspect / rectAspect;
            arguments.screenRect = Rect(position.m_XMin + position.m_Width * (1 - a) * 0.5f, position.m_YMin,
                                        position.m_Width * a, position.m_Height);
        }
        else
        {
            // The image is wider or equal, so the height shrinks. Aspect 4 in the same 200 by 100
            // target has b = 2 / 4, which gives y = 25 and height 50. With equal aspects b is 1
            // and the target stays as it is.
            const float b = rectAspect / imageAspect;
            arguments.screenRect = Rect(position.m_XMin, position.m_YMin + position.m_Height * (1 - b) * 0.5f,
                                        position.m_Width, position.m_Height * b);
        }
        break;
    // Reachable because the script thunk casts a plain integer to ScaleMode; a value outside the
    // three modes draws nothing.
    default:
        return;
    }
    Graphics::DrawTexture(&arguments);
}

void GUI::DrawTextureWithTexCoords(const Rect& position, Texture* image, const Rect& texCoords, bool alphaBlend)
{
    // Same gate as in DrawTexture, but the source rectangle comes straight from the caller. No
    // aspect is computed, so the texture is not read here, and a null one is handed on without a
    // warning.
    if (!GUIIsRepaint())
        return;
    InternalDrawTextureArguments arguments{};
    arguments.screenRect = position;
    arguments.texture = image;
    arguments.sourceRect = texCoords;
    arguments.mat = alphaBlend ? blendMaterial() : blitMaterial();
    arguments.color = Color32(color());
    Graphics::DrawTexture(&arguments);
}

Material* GUI::blendMaterial()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Material* (*)()>(slot, "KorvaEngine.GUI::get_blendMaterial()");
}

Material* GUI::blitMaterial()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Material* (*)()>(slot, "KorvaEngine.GUI::get_blitMaterial()");
}

// Opens a clipped area and, when it has a look of its own, draws its background first. The
// matching EndGroup must follow, because the clip is pushed on all events.
void GUI::BeginGroup(const Rect& position, GUIContent* content, GUIStyle* style)
{
    GUIUtility::CheckOnGUI();
    const int32_t id = GUIUtility::GetControlID(beginGroupHash, FocusType::Passive);
    // The comparison is by identity with the shared none objects. When both match, the group is
    // invisible: nothing is drawn, and the mouse is not claimed over it.
    if (content != GUIContent::none() || style != GUIStyle::none())
    {
        Event* current = Event::current();
        if (GUIIsRepaint())
            GUIDrawStyle(style, position, content, id);
        else if (current != nullptr)
        {
            const Vector2 mouse = current->mousePosition();
            // The rectangle is half open: with x = 10 and width 100, positions from 10 up to but
            // not including 110 are inside. Two groups that share an edge therefore do not both
            // claim a position on it.
            if (mouse.x >= position.m_XMin && mouse.x < position.m_XMin + position.m_Width &&
                mouse.y >= position.m_YMin && mouse.y < position.m_YMin + position.m_Height)
                GUIUtility::set_mouseUsed(true);
        }
    }
    // Pushed after the drawing, so the background is drawn under the outer clip and not under the
    // group's own.
    GUIClip::Push(position, Vector2(0, 0), Vector2(0, 0), false);
}

// Removes the clip that the latest Push added, so groups close in the reverse order of their
// opening.
void GUI::EndGroup()
{
    GUIClip::Pop();
}

namespace
{
// Value types arrive as addresses in the argument array, so a rectangle can be used in place
// without unboxing. The reference is valid just as long as the argument array's data.
Rect& GUIArgRect(void** args, int i)
{
    return *static_cast<Rect*>(args[i]);
}
}

// Describes the GUI types to the script runtime. The classes read at the top, from Rect to
// Texture, and also GUISkin must be registered earlier, since their class pointers are used here
// for signatures. In the thunks, value types are read through their address, references are the
// array entry itself, results that are value types are boxed, and null is returned where a method
// has no result.
void RegisterGUI(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* intType = brannoc_class_get_type(core.Int32);
    BrannocType* boolType = brannoc_class_get_type(core.Boolean);
    BrannocType* floatType = brannoc_class_get_type(core.Single);
    BrannocType* stringType = brannoc_class_get_type(core.String);
    BrannocType* objectType = brannoc_class_get_type(core.Object);
    BrannocType* rectType = brannoc_class_get_type(Rect::s_Class);
    BrannocType* vector2Type = brannoc_class_get_type(Vector2::s_Class);
    BrannocType* colorType = brannoc_class_get_type(Color::s_Class);
    BrannocType* matrixType = brannoc_class_get_type(Matrix4x4::s_Class);
    BrannocType* contentType = brannoc_class_get_type(GUIContent::s_Class);
    BrannocType* styleType = brannoc_class_get_type(GUIStyle::s_Class);
    BrannocType* textureType = brannoc_class_get_type(Texture::s_Class);
    const uint32_t kStatic = brannoc::kMethodStatic;
    // For the classes whose methods are registered as static: no parent, size or instance fields
    // are given.
    auto define = [&](const char* name) {
        return brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = name, .flags = brannoc::kClassSealed});
    };
    // The thunks cast the script's integer directly to the C++ enumeration, so the numbers here
    // and in ScaleMode, and likewise in FocusType, have to agree.
    BrannocClass* scaleMode = DefineEnum(image, "ScaleMode");
    brannoc::AddEnumMember(scaleMode, "StretchToFill", 0);
    brannoc::AddEnumMember(scaleMode, "ScaleAndCrop", 1);
    brannoc::AddEnumMember(scaleMode, "ScaleToFit", 2);
    BrannocClass* focusType = DefineEnum(image, "FocusType");
    brannoc::AddEnumMember(focusType, "Native", 0);
    brannoc::AddEnumMember(focusType, "Keyboard", 1);
    brannoc::AddEnumMember(focusType, "Passive", 2);
    // The size is that of the base exception because this class adds no fields; its type alone
    // carries the message that the pass should end.
    ExitGUIException::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "ExitGUIException", .parent = core.Exception,
                .flags = brannoc::kClassSealed, .size = sizeof(BrannocException)});
    brannoc::AddMethod(ExitGUIException::s_Class,
                       {.name = ".ctor", .thunk = [](BrannocObject*, void**) -> BrannocObject* { return nullptr; }});

    // Defined before the GUI class, whose CallWindowDelegate has this delegate as its first
    // parameter type. The one integer parameter matches the single argument passed when the window
    // function is invoked.
    WindowFunction::s_Class = brannoc::DefineDelegateClass(image, "KorvaEngine", "WindowFunction", nullptr, {intType});
    ScrollViewState::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                            .name = "ScrollViewState",
                                                            .flags = brannoc::kClassSealed,
                                                            .size = sizeof(ScrollViewState)});
    // The type and the offset in a row must describe the same C++ member. A new field of
    // ScrollViewState that scripts should see needs a row here.
    const struct
    {
        const char* name;
        BrannocType* type;
        size_t offset;
    } scrollFields[] = {{"position", rectType, brannoc::FieldOffset(&ScrollViewState::position)},
                        {"visibleRect", rectType, brannoc::FieldOffset(&ScrollViewState::visibleRect)},
                        {"viewRect", rectType, brannoc::FieldOffset(&ScrollViewState::viewRect)},
                        {"scrollPosition", vector2Type, brannoc::FieldOffset(&ScrollViewState::scrollPosition)},
                        {"apply", boolType, brannoc::FieldOffset(&ScrollViewState::apply)},
                        {"hasScrollTo", boolType, brannoc::FieldOffset(&ScrollViewState::hasScrollTo)}};
    for (const auto& field : scrollFields)
        brannoc::AddField(ScrollViewState::s_Class,
                          {.name = field.name, .type = field.type, .attributes = BRANNOC_FIELD_PUBLIC,
                           .offset = field.offset});
    brannoc::AddMethod(ScrollViewState::s_Class,
                       {.name = ".ctor", .thunk = [](BrannocObject*, void**) -> BrannocObject* { return nullptr; }});

    BrannocClass* clip = define("GUIClip");
    brannoc::AddMethod(clip, {.name = "Push",
                              .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                  // The boolean is read as one byte and compared with zero, not
                                  // through a bool pointer, so any non-zero byte counts as true.
                                  GUIClip::Push(GUIArgRect(args, 0), *static_cast<Vector2*>(args[1]),
                                                *static_cast<Vector2*>(args[2]), *static_cast<uint8_t*>(args[3]) != 0);
                                  return nullptr;
                              },
                              .parameters = {rectType, vector2Type, vector2Type, boolType},
                              .flags = kStatic});
    brannoc::AddMethod(clip, {.name = "Pop",
                              .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                  GUIClip::Pop();
                                  return nullptr;
                              },
                              .flags = kStatic});
    brannoc::AddMethod(clip, {.name = "Unclip",
                              .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                  // The result is a struct, and a thunk can return just an object
                                  // pointer, so the vector is boxed. The other struct and number
                                  // results below do the same.
                                  return brannoc::Box(Vector2::s_Class,
                                                      GUIClip::Unclip(*static_cast<Vector2*>(args[0])));
                              },
                              .returnType = vector2Type,
                              .parameters = {vector2Type},
                              .flags = kStatic});
    brannoc::AddMethod(clip, {.name = "GetMatrix",
                              .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                  return brannoc::Box(Matrix4x4::s_Class, GUIClip::GetMatrix());
                              },
                              .returnType = matrixType,
                              .flags = kStatic});
    brannoc::AddMethod(clip, {.name = "SetMatrix",
                              .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                  GUIClip::SetMatrix(*static_cast<Matrix4x4*>(args[0]));
                                  return nullptr;
                              },
                              .parameters = {matrixType},
                              .flags = kStatic});

    BrannocClass* utility = define("GUIUtility");
    brannoc::AddMethod(utility, {.name = "GetControlID",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     // The enumeration argument is read as its 32-bit integer and
                                     // then cast, because it arrives as the address of that
                                     // integer.
                                     return brannoc::BoxInt32(GUIUtility::GetControlID(
                                         *static_cast<int32_t*>(args[0]), (FocusType) * static_cast<int32_t*>(args[1])));
                                 },
                                 .returnType = intType,
                                 .parameters = {intType, brannoc_class_get_type(focusType)},
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "get_systemCopyBuffer",
                                 .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                     return GUIUtility::systemCopyBuffer();
                                 },
                                 .returnType = stringType,
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "set_systemCopyBuffer",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     GUIUtility::set_systemCopyBuffer(static_cast<BrannocString*>(args[0]));
                                     return nullptr;
                                 },
                                 .parameters = {stringType},
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "GetDefaultSkin",
                                 .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                     // The declared return type is the general object class, in
                                     // keeping with the untyped result of GetDefaultSkin; a script
                                     // has to cast it.
                                     return GUIUtility::GetDefaultSkin();
                                 },
                                 .returnType = objectType,
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "CheckOnGUI",
                                 .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                     GUIUtility::CheckOnGUI();
                                     return nullptr;
                                 },
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "set_mouseUsed",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     GUIUtility::set_mouseUsed(*static_cast<uint8_t*>(args[0]) != 0);
                                     return nullptr;
                                 },
                                 .parameters = {boolType},
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "Internal_ExitGUI",
                                 .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                     GUIUtility::Internal_ExitGUI();
                                     return nullptr;
                                 },
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "RotateAroundPivot",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     GUIUtility::RotateAroundPivot(*static_cast<float*>(args[0]),
                                                                   *static_cast<Vector2*>(args[1]));
                                     return nullptr;
                                 },
                                 .parameters = {floatType, vector2Type},
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "EndGUIFromException",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     // The boxed result tells the caller whether the exception was
                                     // used up as an exit from the GUI or still has to be
                                     // reported.
                                     return brannoc::BoxBool(GUIUtility::EndGUIFromException(
                                         static_cast<BrannocException*>(args[0])));
                                 },
                                 .returnType = boolType,
                                 .parameters = {brannoc_class_get_type(core.Exception)},
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "BeginGUI",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     // All three arguments are 32-bit integers, including the
                                     // layout switch, which is therefore read with the full width
                                     // and not as a byte.
                                     GUIUtility::BeginGUI(*static_cast<int32_t*>(args[0]),
                                                          *static_cast<int32_t*>(args[1]),
                                                          *static_cast<int32_t*>(args[2]));
                                     return nullptr;
                                 },
                                 .parameters = {intType, intType, intType},
                                 .flags = kStatic});
    brannoc::AddMethod(utility, {.name = "EndGUI",
                                 .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                     GUIUtility::EndGUI(*static_cast<int32_t*>(args[0]));
                                     return nullptr;
                                 },
                                 .parameters = {intType},
                                 .flags = kStatic});

    BrannocClass* gui = define("GUI");
    brannoc::AddMethod(gui, {.name = "CallWindowDelegate",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 // The positions in the array follow the parameter list below.
                                 // References (0, 2 and 6) are taken directly and numbers (1, 3, 4
                                 // and 5) through their address, so a change to one list needs the
                                 // same change in the other.
                                 GUI::CallWindowDelegate(
                                     static_cast<BrannocDelegate*>(args[0]), *static_cast<int32_t*>(args[1]),
                                     static_cast<GUISkin*>(args[2]), *static_cast<int32_t*>(args[3]),
                                     *static_cast<float*>(args[4]), *static_cast<float*>(args[5]),
                                     static_cast<GUIStyle*>(args[6]));
                                 return nullptr;
                             },
                             .parameters = {brannoc_class_get_type(WindowFunction::s_Class), intType,
                                            brannoc_class_get_type(GUISkin::s_Class), intType, floatType, floatType,
                                            styleType},
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "get_skin",
                             .thunk = [](BrannocObject*, void**) -> BrannocObject* { return GUI::skin(); },
                             .returnType = brannoc_class_get_type(GUISkin::s_Class),
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "set_skin",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 GUI::set_skin(static_cast<GUISkin*>(args[0]));
                                 return nullptr;
                             },
                             .parameters = {brannoc_class_get_type(GUISkin::s_Class)},
                             .flags = kStatic});
    // Several methods named Label, Box, Button and DrawTexture are registered, and the parameter
    // list is what tells them apart. This Label, without a style parameter, uses the skin's style.
    brannoc::AddMethod(gui, {.name = "Label",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 GUI::Label(GUIArgRect(args, 0), static_cast<BrannocString*>(args[1]));
                                 return nullptr;
                             },
                             .parameters = {rectType, stringType},
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "Button",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 return brannoc::BoxBool(
                                     GUI::Button(GUIArgRect(args, 0), static_cast<BrannocString*>(args[1])));
                             },
                             .returnType = boolType,
                             .parameters = {rectType, stringType},
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "get_color",
                             .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                 return brannoc::Box(Color::s_Class, GUI::color());
                             },
                             .returnType = colorType,
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "set_color",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 GUI::set_color(*static_cast<Color*>(args[0]));
                                 return nullptr;
                             },
                             .parameters = {colorType},
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "set_changed",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 // The byte is compared with zero here, and set_changed turns the
                                 // result into 0 or 1 again for the engine.
                                 GUI::set_changed(*static_cast<uint8_t*>(args[0]) != 0);
                                 return nullptr;
                             },
                             .parameters = {boolType},
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "get_enabled",
                             .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                 return brannoc::BoxBool(GUI::enabled());
                             },
                             .returnType = boolType,
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "set_enabled",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 GUI::set_enabled(*static_cast<uint8_t*>(args[0]) != 0);
                                 return nullptr;
                             },
                             .parameters = {boolType},
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "get_matrix",
                             .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                 return brannoc::Box(Matrix4x4::s_Class, GUI::matrix());
                             },
                             .returnType = matrixType,
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "set_matrix",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 GUI::set_matrix(*static_cast<Matrix4x4*>(args[0]));
                                 return nullptr;
                             },
                             .parameters = {matrixType},
                             .flags = kStatic});
    // Differs from the next Label in the type of the second parameter: a string here, a GUIContent
    // there. Both entries are plain pointers in the array, so the cast in the thunk must match the
    // declared type.
    brannoc::AddMethod(gui, {.name = "Label",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 GUI::Label(GUIArgRect(args, 0), static_cast<BrannocString*>(args[1]),
                                            static_cast<GUIStyle*>(args[2]));
                                 return nullptr;
                             },
                             .parameters = {rectType, stringType, styleType},
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "Label",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 GUI::Label(GUIArgRect(args, 0), static_cast<GUIContent*>(args[1]),
                                            static_cast<GUIStyle*>(args[2]));
                                 return nullptr;
                             },
                             .parameters = {rectType, contentType, styleType},
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "Box",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 GUI::Box(GUIArgRect(args, 0), static_cast<BrannocString*>(args[1]),
                                          static_cast<GUIStyle*>(args[2]));
                                 return nullptr;
                             },
                             .parameters = {rectType, stringType, styleType},
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "Box",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 GUI::Box(GUIArgRect(args, 0), static_cast<GUIContent*>(args[1]),
                                          static_cast<GUIStyle*>(args[2]));
                                 return nullptr;
                             },
                             .parameters = {rectType, contentType, styleType},
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "Button",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 // The casts select the C++ overload with a string; the following
                                 // registration uses the one with a GUIContent. Either way the
                                 // click result is boxed for the script.
                                 return brannoc::BoxBool(GUI::Button(GUIArgRect(args, 0),
                                                                     static_cast<BrannocString*>(args[1]),
                                                                     static_cast<GUIStyle*>(args[2])));
                             },
                             .returnType = boolType,
                             .parameters = {rectType, stringType, styleType},
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "Button",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 return brannoc::BoxBool(GUI::Button(GUIArgRect(args, 0),
                                                                     static_cast<GUIContent*>(args[1]),
                                                                     static_cast<GUIStyle*>(args[2])));
                             },
                             .returnType = boolType,
                             .parameters = {rectType, contentType, styleType},
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "DrawTexture",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 GUI::DrawTexture(GUIArgRect(args, 0), static_cast<Texture*>(args[1]));
                                 return nullptr;
                             },
                             .parameters = {rectType, textureType},
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "DrawTexture",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 // The scale mode is cast without a range check, so an unknown
                                 // number gets as far as the switch in DrawTexture, which then
                                 // draws nothing.
                                 GUI::DrawTexture(GUIArgRect(args, 0), static_cast<Texture*>(args[1]),
                                                  (ScaleMode) * static_cast<int32_t*>(args[2]),
                                                  *static_cast<uint8_t*>(args[3]) != 0, *static_cast<float*>(args[4]));
                                 return nullptr;
                             },
                             .parameters = {rectType, textureType, brannoc_class_get_type(scaleMode), boolType,
                                            floatType},
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "DrawTextureWithTexCoords",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 // Scripts see three parameters. The C++ method has a fourth,
                                 // alphaBlend, which is left to its declared default here.
                                 GUI::DrawTextureWithTexCoords(GUIArgRect(args, 0), static_cast<Texture*>(args[1]),
                                                               GUIArgRect(args, 2));
                                 return nullptr;
                             },
                             .parameters = {rectType, textureType, rectType},
                             .flags = kStatic});
    brannoc::AddMethod(gui, {.name = "BeginGroup",
                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                 GUI::BeginGroup(GUIArgRect(args, 0), static_cast<GUIContent*>(args[1]),
                                                 static_cast<GUIStyle*>(args[2]));
                                 return nullptr;
                             },
                             .parameters = {rectType, contentType, styleType},
                             .flags = kStatic});
    // Takes no arguments, so nothing ties it to a particular group: a script has to call it once
    // for each BeginGroup, innermost group first.
    brannoc::AddMethod(gui, {.name = "EndGroup",
                             .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                 GUI::EndGroup();
                                 return nullptr;
                             },
                             .flags = kStatic});
}
}
