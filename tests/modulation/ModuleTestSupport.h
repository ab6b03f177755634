/*
 * Helpers for tests that edit module blobs or step a module by hand. BlobWriter changes fields in
 * a copy of a blob and the read functions look them up at the same kind of byte offset; the others
 * read or advance the lanes, or run a whole module and collect its notes. They keep no state of
 * their own, but stepping and generating change the module passed in.
 */
#pragma once

#include "modulation/MidiModule.h"

#include <cstring>
#include <vector>

/** Writing fields into a module data blob at their offsets (little-endian), for tests. */
struct BlobWriter
{
    /* Start from a full-sized blob: the put calls overwrite and never grow it, and copyFrom cuts
       off what lies beyond the end. They return the writer, so calls can be chained before block
       is taken. */
    explicit BlobWriter (juce::MemoryBlock initial) : block (std::move (initial)) {}

    BlobWriter& putInt (size_t offset, int value)
    {
        const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
        block.copyFrom (&le, (int) offset, sizeof (le));
        return *this;
    }

    BlobWriter& putDouble (size_t offset, double value)
    {
        juce::uint64 bits;
        std::memcpy (&bits, &value, sizeof (bits));
        const auto le = juce::ByteOrder::swapIfBigEndian (bits);
        block.copyFrom (&le, (int) offset, sizeof (le));
        return *this;
    }

    BlobWriter& putByte (size_t offset, juce::uint8 value)
    {
        block.copyFrom (&value, (int) offset, 1);
        return *this;
    }

    juce::MemoryBlock block;
};

inline int readBlobInt (const juce::MemoryBlock& block, size_t offset)
{
    return (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset);
}

inline double readBlobDouble (const juce::MemoryBlock& block, size_t offset)
{
    const auto bits = juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (block.getData()) + offset);
    double value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

/** The seven lane pitches of a module. */
inline std::vector<double> lanePitches (MidiModule& module)
{
    std::vector<double> pitches;

    for (int lane = 0; lane < MidiModule::numLanes; ++lane)
        pitches.push_back (module.getLanePitch (lane));

    return pitches;
}

/** Advances every lane once, as one Timed step does. */
inline void stepAllLanes (MidiModule& module)
{
    for (int lane = 0; lane < MidiModule::numLanes; ++lane)
        module.advanceLane (lane);
}

/** Runs a Generate-mode module on its own unsynced step clock; the note numbers of its note-ons. */
inline std::vector<int> generatedNotes (MidiModule& module, double stepSeconds, int numSteps)
{
    /* Starts from the module's own progression, so fields not set here, such as the lane channels,
       keep their values. */
    auto p = module.progression;
    p.progressionType = Timed;
    p.synced = false;
    p.stepSeconds = stepSeconds;
    module.setProgression (p, true);
    module.startModule();

    const auto stepSamples = (juce::int64) (stepSeconds * module.getContext().sampleRate);
    std::vector<int> notes;

    /* Whole blocks may run past the last step. With 0.01 s at 44100 Hz a step is 441 samples and 4
       steps end at 1764, but the last block covers 1536 to 2047, so a note at 1764 is collected
       too. */
    for (juce::int64 time = 0; time < stepSamples * numSteps; time += 512)
    {
        /* Each block starts empty, so any note-on found afterwards was put there by the module. */
        juce::MidiBuffer buffer;
        module.processMidi (buffer, 512, time, 0, false);

        for (const auto metadata : buffer)
            if (metadata.getMessage().isNoteOn())
                notes.push_back (metadata.getMessage().getNoteNumber());
    }

    return notes;
}
