/*
 * Makes engine objects file by file, remembers where each one lives, writes the files and destroys
 * the objects. A produced object is recorded three times: in its file's list, which sets the order
 * of writing; in the builder's flat list, which sets the order of destruction; and in the
 * builder's map from instance ID to file and local identifier, which FindObject reads. WriteFiles
 * goes through the data files in the order they were added, then through the clip resources. The
 * lists hold raw pointers, so writing has to come before DestroyObjects, which the destructor also
 * runs.
 */
#include "Tools/DataBuilder/DataBuilder.h"

#include <algorithm>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/BuiltFileReferences.h"
#include "Tools/DataBuilder/ClipWriter.h"

BuiltFile::BuiltFile(DataBuilder& builder, const std::string& name, int64_t firstLocalID)
    : m_Builder(builder), m_Name(name), m_NextLocalID(firstLocalID)
{
}

// Moves the counter forward, then produces as usual. With 5 as the next identifier, asking for 10
// leaves 5 to 9 unused and makes 11 the next, while asking for 4 is refused. If Produce fails, the
// counter stays at localID, so the same identifier can be asked for again.
Object* BuiltFile::ProduceAt(int classID, int64_t localID)
{
    if (localID < m_NextLocalID)
    {
        ErrorString(("Local identifier " + std::to_string(localID) + " is taken in " + m_Name).c_str());
        return nullptr;
    }
    m_NextLocalID = localID;
    return Produce(classID);
}

Object* BuiltFile::Produce(int classID)
{
    const Object::RTTI* rtti = Object::ClassIDToRTTI(classID);
    if (rtti == nullptr || rtti->factory == nullptr || rtti->isAbstract)
    {
        ErrorString(("Cannot produce class " + std::to_string(classID) + " for " + m_Name).c_str());
        return nullptr;
    }
    // The counter moves on only after the object exists, so a failed production leaves no gap in
    // the identifiers.
    const int64_t localID = m_NextLocalID;
    const int instanceID = GetBuiltObjectInstanceID(m_Name, localID);
    Object* object = Object::Produce(classID, instanceID, kMemBaseObject, kCreateObjectDefault);
    if (object == nullptr)
    {
        ErrorString(("Could not produce class " + std::to_string(classID) + " for " + m_Name).c_str());
        return nullptr;
    }
    object->Reset();
    ++m_NextLocalID;
    WrittenObject written;
    written.localID = localID;
    written.object = object;
    m_Objects.push_back(written);
    m_Builder.m_Objects.push_back(object);
    // The map keeps a pointer to this file. It stays valid while more files are added, because the
    // builder holds each file through a unique_ptr and only the pointers move when its vector
    // grows.
    m_Builder.m_Locations[instanceID] = DataBuilder::Location{this, localID};
    return object;
}

DataBuilder::~DataBuilder()
{
    DestroyObjects();
}

BuiltFile& DataBuilder::AddFile(const std::string& name, int64_t firstLocalID)
{
    m_Files.push_back(std::unique_ptr<BuiltFile>(new BuiltFile(*this, name, firstLocalID)));
    return *m_Files.back();
}

// Compares whole names in the order of adding, so the first of two files with the same name is the
// one found.
BuiltFile* DataBuilder::FindFile(const std::string& name)
{
    for (const std::unique_ptr<BuiltFile>& file : m_Files)
        if (file->GetName() == name)
            return file.get();
    return nullptr;
}

bool DataBuilder::FindObject(int instanceID, const BuiltFile*& file, int64_t& localID) const
{
    // On a miss both output arguments keep the values the caller gave them.
    std::map<int, Location>::const_iterator it = m_Locations.find(instanceID);
    if (it == m_Locations.end())
        return false;
    file = it->second.file;
    localID = it->second.localID;
    return true;
}

ClipWriter& DataBuilder::AddClipResource(const std::string& name)
{
    m_ClipResources.push_back(std::unique_ptr<ClipWriter>(new ClipWriter(name)));
    return *m_ClipResources.back();
}

bool DataBuilder::WriteFiles(const std::string& folder, const SerializedFileWriteOptions& options)
{
    for (const std::unique_ptr<BuiltFile>& file : m_Files)
    {
        // Lives to the end of the iteration, so it covers both the script lookups and the writing
        // of this file.
        BuiltFileReferenceScope references(*this, *file);
        if (!references.IsValid())
            return false;
        SerializedFileContents contents;
        // A copy, so the script indices and type keys set below don't reach the file's own list.
        contents.objects = file->GetObjects();
        // A script component names its script asset in the file's script types, so that a reference to it made
        // before its own data is read finds its script instance already made.
        for (WrittenObject& written : contents.objects)
        {
            const DizeVevozidez* behaviour = dynamic_cast<const DizeVevozidez*>(written.object);
            if (behaviour == nullptr || behaviour->GetScript().GetInstanceID() == 0)
                continue;
            LocalSerializedObjectIdentifier script;
            GetPersistentManager().InstanceIDToLocalSerializedObjectIdentifier(behaviour->GetScript().GetInstanceID(),
                                                                               script);
            // Finds the script in the list, or stops at the list's size, which is the place the
            // new entry then takes. Components sharing a script share an index: scripts A, B, A
            // give 0, 1, 0.
            size_t index = 0;
            while (index < contents.scriptTypes.size() &&
                   (contents.scriptTypes[index].localSerializedFileIndex != script.localSerializedFileIndex ||
                    contents.scriptTypes[index].localIdentifierInFile != script.localIdentifierInFile))
                ++index;
            if (index == contents.scriptTypes.size())
                contents.scriptTypes.push_back(script);
            written.scriptTypeIndex = (int16_t)index;
            // With type trees, each script class has its own.
            if (options.typeTrees)
                written.typeKey = -1 - (int)index;
        }
        contents.externals = references.GetExternals();
        // A failure stops the build here; files written in earlier iterations stay in the folder.
        if (!WriteSerializedFileToPath(contents, options, folder + "/" + file->GetName()))
            return false;
    }
    for (const std::unique_ptr<ClipWriter>& clips : m_ClipResources)
        if (!clips->Write(folder + "/" + clips->GetResourceName()))
            return false;
    return true;
}

void DataBuilder::DestroyObjects()
{
    // A built manager made current for the build (the script manager) leaves the context with it.
    for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
        if (Object* manager = GetManagerPtrFromContext(slot))
            if (m_Locations.count(manager->GetInstanceID()) != 0 &&
                std::find(m_Objects.begin(), m_Objects.end(), manager) != m_Objects.end())
                SetManagerPtrInContext(slot, nullptr);
    // Newest first: components before their game objects, though none of them touches another on the way.
    for (std::vector<Object*>::reverse_iterator it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
        DestroySingleObject(*it);
    // The locations point into the files, so they go first. References handed out by AddFile and
    // AddClipResource end here too, and a second call finds nothing left to destroy.
    m_Objects.clear();
    m_Locations.clear();
    m_Files.clear();
    m_ClipResources.clear();
}
