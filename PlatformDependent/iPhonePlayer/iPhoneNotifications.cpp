/*
 * Stores notifications delivered by the platform and converts their contents into scripting
 * objects. The OnProcess functions append wrappers to two lists, which the count and index
 * functions at the end read; local notifications are handed out as copies and remote ones as
 * borrowed pointers. User data is converted by IdToBrannoc and NSDictionaryToBrannoc, which call
 * each other for nested containers. Only the latest device token and error text are kept. Nothing
 * here takes a lock, so delivery and reading must not overlap.
 */
#include "PlatformDependent/iPhonePlayer/iPhoneNotifications.h"

#include <cmath>

#include "Platform/Foundation/NSCollections.h"
#include "Platform/UIKit/UIApplication.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"

namespace iphone
{
// The lists own their entries through pointers, so an entry keeps its address when the list grows.
std::vector<std::unique_ptr<iPhoneLocalNotification>> gLocalNotifications;
std::vector<std::unique_ptr<iPhoneRemoteNotification>> gRemoteNotifications;
}

namespace
{
std::shared_ptr<NSData> gNotificationDeviceToken;
std::string gNotificationError;

// Ticks of 2001-01-01 counted from 0001-01-01.
constexpr int64_t kNotificationReferenceDateTicks = 631139040000000000LL;

[[noreturn]] void RaiseInvalidNotificationValue()
{
    Scripting::RaiseArgumentException("%s", "Invalid key/value type.");
}

// Allocation does not run the constructor, so it is invoked separately before the collection is
// used.
ScriptingObject* NewNotificationCollection(ScriptingClass* klass)
{
    ScriptingObject* object = scripting_object_new(klass);
    if (object == nullptr)
        return nullptr;
    ScriptingInvocation construct(klass, ".ctor");
    construct.object = object;
    construct.Invoke();
    return object;
}

void AddToNotificationList(ScriptingObject* list, ScriptingObject* value)
{
    ScriptingInvocation add(GetCommonScriptingClasses().arrayList, "Add");
    add.object = list;
    add.arguments.AddObject(value);
    add.Invoke();
}

ScriptingObject* NotificationNumberToBrannoc(const NSNumber& number)
{
    const CommonScriptingClasses& common = GetCommonScriptingClasses();
    const char* type = number.objCType();
    // Only one-letter type codes are handled. Others give null, which makes the enclosing list or
    // table leave the value out instead of failing.
    if (type == nullptr || type[0] == 0 || type[1] != 0)
        return nullptr;
    switch (type[0])
    {
        // This code is treated as a boolean, so a number 5 stored under it arrives as true.
        case 'c':
        {
            const uint8_t value = number.boolValue() ? 1 : 0;
            return scripting_value_box(common.systemBoolean, &value);
        }
        case 'd':
        {
            const double value = number.doubleValue();
            return scripting_value_box(common.systemDouble, &value);
        }
        case 'f':
        {
            const float value = number.floatValue();
            return scripting_value_box(common.systemSingle, &value);
        }
        case 'i':
        {
            const int32_t value = number.intValue();
            return scripting_value_box(common.systemInt32, &value);
        }
        case 'q':
        {
            const int64_t value = number.longLongValue();
            return scripting_value_box(common.systemInt64, &value);
        }
        default:
            return nullptr;
    }
}

// Converts seconds from the 2001 reference date into ticks of 100 nanoseconds from year 1. For
// example, 1.5 seconds add 15000000 ticks and give 631139040015000000.
int64_t NotificationDateTicks(double seconds)
{
    const double ticks = seconds * 10000000.0;
    // Out-of-range dates saturate instead of overflowing.
    if (!(ticks == ticks))
        return kNotificationReferenceDateTicks;
    // The upper limit leaves the final sum at about 9.2e18, below the largest int64_t. The lower
    // limit brings the sum to 0, the first instant of year 1.
    const double limit = 9.2e18 - double(kNotificationReferenceDateTicks);
    const double clamped = ticks > limit ? limit : ticks < -double(kNotificationReferenceDateTicks)
                                                       ? -double(kNotificationReferenceDateTicks)
                                                       : ticks;
    return static_cast<int64_t>(clamped) + kNotificationReferenceDateTicks;
}
} // namespace

// Picks the conversion by the value's runtime class, recursing into containers. A null result
// means a number of unsupported type, while a null or unknown object raises an exception.
ScriptingObject* IdToBrannoc(const NSObject* value)
{
    const CommonScriptingClasses& common = GetCommonScriptingClasses();
    if (const NSDictionary* dictionary = dynamic_cast<const NSDictionary*>(value))
        return NSDictionaryToBrannoc(dictionary);
    if (const NSArray* array = dynamic_cast<const NSArray*>(value))
    {
        ScriptingObject* list = NewNotificationCollection(common.arrayList);
        for (const NSObjectRef& element : array->objects())
        {
            // Elements that convert to null are skipped, so the list can be shorter than the array
            // and later elements move up.
            if (ScriptingObject* converted = IdToBrannoc(element.get()))
                AddToNotificationList(list, converted);
        }
        return list;
    }
    if (const NSString* string = dynamic_cast<const NSString*>(value))
        return reinterpret_cast<ScriptingObject*>(scripting_string_new(string->UTF8String()));
    if (const NSData* data = dynamic_cast<const NSData*>(value))
    {
        ScriptingObject* list = NewNotificationCollection(common.arrayList);
        // Raw data becomes a list with one boxed byte per element, not a byte array.
        for (size_t i = 0; i < data->length(); ++i)
            AddToNotificationList(list, scripting_value_box(common.systemByte, data->bytes() + i));
        return list;
    }
    if (const NSDate* date = dynamic_cast<const NSDate*>(value))
    {
        const int64_t ticks = NotificationDateTicks(date->timeIntervalSinceReferenceDate());
        // DateTime(long ticks) of kind unspecified holds the ticks as its data.
        const uint64_t dateData = static_cast<uint64_t>(ticks);
        return scripting_value_box(common.dateTime, &dateData);
    }
    if (const NSNumber* number = dynamic_cast<const NSNumber*>(value))
        return NotificationNumberToBrannoc(*number);
    // A null value also ends here, because every dynamic_cast above yields null for it.
    RaiseInvalidNotificationValue();
}

ScriptingObject* NSDictionaryToBrannoc(const NSDictionary* dictionary)
{
    const CommonScriptingClasses& common = GetCommonScriptingClasses();
    ScriptingObject* table = NewNotificationCollection(common.hashtable);
    // A null dictionary gives an empty table, so callers need no special case for missing user
    // data.
    if (dictionary == nullptr || table == nullptr)
        return table;
    // Keys of this layer's dictionaries are always strings.
    for (const NSDictionary::Entry& entry : dictionary->entries())
    {
        ScriptingObject* value = IdToBrannoc(entry.second.get());
        // The key is left out along with a value that cannot be represented.
        if (value == nullptr)
            continue;
        ScriptingInvocation add(common.hashtable, "Add");
        add.object = table;
        add.arguments.AddString(entry.first.c_str());
        add.arguments.AddObject(value);
        add.Invoke();
    }
    return table;
}

iPhoneLocalNotification::iPhoneLocalNotification(const UILocalNotification* notification)
{
    // The wrapper holds its own copy; with a null notification it stays empty and the getters
    // return null.
    if (notification != nullptr)
        m_Notification = notification->copy();
}

iPhoneLocalNotification::iPhoneLocalNotification(const iPhoneLocalNotification& other)
{
    if (other.m_Notification != nullptr)
        m_Notification = other.m_Notification->copy();
}

iPhoneLocalNotification::~iPhoneLocalNotification() = default;

const char* iPhoneLocalNotification::GetAlertBody() const
{
    // A missing notification and an empty body look the same to the caller.
    if (m_Notification == nullptr || m_Notification->alertBody().empty())
        return nullptr;
    return m_Notification->alertBody().c_str();
}

ScriptingObject* iPhoneLocalNotification::GetUserInfo() const
{
    if (m_Notification == nullptr)
        return nullptr;
    return NSDictionaryToBrannoc(m_Notification->userInfo().get());
}

// Splits the payload: "aps" fills the alert, badge and sound fields, and other top-level keys
// become user info. With {"aps": {"alert": "Hi", "badge": 3}, "id": "7"}, the body is "Hi", the
// badge 3 and the user info {"id": "7"}.
iPhoneRemoteNotification::iPhoneRemoteNotification(const NSDictionary* payload)
{
    if (payload == nullptr)
        return;
    std::shared_ptr<NSDictionary> copy = payload->copy();
    for (const NSDictionary::Entry& entry : copy->entries())
    {
        if (entry.first != "aps")
        {
            // Created at the first custom key, so a payload with "aps" alone leaves the user info
            // null.
            if (m_UserInfo == nullptr)
                m_UserInfo = std::make_shared<NSDictionary>();
            m_UserInfo->setObject(entry.first, entry.second);
            continue;
        }
        const NSDictionary* aps = dynamic_cast<const NSDictionary*>(entry.second.get());
        // An "aps" entry that is not a dictionary is ignored, and the fields keep their initial
        // values.
        if (aps == nullptr)
            continue;
        // The alert may be a dictionary with its own "body" or plain text. If it is absent, both
        // casts fail and the body is left as it was.
        NSObject* alert = aps->objectForKey("alert");
        if (const NSDictionary* alertDictionary = dynamic_cast<const NSDictionary*>(alert))
        {
            if (const NSString* body = alertDictionary->objectOfClassForKey<NSString>("body"))
                m_AlertBody = body->string();
            if (const NSNumber* showView = alertDictionary->objectOfClassForKey<NSNumber>("show-view"))
                m_ShowView = showView->boolValue();
        }
        else if (const NSString* text = dynamic_cast<const NSString*>(alert))
        {
            m_AlertBody = text->string();
        }
        if (const NSNumber* badge = aps->objectOfClassForKey<NSNumber>("badge"))
            m_BadgeNumber = badge->intValue();
        if (const NSString* sound = aps->objectOfClassForKey<NSString>("sound"))
            m_SoundName = sound->string();
    }
}

iPhoneRemoteNotification::~iPhoneRemoteNotification() = default;

void iPhoneRemoteNotification::SetDeviceToken(const NSData* token)
{
    // Builds a separate object from the token's bytes; a null token clears the stored one.
    gNotificationDeviceToken = token != nullptr ? std::make_shared<NSData>(token->bytes(), token->length()) : nullptr;
}

// The pointer is borrowed and lasts only until the next SetDeviceToken replaces the object.
const NSData* iPhoneRemoteNotification::GetDeviceToken()
{
    return gNotificationDeviceToken.get();
}

void iPhoneRemoteNotification::SetError(const NSError* error)
{
    // A reported failure always leaves some text, so an empty GetError means that none has been
    // reported.
    if (error != nullptr && !error->localizedDescription().empty())
        gNotificationError = error->localizedDescription();
    else
        gNotificationError = "unknown error";
}

const std::string& iPhoneRemoteNotification::GetError()
{
    return gNotificationError;
}

namespace iphone
{
void OnProcessLocalNotification(const UILocalNotification* notification)
{
    // A null notification still adds an entry, one without content, so the count goes up by one
    // per delivery.
    gLocalNotifications.push_back(std::make_unique<iPhoneLocalNotification>(notification));
}

void OnProcessRemoteNotification(const NSDictionary* payload)
{
    gRemoteNotifications.push_back(std::make_unique<iPhoneRemoteNotification>(payload));
}

void OnProcessDeviceToken(const NSData* token)
{
    iPhoneRemoteNotification::SetDeviceToken(token);
}

void OnProcessRemoteNotificationError(const NSError* error)
{
    iPhoneRemoteNotification::SetError(error);
}
}

int GetLocalNotificationCount()
{
    return static_cast<int>(iphone::gLocalNotifications.size());
}

iPhoneLocalNotification* CopyLocalNotification(int index)
{
    if (index < 0 || index >= GetLocalNotificationCount())
        return nullptr;
    // The caller owns the copy and has to delete it.
    return new iPhoneLocalNotification(*iphone::gLocalNotifications[index]);
}

int GetRemoteNotificationCount()
{
    return static_cast<int>(iphone::gRemoteNotifications.size());
}

// Returns null outside the range. Otherwise the list keeps ownership, so the pointer must not be
// deleted or used after its entry is removed.
const iPhoneRemoteNotification* GetRemoteNotification(int index)
{
    if (index < 0 || index >= GetRemoteNotificationCount())
        return nullptr;
    return iphone::gRemoteNotifications[index].get();
}
