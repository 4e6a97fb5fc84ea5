#pragma once

#include "Runtime/Utilities/KorvaStr.h"

// Engine-wide preferences kept in the player preferences.
KorvaStr GetGlobalPreference(const KorvaStr& key);
void SetGlobalPreference(const KorvaStr& key, const KorvaStr& value);
// "yes" is true, "no" false (compared exactly); anything else, a missing key included, gives defaultValue.
bool GetGlobalBoolPreference(const KorvaStr& key, bool defaultValue);
void SetGlobalBoolPreference(const KorvaStr& key, bool value);
