// Run twice by the preference tests: "write <store file>" sets one value of each kind and syncs; "read <store
// file>" prints what the next run finds, one "key kind value" line per key. "write-special" and "read-special" do
// the same with a non-finite float among normal values.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Platform/Foundation/NSUserDefaults.h"
#include "Runtime/Utilities/PlayerPrefs.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    NSUserDefaults::setStandardStorePath(argv[2]);
    if (std::strcmp(argv[1], "write") == 0)
    {
        PlayerPrefs::SetInt("best@score", 1234);
        PlayerPrefs::SetFloat("volume", 0.75F);
        PlayerPrefs::SetString("name", "B\xC3\xA9" "a \"quoted\"");
        NSUserDefaults::standardUserDefaults()->setBool(true, "sound");      // other code's flag
        NSUserDefaults::standardUserDefaults()->setDouble(2.5, "ratio");     // other code's double
        PlayerPrefs::Sync();
        PlayerPrefs::SetInt("unsynced", 1); // never synced: lost with the process
        return 0;
    }
    if (std::strcmp(argv[1], "write-special") == 0)
    {
        PlayerPrefs::SetInt("best_score", 1234);
        PlayerPrefs::SetFloat("volume", std::numeric_limits<float>::quiet_NaN());
        PlayerPrefs::SetFloat("speed", std::numeric_limits<float>::infinity());
        PlayerPrefs::SetInt("gems", 77);
        PlayerPrefs::SetString("skin", "Stripes");
        PlayerPrefs::Sync();
        return 0;
    }
    if (std::strcmp(argv[1], "read-special") == 0)
    {
        std::printf("best_score int %d\n", PlayerPrefs::GetInt("best_score", -1));
        std::printf("gems int %d\n", PlayerPrefs::GetInt("gems", -1));
        std::printf("volume nan %d\n", std::isnan(PlayerPrefs::GetFloat("volume", 0.0F)) ? 1 : 0);
        std::printf("speed float %g\n", PlayerPrefs::GetFloat("speed", -1.0F));
        std::printf("skin string %s\n", PlayerPrefs::GetString("skin", "none").c_str());
        return 0;
    }
    if (std::strcmp(argv[1], "read") != 0)
        return 2;
    std::printf("best_score int %d\n", PlayerPrefs::GetInt("best_score", -1));
    std::printf("best_score float %g\n", PlayerPrefs::GetFloat("best_score", -1.0F));
    std::printf("volume float %g\n", PlayerPrefs::GetFloat("volume", -1.0F));
    std::printf("volume int %d\n", PlayerPrefs::GetInt("volume", -1));
    std::printf("name string %s\n", PlayerPrefs::GetString("name", "none").c_str());
    std::printf("sound int %d\n", PlayerPrefs::GetInt("sound", -1));
    std::printf("ratio float %g\n", PlayerPrefs::GetFloat("ratio", -1.0F));
    std::printf("unsynced has %d\n", PlayerPrefs::HasKey("unsynced") ? 1 : 0);
    return 0;
}
