#include "Tools/DataBuilder/DataBuilder.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/BuiltFileReferences.h"
#include "Tools/DataBuilder/ClipWriter.h"

BuiltFile::BuiltFile(DataBuilder& builder, const std::string& name, int64_t firstLocalID)
    : m_Builder(builder), m_Name(name), m_NextLocalID(firstLocalID)
{
}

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

BuiltFile* DataBuilder::FindFile(const std::string& name)
{
    for (const std::unique_ptr<BuiltFile>& file : m_Files)
        if (file->GetName() == name)
            return file.get();
    return nullptr;
}

bool DataBuilder::FindObject(int instanceID, const BuiltFile*& file, int64_t& localID) const
{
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
        BuiltFileReferenceScope references(*this, *file);
        if (!references.IsValid())
            return false;
        SerializedFileContents contents;
        contents.objects = file->GetObjects();
        contents.externals = references.GetExternals();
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
    // Newest first: components before their game objects, though none of them touches another on the way.
    for (std::vector<Object*>::reverse_iterator it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
        DestroySingleObject(*it);
    m_Objects.clear();
    m_Locations.clear();
    m_Files.clear();
    m_ClipResources.clear();
}
