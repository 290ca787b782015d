#pragma once
// The run-time library's exception tree and the few string routines the system uses.
#include <cstdint>
#include <exception>
#include <string>



class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }
    const char* what() const noexcept override { return FMessage.c_str(); }
    int HelpContext = 0;

private:
    std::string FMessage;
};

#define RTL_EXCEPTION(Name, Base)                  \
    class Name : public Base {                     \
    public:                                        \
        using Base::Base;                          \
    }

RTL_EXCEPTION(EStreamError, Exception);
RTL_EXCEPTION(EFCreateError, EStreamError);
RTL_EXCEPTION(EFOpenError, EStreamError);
RTL_EXCEPTION(EFilerError, EStreamError);
RTL_EXCEPTION(EReadError, EFilerError);
RTL_EXCEPTION(EWriteError, EFilerError);
RTL_EXCEPTION(EClassNotFound, EFilerError);
RTL_EXCEPTION(EListError, Exception);
RTL_EXCEPTION(EConvertError, Exception);
RTL_EXCEPTION(EOutOfMemory, Exception);
RTL_EXCEPTION(EAbort, Exception);
RTL_EXCEPTION(EInvalidCast, Exception);

class EInOutError : public Exception {
public:
    explicit EInOutError(std::string message, int errorCode = 0)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode;
};

// printf-style formatting into a std::string (the class library's Format for %d and %s).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string IntToStr(int64_t value);

// Text of a system error code (errno on this platform).
std::string SysErrorMessage(int errorCode);

// Calls fn and turns an allocation failure into the library's EOutOfMemory.
template <typename Fn>
auto WithOutOfMemory(Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory");
    }
}


