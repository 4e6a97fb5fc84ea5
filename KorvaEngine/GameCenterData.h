#pragma once

// The game-service records the native side hands to scripts (namespace KorvaEngine.SocialPlatforms.GameCenter):
// flat value records, fields in this order; and the platform class that receives them.
#include <cstdint>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct Texture2D;

struct GcUserProfileData
{
    static BrannocClass* s_Class;
    BrannocString* userName;
    BrannocString* userID;
    int32_t isFriend;
    Texture2D* image;
};

struct GcAchievementDescriptionData
{
    static BrannocClass* s_Class;
    BrannocString* m_Identifier;
    BrannocString* m_Title;
    Texture2D* m_Image;
    BrannocString* m_AchievedDescription;
    BrannocString* m_UnachievedDescription;
    int32_t m_Hidden;
    int32_t m_Points;
};

struct GcAchievementData
{
    static BrannocClass* s_Class;
    BrannocString* m_Identifier;
    double m_PercentCompleted;
    int32_t m_Completed;
    int32_t m_Hidden;
    // Seconds since 1970-01-01 00:00:00.
    int32_t m_LastReportedDate;
};

struct GcScoreData
{
    static BrannocClass* s_Class;
    BrannocString* m_Category;
    // The 64-bit value in two words.
    int32_t m_ValueLow;
    int32_t m_ValueHigh;
    int32_t m_Date;
    BrannocString* m_FormattedValue;
    BrannocString* m_PlayerID;
    int32_t m_Rank;
};

struct GameCenterPlatform
{
    static BrannocClass* s_Class;
};

void RegisterGameCenterData(BrannocImage* image);
}
