#pragma once

#include "Runtime/Utilities/KorvaStr.h"

// The persistent key-value store of integers, floats and strings, kept in the platform's user defaults. Every "@"
// in a key is stored as "_". The three kinds stay apart: an integer is not read as a float, nor the reverse, and a
// read of the wrong kind gives the default. Setters do not write the file; Sync does.
class PlayerPrefs
{
public:
    static bool SetInt(const KorvaStr& key, int value);
    static bool SetFloat(const KorvaStr& key, float value);
    static bool SetString(const KorvaStr& key, const KorvaStr& value);

    static int GetInt(const KorvaStr& key, int defaultValue = 0);
    static float GetFloat(const KorvaStr& key, float defaultValue = 0.0F);
    static KorvaStr GetString(const KorvaStr& key, const KorvaStr& defaultValue = KorvaStr());

    static bool HasKey(const KorvaStr& key);
    static void DeleteKey(const KorvaStr& key);
    // Removes every key of the application's store, also those other code stored there.
    static void DeleteAll();

    // Writes the store to disk now.
    static void Sync();
    // Lets go of the store in memory (unsynced values are lost); the next use reads the file again.
    static void Cleanup();
};
