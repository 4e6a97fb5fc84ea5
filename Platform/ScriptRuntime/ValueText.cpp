// Text forms and members of the core library's simple values: System.Boolean's and an enumeration's text, and
// System.DateTime (its minimum, the local time now, added seconds and its text).
#include "Platform/ScriptRuntime/RuntimeInternal.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

namespace brannoc
{
namespace detail
{
namespace valuetext
{
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86400;
// Keeps the low 62 bits; the two highest bits of a stored DateTime are not part of its tick count.
constexpr uint64_t kDateTimeTicksMask = 0x3FFFFFFFFFFFFFFFull;

// Names registered by AddEnumMember for EnumText to look up, in order of registration within a
// class. Both hold the mutex while they use the map.
struct EnumMembers
{
    std::mutex mutex;
    std::map<const BrannocClass*, std::vector<std::pair<std::string, int64_t>>> members;
};

EnumMembers& EnumMemberTable()
{
    // Not deleted, so the table stays usable while static objects are destroyed at exit.
    static EnumMembers* table = new EnumMembers();
    return *table;
}

int64_t BoxedTicks(BrannocObject* self)
{
    return int64_t(Unbox<uint64_t>(self) & kDateTimeTicksMask);
}

// The integral value of a boxed enumeration.
int64_t BoxedEnumValue(BrannocObject* self)
{
    // The value lies behind the object header. Its width and sign come from the enumeration's base
    // class, or Int32 when none is set: the byte FF reads as -1 for SByte and as 255 for Byte.
    const char* data = reinterpret_cast<const char*>(self) + kScriptBoxedValueOffset;
    const BrannocClass* base = self->klass->enumBase != nullptr ? self->klass->enumBase->klass : Core().Int32;
    const CoreLibrary& core = Core();
    if (base == core.SByte)
        return *reinterpret_cast<const int8_t*>(data);
    if (base == core.Byte)
        return *reinterpret_cast<const uint8_t*>(data);
    if (base == core.Int16)
        return *reinterpret_cast<const int16_t*>(data);
    if (base == core.UInt16)
        return *reinterpret_cast<const uint16_t*>(data);
    if (base == core.UInt32)
        return *reinterpret_cast<const uint32_t*>(data);
    if (base == core.Int64 || base == core.UInt64)
        return *reinterpret_cast<const int64_t*>(data);
    return *reinterpret_cast<const int32_t*>(data);
}

BrannocObject* BooleanToString(BrannocObject* self, void**)
{
    return NewString(Unbox<uint8_t>(self) != 0 ? "True" : "False");
}

BrannocObject* EnumToString(BrannocObject* self, void**)
{
    return NewString(EnumText(self->klass, BoxedEnumValue(self)).c_str());
}

BrannocObject* DateTimeGetMinValue(BrannocObject*, void**)
{
    return NewDateTime(0);
}

BrannocObject* DateTimeGetNow(BrannocObject*, void**)
{
    return NewDateTime(DateTimeNowTicks());
}

BrannocObject* DateTimeAddSeconds(BrannocObject* self, void** args)
{
    const double seconds = *static_cast<double*>(args[0]);
    const double ticks = double(BoxedTicks(self)) + seconds * double(kTicksPerSecond);
    // The condition is negated so that NaN, which fails both comparisons, raises as well and does
    // not reach the integer conversion.
    if (!(ticks >= 0.0 && ticks <= double(kDateTimeMaxTicks)))
        RaiseNew("System", "ArgumentOutOfRangeException",
                 "The added or subtracted value results in an un-representable DateTime.");
    return NewDateTime(int64_t(ticks));
}

BrannocObject* DateTimeToString(BrannocObject* self, void**)
{
    return NewString(DateTimeText(BoxedTicks(self)).c_str());
}

// Finds Object's parameterless ToString, which the value classes override. Object must have its
// methods by the time BuildValueText runs, or the overrides would hold a null method.
BrannocMethod* ObjectToStringSlot()
{
    for (BrannocMethod* method : Core().Object->methods)
        if (method->name == "ToString" && method->parameters.empty())
            return method;
    return nullptr;
}

void ValueMethod(BrannocClass* klass, const char* name, MethodThunk thunk, BrannocClass* returnClass,
                 std::vector<BrannocType*> parameters, uint32_t flags, std::vector<BrannocMethod*> overrides = {})
{
    MethodDesc desc;
    desc.name = name;
    desc.thunk = thunk;
    desc.returnType = &returnClass->byvalType;
    desc.parameters = std::move(parameters);
    desc.flags = flags;
    desc.overrides = std::move(overrides);
    AddMethod(klass, desc);
}
} // namespace valuetext

void BuildValueText(BrannocImage*)
{
    using namespace valuetext;
    const CoreLibrary& core = Core();
    BrannocMethod* toString = ObjectToStringSlot();
    ValueMethod(core.Boolean, "ToString", &BooleanToString, core.String, {}, kMethodVirtual, {toString});
    ValueMethod(core.Enum, "ToString", &EnumToString, core.String, {}, kMethodVirtual, {toString});
    ValueMethod(core.DateTime, "get_MinValue", &DateTimeGetMinValue, core.DateTime, {}, kMethodStatic);
    ValueMethod(core.DateTime, "get_Now", &DateTimeGetNow, core.DateTime, {}, kMethodStatic);
    ValueMethod(core.DateTime, "AddSeconds", &DateTimeAddSeconds, core.DateTime, {&core.Double->byvalType}, 0);
    ValueMethod(core.DateTime, "ToString", &DateTimeToString, core.String, {}, kMethodVirtual, {toString});
}
} // namespace detail

// One value may be registered under several names; EnumText then answers the earliest. A null
// class or name is ignored.
void AddEnumMember(BrannocClass* enumClass, const char* name, int64_t value)
{
    if (enumClass == nullptr || name == nullptr)
        return;
    detail::valuetext::EnumMembers& table = detail::valuetext::EnumMemberTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.members[enumClass].emplace_back(name, value);
}

// Gives the name of an exact match, else the decimal number: with just 1 and 2 registered, 3
// becomes "3". The name is copied before the lock is released.
std::string EnumText(BrannocClass* enumClass, int64_t value)
{
    detail::valuetext::EnumMembers& table = detail::valuetext::EnumMemberTable();
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        auto found = table.members.find(enumClass);
        if (found != table.members.end())
            for (const auto& member : found->second)
                if (member.second == value)
                    return member.first;
    }
    return std::to_string(value);
}

int64_t DateTimeNowTicks()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    const time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    // tm_gmtoff is the offset east of UTC in seconds, daylight time included: at UTC+1 it adds
    // 3600, so the ticks are local wall-clock time.
    const int64_t localSeconds = int64_t(seconds) + int64_t(local.tm_gmtoff);
    return kDateTimeTicks1970 + localSeconds * detail::valuetext::kTicksPerSecond + now.tv_nsec / 100;
}

// Counts in years that begin on 1 March, which puts the leap day at the year's end. Ticks must not
// be negative, as the divisions truncate toward zero. Tick 0 gives shifted day 306, year 0, month
// index 10 and day 1, hence 01/01/0001 00:00:00. Parts of a second are dropped.
std::string DateTimeText(int64_t ticks)
{
    using detail::valuetext::kTicksPerDay;
    using detail::valuetext::kTicksPerSecond;
    // Days since 0001-01-01 to a civil date (proleptic Gregorian).
    int64_t days = ticks / kTicksPerDay;
    const int64_t secondsOfDay = (ticks % kTicksPerDay) / kTicksPerSecond;
    // Shift to days since 0000-03-01.
    days += 306;
    const int64_t era = days / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365: one per 1460 days, with the century
    // exceptions added back. The last term keeps day 146096, the final one of the era, in year
    // 399.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t year = yearOfEra + era * 400;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    // (153 * m + 2) / 5 is the number of days before month m: 31 for April (1), 61 for May (2).
    const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    // Indexes 0 to 9 are March to December; 10 and 11 are January and February of the next
    // calendar year, hence the increment below.
    const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    if (month <= 2)
        ++year;
    char text[64];
    std::snprintf(text, sizeof(text), "%02d/%02d/%04d %02d:%02d:%02d", int(month), int(day), int(year),
                  int(secondsOfDay / 3600), int(secondsOfDay / 60 % 60), int(secondsOfDay % 60));
    return text;
}
} // namespace brannoc
