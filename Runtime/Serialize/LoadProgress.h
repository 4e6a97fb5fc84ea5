#pragma once

class Object;

// Progress of a load: advanced by the persistent manager once per object read.
struct LoadProgress
{
    typedef void ProgressCallback(Object* object, void* userData);

    float* progress = nullptr;      // the operation's progress value; may be null
    float maxProgress = 1.0f;       // progress reached once every item is read
    float totalItems = 0.0f;
    float itemsDone = 0.0f;
    ProgressCallback* callback = nullptr;
    void* userData = nullptr;

    void ItemProcessed()
    {
        itemsDone = itemsDone + 1.0f < totalItems ? itemsDone + 1.0f : totalItems;
        // The main thread reads the value while the loading thread advances it.
        if (progress != nullptr)
        {
            float value = totalItems == 0.0f ? 1.0f : itemsDone * maxProgress / totalItems;
            __atomic_store(progress, &value, __ATOMIC_RELAXED);
        }
    }

    void ObjectLoaded(Object* object)
    {
        if (callback != nullptr)
            callback(object, userData);
    }
};
