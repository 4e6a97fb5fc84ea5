#pragma once

// KorvaEngine.TouchScreenKeyboard (the on-screen keyboard), KorvaEngine.WebCamDevice and the device classes of
// KorvaEngine.iOS: Device (the model generation), LocalNotification and NotificationServices.
#include <cstdint>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
enum class TouchScreenKeyboardType : int32_t
{
    Default = 0,
    ASCIICapable = 1,
    NumbersAndPunctuation = 2,
    URL = 3,
    NumberPad = 4,
    PhonePad = 5,
    NamePhonePad = 6,
    EmailAddress = 7
};

// The keyboard request's settings as the constructor hands them over; flags are 0 or 1.
struct TouchScreenKeyboard_InternalConstructorHelperArguments
{
    uint32_t keyboardType;
    uint32_t autocorrection;
    uint32_t multiline;
    uint32_t secure;
    uint32_t alert;

    static BrannocClass* s_Class;
};

// m_Ptr owns the native keyboard request until Destroy or finalization. Members of a destroyed keyboard answer
// defaults.
struct TouchScreenKeyboard : BrannocObject
{
    void* m_Ptr;

    static BrannocClass* s_Class;

    static TouchScreenKeyboard* New(BrannocString* text, TouchScreenKeyboardType keyboardType, bool autocorrection,
                                    bool multiline, bool secure, bool alert, BrannocString* textPlaceholder);
    void TouchScreenKeyboard_InternalConstructorHelper(TouchScreenKeyboard_InternalConstructorHelperArguments& arguments,
                                                       BrannocString* text, BrannocString* textPlaceholder);

    static TouchScreenKeyboard* Open(BrannocString* text, TouchScreenKeyboardType keyboardType, bool autocorrection,
                                     bool multiline, bool secure, bool alert, BrannocString* textPlaceholder);
    static TouchScreenKeyboard* Open(BrannocString* text, TouchScreenKeyboardType keyboardType, bool autocorrection,
                                     bool multiline, bool secure, bool alert);
    static TouchScreenKeyboard* Open(BrannocString* text, TouchScreenKeyboardType keyboardType, bool autocorrection,
                                     bool multiline, bool secure);
    static TouchScreenKeyboard* Open(BrannocString* text, TouchScreenKeyboardType keyboardType, bool autocorrection,
                                     bool multiline);

    void Destroy();
    static void Finalize(BrannocObject* self);

    // True on the platform codes that have the keyboard (this one included).
    static bool isSupported();
    BrannocString* text();
    void set_text(BrannocString* value);
    static void set_hideInput(bool value);
    bool active();
    void set_active(bool value);
    bool done();
    bool wasCanceled();
};

// A camera's description: bit 0 of m_Flags is set for a front-facing one.
struct WebCamDevice
{
    BrannocString* m_Name;
    int32_t m_Flags;

    static BrannocClass* s_Class;

    BrannocString* name() const { return m_Name; }
    bool isFrontFacing() const { return (m_Flags & 1) != 0; }
};

namespace iOS
{
// The engine's generation numbers; members the engine never reports take the free values.
enum class DeviceGeneration : int32_t
{
    iPhone3G = 2,
    iPhone3GS = 3,
    iPodTouch1Gen = 4,
    iPodTouch2Gen = 5,
    iPodTouch3Gen = 6,
    iPad1Gen = 7,
    iPhone4 = 8,
    iPodTouch4Gen = 9,
    iPad2Gen = 10,
    iPhone4S = 11,
    iPad3Gen = 12,
    iPhone5 = 13,
    iPodTouch5Gen = 14,
    iPadMini1Gen = 15,
    iPad4Gen = 16,
    iPhone5C = 17,
    iPhone5S = 18,
    iPadAir1 = 19,
    iPad5Gen = 25,
    iPadMini2Gen = 20,
    iPhone6 = 21,
    iPhone6Plus = 22,
    iPadMini3Gen = 23,
    iPadAir2 = 24,
    iPhoneUnknown = 10001,
    iPadUnknown = 10002,
    iPodTouchUnknown = 10003
};

struct Device
{
    static BrannocClass* s_Class;
    static DeviceGeneration generation();
};

// m_Ptr owns a copy of a received notification until Destroy or finalization.
struct LocalNotification : BrannocObject
{
    void* m_Ptr;

    static BrannocClass* s_Class;
    // 2001-01-01 00:00:00 UTC in ticks: the epoch of the platform's dates.
    static int64_t m_NSReferenceDateTicks;

    // Null without text, and once destroyed.
    BrannocString* alertBody();
    // A Hashtable of the user information; null once destroyed.
    BrannocObject* userInfo();
    void Destroy();
    static void Finalize(BrannocObject* self);
};

struct NotificationServices
{
    static BrannocClass* s_Class;

    static int32_t localNotificationCount();
    // Raises KorvaException "Index out of bounds." outside 0 to count - 1.
    static LocalNotification* GetLocalNotification(int32_t index);
    // A LocalNotification[] of every received notification.
    static BrannocArray* localNotifications();
};
}

void RegisterDeviceServices(BrannocImage* image);
}
