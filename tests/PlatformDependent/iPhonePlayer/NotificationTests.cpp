// Local and remote notifications as the shell hands them over, and their conversion to script values.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "GameServiceTestRuntime.h"
#include "Classes/Korva/KorvaInterface.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Platform/UIKit/UIApplication.h"
#include "PlatformDependent/iPhonePlayer/iPhoneNotifications.h"

// The entry points take untyped pointers, so the compiler does not check the argument: each caller
// has to pass the matching Foundation or UIKit object.
extern "C" void KorvaSendLocalNotification(void* notification);
extern "C" void KorvaSendRemoteNotification(void* userInfo);
extern "C" void KorvaSendDeviceToken(void* deviceToken);
extern "C" void KorvaSendRemoteNotificationError(void* error);

namespace
{
// The engine's and the runtime's names for a script object are two unrelated types to the compiler
// here; this cast lets converted values go to the runtime's helpers.
BrannocObject* AsObject(ScriptingObject* object)
{
    return reinterpret_cast<BrannocObject*>(object);
}

// Null gives the text "null", so a table can expect a null result in the same column as class
// names.
std::string ClassOf(BrannocObject* object)
{
    return object == nullptr ? "null" : brannoc_class_get_name(brannoc_object_get_class(object));
}

// Does not check the class: the caller must know that the object is a string.
std::string TextOf(BrannocObject* object)
{
    return object == nullptr ? "null" : brannoc::ToUTF8(reinterpret_cast<BrannocString*>(object));
}

// The message of the script exception a conversion raises, or "" when none.
std::string RaisedBy(const NSObject* value)
{
    // Only script exceptions are caught; another C++ exception goes on to the test framework and
    // fails the test.
    try
    {
        IdToBrannoc(value);
    }
    catch (const brannoc::ScriptException& raised)
    {
        return brannoc::ToUTF8(brannoc::ExceptionMessage(raised.GetException()));
    }
    return "";
}

class NotificationTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, because the conversions create script objects
    // and need a running runtime. Received notifications stay in their lists from test to test, so
    // the tests count from the length they find.
    static void SetUpTestSuite() { StartGameServiceTestRuntime(); }
};

// Delivers a notification with nested user info, changes the original, and reads the stored record
// back through the script conversion.
TEST_F(NotificationTest, LocalNotificationReadsBackAsTextAndScriptTable)
{
    auto userInfo = std::make_shared<NSDictionary>();
    userInfo->setObject("level", NSNumber::numberWithInt(5));
    userInfo->setObject("names", std::make_shared<NSArray>(std::vector<NSObjectRef>{
                                     std::make_shared<NSString>("ada"), std::make_shared<NSString>("bo")}));
    userInfo->setObject("when", NSDate::dateWithTimeIntervalSinceReferenceDate(1.5));
    auto notification = std::make_shared<UILocalNotification>("Come back!");
    notification->setUserInfo(userInfo);

    // The list may hold entries from earlier tests; the old count is also the index of the entry
    // added next.
    const int before = GetLocalNotificationCount();
    KorvaSendLocalNotification(notification.get());
    ASSERT_EQ(before + 1, GetLocalNotificationCount());
    // The record holds its own copy.
    notification->setAlertBody("changed");

    // The caller owns the returned copy, hence the unique_ptr.
    std::unique_ptr<iPhoneLocalNotification> copy(CopyLocalNotification(before));
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("Come back!", copy->GetAlertBody());
    BrannocObject* table = AsObject(copy->GetUserInfo());
    ASSERT_EQ("Hashtable", ClassOf(table));
    ASSERT_EQ(3, brannoc::HashtableCount(table));
    // The first key set is also the first key in the script table.
    EXPECT_EQ("level", TextOf(brannoc::HashtableKeyAt(table, 0)));

    BrannocObject* level = brannoc::HashtableFindString(table, "level");
    ASSERT_EQ("Int32", ClassOf(level));
    EXPECT_EQ(5, brannoc::Unbox<int32_t>(level));

    BrannocObject* names = brannoc::HashtableFindString(table, "names");
    ASSERT_EQ("ArrayList", ClassOf(names));
    ASSERT_EQ(2, brannoc::ArrayListCount(names));
    EXPECT_EQ("ada", TextOf(brannoc::ArrayListItem(names, 0)));
    EXPECT_EQ("bo", TextOf(brannoc::ArrayListItem(names, 1)));

    BrannocObject* when = brannoc::HashtableFindString(table, "when");
    ASSERT_EQ("DateTime", ClassOf(when));
    // Ticks are 100 nanoseconds long, so 1.5 seconds after the reference date add 15,000,000. The
    // large number is the reference date itself, the start of 2001.
    EXPECT_EQ(631139040000000000LL + 15000000LL, brannoc::DateTimeTicks(when));

    // Valid indexes run from 0 to count - 1; one past the end and a negative index both give null.
    EXPECT_EQ(nullptr, CopyLocalNotification(GetLocalNotificationCount()));
    EXPECT_EQ(nullptr, CopyLocalNotification(-1));
}

// Separates two kinds of nothing. A notification without user info still converts to an empty
// table, while a record made from no notification at all has no table either.
TEST_F(NotificationTest, NotificationWithoutTextOrInfoGivesNullTextAndEmptyTable)
{
    UILocalNotification bare;
    iPhoneLocalNotification record(&bare);
    EXPECT_EQ(nullptr, record.GetAlertBody());
    EXPECT_EQ(0, brannoc::HashtableCount(AsObject(record.GetUserInfo())));

    iPhoneLocalNotification none(nullptr);
    EXPECT_EQ(nullptr, none.GetAlertBody());
    EXPECT_EQ(nullptr, none.GetUserInfo());
}

TEST_F(NotificationTest, TwoDeliveriesGiveTwoEntriesInArrivalOrder)
{
    const int before = GetLocalNotificationCount();
    // These live on the stack and are passed by plain address, so the receiver cannot take
    // ownership of them.
    UILocalNotification first("first"), second("second");
    KorvaSendLocalNotification(&first);
    KorvaSendLocalNotification(&second);
    ASSERT_EQ(before + 2, GetLocalNotificationCount());
    // The first delivery sits at the old count and the second right behind it.
    std::unique_ptr<iPhoneLocalNotification> a(CopyLocalNotification(before));
    std::unique_ptr<iPhoneLocalNotification> b(CopyLocalNotification(before + 1));
    EXPECT_STREQ("first", a->GetAlertBody());
    EXPECT_STREQ("second", b->GetAlertBody());
}

// Converts one value of each kind and checks the class of the script object, then checks the
// contents of those where the class alone proves little.
TEST_F(NotificationTest, ValueConversionTable)
{
    struct Case
    {
        const char* what;
        NSObjectRef value;
        // The text "null" means that the conversion gives no object, as for a number with the type
        // code 's'.
        const char* className;
    };
    // The 0 in the middle would end a conversion that treated the data as text, and 255 shows that
    // the bytes are unsigned.
    const uint8_t bytes[] = {7, 0, 255};
    const Case cases[] = {
        {"int", NSNumber::numberWithInt(5), "Int32"},
        {"long long", NSNumber::numberWithLongLong(-1), "Int64"},
        {"bool", NSNumber::numberWithBool(true), "Boolean"},
        {"double", NSNumber::numberWithDouble(2.5), "Double"},
        {"float", NSNumber::numberWithFloat(1.25f), "Single"},
        {"short code", std::make_shared<NSNumber>('s', (int64_t)3), "null"},
        {"string", std::make_shared<NSString>("text"), "String"},
        {"data", std::make_shared<NSData>(bytes, sizeof bytes), "ArrayList"},
        {"date", NSDate::dateWithTimeIntervalSinceReferenceDate(0), "DateTime"},
        {"dictionary", std::make_shared<NSDictionary>(), "Hashtable"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BrannocObject* converted = AsObject(IdToBrannoc(c.value.get()));
        ASSERT_EQ(c.className, ClassOf(converted));
    }
    // These checks pick rows by position, so a new row belongs at the end of the table or the
    // indexes must move with it.
    EXPECT_EQ(-1, brannoc::Unbox<int64_t>(AsObject(IdToBrannoc(cases[1].value.get()))));
    // A boxed Boolean is read as its single byte.
    EXPECT_TRUE(brannoc::Unbox<uint8_t>(AsObject(IdToBrannoc(cases[2].value.get()))));
    EXPECT_EQ(2.5, brannoc::Unbox<double>(AsObject(IdToBrannoc(cases[3].value.get()))));
    EXPECT_EQ(1.25f, brannoc::Unbox<float>(AsObject(IdToBrannoc(cases[4].value.get()))));
    // Zero seconds must give exactly the reference date, the base of the sum in the local
    // notification test.
    EXPECT_EQ(631139040000000000LL, brannoc::DateTimeTicks(AsObject(IdToBrannoc(cases[8].value.get()))));

    BrannocObject* data = AsObject(IdToBrannoc(cases[7].value.get()));
    ASSERT_EQ(3, brannoc::ArrayListCount(data));
    for (int i = 0; i < 3; ++i)
    {
        // Data becomes a list with one boxed Byte per byte, not a script array.
        ASSERT_EQ("Byte", ClassOf(brannoc::ArrayListItem(data, i)));
        EXPECT_EQ(bytes[i], brannoc::Unbox<uint8_t>(brannoc::ArrayListItem(data, i)));
    }
}

TEST_F(NotificationTest, NullConversionsAreSkippedAndUnsupportedValuesRaise)
{
    auto dictionary = std::make_shared<NSDictionary>();
    dictionary->setObject("kept", NSNumber::numberWithInt(1));
    // A number with this type code converts to null, and an entry with a null value is left out of
    // the table.
    dictionary->setObject("dropped", std::make_shared<NSNumber>('s', (int64_t)2));
    auto nested = std::make_shared<NSArray>(std::vector<NSObjectRef>{std::make_shared<NSNumber>('s', (int64_t)2),
                                                                     NSNumber::numberWithInt(3)});
    dictionary->setObject("list", nested);
    BrannocObject* table = AsObject(NSDictionaryToBrannoc(dictionary.get()));
    // Three keys went in and "dropped" fell out, which leaves "kept" and "list". Inside the list
    // the same rule removes the first of two elements.
    ASSERT_EQ(2, brannoc::HashtableCount(table));
    EXPECT_EQ(nullptr, brannoc::HashtableFindString(table, "dropped"));
    EXPECT_EQ(1, brannoc::ArrayListCount(brannoc::HashtableFindString(table, "list")));

    // An unsupported class raises a script exception, unlike the number above, which is skipped
    // silently.
    EXPECT_EQ("Invalid key/value type.", RaisedBy(std::make_shared<NSURL>("http://x/").get()));
    auto inner = std::make_shared<NSDictionary>();
    inner->setObject("bad", std::make_shared<NSSet>());
    // The bad value sits one level down: the exception must leave the outer conversion too and not
    // turn into a skipped entry.
    EXPECT_EQ("Invalid key/value type.", RaisedBy(inner.get()));
    EXPECT_EQ("", RaisedBy(NSNumber::numberWithInt(1).get()));
}

// Each row is a payload and the fields the record must take from it. Without an entry for them,
// the alert and sound are empty, the badge is 0 and the view is shown.
TEST_F(NotificationTest, RemotePayloadTable)
{
    // Builds a dictionary in one expression, so that nested payloads fit into the table.
    auto dictionary = [](std::vector<std::pair<std::string, NSObjectRef>> entries) {
        auto d = std::make_shared<NSDictionary>();
        for (auto& [key, value] : entries)
            d->setObject(key, value);
        return d;
    };
    auto text = [](const char* t) { return std::make_shared<NSString>(t); };
    struct Case
    {
        const char* what;
        std::shared_ptr<NSDictionary> payload;
        std::string alert;
        bool showView;
        int badge;
        std::string sound;
        // Counts the custom keys, those beside "aps". A payload with nothing but "aps" gives no
        // dictionary at all, which is not the same as an empty one.
        size_t userInfoCount; // SIZE_MAX: no dictionary
    };
    const Case cases[] = {
        {"plain alert", dictionary({{"aps", dictionary({{"alert", text("Hi")}})}}), "Hi", true, 0, "", SIZE_MAX},
        {"alert dictionary",
         dictionary({{"aps", dictionary({{"alert", dictionary({{"body", text("Body"),},
                                                                {"show-view", NSNumber::numberWithBool(false)}})}})}}),
         "Body", false, 0, "", SIZE_MAX},
        {"custom keys only", dictionary({{"game", text("x")}, {"id", NSNumber::numberWithInt(4)}}), "", true, 0, "", 2},
        {"badge and sound",
         dictionary({{"aps", dictionary({{"badge", NSNumber::numberWithInt(3)}, {"sound", text("ding.caf")}})}}), "",
         true, 3, "ding.caf", SIZE_MAX},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int before = GetRemoteNotificationCount();
        KorvaSendRemoteNotification(c.payload.get());
        ASSERT_EQ(before + 1, GetRemoteNotificationCount());
        // Read through the list's own pointer, unlike the local notifications, where the test
        // receives a copy to delete.
        const iPhoneRemoteNotification* record = GetRemoteNotification(before);
        EXPECT_EQ(c.alert, record->GetAlertBody());
        EXPECT_EQ(c.showView, record->GetShowView());
        EXPECT_EQ(c.badge, record->GetBadgeNumber());
        EXPECT_EQ(c.sound, record->GetSoundName());
        if (c.userInfoCount == SIZE_MAX)
            EXPECT_EQ(nullptr, record->GetUserInfo());
        else
            ASSERT_NE(nullptr, record->GetUserInfo()) << "user info";
        if (c.userInfoCount != SIZE_MAX && record->GetUserInfo() != nullptr)
            EXPECT_EQ(c.userInfoCount, record->GetUserInfo()->count());
    }
}

TEST_F(NotificationTest, DeviceTokenIsCopiedAndErrorsKeepTheirText)
{
    const uint8_t bytes[] = {1, 2, 3};
    auto token = std::make_shared<NSData>(bytes, sizeof bytes);
    KorvaSendDeviceToken(token.get());
    // Drops the test's reference before reading, so the bytes below must come from what the
    // receiver kept.
    token.reset();
    ASSERT_NE(nullptr, iPhoneRemoteNotification::GetDeviceToken());
    EXPECT_EQ(3u, iPhoneRemoteNotification::GetDeviceToken()->length());
    EXPECT_EQ(2, iPhoneRemoteNotification::GetDeviceToken()->bytes()[1]);

    NSError failed(3010, "no network");
    KorvaSendRemoteNotificationError(&failed);
    EXPECT_EQ("no network", iPhoneRemoteNotification::GetError());
    // An error with an empty description is replaced by a fixed text, so the stored error is not
    // left empty.
    NSError silent(1, "");
    KorvaSendRemoteNotificationError(&silent);
    EXPECT_EQ("unknown error", iPhoneRemoteNotification::GetError());
}
} // namespace
