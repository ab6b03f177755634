#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** How the lanes of a module move on. Lane i belongs to looper i + 1. */
enum ProgressionType : int
{
    Static = 0,       // lanes never advance; each lane's pitch is fixed
    PerLooper = 1,    // a lane advances each time its looper starts a voice
    Timed = 2,        // all lanes advance together on the module's step clock
    NoteTriggered = 3 // a lane advances on each note-on that passes its channel filter
};

/**
    How a module's lanes advance, as set by the companion and kept in the module state.
    A plain value: copied whole.
*/
struct ModulatorProgression
{
    static constexpr int numLanes = 7;
    static constexpr int numDivisions = 23;
    static constexpr double maximumStepSeconds = 60.0;

    /** The size of the stream form written by writeProgression. */
    static constexpr int streamBytes = 47;

    int progressionType = Timed;
    double stepSeconds = 0.5;
    int syncedDivision = 9;
    bool synced = true;

    /** MIDI channel 1-16 whose notes drive the lane under NoteTriggered, 0 for any channel. */
    std::array<int, numLanes> laneChannel {};

    // Carried through the stream and the module state; this program gives them no meaning.
    bool progressionFlag1 = true;
    bool progressionFlag2 = true;

    bool operator== (const ModulatorProgression& other) const noexcept;
    bool operator!= (const ModulatorProgression& other) const noexcept { return ! operator== (other); }
};

/** Timed, 0.5 s, division 9 (a quarter bar), synced, every channel, both flags set. */
extern const ModulatorProgression defaultProgression;

/** Writes the 47-byte little-endian stream form. */
void writeProgression (const ModulatorProgression& progression, juce::OutputStream& out);

/**
    Reads the stream form. A type outside 0-3 or a division outside 0-22 ends the read at once
    with defaultProgression; seconds are clamped to 0-60 (anything not a number reads as 0) and
    a channel outside 0-16 reads as 0. Past the end of the stream fields read as 0 and false.
*/
ModulatorProgression readProgression (juce::InputStream& in);
