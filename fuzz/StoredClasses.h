#pragma once

// The classes whose stored form the stored-object target reads: every registered class that can be made, but the
// managers (one of each lives in the started engine, made by its start-up from the main data file).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameManager.h"

namespace fuzzsupport
{
inline bool IsStoredClass(int classID)
{
    const Object::RTTI* rtti = Object::ClassIDToRTTI(classID);
    return rtti != nullptr && rtti->factory != nullptr && !rtti->isAbstract &&
           !Object::IsDerivedFromClassID(classID, ClassID(GameManager));
}

// In class ID order.
inline std::vector<int> StoredClassIDs()
{
    std::vector<int> all;
    Object::FindAllDerivedClasses(ClassID(Object), all, true);
    std::vector<int> stored;
    for (int classID : all)
        if (IsStoredClass(classID))
            stored.push_back(classID);
    std::sort(stored.begin(), stored.end());
    stored.erase(std::unique(stored.begin(), stored.end()), stored.end());
    return stored;
}

// A stored-object input: the class ID (two bytes, low first), then the byte-order byte and the stored bytes.
inline std::vector<uint8_t> StoredObjectInput(int classID, const std::vector<uint8_t>& orderAndBytes)
{
    std::vector<uint8_t> input = { (uint8_t)(classID & 0xFF), (uint8_t)((classID >> 8) & 0xFF) };
    input.insert(input.end(), orderAndBytes.begin(), orderAndBytes.end());
    return input;
}

// The seed file of a class in the stored-object seed folder.
inline std::string StoredObjectSeedName(int classID)
{
    return Object::ClassIDToString(classID);
}
}
