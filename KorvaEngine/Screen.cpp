/*
 * Exposes the screen, the displays and system facts to native code through internal calls, and
 * defines the matching script classes. Screen and SystemInfo hold no state beyond class handles
 * and call slots. Display keeps a shared list, a main display and a handler delegate, which
 * EnsureDisplayStatics sets up on first use. The runtime reaches RecreateDisplayList and
 * FireDisplaysUpdated through thunks: the first replaces the list, the second tells the handlers.
 * RegisterScreen has to run before a Display is made, since New allocates from Display::s_Class.
 */
#include "KorvaEngine/Screen.h"

#include <cmath>
#include <limits>

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
BrannocClass* Resolution::s_Class = nullptr;
BrannocClass* RenderBuffer::s_Class = nullptr;
BrannocClass* Screen::s_Class = nullptr;
BrannocClass* Display::s_Class = nullptr;
BrannocClass* Display::s_DisplaysUpdatedDelegateClass = nullptr;
// Null until EnsureDisplayStatics has run, so native callers go through get_displays() and main()
// rather than reading the two statics directly.
BrannocArray* Display::displays = nullptr;
Display* Display::_mainDisplay = nullptr;
BrannocDelegate* Display::onDisplaysUpdated = nullptr;
BrannocClass* SystemInfo::s_Class = nullptr;

namespace
{
// A script's (int) cast of a float: NaN and values outside the int32 range give INT32_MIN.
int32_t TruncateToInt32(float value)
{
    // -2147483904 is the next float below -2147483648, as floats are 256 apart there, so the
    // strict comparison still lets INT32_MIN itself through. The upper bound is 2^31, the first
    // value that no longer fits. The test is a negated "in range" so that NaN, for which both
    // comparisons are false, also ends here; the cast below would be undefined for it.
    if (!(value > -2147483904.0f && value < 2147483648.0f))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// The static constructor runs once, before the first use of the class's statics.
void EnsureDisplayStatics()
{
    static bool constructed = false;
    if (constructed)
        return;
    // Set before the constructor runs, so a call that came back here during construction would
    // return at once instead of recursing.
    constructed = true;
    Display::StaticConstructor();
}

// The parameter type declared for RecreateDisplayList. It has to agree with the intptr_t steps in
// which that method reads the elements.
BrannocClass* IntPtrArrayClass()
{
    return brannoc_array_class_get(brannoc::Core().IntPtr, 1);
}
}

// Screen

Resolution Screen::currentResolution()
{
    // The struct comes back by value, so its layout is part of the call's contract: three 32-bit
    // integers in the order width, height, refresh rate.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Resolution (*)()>(slot, "KorvaEngine.Screen::get_currentResolution()");
}

int32_t Screen::width()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)()>(slot, "KorvaEngine.Screen::get_width()");
}

int32_t Screen::height()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)()>(slot, "KorvaEngine.Screen::get_height()");
}

float Screen::dpi()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<float (*)()>(slot, "KorvaEngine.Screen::get_dpi()");
}

ScreenOrientation Screen::orientation()
{
    static std::atomic<void*> slot{nullptr};
    // The engine's number is converted without any mapping, so the enumerators must keep the
    // values the engine uses.
    return ScreenOrientation(CallInternal<int32_t (*)()>(slot, "KorvaEngine.Screen::get_orientation()"));
}

// Display

void Display::StaticConstructor()
{
    // Nothing in here may rely on main() or get_displays(): the flag in EnsureDisplayStatics is
    // already set, so they would return statics that are still null.
    Display* first = New();
    BrannocArray* list = brannoc_array_new(brannoc_domain_get(), s_Class, 1);
    *reinterpret_cast<Display**>(brannoc_array_addr_with_size(list, sizeof(Display*), 0)) = first;
    // The list's only entry and the main display are the same object. RecreateDisplayList keeps
    // that rule: the main display is the first entry.
    displays = list;
    _mainDisplay = first;
    onDisplaysUpdated = nullptr;
}

Display* Display::New()
{
    return New(0);
}

// Touches no static but the class handle, which is why the static constructor can use it. The new
// display is in no list until the caller stores it there.
Display* Display::New(intptr_t nativeDisplay)
{
    Display* display = brannoc::New<Display>(s_Class);
    display->nativeDisplay = nativeDisplay;
    return display;
}

Display* Display::main()
{
    EnsureDisplayStatics();
    return _mainDisplay;
}

BrannocArray* Display::get_displays()
{
    EnsureDisplayStatics();
    return displays;
}

// The engine reports both extents in one call and this keeps one of them. The locals start at
// zero, so zero is the result if the call writes nothing. Reading the width and then the height
// makes two calls, between which the resolution may change.
int32_t Display::renderingWidth()
{
    int32_t w = 0, h = 0;
    GetRenderingExtImpl(nativeDisplay, &w, &h);
    return w;
}

int32_t Display::renderingHeight()
{
    int32_t w = 0, h = 0;
    GetRenderingExtImpl(nativeDisplay, &w, &h);
    return h;
}

// Works like renderingWidth(), with the system extent in place of the rendering extent.
int32_t Display::systemWidth()
{
    int32_t w = 0, h = 0;
    GetSystemExtImpl(nativeDisplay, &w, &h);
    return w;
}

int32_t Display::systemHeight()
{
    int32_t w = 0, h = 0;
    GetSystemExtImpl(nativeDisplay, &w, &h);
    return h;
}

// Both buffers are fetched together and the depth one is dropped. Before the call each holds
// instance ID 0 and a null pointer.
RenderBuffer Display::colorBuffer()
{
    RenderBuffer color{}, depth{};
    GetRenderingBuffersImpl(nativeDisplay, &color, &depth);
    return color;
}

RenderBuffer Display::depthBuffer()
{
    RenderBuffer color{}, depth{};
    GetRenderingBuffersImpl(nativeDisplay, &color, &depth);
    return depth;
}

void Display::Activate()
{
    // Same call as the long form, with width 0, height 0 and refresh rate 60; how the zeros are
    // taken is up to the engine.
    ActivateDisplayImpl(nativeDisplay, 0, 0, 60);
}

void Display::Activate(int32_t width, int32_t height, int32_t refreshRate)
{
    ActivateDisplayImpl(nativeDisplay, width, height, refreshRate);
}

void Display::SetParams(int32_t width, int32_t height, int32_t x, int32_t y)
{
    SetParamsImpl(nativeDisplay, width, height, x, y);
}

void Display::SetRenderingResolution(int32_t w, int32_t h)
{
    SetRenderingResolutionImpl(nativeDisplay, w, h);
}

// The z of the input is ignored, and the z of the result is an index, not a depth. An input of
// (10.9, -3.7) reaches the engine as (10, -3), because truncation goes toward zero.
Vector3 Display::RelativeMouseAt(const Vector3& inputMouseCoordinates)
{
    int32_t rx = 0, ry = 0;
    const int32_t index = RelativeMouseAtImpl(TruncateToInt32(inputMouseCoordinates.x),
                                              TruncateToInt32(inputMouseCoordinates.y), &rx, &ry);
    // The conversion to float is exact for integers up to 16777216 in magnitude.
    return Vector3{float(rx), float(ry), float(index)};
}

void Display::add_onDisplaysUpdated(BrannocDelegate* value)
{
    // Has to come first: if the static constructor ran after the handler was stored, it would
    // reset onDisplaysUpdated to null and the handler would be lost.
    EnsureDisplayStatics();
    // Delegates are immutable, so combining gives another delegate and the result has to be stored
    // back.
    onDisplaysUpdated = brannoc::CombineDelegates(onDisplaysUpdated, value);
}

void Display::remove_onDisplaysUpdated(BrannocDelegate* value)
{
    EnsureDisplayStatics();
    // FireDisplaysUpdated takes a null delegate to mean that no handler is left.
    onDisplaysUpdated = brannoc::RemoveDelegate(onDisplaysUpdated, value);
}

void Display::RecreateDisplayList(BrannocArray* nativeDisplay)
{
    // Run first so that a later first use cannot put the start-up list back over the new one.
    EnsureDisplayStatics();
    // A null array counts as zero displays and takes the same path as an empty one.
    const uintptr_t count = nativeDisplay != nullptr ? brannoc_array_length(nativeDisplay) : 0;
    // Without any display the old list and main display stay together, rather than an empty list beside a stale
    // main display.
    if (count == 0)
    {
        Debug::LogError(brannoc::NewString("Display list update without any display; the displays are kept."));
        return;
    }
    // The list is filled completely before the statics refer to it. Its entries are new Display
    // objects, so one that a script kept from the old list is not updated and is not in the new
    // list. For the native pointers {A, B} the list gets two displays, and the one for A becomes
    // the main display.
    BrannocArray* list = brannoc_array_new(brannoc_domain_get(), s_Class, count);
    for (uintptr_t i = 0; i < count; ++i)
    {
        // IntPtr is a value type, so the array slot holds the pointer itself and not a reference
        // to a boxed object.
        const intptr_t pointer =
            *reinterpret_cast<intptr_t*>(brannoc_array_addr_with_size(nativeDisplay, sizeof(intptr_t), i));
        *reinterpret_cast<Display**>(brannoc_array_addr_with_size(list, sizeof(Display*), i)) = New(pointer);
    }
    // The two statics change together, which keeps the main display equal to the first entry.
    // Handlers are not told here; that takes a separate call of FireDisplaysUpdated.
    displays = list;
    _mainDisplay = *reinterpret_cast<Display**>(brannoc_array_addr_with_size(list, sizeof(Display*), 0));
}

void Display::FireDisplaysUpdated()
{
    EnsureDisplayStatics();
    // The argument list is null because the delegate type has no parameters.
    if (onDisplaysUpdated != nullptr)
        brannoc::InvokeDelegate(onDisplaysUpdated, nullptr);
}

// A by-reference parameter is written "System.Int32&" in the signature and int32_t* in the
// function type. The compiler cannot compare the two, so a change to one needs the same change to
// the other.
void Display::GetRenderingExtImpl(intptr_t nativeDisplay, int32_t* w, int32_t* h)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(intptr_t, int32_t*, int32_t*)>(
        slot, "KorvaEngine.Display::GetRenderingExtImpl(System.IntPtr,System.Int32&,System.Int32&)", nativeDisplay, w,
        h);
}

void Display::GetSystemExtImpl(intptr_t nativeDisplay, int32_t* w, int32_t* h)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(intptr_t, int32_t*, int32_t*)>(
        slot, "KorvaEngine.Display::GetSystemExtImpl(System.IntPtr,System.Int32&,System.Int32&)", nativeDisplay, w, h);
}

void Display::GetRenderingBuffersImpl(intptr_t nativeDisplay, RenderBuffer* color, RenderBuffer* depth)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(intptr_t, RenderBuffer*, RenderBuffer*)>(
        slot,
        "KorvaEngine.Display::GetRenderingBuffersImpl(System.IntPtr,KorvaEngine.RenderBuffer&,"
        "KorvaEngine.RenderBuffer&)",
        nativeDisplay, color, depth);
}

void Display::SetRenderingResolutionImpl(intptr_t nativeDisplay, int32_t w, int32_t h)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(intptr_t, int32_t, int32_t)>(
        slot, "KorvaEngine.Display::SetRenderingResolutionImpl(System.IntPtr,System.Int32,System.Int32)",
        nativeDisplay, w, h);
}

void Display::ActivateDisplayImpl(intptr_t nativeDisplay, int32_t width, int32_t height, int32_t refreshRate)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(intptr_t, int32_t, int32_t, int32_t)>(
        slot, "KorvaEngine.Display::ActivateDisplayImpl(System.IntPtr,System.Int32,System.Int32,System.Int32)",
        nativeDisplay, width, height, refreshRate);
}

void Display::SetParamsImpl(intptr_t nativeDisplay, int32_t width, int32_t height, int32_t x, int32_t y)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(intptr_t, int32_t, int32_t, int32_t, int32_t)>(
        slot,
        "KorvaEngine.Display::SetParamsImpl(System.IntPtr,System.Int32,System.Int32,System.Int32,System.Int32)",
        nativeDisplay, width, height, x, y);
}

// Unlike the other internal calls of Display, this one takes no native pointer: the display is
// part of the answer, returned as an index, while the position comes back through rx and ry.
int32_t Display::RelativeMouseAtImpl(int32_t x, int32_t y, int32_t* rx, int32_t* ry)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(int32_t, int32_t, int32_t*, int32_t*)>(
        slot, "KorvaEngine.Display::RelativeMouseAtImpl(System.Int32,System.Int32,System.Int32&,System.Int32&)", x, y,
        rx, ry);
}

// SystemInfo: one internal call per property, named "KorvaEngine.SystemInfo::get_" and the property.

#define KORVA_SYSTEMINFO_PROPERTY(NAME, TYPE) \
    TYPE SystemInfo::NAME() \
    { \
        static std::atomic<void*> slot{nullptr}; \
        return CallInternal<TYPE (*)()>(slot, "KorvaEngine.SystemInfo::get_" #NAME "()"); \
    }
// A script bool is one byte, so the call is typed uint8_t and compared with zero. Every nonzero
// byte then gives true, whereas a C++ bool is only well defined for 0 and 1.
#define KORVA_SYSTEMINFO_FLAG(NAME) \
    bool SystemInfo::NAME() \
    { \
        static std::atomic<void*> slot{nullptr}; \
        return CallInternal<uint8_t (*)()>(slot, "KorvaEngine.SystemInfo::get_" #NAME "()") != 0; \
    }

// The method's name becomes part of the signature: processorCount asks for
// "KorvaEngine.SystemInfo::get_processorCount()". Renaming a method in this list therefore changes
// which engine function is looked up. Each expansion has a slot of its own.
KORVA_SYSTEMINFO_PROPERTY(operatingSystem, BrannocString*)
KORVA_SYSTEMINFO_PROPERTY(processorType, BrannocString*)
KORVA_SYSTEMINFO_PROPERTY(processorCount, int32_t)
KORVA_SYSTEMINFO_PROPERTY(systemMemorySize, int32_t)
KORVA_SYSTEMINFO_PROPERTY(graphicsMemorySize, int32_t)
KORVA_SYSTEMINFO_PROPERTY(graphicsDeviceName, BrannocString*)
KORVA_SYSTEMINFO_PROPERTY(graphicsDeviceVendor, BrannocString*)
KORVA_SYSTEMINFO_PROPERTY(graphicsDeviceID, int32_t)
KORVA_SYSTEMINFO_PROPERTY(graphicsDeviceVendorID, int32_t)
KORVA_SYSTEMINFO_PROPERTY(graphicsDeviceVersion, BrannocString*)
KORVA_SYSTEMINFO_PROPERTY(graphicsShaderLevel, int32_t)
KORVA_SYSTEMINFO_PROPERTY(deviceUniqueIdentifier, BrannocString*)
KORVA_SYSTEMINFO_PROPERTY(deviceName, BrannocString*)
KORVA_SYSTEMINFO_PROPERTY(deviceModel, BrannocString*)
KORVA_SYSTEMINFO_FLAG(supportsShadows)
KORVA_SYSTEMINFO_FLAG(supportsRenderTextures)
KORVA_SYSTEMINFO_FLAG(supportsImageEffects)
KORVA_SYSTEMINFO_FLAG(supportsAccelerometer)
KORVA_SYSTEMINFO_FLAG(supportsLocationService)
KORVA_SYSTEMINFO_FLAG(supportsVibration)
#undef KORVA_SYSTEMINFO_PROPERTY
#undef KORVA_SYSTEMINFO_FLAG

DeviceType SystemInfo::deviceType()
{
    // Written out instead of using the property macro, because the call is typed int32_t and its
    // result is then converted to the enum.
    static std::atomic<void*> slot{nullptr};
    return DeviceType(CallInternal<int32_t (*)()>(slot, "KorvaEngine.SystemInfo::get_deviceType()"));
}

namespace
{
// The thunks adapt the runtime's uniform call form to the typed methods. The first parameter is
// the target object, unused because the methods are static. A reference argument is the args entry
// itself, with no further indirection, and a method without a result returns null.
BrannocObject* RecreateDisplayListThunk(BrannocObject*, void** args)
{
    Display::RecreateDisplayList(static_cast<BrannocArray*>(args[0]));
    return nullptr;
}

BrannocObject* FireDisplaysUpdatedThunk(BrannocObject*, void**)
{
    Display::FireDisplaysUpdated();
    return nullptr;
}

BrannocObject* AddDisplaysUpdatedThunk(BrannocObject*, void** args)
{
    Display::add_onDisplaysUpdated(static_cast<BrannocDelegate*>(args[0]));
    return nullptr;
}

BrannocObject* RemoveDisplaysUpdatedThunk(BrannocObject*, void** args)
{
    Display::remove_onDisplaysUpdated(static_cast<BrannocDelegate*>(args[0]));
    return nullptr;
}

// The offset comes from the member pointer, so moving a field within the struct carries over to
// the script class. The script type is passed separately and has to match the member's C++ type;
// nothing here compares them.
template<class T, class M>
void InstanceField(BrannocClass* klass, const char* name, BrannocClass* type, M T::*member)
{
    brannoc::AddField(klass, {.name = name,
                              .type = brannoc_class_get_type(type),
                              .attributes = BRANNOC_FIELD_PRIVATE,
                              .offset = brannoc::FieldOffset(member)});
}

// Passes on the address of the variable itself, not a copy of its value, so the variable has to
// outlive the class; the callers pass static members. The access argument carries the visibility
// only, as the static flag is added here.
void StaticField(BrannocClass* klass, const char* name, BrannocClass* type, void* address, uint32_t access)
{
    brannoc::AddField(klass, {.name = name,
                              .type = brannoc_class_get_type(type),
                              .attributes = access | BRANNOC_FIELD_STATIC,
                              .staticAddress = address});
}
}

// The order matters: a class handle has to be stored before fields, array classes or methods are
// built on it.
void RegisterScreen(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    DefineEnum(image, "ScreenOrientation");
    DefineEnum(image, "DeviceType");

    Resolution::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Resolution", .flags = brannoc::kClassValueType, .size = sizeof(Resolution)});
    InstanceField(Resolution::s_Class, "m_Width", core.Int32, &Resolution::m_Width);
    InstanceField(Resolution::s_Class, "m_Height", core.Int32, &Resolution::m_Height);
    InstanceField(Resolution::s_Class, "m_RefreshRate", core.Int32, &Resolution::m_RefreshRate);

    // With 64-bit pointers the struct is 16 bytes, with the pointer at offset 8 after 4 bytes of
    // padding. Taking sizeof and the member offsets from C++ keeps the script layout equal to that
    // on 32-bit platforms too.
    RenderBuffer::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                         .name = "RenderBuffer",
                                                         .flags = brannoc::kClassValueType,
                                                         .size = sizeof(RenderBuffer)});
    InstanceField(RenderBuffer::s_Class, "m_RenderTextureInstanceID", core.Int32,
                  &RenderBuffer::m_RenderTextureInstanceID);
    InstanceField(RenderBuffer::s_Class, "m_BufferPtr", core.IntPtr, &RenderBuffer::m_BufferPtr);

    Screen::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Screen", .flags = brannoc::kClassSealed});
    SystemInfo::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "SystemInfo", .flags = brannoc::kClassSealed});

    Display::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Display", .size = sizeof(Display)});
    brannoc::AddField(Display::s_Class, {.name = "nativeDisplay",
                                         .type = brannoc_class_get_type(core.IntPtr),
                                         .attributes = BRANNOC_FIELD_PRIVATE,
                                         .offset = brannoc::FieldOffset(&Display::nativeDisplay)});
    // The slash marks a type nested in Display. It is defined ahead of the static fields and the
    // add and remove methods, which use it as their type.
    Display::s_DisplaysUpdatedDelegateClass =
        brannoc::DefineDelegateClass(image, "KorvaEngine", "Display/DisplaysUpdatedDelegate", nullptr, {});
    StaticField(Display::s_Class, "displays", brannoc_array_class_get(Display::s_Class, 1), &Display::displays,
                BRANNOC_FIELD_PUBLIC);
    StaticField(Display::s_Class, "_mainDisplay", Display::s_Class, &Display::_mainDisplay, BRANNOC_FIELD_PRIVATE);
    StaticField(Display::s_Class, "onDisplaysUpdated", Display::s_DisplaysUpdatedDelegateClass,
                &Display::onDisplaysUpdated, BRANNOC_FIELD_PRIVATE);

    const uint32_t kStatic = brannoc::kMethodStatic;
    BrannocType* delegateType = brannoc_class_get_type(Display::s_DisplaysUpdatedDelegateClass);
    // The parameter list has to match what the thunk reads: one array here, taken from args[0].
    brannoc::AddMethod(Display::s_Class, {.name = "RecreateDisplayList",
                                          .thunk = &RecreateDisplayListThunk,
                                          .parameters = {brannoc_class_get_type(IntPtrArrayClass())},
                                          .flags = kStatic});
    brannoc::AddMethod(Display::s_Class,
                       {.name = "FireDisplaysUpdated", .thunk = &FireDisplaysUpdatedThunk, .flags = kStatic});
    brannoc::AddMethod(Display::s_Class, {.name = "add_onDisplaysUpdated",
                                          .thunk = &AddDisplaysUpdatedThunk,
                                          .parameters = {delegateType},
                                          .flags = kStatic});
    brannoc::AddMethod(Display::s_Class, {.name = "remove_onDisplaysUpdated",
                                          .thunk = &RemoveDisplaysUpdatedThunk,
                                          .parameters = {delegateType},
                                          .flags = kStatic});
}
}
