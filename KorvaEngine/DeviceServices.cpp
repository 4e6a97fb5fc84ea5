/*
 * Binds the on-screen keyboard, the camera description and the iOS device and notification classes
 * to the engine. Keyboard and notification objects are thin script objects around a native
 * pointer: their members forward to internal calls that receive the object, and their finalizers
 * call Destroy. RegisterDeviceServices describes the classes to the script runtime and fills the
 * s_Class pointers. It must run before a keyboard is opened or the notification array is built,
 * because both allocate through those pointers.
 */
#include "KorvaEngine/DeviceServices.h"

#include <atomic>
#include <cstddef>

#include "KorvaEngine/Application.h"
#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/InternalCall.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"

namespace KorvaEngine
{
// The class pointers from here on stay null until RegisterDeviceServices assigns them.
BrannocClass* TouchScreenKeyboard_InternalConstructorHelperArguments::s_Class = nullptr;
BrannocClass* TouchScreenKeyboard::s_Class = nullptr;
BrannocClass* WebCamDevice::s_Class = nullptr;
BrannocClass* iOS::Device::s_Class = nullptr;
BrannocClass* iOS::LocalNotification::s_Class = nullptr;
BrannocClass* iOS::NotificationServices::s_Class = nullptr;
// Zero until RegisterDeviceServices sets it to 631139040000000000. That is 730485 days of
// 864000000000 ticks (100 ns each) counted from 0001-01-01: 2000 years of 365 days plus 485 leap
// days.
int64_t iOS::LocalNotification::m_NSReferenceDateTicks = 0;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The bindings read m_Ptr right after the header.
static_assert(offsetof(TouchScreenKeyboard, m_Ptr) == kScriptIntPtrFieldOffset);
// A field declared ahead of m_Ptr would move it and stop the build here.
static_assert(offsetof(iOS::LocalNotification, m_Ptr) == kScriptIntPtrFieldOffset);
// Five 32-bit fields of 4 bytes make 20 with no padding; the static s_Class takes no room in the
// instance. The struct is handed over by address, so both sides have to agree on this layout.
static_assert(sizeof(TouchScreenKeyboard_InternalConstructorHelperArguments) == 20);
#pragma GCC diagnostic pop

// Plays the part of the script constructor: it allocates the object, packs the settings into the
// argument struct and lets the helper do the native work. For example, EmailAddress with only
// autocorrection on is packed as 7, 1, 0, 0, 0.
TouchScreenKeyboard* TouchScreenKeyboard::New(BrannocString* text, TouchScreenKeyboardType keyboardType,
                                              bool autocorrection, bool multiline, bool secure, bool alert,
                                              BrannocString* textPlaceholder)
{
    TouchScreenKeyboard* keyboard = brannoc::New<TouchScreenKeyboard>(s_Class);
    TouchScreenKeyboard_InternalConstructorHelperArguments arguments{};
    arguments.keyboardType = uint32_t(keyboardType);
    // The flags are widened from bool to whole 32-bit words, because the struct has no one-byte
    // fields.
    arguments.autocorrection = autocorrection ? 1u : 0u;
    arguments.multiline = multiline ? 1u : 0u;
    arguments.secure = secure ? 1u : 0u;
    arguments.alert = alert ? 1u : 0u;
    // The struct is a local passed by reference, so its address is good only for the duration of
    // this call.
    keyboard->TouchScreenKeyboard_InternalConstructorHelper(arguments, text, textPlaceholder);
    return keyboard;
}

void TouchScreenKeyboard::TouchScreenKeyboard_InternalConstructorHelper(
    TouchScreenKeyboard_InternalConstructorHelperArguments& arguments, BrannocString* text,
    BrannocString* textPlaceholder)
{
    // Each internal call in this file has its own static slot, kept between calls. The function
    // pointer type, the signature string and the argument list describe the same call three times
    // and must be changed together.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(TouchScreenKeyboard*, TouchScreenKeyboard_InternalConstructorHelperArguments*,
                          BrannocString*, BrannocString*)>(
        slot,
        "KorvaEngine.TouchScreenKeyboard::TouchScreenKeyboard_InternalConstructorHelper(KorvaEngine."
        "TouchScreenKeyboard_InternalConstructorHelperArguments&,System.String,System.String)",
        this, &arguments, text, textPlaceholder);
}

// The shorter overloads all end up here, each calling this form directly with its missing settings
// filled in.
TouchScreenKeyboard* TouchScreenKeyboard::Open(BrannocString* text, TouchScreenKeyboardType keyboardType,
                                               bool autocorrection, bool multiline, bool secure, bool alert,
                                               BrannocString* textPlaceholder)
{
    return New(text, keyboardType, autocorrection, multiline, secure, alert, textPlaceholder);
}

// Leaves out only the placeholder, for which a new script string is made on each call.
TouchScreenKeyboard* TouchScreenKeyboard::Open(BrannocString* text, TouchScreenKeyboardType keyboardType,
                                               bool autocorrection, bool multiline, bool secure, bool alert)
{
    return Open(text, keyboardType, autocorrection, multiline, secure, alert, brannoc::NewString(""));
}

// Also fixes alert to false.
TouchScreenKeyboard* TouchScreenKeyboard::Open(BrannocString* text, TouchScreenKeyboardType keyboardType,
                                               bool autocorrection, bool multiline, bool secure)
{
    return Open(text, keyboardType, autocorrection, multiline, secure, false, brannoc::NewString(""));
}

// Also fixes secure and alert to false, so Open(text, type, true, false) asks for autocorrection
// on and the other three flags off.
TouchScreenKeyboard* TouchScreenKeyboard::Open(BrannocString* text, TouchScreenKeyboardType keyboardType,
                                               bool autocorrection, bool multiline)
{
    return Open(text, keyboardType, autocorrection, multiline, false, false, brannoc::NewString(""));
}

// Passes the script object rather than m_Ptr, leaving the native side to read the pointer at the
// offset asserted above.
void TouchScreenKeyboard::Destroy()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(TouchScreenKeyboard*)>(slot, "KorvaEngine.TouchScreenKeyboard::Destroy()", this);
}

// There is no check for an earlier explicit Destroy, so the native call has to cope with being
// made again for the same object.
void TouchScreenKeyboard::Finalize(BrannocObject* self)
{
    // The runtime runs the base finalizer after this one, also when it raised, and raises again afterwards.
    static_cast<TouchScreenKeyboard*>(self)->Destroy();
}

bool TouchScreenKeyboard::isSupported()
{
    // The platform is compared by its number. Codes outside the list, such as 12, take the default
    // branch and count as unsupported.
    switch (int32_t(Application::platform()))
    {
    case 8:
    case 11:
    case 21:
    case 22:
    case 23:
    case 26:
        return true;
    default:
        return false;
    }
}

BrannocString* TouchScreenKeyboard::text()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocString* (*)(TouchScreenKeyboard*)>(slot, "KorvaEngine.TouchScreenKeyboard::get_text()",
                                                                 this);
}

void TouchScreenKeyboard::set_text(BrannocString* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(TouchScreenKeyboard*, BrannocString*)>(
        slot, "KorvaEngine.TouchScreenKeyboard::set_text(System.String)", this, value);
}

// Static, with no keyboard among the arguments: the setting is not tied to one keyboard object.
void TouchScreenKeyboard::set_hideInput(bool value)
{
    static std::atomic<void*> slot{nullptr};
    // Script booleans travel as one byte, so the value is written out as exactly 1 or 0.
    CallInternal<void (*)(uint8_t)>(slot, "KorvaEngine.TouchScreenKeyboard::set_hideInput(System.Boolean)",
                                    uint8_t(value ? 1 : 0));
}

bool TouchScreenKeyboard::active()
{
    static std::atomic<void*> slot{nullptr};
    // The answer is one byte as well; comparing with zero turns any nonzero value into true.
    return CallInternal<uint8_t (*)(TouchScreenKeyboard*)>(slot, "KorvaEngine.TouchScreenKeyboard::get_active()",
                                                          this) != 0;
}

void TouchScreenKeyboard::set_active(bool value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(TouchScreenKeyboard*, uint8_t)>(
        slot, "KorvaEngine.TouchScreenKeyboard::set_active(System.Boolean)", this, uint8_t(value ? 1 : 0));
}

bool TouchScreenKeyboard::done()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(TouchScreenKeyboard*)>(slot, "KorvaEngine.TouchScreenKeyboard::get_done()",
                                                          this) != 0;
}

bool TouchScreenKeyboard::wasCanceled()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(TouchScreenKeyboard*)>(
               slot, "KorvaEngine.TouchScreenKeyboard::get_wasCanceled()", this) != 0;
}

namespace iOS
{
DeviceGeneration Device::generation()
{
    static std::atomic<void*> slot{nullptr};
    // The enum has a fixed 32-bit base, so a number without an enumerator survives the cast
    // unchanged. Code that switches on the result needs a default branch.
    return DeviceGeneration(CallInternal<int32_t (*)()>(slot, "KorvaEngine.iOS.Device::get_generation()"));
}

BrannocString* LocalNotification::alertBody()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocString* (*)(LocalNotification*)>(
        slot, "KorvaEngine.iOS.LocalNotification::get_alertBody()", this);
}

// Typed as a plain object, so the caller has to cast it before using it as a Hashtable.
BrannocObject* LocalNotification::userInfo()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocObject* (*)(LocalNotification*)>(
        slot, "KorvaEngine.iOS.LocalNotification::get_userInfo()", this);
}

void LocalNotification::Destroy()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(LocalNotification*)>(slot, "KorvaEngine.iOS.LocalNotification::Destroy()", this);
}

void LocalNotification::Finalize(BrannocObject* self)
{
    // As with the keyboard, this runs whether or not Destroy was called by hand, so the native
    // Destroy must tolerate a repeat.
    static_cast<LocalNotification*>(self)->Destroy();
}

int32_t NotificationServices::localNotificationCount()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)()>(slot,
                                       "KorvaEngine.iOS.NotificationServices::get_localNotificationCount()");
}

LocalNotification* NotificationServices::GetLocalNotification(int32_t index)
{
    static std::atomic<void*> slot{nullptr};
    // The static_cast does no run-time check; it relies on the engine returning a
    // LocalNotification or null.
    return static_cast<LocalNotification*>(CallInternal<BrannocObject* (*)(int32_t)>(
        slot, "KorvaEngine.iOS.NotificationServices::GetLocalNotification(System.Int32)", index));
}

// Builds a new array on each call, so changing the result does not affect later callers. With no
// notifications it is an empty array, not null.
BrannocArray* NotificationServices::localNotifications()
{
    // The count is read once and fixes the array length. A notification arriving during the loop
    // is left out; if the list shrinks, GetLocalNotification raises for the lost index and no
    // array is returned.
    const int32_t count = localNotificationCount();
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), LocalNotification::s_Class, size_t(count));
    // Elements are references, so element i lies i times kScriptReferenceSize into the data, and
    // the pointer is stored there directly.
    for (int32_t i = 0; i < count; ++i)
        *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(array, kScriptReferenceSize, size_t(i))) =
            GetLocalNotification(i);
    return array;
}
}

namespace
{
BrannocType* DeviceServicesType(BrannocClass* klass)
{
    return brannoc_class_get_type(klass);
}

// Describes one private instance field. The offset is taken from the C++ member, so script and
// native code read the same bytes. Static fields need an address instead and are added without
// this helper.
void DeviceServicesField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset)
{
    brannoc::AddField(klass, {.name = name, .type = DeviceServicesType(type), .attributes = BRANNOC_FIELD_PRIVATE,
                              .offset = offset});
}
}

// Fields are added only after their class has been defined, since each AddField needs the finished
// class pointer.
void RegisterDeviceServices(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();

    BrannocClass* keyboardType = DefineEnum(image, "TouchScreenKeyboardType");
    // The position in this list becomes the enum value, so the order must match
    // TouchScreenKeyboardType: NumberPad is at index 4 and has the value 4.
    const char* typeNames[] = {"Default", "ASCIICapable", "NumbersAndPunctuation", "URL", "NumberPad", "PhonePad",
                               "NamePhonePad", "EmailAddress"};
    // The bound is written out and must equal the number of names: a smaller one drops members, a
    // larger one reads past the array.
    for (int i = 0; i < 8; ++i)
        brannoc::AddEnumMember(keyboardType, typeNames[i], i);

    using Arguments = TouchScreenKeyboard_InternalConstructorHelperArguments;
    Arguments::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                     .name = "TouchScreenKeyboard_InternalConstructorHelperArguments",
                                     .flags = brannoc::kClassValueType,
                                     .size = sizeof(Arguments)});
    // The five fields are named and typed one by one as in the C++ struct; a field added there
    // needs an entry here too.
    DeviceServicesField(Arguments::s_Class, "keyboardType", core.UInt32, brannoc::FieldOffset(&Arguments::keyboardType));
    DeviceServicesField(Arguments::s_Class, "autocorrection", core.UInt32,
                        brannoc::FieldOffset(&Arguments::autocorrection));
    DeviceServicesField(Arguments::s_Class, "multiline", core.UInt32, brannoc::FieldOffset(&Arguments::multiline));
    DeviceServicesField(Arguments::s_Class, "secure", core.UInt32, brannoc::FieldOffset(&Arguments::secure));
    DeviceServicesField(Arguments::s_Class, "alert", core.UInt32, brannoc::FieldOffset(&Arguments::alert));

    // The size covers the object header as well as m_Ptr, because the C++ type derives from
    // BrannocObject. Naming the finalizer here is what ties Finalize, and through it Destroy, to
    // the end of the object's life.
    TouchScreenKeyboard::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                                .name = "TouchScreenKeyboard",
                                                                .flags = brannoc::kClassSealed,
                                                                .size = sizeof(TouchScreenKeyboard),
                                                                .finalizer = &TouchScreenKeyboard::Finalize});
    DeviceServicesField(TouchScreenKeyboard::s_Class, "m_Ptr", core.IntPtr,
                        brannoc::FieldOffset(&TouchScreenKeyboard::m_Ptr));

    // A value type, so its size is that of the two fields with their padding and has no object
    // header.
    WebCamDevice::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "WebCamDevice", .flags = brannoc::kClassValueType,
                .size = sizeof(WebCamDevice)});
    // Declared as String rather than as a raw pointer, which tells the runtime that this slot
    // holds an object reference.
    DeviceServicesField(WebCamDevice::s_Class, "m_Name", core.String, brannoc::FieldOffset(&WebCamDevice::m_Name));
    DeviceServicesField(WebCamDevice::s_Class, "m_Flags", core.Int32, brannoc::FieldOffset(&WebCamDevice::m_Flags));

    // Defined by hand because the DefineEnum call above takes no namespace and this enum lives in
    // KorvaEngine.iOS. Int32 matches the base of the C++ enum.
    BrannocClass* generation = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.iOS",
                                                            .name = "DeviceGeneration",
                                                            .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                                            .enumBase = core.Int32});
    // Names are paired with explicit values because position is no guide here: iPad5Gen follows
    // iPadAir1, which is 19, yet has the value 25, and the unknown models start at 10001. A new
    // enumerator needs a row of its own to be visible to scripts.
    const struct
    {
        const char* name;
        iOS::DeviceGeneration value;
    } generations[] = {
        {"iPhone3G", iOS::DeviceGeneration::iPhone3G},
        {"iPhone3GS", iOS::DeviceGeneration::iPhone3GS},
        {"iPodTouch1Gen", iOS::DeviceGeneration::iPodTouch1Gen},
        {"iPodTouch2Gen", iOS::DeviceGeneration::iPodTouch2Gen},
        {"iPodTouch3Gen", iOS::DeviceGeneration::iPodTouch3Gen},
        {"iPad1Gen", iOS::DeviceGeneration::iPad1Gen},
        {"iPhone4", iOS::DeviceGeneration::iPhone4},
        {"iPodTouch4Gen", iOS::DeviceGeneration::iPodTouch4Gen},
        {"iPad2Gen", iOS::DeviceGeneration::iPad2Gen},
        {"iPhone4S", iOS::DeviceGeneration::iPhone4S},
        {"iPad3Gen", iOS::DeviceGeneration::iPad3Gen},
        {"iPhone5", iOS::DeviceGeneration::iPhone5},
        {"iPodTouch5Gen", iOS::DeviceGeneration::iPodTouch5Gen},
        {"iPadMini1Gen", iOS::DeviceGeneration::iPadMini1Gen},
        {"iPad4Gen", iOS::DeviceGeneration::iPad4Gen},
        {"iPhone5C", iOS::DeviceGeneration::iPhone5C},
        {"iPhone5S", iOS::DeviceGeneration::iPhone5S},
        {"iPadAir1", iOS::DeviceGeneration::iPadAir1},
        {"iPad5Gen", iOS::DeviceGeneration::iPad5Gen},
        {"iPadMini2Gen", iOS::DeviceGeneration::iPadMini2Gen},
        {"iPhone6", iOS::DeviceGeneration::iPhone6},
        {"iPhone6Plus", iOS::DeviceGeneration::iPhone6Plus},
        {"iPadMini3Gen", iOS::DeviceGeneration::iPadMini3Gen},
        {"iPadAir2", iOS::DeviceGeneration::iPadAir2},
        {"iPhoneUnknown", iOS::DeviceGeneration::iPhoneUnknown},
        {"iPadUnknown", iOS::DeviceGeneration::iPadUnknown},
        {"iPodTouchUnknown", iOS::DeviceGeneration::iPodTouchUnknown},
    };
    for (const auto& member : generations)
        brannoc::AddEnumMember(generation, member.name, int64_t(member.value));

    // Device has only static members, so no instance size or finalizer is given.
    iOS::Device::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.iOS", .name = "Device", .flags = brannoc::kClassSealed});
    iOS::LocalNotification::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.iOS",
                                                                   .name = "LocalNotification",
                                                                   .flags = brannoc::kClassSealed,
                                                                   .size = sizeof(iOS::LocalNotification),
                                                                   .finalizer = &iOS::LocalNotification::Finalize});
    DeviceServicesField(iOS::LocalNotification::s_Class, "m_Ptr", core.IntPtr,
                        brannoc::FieldOffset(&iOS::LocalNotification::m_Ptr));
    // The static constructor's value: 2001-01-01 00:00:00 UTC.
    iOS::LocalNotification::m_NSReferenceDateTicks = 631139040000000000;
    // The field points at the C++ variable, so scripts and native code share one value. Being
    // static, it has an address in place of an offset.
    brannoc::AddField(iOS::LocalNotification::s_Class,
                      {.name = "m_NSReferenceDateTicks",
                       .type = DeviceServicesType(core.Int64),
                       .attributes = BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_STATIC,
                       .staticAddress = &iOS::LocalNotification::m_NSReferenceDateTicks});
    iOS::NotificationServices::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.iOS", .name = "NotificationServices", .flags = brannoc::kClassSealed});
}
}
