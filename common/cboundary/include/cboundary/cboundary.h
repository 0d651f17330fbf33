// The C boundary of our exported libraries: the visibility of an export, the
// guard that keeps an exception from crossing into a C caller, and the
// ordinal table that platform/dynlib reads.
#pragma once

#include <exception>
#include <utility>

// An unmangled entry point visible outside a library built with hidden visibility.
#define TARVIK_EXPORT extern "C" __attribute__((visibility("default")))

// Defines the library's ordinal table: entry addresses by ordinal, nullptr
// for an empty slot, and the number of slots.
#define TARVIK_ORDINAL_TABLE(count, ...)                           \
    TARVIK_EXPORT void* const OrdinalTable[count] = {__VA_ARGS__}; \
    TARVIK_EXPORT const int OrdinalCount = count

namespace cboundary {

// An entry address for an ordinal table.
template <typename R, typename... A> void* entry(R (*f)(A...)) { return reinterpret_cast<void*>(f); }

// Runs f and returns its result; an exception gives onFailure.
template <typename R, typename F> R guarded(R onFailure, F&& f) noexcept
{
    try {
        return std::forward<F>(f)();
    } catch (...) {
        return onFailure;
    }
}

// Runs f; an exception ends it and goes no further.
template <typename F> void guarded(F&& f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (...) {
    }
}

// Text of a caught exception as report receives it.
inline const char* what(const std::exception* e) noexcept { return e ? e->what() : "unknown exception"; }

// Runs f; an exception ends it after report is told of it, as below. For
// work with no result, such as a library's initialisation at load.
template <typename F, typename Report> void reported(F&& f, Report&& report) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (const std::exception& e) {
        report(&e);
    } catch (...) {
        report(static_cast<const std::exception*>(nullptr));
    }
}

// Runs f and returns its result; an exception gives onFailure after report
// is told of it: report(&e) of a std::exception, report(nullptr) of anything
// else. report must not throw.
template <typename R, typename F, typename Report> R guarded(R onFailure, F&& f, Report&& report) noexcept
{
    try {
        return std::forward<F>(f)();
    } catch (const std::exception& e) {
        report(&e);
    } catch (...) {
        report(static_cast<const std::exception*>(nullptr));
    }
    return onFailure;
}

} // namespace cboundary
