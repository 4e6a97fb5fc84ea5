#pragma once
// The data builder's built-in resources file in a folder of its own, in place of any copy an earlier suite of the
// program read; what is read from it is destroyed with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

class BuiltinResourcesFile
{
public:
    // Writes the file into a new folder "/tmp/<prefix>_XXXXXX" and points the built-in resources' path at it; fails
    // the test when either cannot be written.
    void Write(const char* prefix)
    {
        std::string name = std::string("/tmp/") + prefix + "_XXXXXX";
        const char* made = mkdtemp(name.data());
        ASSERT_NE(nullptr, made);
        m_Folder = made;
        m_File = m_Folder + "/" + kBuiltinResourcesFileName;
        m_ObjectsBefore = LiveObjectIDs();
        DataBuilder builder;
        ASSERT_TRUE(BuildBuiltinResources(builder.AddFile(kBuiltinResourcesFileName)));
        ASSERT_TRUE(builder.WriteFiles(m_Folder));
        builder.DestroyObjects();
        // A remap is only set where none is.
        GetPersistentManager().SetPathRemap("library/korva default resources", "");
        GetPersistentManager().SetPathRemap("library/korva default resources", m_File.c_str());
    }

    // Destroys every object made since Write, forgets the file's objects (so that a later suite of the program reads
    // the file again), cleans the built-in resource manager up and removes the folder.
    void Remove()
    {
        TextRenderingPrivate::TextMeshGenerator::Flush();
        for (int id : LiveObjectIDs())
            if (std::find(m_ObjectsBefore.begin(), m_ObjectsBefore.end(), id) == m_ObjectsBefore.end())
                if (Object* object = Object::IDToPointer(id))
                    DestroySingleObject(object);
        GetPersistentManager().UnloadStream("Library/korva default resources", true);
        CleanupBuiltinResourceManager();
        std::remove(m_File.c_str());
        rmdir(m_Folder.c_str());
    }

    static std::vector<int> LiveObjectIDs()
    {
        std::vector<Object*> objects;
        Object::FindObjectsOfType(ClassID(Object), &objects, true);
        std::vector<int> ids;
        for (Object* object : objects)
            ids.push_back(object->GetInstanceID());
        return ids;
    }

private:
    std::string m_Folder;
    std::string m_File;
    std::vector<int> m_ObjectsBefore;
};
