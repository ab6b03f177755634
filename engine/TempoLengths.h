#pragma once

/** The rules for every length the engine derives from the host's tempo.

    The host's transport is outside input: its tempo can be zero, negative, not a number, infinite
    or absurd. Lengths are worked out in double from a tempo held within a sane range, and a length
    that becomes a recording buffer is bounded by the longest buffer the "Buffer size" parameter
    allows, so no tempo overflows an int or asks the worker for more memory than a free-running
    buffer could.
*/
struct TempoLengths
{
    /** The tempo range the engine follows; a host tempo outside it counts as the nearer end. */
    static constexpr double lowestBpm = 1.0;
    static constexpr double highestBpm = 1000.0;
    /** The tempo in use while the host has given none. */
    static constexpr double defaultBpm = 120.0;
    /** Synced lengths count in bars of four beats, whatever signature the host reports. */
    static constexpr double beatsPerBar = 4.0;
    /** The longest recording buffer, in seconds: the top of the "Buffer size" range. */
    static constexpr double longestBufferSeconds = 60.0;

    /** A host's tempo as the engine follows it: clamped into [lowestBpm, highestBpm] (zero and
        negative tempos give lowestBpm, +infinity highestBpm); not a number gives defaultBpm. */
    static double boundedBpm (double bpm) noexcept;

    /** Samples (not truncated) of one bar at a followed tempo; 0 or less stands for "no tempo
        from the host" and gives defaultBpm. A rate that is not a positive number gives 0. */
    static double barSamples (double followedBpm, double sampleRate) noexcept;

    /** The longest recording buffer in samples at a rate (0 for a rate that is not positive). */
    static int longestBufferSamples (double sampleRate) noexcept;

    /** A length in samples as an int within [0, limit], truncated; not a number gives 0. */
    static int toSamples (double length, int limit) noexcept;
};
