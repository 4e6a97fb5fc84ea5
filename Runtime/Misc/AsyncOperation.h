#pragma once

// Stand-in until load operations are built: a reference-counted operation that the preload manager integrates on
// the main thread. Its creator holds the first reference.
class AsyncOperation
{
public:
    AsyncOperation() {}
    virtual ~AsyncOperation() {}

    void Retain() { ++m_RefCount; }
    // Drops the caller's reference; the last one destroys the operation.
    void Release()
    {
        if (--m_RefCount == 0)
            delete this;
    }
    bool IsDone() const { return m_Done; }

    // Runs the main-thread part of the operation once; later calls do nothing.
    void Integrate()
    {
        if (m_Done)
            return;
        IntegrateMainThread();
        m_Done = true;
    }

protected:
    virtual void IntegrateMainThread() = 0;

private:
    AsyncOperation(const AsyncOperation&) = delete;
    AsyncOperation& operator=(const AsyncOperation&) = delete;

    int m_RefCount = 1;
    bool m_Done = false;
};
