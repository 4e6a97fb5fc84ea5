/*
 * Provides the script-side data model for social features: user profiles, achievements, scores and
 * leaderboards, with the interfaces, enums and callback types around them. Native code builds
 * records through the New functions, while scripts reach the same objects through constructors,
 * getters and ToString thunks. RegisterSocialPlatforms defines the enums, the Range struct and the
 * interfaces first and the records last, because the records refer to them. It must run before a
 * record is created, since allocation and enum text depend on the class pointers it fills.
 */
#include "KorvaEngine/SocialPlatforms.h"

#include "KorvaEngine/Sprite.h"

namespace KorvaEngine
{
namespace SocialPlatforms
{
// These class pointers stay null until RegisterSocialPlatforms fills them, so code that allocates
// or formats records depends on that call.
BrannocClass* Range::s_Class = nullptr;
BrannocClass* SocialInterfaces::s_ISocialPlatform = nullptr;
BrannocClass* SocialInterfaces::s_ILocalUser = nullptr;
BrannocClass* SocialInterfaces::s_IUserProfile = nullptr;
BrannocClass* SocialInterfaces::s_IAchievement = nullptr;
BrannocClass* SocialInterfaces::s_IAchievementDescription = nullptr;
BrannocClass* SocialInterfaces::s_IScore = nullptr;
BrannocClass* SocialInterfaces::s_ILeaderboard = nullptr;
BrannocClass* SocialInterfaces::s_UserState = nullptr;
BrannocClass* SocialInterfaces::s_UserScope = nullptr;
BrannocClass* SocialInterfaces::s_TimeScope = nullptr;
BrannocClass* SocialInterfaces::s_BoolCallback = nullptr;
BrannocClass* SocialInterfaces::s_AchievementDescriptionsCallback = nullptr;
BrannocClass* SocialInterfaces::s_AchievementsCallback = nullptr;
BrannocClass* SocialInterfaces::s_ScoresCallback = nullptr;
BrannocClass* SocialInterfaces::s_UsersCallback = nullptr;

namespace Impl
{
BrannocClass* UserProfile::s_Class = nullptr;
BrannocClass* LocalUser::s_Class = nullptr;
BrannocClass* Achievement::s_Class = nullptr;
BrannocClass* AchievementDescription::s_Class = nullptr;
BrannocClass* Score::s_Class = nullptr;
BrannocClass* Leaderboard::s_Class = nullptr;
}

namespace
{
const char kSocialNamespace[] = "KorvaEngine.SocialPlatforms";
const char kSocialImplNamespace[] = "KorvaEngine.SocialPlatforms.Impl";

// Lets the ToString functions join fields without testing each one: a null script string adds
// nothing to the text.
std::string SocialText(BrannocString* string)
{
    return string != nullptr ? brannoc::ToUTF8(string) : std::string();
}

// Capitalised to match how .NET prints a Boolean.
const char* SocialBool(bool value)
{
    return value ? "True" : "False";
}

// Turns a failed allocation into a script OutOfMemoryException, so the New functions can write
// fields without testing for null.
template<class T>
T* SocialNew(BrannocClass* klass)
{
    T* object = brannoc::New<T>(klass);
    if (object == nullptr)
        brannoc::RaiseNew("System", "OutOfMemoryException", "");
    return object;
}

// The array counterpart of SocialNew, with the same exception on failure. A length of 0 gives a
// real empty array rather than null, which spares readers a null test.
BrannocArray* SocialArray(BrannocClass* elementClass, size_t length)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), elementClass, length);
    if (array == nullptr)
        brannoc::RaiseNew("System", "OutOfMemoryException", "");
    return array;
}

// Makes a square texture and returns the bare pointer; the caller stores it in a script object's
// field at once.
Texture2D* SocialTexture(int32_t size)
{
    return Texture2D::New(size, size).Get();
}
}

// Looks the name up in the registered enum, so the text comes from the member list passed to
// SocialEnum and needs that enum to be registered.
std::string UserStateText(int32_t state)
{
    return brannoc::EnumText(SocialInterfaces::s_UserState, state);
}

std::string UserScopeText(int32_t scope)
{
    return brannoc::EnumText(SocialInterfaces::s_UserScope, scope);
}

std::string TimeScopeText(int32_t scope)
{
    return brannoc::EnumText(SocialInterfaces::s_TimeScope, scope);
}

namespace Impl
{
// Allocation and filling are separate so that the script constructor, which receives an object
// already allocated, can share the filling step.
UserProfile* UserProfile::New()
{
    UserProfile* profile = SocialNew<UserProfile>(s_Class);
    Construct(profile);
    return profile;
}

// Works on an existing object, which is why self is a parameter. It serves UserProfile::New, the
// script constructor and both ways of making a LocalUser, so a changed default here reaches all of
// them.
void UserProfile::Construct(UserProfile* self)
{
    self->m_UserName = brannoc::NewString("Uninitialized");
    self->m_ID = brannoc::NewString("0");
    self->m_IsFriend = 0;
    self->m_State = int32_t(UserState::Offline);
    // Creates a 32 by 32 texture for each default profile, so this path costs more than the
    // overload that is given an image.
    self->m_Image = SocialTexture(32);
}

// Stores the given references as they are and skips Construct, so no placeholder strings or
// texture are made. Null strings are accepted and print as empty text.
UserProfile* UserProfile::New(BrannocString* name, BrannocString* id, bool isFriend, UserState state, Texture2D* image)
{
    UserProfile* profile = SocialNew<UserProfile>(s_Class);
    profile->m_UserName = name;
    profile->m_ID = id;
    profile->m_IsFriend = isFriend ? 1 : 0;
    profile->m_State = int32_t(state);
    profile->m_Image = image;
    return profile;
}

// The ID comes before the name, the reverse of the parameter order in New. A default profile
// starts with "0 - Uninitialized - False - " and ends with the name of its state.
std::string UserProfile::ToString() const
{
    return SocialText(m_ID) + " - " + SocialText(m_UserName) + " - " + SocialBool(m_IsFriend != 0) + " - " +
           UserStateText(m_State);
}

// Uses the base class defaults and then adds an empty friends array. The array has to come after
// allocation but does not depend on the profile fields.
LocalUser* LocalUser::New()
{
    LocalUser* user = SocialNew<LocalUser>(s_Class);
    UserProfile::Construct(user);
    user->m_Friends = NewUserProfileArray(0);
    return user;
}

// The other two overloads end here, so this is the one place that fills an Achievement from native
// code. The flags are stored as 1 or 0, and the date is kept as the raw 64 bits of its tick count.
Achievement* Achievement::New(BrannocString* id, double percentCompleted, bool completed, bool hidden,
                              int64_t lastReportedDateTicks)
{
    Achievement* achievement = SocialNew<Achievement>(s_Class);
    achievement->id = id;
    achievement->percentCompleted = percentCompleted;
    achievement->m_Completed = completed ? 1 : 0;
    achievement->m_Hidden = hidden ? 1 : 0;
    achievement->m_LastReportedDate = uint64_t(lastReportedDateTicks);
    return achievement;
}

// Starts the achievement as neither completed nor hidden, with zero ticks as the report date. The
// percentage does not influence the completed flag: passing 100 still leaves it false.
Achievement* Achievement::New(BrannocString* id, double percent)
{
    return New(id, percent, false, false, 0);
}

// Has the same placeholder ID as the script constructor registered below; the two have to be
// changed together.
Achievement* Achievement::New()
{
    return New(brannoc::NewString("unknown"), 0.0);
}

// Converts the stored date back to signed ticks, undoing the cast made in New.
std::string Achievement::ToString() const
{
    return SocialText(id) + " - " + brannoc::FormatDouble(percentCompleted, std::string()) + " - " +
           SocialBool(m_Completed != 0) + " - " + SocialBool(m_Hidden != 0) + " - " +
           brannoc::DateTimeText(int64_t(m_LastReportedDate));
}

// Keeps the references it is given, including the image, and makes no defaults of its own.
AchievementDescription* AchievementDescription::New(BrannocString* id, BrannocString* title, Texture2D* image,
                                                    BrannocString* achievedDescription,
                                                    BrannocString* unachievedDescription, bool hidden, int32_t points)
{
    AchievementDescription* description = SocialNew<AchievementDescription>(s_Class);
    description->id = id;
    description->m_Title = title;
    description->m_Image = image;
    description->m_AchievedDescription = achievedDescription;
    description->m_UnachievedDescription = unachievedDescription;
    description->m_Hidden = hidden ? 1 : 0;
    description->m_Points = points;
    return description;
}

std::string AchievementDescription::ToString() const
{
    return SocialText(id) + " - " + SocialText(m_Title) + " - " + SocialText(m_AchievedDescription) + " - " +
           SocialText(m_UnachievedDescription) + " - " + std::to_string(m_Points) + " - " + SocialBool(m_Hidden != 0);
}

// Takes the date as signed ticks and stores it unsigned with the same bits; ToString casts it
// back. The formatted value is stored separately and is not derived from value.
Score* Score::New(BrannocString* leaderboardID, int64_t value, BrannocString* userID, int64_t dateTicks,
                  BrannocString* formattedValue, int32_t rank)
{
    Score* score = SocialNew<Score>(s_Class);
    score->leaderboardID = leaderboardID;
    score->value = value;
    score->m_UserID = userID;
    score->m_Date = uint64_t(dateTicks);
    score->m_FormattedValue = formattedValue;
    score->m_Rank = rank;
    return score;
}

// Fills in what a fresh score does not know yet: user "0", an empty formatted value and rank -1.
// The date is the moment of the call, so two scores made in turn can differ in it.
Score* Score::New(BrannocString* leaderboardID, int64_t value)
{
    return New(leaderboardID, value, brannoc::NewString("0"), brannoc::DateTimeNowTicks(), brannoc::NewString(""), -1);
}

// Prints the raw value rather than the formatted one, and labels the leaderboard ID as the
// category.
std::string Score::ToString() const
{
    return "Rank: '" + std::to_string(m_Rank) + "' Value: '" + std::to_string(value) + "' Category: '" +
           SocialText(leaderboardID) + "' PlayerID: '" + SocialText(m_UserID) + "' Date: '" +
           brannoc::DateTimeText(int64_t(m_Date));
}

// Builds a placeholder board: the texts read "Invalid" and the arrays are empty but not null. It
// also creates a Score, so both record classes must be registered by then.
Leaderboard* Leaderboard::New()
{
    Leaderboard* board = SocialNew<Leaderboard>(s_Class);
    board->id = brannoc::NewString("Invalid");
    // The second number is a count, not an end: this range starts at 1 and spans 10 entries, and
    // ToString prints it as [1,10].
    board->range = Range{1, 10};
    board->userScope = int32_t(UserScope::Global);
    board->timeScope = int32_t(TimeScope::AllTime);
    board->m_Loading = 0;
    // Comes from the two-argument Score::New, so the local score has value 0, rank -1 and the
    // current time as its date.
    board->m_LocalUserScore = Score::New(brannoc::NewString("Invalid"), 0);
    board->m_MaxRange = 0;
    // The elements are Score while the script field is declared as an array of IScore. .NET array
    // covariance allows this because Score implements that interface.
    board->m_Scores = SocialArray(Score::s_Class, 0);
    board->m_Title = brannoc::NewString("Invalid");
    board->m_UserIDs = SocialArray(brannoc::Core().String, 0);
    return board;
}

// Shows the two arrays by their lengths only and treats a null array as length 0. For a new board
// the score count is therefore 0 and the loading flag reads False.
std::string Leaderboard::ToString() const
{
    const size_t scores = m_Scores != nullptr ? brannoc_array_length(m_Scores) : 0;
    const size_t users = m_UserIDs != nullptr ? brannoc_array_length(m_UserIDs) : 0;
    return "ID: '" + SocialText(id) + "' Title: '" + SocialText(m_Title) + "' Loading: '" + SocialBool(m_Loading != 0) +
           "' Range: [" + std::to_string(range.from) + "," + std::to_string(range.count) + "] MaxRange: '" +
           std::to_string(m_MaxRange) + "' Scores: '" + std::to_string(scores) + "' UserScope: '" +
           UserScopeText(userScope) + "' TimeScope: '" + TimeScopeText(timeScope) + "' UserFilter: '" +
           std::to_string(users);
}

// Elements are typed as UserProfile, matching the declared type of m_Friends. Scripts can still
// view the array as IUserProfile[], since the class implements that interface.
BrannocArray* NewUserProfileArray(size_t length)
{
    return SocialArray(UserProfile::s_Class, length);
}
} // namespace Impl

namespace
{
using namespace Impl;

BrannocType* SocialType(BrannocClass* klass)
{
    return brannoc_class_get_type(klass);
}

// An interface may extend others, which are passed as parents and must already be defined. Taking
// the vector by value allows it to be moved into the class description.
BrannocClass* SocialInterface(BrannocImage* image, const char* name, std::vector<BrannocClass*> parents = {})
{
    return brannoc::DefineClass(image, {.nameSpace = kSocialNamespace,
                                        .name = name,
                                        .interfaces = std::move(parents),
                                        .flags = brannoc::kClassInterface});
}

// Members are numbered from 0 in list order, so {"Today", "Week", "AllTime"} becomes 0, 1 and 2.
// Reordering or inserting a name changes the values, which must stay equal to the C++ enum
// constants stored in the records.
BrannocClass* SocialEnum(BrannocImage* image, const char* name, std::initializer_list<const char*> members)
{
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = kSocialNamespace,
                                                       .name = name,
                                                       .flags = brannoc::kClassEnum,
                                                       .enumBase = brannoc::Core().Int32});
    int64_t value = 0;
    for (const char* member : members)
        brannoc::AddEnumMember(klass, member, value++);
    return klass;
}

// Takes the offset from the member pointer, so moving a field in the C++ struct needs no change
// here. The script type is given separately and is not checked against the member's C++ type, so
// each call must pair them correctly by hand.
template<class S, class M>
void SocialField(BrannocClass* klass, const char* name, BrannocClass* type, M S::*member)
{
    brannoc::AddField(klass, {.name = name,
                              .type = SocialType(type),
                              .attributes = BRANNOC_FIELD_PRIVATE,
                              .offset = brannoc::FieldOffset(member)});
}

// A null returnClass describes a method without a result. A null thunk is passed for the abstract
// methods of ISocialPlatform, which have no body to call.
void SocialMethod(BrannocClass* klass, const char* name, brannoc::MethodThunk thunk, BrannocClass* returnClass,
                  std::vector<BrannocType*> parameters = {}, uint32_t flags = 0)
{
    brannoc::AddMethod(klass, {.name = name,
                               .thunk = thunk,
                               .returnType = returnClass != nullptr ? SocialType(returnClass) : nullptr,
                               .parameters = std::move(parameters),
                               .flags = flags});
}

// Finds the parameterless ToString of System.Object, the virtual method that the records override.
BrannocMethod* SocialToStringSlot()
{
    return brannoc_class_get_method_from_name(brannoc::Core().Object, "ToString", 0);
}

// T must be the C++ type of the class the thunk is registered on, because the cast is unchecked.
// The temporary text lives until NewString has returned, so passing its characters is sound.
template<class T>
BrannocObject* SocialToStringThunk(BrannocObject* self, void**)
{
    return brannoc::NewString(static_cast<T*>(self)->ToString().c_str());
}

// Naming the overridden method puts this thunk in the virtual slot, so a call through a plain
// object reference also reaches the record's own text. A new method of the same name alone would
// not do that.
template<class T>
void SocialToString(BrannocClass* klass)
{
    brannoc::AddMethod(klass, {.name = "ToString",
                               .thunk = &SocialToStringThunk<T>,
                               .returnType = SocialType(brannoc::Core().String),
                               .flags = brannoc::kMethodVirtual,
                               .overrides = {SocialToStringSlot()}});
}

// Defines the record classes after the enums, interfaces and Range they mention. UserProfile has
// to precede LocalUser, which derives from it, and the getter thunks are captureless lambdas so
// that they convert to plain function pointers.
void RegisterSocialRecords(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // Inside this function the name Impl means this helper and hides the namespace of the same
    // name. The size passed in is that of the C++ struct, so script allocations have room for the
    // fields written natively.
    auto Impl = [&](const char* name, BrannocClass* parent, std::vector<BrannocClass*> interfaces, size_t size) {
        return brannoc::DefineClass(image, {.nameSpace = kSocialImplNamespace,
                                            .name = name,
                                            .parent = parent,
                                            .interfaces = std::move(interfaces),
                                            .size = size});
    };

    UserProfile::s_Class = Impl("UserProfile", nullptr, {SocialInterfaces::s_IUserProfile}, sizeof(UserProfile));
    SocialField(UserProfile::s_Class, "m_UserName", core.String, &UserProfile::m_UserName);
    SocialField(UserProfile::s_Class, "m_ID", core.String, &UserProfile::m_ID);
    SocialField(UserProfile::s_Class, "m_IsFriend", core.Boolean, &UserProfile::m_IsFriend);
    SocialField(UserProfile::s_Class, "m_State", SocialInterfaces::s_UserState, &UserProfile::m_State);
    SocialField(UserProfile::s_Class, "m_Image", Texture2D::s_Class, &UserProfile::m_Image);
    // The runtime has already allocated self, so the constructor only fills it; calling New here
    // would create a second object.
    SocialMethod(UserProfile::s_Class, ".ctor", [](BrannocObject* self, void**) -> BrannocObject* {
        UserProfile::Construct(static_cast<UserProfile*>(self));
        return nullptr;
    }, nullptr);
    SocialMethod(UserProfile::s_Class, "get_userName", [](BrannocObject* self, void**) -> BrannocObject* {
        return static_cast<UserProfile*>(self)->m_UserName;
    }, core.String);
    SocialMethod(UserProfile::s_Class, "get_id", [](BrannocObject* self, void**) -> BrannocObject* {
        return static_cast<UserProfile*>(self)->m_ID;
    }, core.String);
    SocialMethod(UserProfile::s_Class, "get_isFriend", [](BrannocObject* self, void**) -> BrannocObject* {
        return brannoc::BoxBool(static_cast<UserProfile*>(self)->m_IsFriend != 0);
    }, core.Boolean);
    // Boxed with the enum's own class rather than Int32, so scripts receive a UserState that
    // matches the declared return type.
    SocialMethod(UserProfile::s_Class, "get_state", [](BrannocObject* self, void**) -> BrannocObject* {
        return brannoc::Box(SocialInterfaces::s_UserState, static_cast<UserProfile*>(self)->m_State);
    }, SocialInterfaces::s_UserState);
    SocialMethod(UserProfile::s_Class, "get_image", [](BrannocObject* self, void**) -> BrannocObject* {
        return reinterpret_cast<BrannocObject*>(static_cast<UserProfile*>(self)->m_Image);
    }, Texture2D::s_Class);
    SocialToString<UserProfile>(UserProfile::s_Class);

    // The parent is UserProfile, in C++ as well as in the script class. The inherited getters and
    // ToString therefore work on a LocalUser through their cast to UserProfile, and none of them
    // is registered again.
    LocalUser::s_Class = Impl("LocalUser", UserProfile::s_Class, {SocialInterfaces::s_ILocalUser}, sizeof(LocalUser));
    SocialField(LocalUser::s_Class, "m_Friends", brannoc_array_class_get(UserProfile::s_Class, 1),
                &LocalUser::m_Friends);
    SocialField(LocalUser::s_Class, "m_Authenticated", core.Boolean, &LocalUser::m_Authenticated);
    SocialField(LocalUser::s_Class, "m_Underage", core.Boolean, &LocalUser::m_Underage);
    // Repeats the steps of LocalUser::New on an object that is already allocated, so a new default
    // has to be added in both places.
    SocialMethod(LocalUser::s_Class, ".ctor", [](BrannocObject* self, void**) -> BrannocObject* {
        LocalUser* user = static_cast<LocalUser*>(self);
        UserProfile::Construct(user);
        user->m_Friends = NewUserProfileArray(0);
        return nullptr;
    }, nullptr);
    SocialMethod(LocalUser::s_Class, "get_authenticated", [](BrannocObject* self, void**) -> BrannocObject* {
        return brannoc::BoxBool(static_cast<LocalUser*>(self)->authenticated());
    }, core.Boolean);
    SocialMethod(LocalUser::s_Class, "get_underage", [](BrannocObject* self, void**) -> BrannocObject* {
        return brannoc::BoxBool(static_cast<LocalUser*>(self)->m_Underage != 0);
    }, core.Boolean);
    // The declared result is IUserProfile[], although the field is UserProfile[]. The same array
    // is returned without copying, so a script that changes an element changes the stored list.
    SocialMethod(LocalUser::s_Class, "get_friends", [](BrannocObject* self, void**) -> BrannocObject* {
        return static_cast<LocalUser*>(self)->m_Friends;
    }, brannoc_array_class_get(SocialInterfaces::s_IUserProfile, 1));

    Achievement::s_Class = Impl("Achievement", nullptr, {SocialInterfaces::s_IAchievement}, sizeof(Achievement));
    SocialField(Achievement::s_Class, "m_Completed", core.Boolean, &Achievement::m_Completed);
    SocialField(Achievement::s_Class, "m_Hidden", core.Boolean, &Achievement::m_Hidden);
    // Declared as DateTime over a 64-bit integer, so scripts read the stored bits directly as a
    // date.
    SocialField(Achievement::s_Class, "m_LastReportedDate", core.DateTime, &Achievement::m_LastReportedDate);
    // The angle-bracket name follows the C# convention for the field behind an auto-property, and
    // it must be kept exactly for lookups by field name to succeed.
    SocialField(Achievement::s_Class, "<id>k__BackingField", core.String, &Achievement::id);
    SocialField(Achievement::s_Class, "<percentCompleted>k__BackingField", core.Double, &Achievement::percentCompleted);
    // Sets the ID and leaves the remaining fields as the runtime allocated them.
    SocialMethod(Achievement::s_Class, ".ctor", [](BrannocObject* self, void**) -> BrannocObject* {
        Achievement* achievement = static_cast<Achievement*>(self);
        achievement->id = brannoc::NewString("unknown");
        return nullptr;
    }, nullptr);
    SocialMethod(Achievement::s_Class, "get_id", [](BrannocObject* self, void**) -> BrannocObject* {
        return static_cast<Achievement*>(self)->id;
    }, core.String);
    // The box class must match the C++ type of the value: a double is boxed as Double here, as
    // value below is boxed as Int64.
    SocialMethod(Achievement::s_Class, "get_percentCompleted", [](BrannocObject* self, void**) -> BrannocObject* {
        return brannoc::Box(brannoc::Core().Double, static_cast<Achievement*>(self)->percentCompleted);
    }, core.Double);
    SocialMethod(Achievement::s_Class, "get_completed", [](BrannocObject* self, void**) -> BrannocObject* {
        return brannoc::BoxBool(static_cast<Achievement*>(self)->m_Completed != 0);
    }, core.Boolean);
    SocialMethod(Achievement::s_Class, "get_hidden", [](BrannocObject* self, void**) -> BrannocObject* {
        return brannoc::BoxBool(static_cast<Achievement*>(self)->m_Hidden != 0);
    }, core.Boolean);
    SocialToString<Achievement>(Achievement::s_Class);

    // Follows the same pattern as Achievement: the class first, then its fields, then the thunks
    // that read them.
    AchievementDescription::s_Class = Impl("AchievementDescription", nullptr,
                                           {SocialInterfaces::s_IAchievementDescription}, sizeof(AchievementDescription));
    BrannocClass* d = AchievementDescription::s_Class;
    SocialField(d, "m_Title", core.String, &AchievementDescription::m_Title);
    SocialField(d, "m_Image", Texture2D::s_Class, &AchievementDescription::m_Image);
    SocialField(d, "m_AchievedDescription", core.String, &AchievementDescription::m_AchievedDescription);
    SocialField(d, "m_UnachievedDescription", core.String, &AchievementDescription::m_UnachievedDescription);
    SocialField(d, "m_Hidden", core.Boolean, &AchievementDescription::m_Hidden);
    SocialField(d, "m_Points", core.Int32, &AchievementDescription::m_Points);
    SocialField(d, "<id>k__BackingField", core.String, &AchievementDescription::id);
    SocialMethod(d, "get_title", [](BrannocObject* self, void**) -> BrannocObject* {
        return static_cast<AchievementDescription*>(self)->m_Title;
    }, core.String);
    SocialMethod(d, "get_points", [](BrannocObject* self, void**) -> BrannocObject* {
        return brannoc::BoxInt32(static_cast<AchievementDescription*>(self)->m_Points);
    }, core.Int32);
    SocialToString<AchievementDescription>(d);

    Score::s_Class = Impl("Score", nullptr, {SocialInterfaces::s_IScore}, sizeof(Score));
    SocialField(Score::s_Class, "m_Date", core.DateTime, &Score::m_Date);
    SocialField(Score::s_Class, "m_FormattedValue", core.String, &Score::m_FormattedValue);
    SocialField(Score::s_Class, "m_UserID", core.String, &Score::m_UserID);
    SocialField(Score::s_Class, "m_Rank", core.Int32, &Score::m_Rank);
    SocialField(Score::s_Class, "<leaderboardID>k__BackingField", core.String, &Score::leaderboardID);
    SocialField(Score::s_Class, "<value>k__BackingField", core.Int64, &Score::value);
    // Mirrors the two-argument Score::New and must be kept equal to it. The string argument
    // arrives as the object pointer itself, while the 64-bit value arrives as a pointer to it and
    // has to be dereferenced.
    SocialMethod(Score::s_Class, ".ctor", [](BrannocObject* self, void** args) -> BrannocObject* {
        Score* score = static_cast<Score*>(self);
        score->leaderboardID = static_cast<BrannocString*>(args[0]);
        score->value = *static_cast<int64_t*>(args[1]);
        score->m_UserID = brannoc::NewString("0");
        score->m_Date = uint64_t(brannoc::DateTimeNowTicks());
        score->m_FormattedValue = brannoc::NewString("");
        score->m_Rank = -1;
        return nullptr;
    }, nullptr, {SocialType(core.String), SocialType(core.Int64)});
    SocialMethod(Score::s_Class, "get_value", [](BrannocObject* self, void**) -> BrannocObject* {
        return brannoc::Box(brannoc::Core().Int64, static_cast<Score*>(self)->value);
    }, core.Int64);
    SocialMethod(Score::s_Class, "get_rank", [](BrannocObject* self, void**) -> BrannocObject* {
        return brannoc::BoxInt32(static_cast<Score*>(self)->m_Rank);
    }, core.Int32);
    SocialToString<Score>(Score::s_Class);

    Leaderboard::s_Class = Impl("Leaderboard", nullptr, {SocialInterfaces::s_ILeaderboard}, sizeof(Leaderboard));
    BrannocClass* l = Leaderboard::s_Class;
    SocialField(l, "m_Loading", core.Boolean, &Leaderboard::m_Loading);
    // Declared through the interface, though the native default stored here is a Score.
    SocialField(l, "m_LocalUserScore", SocialInterfaces::s_IScore, &Leaderboard::m_LocalUserScore);
    SocialField(l, "m_MaxRange", core.UInt32, &Leaderboard::m_MaxRange);
    SocialField(l, "m_Scores", brannoc_array_class_get(SocialInterfaces::s_IScore, 1), &Leaderboard::m_Scores);
    SocialField(l, "m_Title", core.String, &Leaderboard::m_Title);
    SocialField(l, "m_UserIDs", brannoc_array_class_get(core.String, 1), &Leaderboard::m_UserIDs);
    SocialField(l, "<id>k__BackingField", core.String, &Leaderboard::id);
    SocialField(l, "<userScope>k__BackingField", SocialInterfaces::s_UserScope, &Leaderboard::userScope);
    // Range is a value type, so its two integers lie inside the Leaderboard object instead of
    // behind a reference. Its class must be defined before this field.
    SocialField(l, "<range>k__BackingField", Range::s_Class, &Leaderboard::range);
    SocialField(l, "<timeScope>k__BackingField", SocialInterfaces::s_TimeScope, &Leaderboard::timeScope);
    SocialMethod(l, "get_loading", [](BrannocObject* self, void**) -> BrannocObject* {
        return brannoc::BoxBool(static_cast<Leaderboard*>(self)->m_Loading != 0);
    }, core.Boolean);
    // Calls the member function rather than reading m_UserIDs here, so native and script callers
    // get the same answer.
    SocialMethod(l, "GetUserFilter", [](BrannocObject* self, void**) -> BrannocObject* {
        return static_cast<Leaderboard*>(self)->GetUserFilter();
    }, brannoc_array_class_get(core.String, 1));
    SocialToString<Leaderboard>(l);
}
} // namespace

// The order follows the dependencies: enums, Range and interfaces, then the callback types built
// from interface arrays, then the platform interface that uses those callbacks, and finally the
// records.
void RegisterSocialPlatforms(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // The position in the list is the value, so Offline, the state of a default profile, is
    // registered as 3. UserState::Offline must have that value for its text to come out right.
    SocialInterfaces::s_UserState =
        SocialEnum(image, "UserState", {"Online", "OnlineAndAway", "OnlineAndBusy", "Offline", "Playing"});
    SocialInterfaces::s_UserScope = SocialEnum(image, "UserScope", {"Global", "FriendsOnly"});
    SocialInterfaces::s_TimeScope = SocialEnum(image, "TimeScope", {"Today", "Week", "AllTime"});

    // The size and the offsets below come from the C++ struct, so a Range can be copied between
    // native and script memory unchanged.
    Range::s_Class = brannoc::DefineClass(
        image, {.nameSpace = kSocialNamespace, .name = "Range", .flags = brannoc::kClassValueType, .size = sizeof(Range)});
    brannoc::AddField(Range::s_Class, {.name = "from", .type = SocialType(core.Int32), .offset = offsetof(Range, from)});
    brannoc::AddField(Range::s_Class, {.name = "count", .type = SocialType(core.Int32), .offset = offsetof(Range, count)});

    SocialInterfaces::s_IUserProfile = SocialInterface(image, "IUserProfile");
    // Extends IUserProfile, which is therefore defined one step earlier. A local user can be
    // passed wherever a profile is expected.
    SocialInterfaces::s_ILocalUser = SocialInterface(image, "ILocalUser", {SocialInterfaces::s_IUserProfile});
    SocialInterfaces::s_IAchievement = SocialInterface(image, "IAchievement");
    SocialInterfaces::s_IAchievementDescription = SocialInterface(image, "IAchievementDescription");
    SocialInterfaces::s_IScore = SocialInterface(image, "IScore");
    SocialInterfaces::s_ILeaderboard = SocialInterface(image, "ILeaderboard");

    // The callback types are Action delegates with one argument: a Boolean for success-style
    // results, or an interface array for loaded lists. The array classes are derived from the
    // interfaces, so those must exist by now.
    SocialInterfaces::s_BoolCallback = brannoc::ActionClass(core.Boolean);
    SocialInterfaces::s_AchievementDescriptionsCallback =
        brannoc::ActionClass(brannoc_array_class_get(SocialInterfaces::s_IAchievementDescription, 1));
    SocialInterfaces::s_AchievementsCallback =
        brannoc::ActionClass(brannoc_array_class_get(SocialInterfaces::s_IAchievement, 1));
    SocialInterfaces::s_ScoresCallback = brannoc::ActionClass(brannoc_array_class_get(SocialInterfaces::s_IScore, 1));
    SocialInterfaces::s_UsersCallback =
        brannoc::ActionClass(brannoc_array_class_get(SocialInterfaces::s_IUserProfile, 1));

    // The platform's operations, in slot order.
    BrannocClass* platform = SocialInterface(image, "ISocialPlatform");
    SocialInterfaces::s_ISocialPlatform = platform;
    BrannocType* boolCallback = SocialType(SocialInterfaces::s_BoolCallback);
    BrannocType* localUser = SocialType(SocialInterfaces::s_ILocalUser);
    BrannocType* board = SocialType(SocialInterfaces::s_ILeaderboard);
    BrannocType* string = SocialType(core.String);
    // Declares signatures only: there is no thunk, and the abstract flag leaves the body to the
    // implementing class. The null return class marks an operation without a direct result, which
    // answers through its callback instead.
    SocialMethod(platform, "Authenticate", nullptr, nullptr, {localUser, boolCallback}, brannoc::kMethodAbstract);
    SocialMethod(platform, "LoadFriends", nullptr, nullptr, {localUser, boolCallback}, brannoc::kMethodAbstract);
    SocialMethod(platform, "get_localUser", nullptr, SocialInterfaces::s_ILocalUser, {}, brannoc::kMethodAbstract);
    SocialMethod(platform, "LoadAchievementDescriptions", nullptr, nullptr,
                 {SocialType(SocialInterfaces::s_AchievementDescriptionsCallback)}, brannoc::kMethodAbstract);
    SocialMethod(platform, "ReportProgress", nullptr, nullptr, {string, SocialType(core.Double), boolCallback},
                 brannoc::kMethodAbstract);
    SocialMethod(platform, "LoadAchievements", nullptr, nullptr, {SocialType(SocialInterfaces::s_AchievementsCallback)},
                 brannoc::kMethodAbstract);
    // The score value comes first and the board name second, unlike ReportProgress, where the
    // string leads.
    SocialMethod(platform, "ReportScore", nullptr, nullptr, {SocialType(core.Int64), string, boolCallback},
                 brannoc::kMethodAbstract);
    SocialMethod(platform, "LoadScores", nullptr, nullptr, {string, SocialType(SocialInterfaces::s_ScoresCallback)},
                 brannoc::kMethodAbstract);
    // The second LoadScores differs from the first in its parameters: it takes a leaderboard
    // object and a Boolean callback, while the other takes a string and receives the scores
    // themselves. A lookup by name alone cannot tell them apart.
    SocialMethod(platform, "LoadScores", nullptr, nullptr, {board, boolCallback}, brannoc::kMethodAbstract);
    SocialMethod(platform, "GetLoading", nullptr, core.Boolean, {board}, brannoc::kMethodAbstract);
    SocialMethod(platform, "ShowAchievementsUI", nullptr, nullptr, {}, brannoc::kMethodAbstract);
    SocialMethod(platform, "ShowLeaderboardUI", nullptr, nullptr, {}, brannoc::kMethodAbstract);
    SocialMethod(platform, "LoadUsers", nullptr, nullptr,
                 {SocialType(brannoc_array_class_get(core.String, 1)), SocialType(SocialInterfaces::s_UsersCallback)},
                 brannoc::kMethodAbstract);
    // The two create operations return interface types, so a platform may supply its own classes
    // instead of the records defined here.
    SocialMethod(platform, "CreateLeaderboard", nullptr, SocialInterfaces::s_ILeaderboard, {}, brannoc::kMethodAbstract);
    SocialMethod(platform, "CreateAchievement", nullptr, SocialInterfaces::s_IAchievement, {}, brannoc::kMethodAbstract);

    // Comes last because the records implement the interfaces and have fields of the enum and
    // Range types set up above.
    RegisterSocialRecords(image);
}
} // namespace SocialPlatforms
} // namespace KorvaEngine
