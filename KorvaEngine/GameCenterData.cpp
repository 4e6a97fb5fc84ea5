#include "KorvaEngine/GameCenterData.h"

#include "KorvaEngine/Sprite.h"

namespace KorvaEngine
{
BrannocClass* GcUserProfileData::s_Class = nullptr;
BrannocClass* GcAchievementDescriptionData::s_Class = nullptr;
BrannocClass* GcAchievementData::s_Class = nullptr;
BrannocClass* GcScoreData::s_Class = nullptr;
BrannocClass* GameCenterPlatform::s_Class = nullptr;

namespace
{
const char kNamespace[] = "KorvaEngine.SocialPlatforms.GameCenter";

template<class T>
BrannocClass* DefineRecord(BrannocImage* image, const char* name)
{
    T::s_Class = brannoc::DefineClass(image, {.nameSpace = kNamespace,
                                              .name = name,
                                              .flags = brannoc::kClassValueType,
                                              .size = sizeof(T),
                                              .alignment = alignof(T)});
    return T::s_Class;
}

template<class T, class M>
void Field(BrannocClass* klass, const char* name, BrannocClass* type, M T::*member)
{
    brannoc::AddField(klass, {.name = name, .type = brannoc_class_get_type(type), .offset = brannoc::FieldOffset(member)});
}
}

void RegisterGameCenterData(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = DefineRecord<GcUserProfileData>(image, "GcUserProfileData");
    Field(klass, "userName", core.String, &GcUserProfileData::userName);
    Field(klass, "userID", core.String, &GcUserProfileData::userID);
    Field(klass, "isFriend", core.Int32, &GcUserProfileData::isFriend);
    Field(klass, "image", Texture2D::s_Class, &GcUserProfileData::image);

    klass = DefineRecord<GcAchievementDescriptionData>(image, "GcAchievementDescriptionData");
    Field(klass, "m_Identifier", core.String, &GcAchievementDescriptionData::m_Identifier);
    Field(klass, "m_Title", core.String, &GcAchievementDescriptionData::m_Title);
    Field(klass, "m_Image", Texture2D::s_Class, &GcAchievementDescriptionData::m_Image);
    Field(klass, "m_AchievedDescription", core.String, &GcAchievementDescriptionData::m_AchievedDescription);
    Field(klass, "m_UnachievedDescription", core.String, &GcAchievementDescriptionData::m_UnachievedDescription);
    Field(klass, "m_Hidden", core.Int32, &GcAchievementDescriptionData::m_Hidden);
    Field(klass, "m_Points", core.Int32, &GcAchievementDescriptionData::m_Points);

    klass = DefineRecord<GcAchievementData>(image, "GcAchievementData");
    Field(klass, "m_Identifier", core.String, &GcAchievementData::m_Identifier);
    Field(klass, "m_PercentCompleted", core.Double, &GcAchievementData::m_PercentCompleted);
    Field(klass, "m_Completed", core.Int32, &GcAchievementData::m_Completed);
    Field(klass, "m_Hidden", core.Int32, &GcAchievementData::m_Hidden);
    Field(klass, "m_LastReportedDate", core.Int32, &GcAchievementData::m_LastReportedDate);

    klass = DefineRecord<GcScoreData>(image, "GcScoreData");
    Field(klass, "m_Category", core.String, &GcScoreData::m_Category);
    Field(klass, "m_ValueLow", core.Int32, &GcScoreData::m_ValueLow);
    Field(klass, "m_ValueHigh", core.Int32, &GcScoreData::m_ValueHigh);
    Field(klass, "m_Date", core.Int32, &GcScoreData::m_Date);
    Field(klass, "m_FormattedValue", core.String, &GcScoreData::m_FormattedValue);
    Field(klass, "m_PlayerID", core.String, &GcScoreData::m_PlayerID);
    Field(klass, "m_Rank", core.Int32, &GcScoreData::m_Rank);

    // The service's results arrive through the platform class; its members belong to the game-service API.
    GameCenterPlatform::s_Class =
        brannoc::DefineClass(image, {.nameSpace = kNamespace, .name = "GameCenterPlatform"});
}
}
