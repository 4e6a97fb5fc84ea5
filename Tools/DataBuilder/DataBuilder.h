#pragma once

// Builds the game's data files from engine objects made in code: each file gets its objects under dense local
// identifiers, and each object lives under the instance ID the persistent manager gives (file, local ID).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Tools/DataBuilder/ClipWriter.h"
#include "Tools/DataWriter/SerializedFileWriter.h"

class Object;
class DataBuilder;

// One file of the build: its objects in the order they were made, which is ascending local identifier.
class BuiltFile
{
public:
    BuiltFile(DataBuilder& builder, const std::string& name, int64_t firstLocalID);

    const std::string& GetName() const { return m_Name; }

    // A new object of the class, reset, under the instance ID of (this file, next local identifier). Null with a
    // logged error for a class that cannot be produced.
    Object* Produce(int classID);
    // The same under a chosen local identifier, which must not be below the next one; identifiers skipped stay
    // free.
    Object* ProduceAt(int classID, int64_t localID);
    template<class T>
    T* Produce()
    {
        return static_cast<T*>(Produce(T::GetClassIDStatic()));
    }

    const std::vector<WrittenObject>& GetObjects() const { return m_Objects; }
    int64_t GetNextLocalID() const { return m_NextLocalID; }

private:
    DataBuilder& m_Builder;
    std::string m_Name;
    int64_t m_NextLocalID;
    std::vector<WrittenObject> m_Objects;
};

class DataBuilder
{
public:
    DataBuilder() = default;
    ~DataBuilder();

    // Files are written in the order they were added.
    BuiltFile& AddFile(const std::string& name, int64_t firstLocalID = 1);
    BuiltFile* FindFile(const std::string& name);
    const std::vector<std::unique_ptr<BuiltFile> >& GetFiles() const { return m_Files; }

    // The file and local identifier of a built object; false for an object outside the build.
    bool FindObject(int instanceID, const BuiltFile*& file, int64_t& localID) const;

    // A resource file of clip samples, written beside the data files under its name.
    ClipWriter& AddClipResource(const std::string& name);

    // Writes every file into the folder (each under a temporary name, then renamed). False with a logged error.
    bool WriteFiles(const std::string& folder, const SerializedFileWriteOptions& options = SerializedFileWriteOptions());

    void DestroyObjects();

private:
    friend class BuiltFile;
    DataBuilder(const DataBuilder&) = delete;
    DataBuilder& operator=(const DataBuilder&) = delete;

    struct Location
    {
        const BuiltFile* file;
        int64_t localID;
    };

    std::vector<std::unique_ptr<BuiltFile> > m_Files;
    std::vector<std::unique_ptr<ClipWriter> > m_ClipResources;
    std::map<int, Location> m_Locations;
    std::vector<Object*> m_Objects;
};
