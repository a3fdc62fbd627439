#pragma once
// Sets a process-wide seam of the code under test (an injected query, hook,
// sink or instance) for a scope and puts its resting value back at the end,
// as ScopedClock does for the clock: a failed assertion that leaves the
// scope early cannot leave the seam set for the rest of the test program.
// Declare the guard after whatever its value refers to, so that it ends
// first.
#include <utility>

template <auto Set, class Value>
class ScopedSeam {
public:
    // `resting` is what the end of the scope sets: the seam's default unless
    // the guard is told otherwise.
    explicit ScopedSeam(Value value, Value resting = Value{}) : m_resting(std::move(resting)) { Set(std::move(value)); }
    ~ScopedSeam() { Set(std::move(m_resting)); }
    ScopedSeam(const ScopedSeam&) = delete;
    ScopedSeam& operator=(const ScopedSeam&) = delete;

private:
    Value m_resting;
};

// As ScopedSeam, for a seam that can be read back: the end of the scope puts
// back the value the seam had before, so that guards nest.
template <auto Get, auto Set>
class ScopedReadableSeam {
public:
    template <class Value>
    explicit ScopedReadableSeam(Value&& value) : m_previous(Get()) {
        Set(std::forward<Value>(value));
    }
    ~ScopedReadableSeam() { Set(std::move(m_previous)); }
    ScopedReadableSeam(const ScopedReadableSeam&) = delete;
    ScopedReadableSeam& operator=(const ScopedReadableSeam&) = delete;

private:
    decltype(Get()) m_previous;
};
