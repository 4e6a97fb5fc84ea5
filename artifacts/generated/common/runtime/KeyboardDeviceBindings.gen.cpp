// Internal-call bindings of KorvaEngine.TouchScreenKeyboard and of KorvaEngine.iOS.Device, LocalNotification and
// NotificationServices. The keyboard and the notification own their native record in m_Ptr.
#include <cstdint>
#include <memory>
#include <string>

#include "PlatformDependent/iPhonePlayer/iPhoneMisc.h"
#include "PlatformDependent/iPhonePlayer/iPhoneNotifications.h"
#include "Runtime/Input/OnScreenKeyboard.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/Scripting/ScriptingManager.h"

// The script's TouchScreenKeyboard_InternalConstructorHelperArguments.
struct KeyboardConstructorArguments
{
    // Five 32-bit words read through a pointer from the script, so the order and width of the
    // fields must match the script's struct. This one is passed on as a number, while the other
    // four count as true for any nonzero value.
    uint32_t keyboardType;
    uint32_t autocorrection;
    uint32_t multiline;
    uint32_t secure;
    uint32_t alert;
};

// KorvaEngine.TouchScreenKeyboard

void TouchScreenKeyboard_CUSTOM_TouchScreenKeyboard_InternalConstructorHelper(
    ScriptingObjectWithIntPtrField<KeyboardOnScreen> self, const KeyboardConstructorArguments* arguments,
    ICallString text, ICallString textPlaceholder)
{
    // Owned here until stored, so that a raise on the way frees it.
    std::unique_ptr<KeyboardOnScreen> keyboard(new KeyboardOnScreen(
        KorvaStr(text.AsUTF8().c_str()), arguments->keyboardType, arguments->autocorrection != 0,
        arguments->multiline != 0, arguments->secure != 0, arguments->alert != 0,
        KorvaStr(textPlaceholder.AsUTF8().c_str())));
    // From here m_Ptr is the only owner, and the record lives until Destroy deletes it.
    self.SetPtr(keyboard.release());
}

void TouchScreenKeyboard_CUSTOM_Destroy(ScriptingObjectWithIntPtrField<KeyboardOnScreen> self)
{
    // A zero pointer means there is nothing to free, so calling Destroy a second time does
    // nothing.
    if (KeyboardOnScreen* keyboard = self.GetPtr())
    {
        delete keyboard;
        // Clearing the field keeps the object from holding a dangling pointer; the accessors below
        // test for null and fall back to a default answer.
        self.SetPtr(nullptr);
    }
}

ScriptingString* TouchScreenKeyboard_Get_Custom_PropText(ScriptingObjectWithIntPtrField<KeyboardOnScreen> self)
{
    KeyboardOnScreen* keyboard = self.GetPtr();
    // A destroyed keyboard gives an empty string, not null, so script code can use the result
    // without a null test.
    if (keyboard == nullptr)
        return scripting_string_new("");
    return scripting_string_new(keyboard->getText());
}

void TouchScreenKeyboard_Set_Custom_PropText(ScriptingObjectWithIntPtrField<KeyboardOnScreen> self, ICallString value)
{
    // Setting the text of a destroyed keyboard is silently ignored.
    if (KeyboardOnScreen* keyboard = self.GetPtr())
        keyboard->setText(KorvaStr(value.AsUTF8().c_str()));
}

void TouchScreenKeyboard_Set_Custom_PropHideInput(uint8_t value)
{
    // A static call without an object: the setting belongs to the keyboard class as a whole, not
    // to one instance, and can be made before any keyboard exists.
    KeyboardOnScreen::setInputHidden(value != 0);
}

uint8_t TouchScreenKeyboard_Get_Custom_PropActive(ScriptingObjectWithIntPtrField<KeyboardOnScreen> self)
{
    KeyboardOnScreen* keyboard = self.GetPtr();
    // The conditional operator binds more loosely than &&, so the whole test picks 1 or 0, and
    // isActive is not called on a null pointer.
    return keyboard != nullptr && keyboard->isActive() ? 1 : 0;
}

void TouchScreenKeyboard_Set_Custom_PropActive(ScriptingObjectWithIntPtrField<KeyboardOnScreen> self, uint8_t value)
{
    // Has no effect after Destroy; the script gets no error.
    if (KeyboardOnScreen* keyboard = self.GetPtr())
        keyboard->setActive(value != 0);
}

uint8_t TouchScreenKeyboard_Get_Custom_PropDone(ScriptingObjectWithIntPtrField<KeyboardOnScreen> self)
{
    KeyboardOnScreen* keyboard = self.GetPtr();
    // A destroyed keyboard answers 0, so a script loop that waits for done must stop polling once
    // it has called Destroy.
    return keyboard != nullptr && keyboard->isDone() ? 1 : 0;
}

uint8_t TouchScreenKeyboard_Get_Custom_PropWasCanceled(ScriptingObjectWithIntPtrField<KeyboardOnScreen> self)
{
    KeyboardOnScreen* keyboard = self.GetPtr();
    // As with done, 0 can mean either that the keyboard was not canceled or that its native record
    // is gone.
    return keyboard != nullptr && keyboard->wasCanceled() ? 1 : 0;
}

void Register_KorvaEngine_TouchScreenKeyboard_TouchScreenKeyboard_InternalConstructorHelper()
{
    // The cast to const void* drops the signature, so the compiler cannot check it against the
    // script's declaration. A changed parameter list has to be changed on both sides.
    scripting_add_internal_call("KorvaEngine.TouchScreenKeyboard::TouchScreenKeyboard_InternalConstructorHelper",
                                (const void*)&TouchScreenKeyboard_CUSTOM_TouchScreenKeyboard_InternalConstructorHelper);
}

void Register_KorvaEngine_TouchScreenKeyboard_Destroy()
{
    // The string has to match the namespace, class and method name of the script declaration
    // exactly; the C++ function name plays no part in the binding.
    scripting_add_internal_call("KorvaEngine.TouchScreenKeyboard::Destroy",
                                (const void*)&TouchScreenKeyboard_CUSTOM_Destroy);
}

void Register_KorvaEngine_TouchScreenKeyboard_get_text()
{
    scripting_add_internal_call("KorvaEngine.TouchScreenKeyboard::get_text",
                                (const void*)&TouchScreenKeyboard_Get_Custom_PropText);
}

void Register_KorvaEngine_TouchScreenKeyboard_set_text()
{
    scripting_add_internal_call("KorvaEngine.TouchScreenKeyboard::set_text",
                                (const void*)&TouchScreenKeyboard_Set_Custom_PropText);
}

void Register_KorvaEngine_TouchScreenKeyboard_set_hideInput()
{
    scripting_add_internal_call("KorvaEngine.TouchScreenKeyboard::set_hideInput",
                                (const void*)&TouchScreenKeyboard_Set_Custom_PropHideInput);
}

void Register_KorvaEngine_TouchScreenKeyboard_get_active()
{
    scripting_add_internal_call("KorvaEngine.TouchScreenKeyboard::get_active",
                                (const void*)&TouchScreenKeyboard_Get_Custom_PropActive);
}

void Register_KorvaEngine_TouchScreenKeyboard_set_active()
{
    scripting_add_internal_call("KorvaEngine.TouchScreenKeyboard::set_active",
                                (const void*)&TouchScreenKeyboard_Set_Custom_PropActive);
}

void Register_KorvaEngine_TouchScreenKeyboard_get_done()
{
    scripting_add_internal_call("KorvaEngine.TouchScreenKeyboard::get_done",
                                (const void*)&TouchScreenKeyboard_Get_Custom_PropDone);
}

void Register_KorvaEngine_TouchScreenKeyboard_get_wasCanceled()
{
    scripting_add_internal_call("KorvaEngine.TouchScreenKeyboard::get_wasCanceled",
                                (const void*)&TouchScreenKeyboard_Get_Custom_PropWasCanceled);
}

// KorvaEngine.iOS.Device

int32_t Device_Get_Custom_PropGeneration()
{
    // The generation reaches the script as a plain number, so the script's enumeration has to use
    // the same values as the native one.
    return iphone::GetDeviceGeneration();
}

void Register_KorvaEngine_iOS_Device_get_generation()
{
    scripting_add_internal_call("KorvaEngine.iOS.Device::get_generation", (const void*)&Device_Get_Custom_PropGeneration);
}

// KorvaEngine.iOS.LocalNotification: a zero m_Ptr (after Destroy) answers null without touching memory.

ScriptingString* LocalNotification_Get_Custom_PropAlertBody(ScriptingObjectWithIntPtrField<iPhoneLocalNotification> self)
{
    iPhoneLocalNotification* notification = self.GetPtr();
    // Null here means that the native record is gone; further down it means that the notification
    // has no body. The script cannot tell the two apart.
    if (notification == nullptr)
        return nullptr;
    const char* body = notification->GetAlertBody();
    // The null test keeps a missing body as null instead of turning it into a string, unlike the
    // keyboard's text, which falls back to an empty one.
    return body != nullptr ? scripting_string_new(body) : nullptr;
}

ScriptingObject* LocalNotification_Get_Custom_PropUserInfo(ScriptingObjectWithIntPtrField<iPhoneLocalNotification> self)
{
    iPhoneLocalNotification* notification = self.GetPtr();
    // What is returned is already a script object, so no conversion is needed; a destroyed
    // notification gives null.
    return notification != nullptr ? notification->GetUserInfo() : nullptr;
}

void LocalNotification_CUSTOM_Destroy(ScriptingObjectWithIntPtrField<iPhoneLocalNotification> self)
{
    // Same pattern as the keyboard: delete once, then clear the field, so that a repeated Destroy
    // and later reads find null.
    if (iPhoneLocalNotification* notification = self.GetPtr())
    {
        delete notification;
        self.SetPtr(nullptr);
    }
}

void Register_KorvaEngine_iOS_LocalNotification_get_alertBody()
{
    scripting_add_internal_call("KorvaEngine.iOS.LocalNotification::get_alertBody",
                                (const void*)&LocalNotification_Get_Custom_PropAlertBody);
}

void Register_KorvaEngine_iOS_LocalNotification_get_userInfo()
{
    scripting_add_internal_call("KorvaEngine.iOS.LocalNotification::get_userInfo",
                                (const void*)&LocalNotification_Get_Custom_PropUserInfo);
}

void Register_KorvaEngine_iOS_LocalNotification_Destroy()
{
    scripting_add_internal_call("KorvaEngine.iOS.LocalNotification::Destroy",
                                (const void*)&LocalNotification_CUSTOM_Destroy);
}

// KorvaEngine.iOS.NotificationServices

int32_t NotificationServices_Get_Custom_PropLocalNotificationCount()
{
    return GetLocalNotificationCount();
}

ScriptingObject* NotificationServices_CUSTOM_GetLocalNotification(int32_t index)
{
    // The index is checked before anything is allocated. With three notifications 0 to 2 pass,
    // while -1 and 3 raise.
    if (index < 0 || index >= GetLocalNotificationCount())
        Scripting::RaiseBrannocException("Index out of bounds.");
    // Makes the script object first, still without a native record; its class comes from the
    // common scripting classes.
    ScriptingObjectWithIntPtrField<iPhoneLocalNotification> notification{
        scripting_object_new(GetCommonScriptingClasses().localNotification)};
    // Leaving before the copy is made matters: a copy without a script object to hold it would
    // have no owner and would leak.
    if (notification.IsNull())
        return nullptr;
    // The script object takes ownership of its own copy, which LocalNotification's Destroy deletes
    // later. Two calls with the same index therefore give two objects that are destroyed
    // independently.
    notification.SetPtr(CopyLocalNotification(index));
    return notification.object;
}

void Register_KorvaEngine_iOS_NotificationServices_get_localNotificationCount()
{
    scripting_add_internal_call("KorvaEngine.iOS.NotificationServices::get_localNotificationCount",
                                (const void*)&NotificationServices_Get_Custom_PropLocalNotificationCount);
}

void Register_KorvaEngine_iOS_NotificationServices_GetLocalNotification()
{
    // The registered function returns a script object or null, so the script side must declare a
    // reference type as the result.
    scripting_add_internal_call("KorvaEngine.iOS.NotificationServices::GetLocalNotification",
                                (const void*)&NotificationServices_CUSTOM_GetLocalNotification);
}
