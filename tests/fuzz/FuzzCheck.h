#pragma once

/** Ends the fuzzing run at once, leaving the input behind, when a property of a reader's result
    does not hold. */
inline void check (bool condition)
{
    if (! condition)
        __builtin_trap();
}
