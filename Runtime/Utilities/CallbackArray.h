#pragma once

// A fixed list of function slots. Registration takes the first empty slot and is dropped when all are in
// use; firing calls every non-empty slot in slot order. Constant-initialised, so usable from static
// constructors.
template<class... Args>
class CallbackArray
{
public:
    typedef void (*FunctionType)(Args...);

    enum { kMaxCallback = 22 };

    constexpr CallbackArray() : m_Callbacks{} {}

    // False when the function is null or the list is full.
    bool Register(FunctionType function)
    {
        if (function == nullptr)
            return false;
        for (int i = 0; i < kMaxCallback; ++i)
        {
            if (m_Callbacks[i] == nullptr)
            {
                m_Callbacks[i] = function;
                return true;
            }
        }
        return false;
    }

    // Clears every slot holding the function.
    void Unregister(FunctionType function)
    {
        if (function == nullptr)
            return;
        for (int i = 0; i < kMaxCallback; ++i)
        {
            if (m_Callbacks[i] == function)
                m_Callbacks[i] = nullptr;
        }
    }

    bool IsRegistered(FunctionType function) const
    {
        if (function == nullptr)
            return false;
        for (int i = 0; i < kMaxCallback; ++i)
        {
            if (m_Callbacks[i] == function)
                return true;
        }
        return false;
    }

    // Slot i, null when empty.
    FunctionType Get(int i) const { return (i >= 0 && i < kMaxCallback) ? m_Callbacks[i] : nullptr; }

    void Invoke(Args... args) const
    {
        for (int i = 0; i < kMaxCallback; ++i)
        {
            if (FunctionType function = m_Callbacks[i])
                function(args...);
        }
    }

private:
    FunctionType m_Callbacks[kMaxCallback];
};
