/*
 * Reports an exception that ends the process to one registered handler. The first call that sets a
 * handler installs OnTerminate and remembers the terminate handler it displaced. OnTerminate turns
 * the exception in flight into an NSException, gives it a call stack if it has none, calls the
 * handler, and then passes control to the displaced one.
 */
#include "Platform/Foundation/NSException.h"

#include <atomic>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <typeinfo>

#include "Runtime/Utilities/LogAssert.h"

namespace
{
std::atomic<NSUncaughtExceptionHandler*> gUncaughtHandler{ nullptr };
std::terminate_handler gPreviousTerminate = nullptr;
bool gTerminateInstalled = false;

std::string Demangle(const char* name)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (demangled == nullptr)
        return name;
    std::string result(demangled);
    // __cxa_demangle allocates its result with malloc, so it is released with free once copied.
    std::free(demangled);
    return result;
}

void OnTerminate()
{
    std::exception_ptr current = std::current_exception();
    NSUncaughtExceptionHandler* handler = gUncaughtHandler.load();
    // std::terminate can also run with no exception in flight; the handler is then skipped.
    if (current != nullptr && handler != nullptr)
    {
        NSException reported("Unknown", "");
        try
        {
            // Rethrowing recovers the type. NSException must be caught before its base
            // std::exception, or its own name would be lost to the C++ type name.
            std::rethrow_exception(current);
        }
        catch (const NSException& e)
        {
            reported = e;
        }
        catch (const std::exception& e)
        {
            reported = NSException(Demangle(typeid(e).name()), e.what());
        }
        catch (...)
        {
        }
        if (reported.callStackSymbols().empty())
            reported.setCallStackSymbols(NSCallStackSymbols());
        handler(&reported);
    }
    if (gPreviousTerminate != nullptr)
        gPreviousTerminate();
    // A terminate handler must not return, so this covers a displaced handler that is absent or
    // comes back.
    std::abort();
}
}

std::string NSException::callStackText() const
{
    std::string text;
    for (size_t i = 0; i < m_CallStackSymbols.size(); ++i)
    {
        if (i != 0)
            text += '\n';
        text += m_CallStackSymbols[i];
    }
    return text;
}

void NSSetUncaughtExceptionHandler(NSUncaughtExceptionHandler* handler)
{
    // Installed once: a second set_terminate would return OnTerminate as the previous handler, and
    // it would then call itself without end.
    if (!gTerminateInstalled)
    {
        gTerminateInstalled = true;
        gPreviousTerminate = std::set_terminate(OnTerminate);
    }
    gUncaughtHandler.store(handler);
}

NSUncaughtExceptionHandler* NSGetUncaughtExceptionHandler()
{
    return gUncaughtHandler.load();
}

std::vector<std::string> NSCallStackSymbols()
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    std::vector<std::string> symbols;
    char** names = backtrace_symbols(frames, count);
    if (names == nullptr)
        return symbols;
    for (int i = 0; i < count; ++i)
        symbols.emplace_back(names[i]);
    // The names lie in one block with the array, so a single free releases them all.
    std::free(names);
    return symbols;
}

void NSAssertionFailed(const char* text)
{
    ErrorString(text != nullptr ? text : "");
}
