#pragma once

#include <exception>
#include <string>
#include <vector>

// An exception with a name and a reason. An exception that nothing catches reaches the uncaught-exception
// handler as one of these: a C++ exception keeps its type name and what(), anything else is "Unknown".
class NSException : public std::exception
{
public:
    NSException(std::string name, std::string reason) : m_Name(std::move(name)), m_Reason(std::move(reason)) {}

    const char* what() const noexcept override { return m_Reason.c_str(); }
    const std::string& name() const { return m_Name; }
    const std::string& reason() const { return m_Reason; }

    // Symbols of the frames where the exception was reported, innermost first.
    const std::vector<std::string>& callStackSymbols() const { return m_CallStackSymbols; }
    void setCallStackSymbols(std::vector<std::string> symbols) { m_CallStackSymbols = std::move(symbols); }
    // The symbols, one per line.
    std::string callStackText() const;

private:
    std::string m_Name;
    std::string m_Reason;
    std::vector<std::string> m_CallStackSymbols;
};

typedef void NSUncaughtExceptionHandler(NSException* exception);

// The handler runs when an exception ends the process (through std::terminate); the process aborts after it.
void NSSetUncaughtExceptionHandler(NSUncaughtExceptionHandler* handler);
NSUncaughtExceptionHandler* NSGetUncaughtExceptionHandler();

// The current call stack's symbols.
std::vector<std::string> NSCallStackSymbols();

// A failed platform assertion logs its text as an error and returns: callers go on with the result the
// platform would give.
void NSAssertionFailed(const char* text);

#define NSAssert(condition, text)        \
    do                                   \
    {                                    \
        if (!(condition))                \
            NSAssertionFailed(text);     \
    } while (0)
