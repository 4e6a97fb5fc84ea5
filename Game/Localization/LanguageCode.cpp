/*
 * Converts language codes to and from their names and maps the device's language onto a code. Both
 * name conversions work on one table in which a code's number is its index, so the table and the
 * enumeration must change together. Reading a name scans that table, while giving a name indexes
 * it directly. The device mapping is a separate switch that returns codes without a region and
 * falls back to N.
 */
#include "Game/Localization/LanguageCode.h"

namespace Game
{
namespace
{
// Position is meaning here: entry 0 is N, entry 44 is EN and entry 204 is ZU, as numbered in
// LanguageCode. A name added or moved without the same change in the enumeration would shift the
// names after it. Too few names would still compile and leave null pointers at the end, which
// TryParseLanguageCode would then compare with a string.
const char* const kNames[kLanguageCodeCount] = {
    "N", "AA", "AB", "AF", "AM", "AR", "AR_SA", "AR_EG", "AR_DZ", "AR_YE", "AR_JO", "AR_KW", "AR_BH", "AR_IQ",
    "AR_MA", "AR_LY", "AR_OM", "AR_SY", "AR_LB", "AR_AE", "AR_QA", "AS", "AY", "AZ", "BA", "BE", "BG", "BH",
    "BI", "BN", "BO", "BR", "CA", "CO", "CS", "CY", "DA", "DE", "DE_AT", "DE_LI", "DE_CH", "DE_LU",
    "DZ", "EL", "EN", "EN_US", "EN_AU", "EN_NZ", "EN_ZA", "EN_CB", "EN_TT", "EN_GB", "EN_CA", "EN_IE", "EN_JM", "EN_BZ",
    "EO", "ES", "ES_MX", "ES_CR", "ES_DO", "ES_CO", "ES_AR", "ES_CL", "ES_PY", "ES_SV", "ES_NI", "ES_GT", "ES_PA", "ES_VE",
    "ES_PE", "ES_EC", "ES_UY", "ES_BO", "ES_HN", "ES_PR", "ET", "EU", "FA", "FI", "FJ", "FO", "FR", "FR_BE",
    "FR_CH", "FR_CA", "FR_LU", "FY", "GA", "GD", "GL", "GN", "GU", "HA", "HI", "HE", "HR", "HU",
    "HY", "IA", "ID", "IE", "IK", "IN", "IS", "IT", "IT_CH", "IU", "IW", "JA", "JI", "JW",
    "KA", "KK", "KL", "KM", "KN", "KO", "KS", "KU", "KY", "LA", "LN", "LO", "LT", "LV",
    "MG", "MI", "MK", "ML", "MN", "MO", "MR", "MS", "MT", "MY", "NA", "NE", "NL", "NL_BE",
    "NO", "OC", "OM", "OR", "PA", "PL", "PS", "PT", "PT_BR", "QU", "RM", "RN", "RO", "RO_MO",
    "RU", "RU_MO", "RW", "SA", "SD", "SG", "SH", "SI", "SK", "SL", "SM", "SN", "SO", "SQ",
    "SR", "SS", "ST", "SU", "SV", "SV_FI", "SW", "TA", "TE", "TG", "TH", "TI", "TK", "TL",
    "TN", "TO", "TR", "TS", "TT", "TW", "UG", "UK", "UR", "UZ", "VI", "VO", "WO", "XH",
    "YI", "YO", "ZA", "ZH", "ZH_TW", "ZH_HK", "ZH_CN", "ZH_SG", "ZU",
};
}

// The enumeration has a fixed integer base, so a cast number can lie outside its members; both
// ends are therefore checked before indexing. 51 gives "EN_GB", while -1 and 205 give "". The
// result points to a string literal, so the caller must not free it.
const char* LanguageCodeName(LanguageCode code)
{
    const int value = static_cast<int>(code);
    return value >= 0 && value < kLanguageCodeCount ? kNames[value] : "";
}

// Compares case-sensitively, so "EN" gives 44 but "en" fails; GetLanguageEnum raises the letters
// first. On failure *code keeps its old value, so callers must look at the result before reading
// it. "N" is a member like the others and parses successfully as 0.
bool TryParseLanguageCode(const std::string& name, LanguageCode* code)
{
    for (int value = 0; value < kLanguageCodeCount; ++value)
        if (name == kNames[value])
        {
            *code = static_cast<LanguageCode>(value);
            return true;
        }
    return false;
}

LanguageCode LanguageNameToCode(KorvaEngine::SystemLanguage language)
{
    using KorvaEngine::SystemLanguage;
    // Where the enumeration holds two candidates, one is fixed here: Hebrew gives HE and not IW,
    // Indonesian gives ID and not IN.
    switch (language)
    {
        case SystemLanguage::Afrikaans: return LanguageCode::AF;
        case SystemLanguage::Arabic: return LanguageCode::AR;
        case SystemLanguage::Basque: return LanguageCode::EU;
        case SystemLanguage::Belarusian: return LanguageCode::BE;
        case SystemLanguage::Bulgarian: return LanguageCode::BG;
        case SystemLanguage::Catalan: return LanguageCode::CA;
        case SystemLanguage::Chinese: return LanguageCode::ZH;
        case SystemLanguage::Czech: return LanguageCode::CS;
        case SystemLanguage::Danish: return LanguageCode::DA;
        case SystemLanguage::Dutch: return LanguageCode::NL;
        case SystemLanguage::English: return LanguageCode::EN;
        case SystemLanguage::Estonian: return LanguageCode::ET;
        case SystemLanguage::Faroese: return LanguageCode::FO;
        case SystemLanguage::Finnish: return LanguageCode::FI;
        case SystemLanguage::French: return LanguageCode::FR;
        case SystemLanguage::German: return LanguageCode::DE;
        case SystemLanguage::Greek: return LanguageCode::EL;
        case SystemLanguage::Hebrew: return LanguageCode::HE;
        case SystemLanguage::Hungarian: return LanguageCode::HU;
        case SystemLanguage::Icelandic: return LanguageCode::IS;
        case SystemLanguage::Indonesian: return LanguageCode::ID;
        case SystemLanguage::Italian: return LanguageCode::IT;
        case SystemLanguage::Japanese: return LanguageCode::JA;
        case SystemLanguage::Korean: return LanguageCode::KO;
        case SystemLanguage::Latvian: return LanguageCode::LV;
        case SystemLanguage::Lithuanian: return LanguageCode::LT;
        case SystemLanguage::Norwegian: return LanguageCode::NO;
        case SystemLanguage::Polish: return LanguageCode::PL;
        case SystemLanguage::Portuguese: return LanguageCode::PT;
        case SystemLanguage::Romanian: return LanguageCode::RO;
        case SystemLanguage::Russian: return LanguageCode::RU;
        // One device language covers both here; HR and SR are not results of this switch.
        case SystemLanguage::SerboCroatian: return LanguageCode::SH;
        case SystemLanguage::Slovak: return LanguageCode::SK;
        case SystemLanguage::Slovenian: return LanguageCode::SL;
        case SystemLanguage::Spanish: return LanguageCode::ES;
        case SystemLanguage::Swedish: return LanguageCode::SV;
        case SystemLanguage::Thai: return LanguageCode::TH;
        case SystemLanguage::Turkish: return LanguageCode::TR;
        case SystemLanguage::Ukrainian: return LanguageCode::UK;
        case SystemLanguage::Vietnamese: return LanguageCode::VI;
        default: return LanguageCode::N;
    }
}
}
