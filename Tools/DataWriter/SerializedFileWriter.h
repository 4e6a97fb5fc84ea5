#pragma once

// Writes serialized files in every version the engine reads, in either byte order, with or without type trees.
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Serialize/LocalSerializedObjectIdentifier.h"
#include "Runtime/Serialize/SerializedFile.h"

class Object;

struct SerializedFileWriteOptions
{
    int version = 15;
    bool bigEndian = false;
    bool typeTrees = false;
    int targetPlatform = kSerializedFileTargetPlatform;
    std::string engineVersion = kSerializedFileEngineVersion;
};

struct WrittenObject
{
    int64_t localID = 0;
    Object* object = nullptr;
    int typeKey = 0;              // 0: the object's class ID; negative for a script type
    int16_t scriptTypeIndex = -1;
};

struct SerializedFileContents
{
    std::vector<WrittenObject> objects; // any order; written in ascending local ID
    std::vector<LocalSerializedObjectIdentifier> scriptTypes;
    std::vector<FileIdentifier> externals;
};

// Reverses the byte order of an object's stored bytes in place, walking its type tree. False when the bytes
// do not match the tree.
bool SwapObjectBytes(const TypeTree& tree, std::vector<uint8_t>& data);

// The whole file. False (with a logged error) for an unwritable combination or a layout the tree cannot swap.
bool WriteSerializedFile(const SerializedFileContents& contents, const SerializedFileWriteOptions& options,
                         std::vector<uint8_t>& out);

// Writes under a temporary name in the same folder, then renames it over the path.
bool WriteSerializedFileToPath(const SerializedFileContents& contents, const SerializedFileWriteOptions& options,
                               const std::string& path);
