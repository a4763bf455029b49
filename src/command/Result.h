#pragma once
// How a call inside the core says it failed: what it returns carries the reason with it.
//
//   Status SaveTraceFile(...);                   done, or why not
//   Result<ReplayIdFilter> Parse(text);          a value, or why there is none
//
//   if (const Result<ReplayIdFilter> filter = ReplayIdFilter::Parse(text); !filter)
//       Say(filter.Reason());
//
// A failure is made with Failure{"reason"}, which both take. The reason is a sentence fragment a
// front end can show as it stands ("'12G' is no identifier ..."); the front end adds the context
// (a message box's title, the CLI's "kestrelbus-cli: " prefix). Nothing here throws.

#include <cassert>
#include <optional>
#include <string>
#include <utility>

// The reason a call failed, on its way into a Status or a Result.
struct Failure
{
    std::string reason;
};

class [[nodiscard]] Status
{
public:
    Status() = default; // done
    Status(Failure failure) : m_failed(true), m_reason(std::move(failure.reason)) {}

    bool Ok() const { return !m_failed; }
    explicit operator bool() const { return !m_failed; }
    // Empty when Ok().
    const std::string& Reason() const { return m_reason; }

private:
    bool m_failed = false;
    std::string m_reason;
};

template <class T> class [[nodiscard]] Result
{
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Failure failure) : m_reason(std::move(failure.reason)) {}

    bool Ok() const { return m_value.has_value(); }
    explicit operator bool() const { return m_value.has_value(); }
    // Empty when Ok().
    const std::string& Reason() const { return m_reason; }

    // Only when Ok().
    T& Value() &
    {
        assert(m_value);
        return *m_value;
    }
    const T& Value() const&
    {
        assert(m_value);
        return *m_value;
    }
    T&& Value() &&
    {
        assert(m_value);
        return std::move(*m_value);
    }
    T& operator*() & { return Value(); }
    const T& operator*() const& { return Value(); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }

private:
    std::optional<T> m_value;
    std::string m_reason;
};
