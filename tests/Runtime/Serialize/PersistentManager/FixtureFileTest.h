#pragma once

// Tests over fixture files written into a folder of their own: what a test loads by path and local ID is destroyed
// in its tear-down.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PersistentTestSupport.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/PersistentManager.h"

class FixtureFileTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializePersistentTestClasses(); }
    void TearDown() override { DestroyLoaded(); }

    // The object at the local ID of the file, loaded through the persistent manager.
    template<class T>
    T* Load(const std::string& path, int64_t localID)
    {
        const int id = GetPersistentManager().GetInstanceIDFromPathAndFileID(path.c_str(), localID);
        m_Loaded.push_back(id);
        PPtr<T> pointer;
        pointer.SetInstanceID(id);
        return pointer;
    }

    // Destroys what is left of the loaded objects, in load order or the last loaded first.
    void DestroyLoaded(bool lastFirst = false)
    {
        auto destroy = [](int id) {
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        };
        if (lastFirst)
            for (auto it = m_Loaded.rbegin(); it != m_Loaded.rend(); ++it)
                destroy(*it);
        else
            for (int id : m_Loaded)
                destroy(id);
    }

    FixtureFolder m_Folder;
    std::vector<int> m_Loaded;
};
