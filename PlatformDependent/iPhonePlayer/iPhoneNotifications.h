#pragma once

// Local and remote notifications handed over by the shell, kept in arrival order for the whole run, and the
// conversion of a local notification's user information to script collections.
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Scripting/Backend/ScriptingTypes.h"

class NSObject;
class NSData;
class NSDictionary;
class NSError;
class UILocalNotification;

class iPhoneLocalNotification
{
public:
    explicit iPhoneLocalNotification(const UILocalNotification* notification);
    iPhoneLocalNotification(const iPhoneLocalNotification& other);
    iPhoneLocalNotification& operator=(const iPhoneLocalNotification&) = delete;
    ~iPhoneLocalNotification();

    // Null without a notification or without text; owned by the notification.
    const char* GetAlertBody() const;
    // A new Hashtable of the user information (empty without one); null without a notification.
    ScriptingObject* GetUserInfo() const;

private:
    std::shared_ptr<UILocalNotification> m_Notification;
};

class iPhoneRemoteNotification
{
public:
    // Parses a copy of the payload; a null payload leaves the defaults.
    explicit iPhoneRemoteNotification(const NSDictionary* payload);
    ~iPhoneRemoteNotification();
    iPhoneRemoteNotification(const iPhoneRemoteNotification&) = delete;
    iPhoneRemoteNotification& operator=(const iPhoneRemoteNotification&) = delete;

    const std::string& GetAlertBody() const { return m_AlertBody; }
    bool GetShowView() const { return m_ShowView; }
    int GetBadgeNumber() const { return m_BadgeNumber; }
    const std::string& GetSoundName() const { return m_SoundName; }
    // Null until the payload had a key other than "aps".
    const NSDictionary* GetUserInfo() const { return m_UserInfo.get(); }

    // Keeps a copy of the token (null clears it).
    static void SetDeviceToken(const NSData* token);
    static const NSData* GetDeviceToken();
    // The error's localized description, or "unknown error" when it has none.
    static void SetError(const NSError* error);
    static const std::string& GetError();

private:
    std::string m_AlertBody;
    bool m_ShowView = true;
    int m_BadgeNumber = 0;
    std::string m_SoundName;
    std::shared_ptr<NSDictionary> m_UserInfo;
};

namespace iphone
{
void OnProcessLocalNotification(const UILocalNotification* notification);
void OnProcessRemoteNotification(const NSDictionary* payload);
void OnProcessDeviceToken(const NSData* token);
void OnProcessRemoteNotificationError(const NSError* error);

extern std::vector<std::unique_ptr<iPhoneLocalNotification>> gLocalNotifications;
extern std::vector<std::unique_ptr<iPhoneRemoteNotification>> gRemoteNotifications;
}

int GetLocalNotificationCount();
// A new copy of the queued notification at index (below the count, else null); the caller owns it.
iPhoneLocalNotification* CopyLocalNotification(int index);
int GetRemoteNotificationCount();
const iPhoneRemoteNotification* GetRemoteNotification(int index);

// Platform values to script values: dictionaries to Hashtable, arrays and data to ArrayList, strings, dates to
// System.DateTime, numbers boxed by their type code (null for an unknown code). Any other class raises the
// script exception "Invalid key/value type.".
ScriptingObject* IdToBrannoc(const NSObject* value);
ScriptingObject* NSDictionaryToBrannoc(const NSDictionary* dictionary);
