// Bytes from outside through the data-blob readers of the probability, timing, chord, channels,
// limiter and rhythm modules. The first byte picks the module, the rest is the blob. Each restored
// module must write a blob of its own size that reads back to the same blob, keep its fields in
// range, and process a few blocks of notes in every sequencer mode it supports.
//
// Run with a corpus folder:
//   ModuleDataTwoFuzzer -max_len=2048 corpus/

#include "fuzz/FuzzCheck.h"
#include "modulation/ChannelsMidiModule.h"
#include "modulation/ChordMidiModule.h"
#include "modulation/LimiterMidiModule.h"
#include "modulation/ProbabilityMidiModule.h"
#include "modulation/RhythmMidiModule.h"
#include "modulation/TimingMidiModule.h"

#include <cmath>
#include <cstdint>

namespace
{
// The numbers 0 to 5 are shared with expectedSize and checkFields, so a new or moved module has to
// change in all three. The default case is reached only by 5, since the caller takes the first
// byte modulo 6.
std::unique_ptr<MidiModule> makeModule (int which, SequencerContext& context)
{
    switch (which)
    {
        case 0: return std::make_unique<ProbabilityMidiModule> (&context);
        case 1: return std::make_unique<TimingMidiModule> (&context);
        case 2: return std::make_unique<ChordMidiModule> (&context);
        case 3: return std::make_unique<ChannelsMidiModule> (&context);
        case 4: return std::make_unique<LimiterMidiModule> (&context);
        default: return std::make_unique<RhythmMidiModule> (&context);
    }
}

size_t expectedSize (int which)
{
    switch (which)
    {
        case 0: return ProbabilityMidiModule::dataBytes;
        case 1: return TimingMidiModule::dataBytes;
        case 2: return ChordMidiModule::dataBytes;
        case 3: return ChannelsMidiModule::dataBytes;
        case 4: return LimiterMidiModule::dataBytes;
        default: return RhythmMidiModule::dataBytes;
    }
}

// The static_cast calls are valid only while the number is the one the module was made with. Chord
// (2) and limiter (4) have no field checks here and are covered by the round trip and runBlocks.
void checkFields (int which, MidiModule& module)
{
    if (which == 0)
    {
        const auto& d = static_cast<ProbabilityMidiModule&> (module).getData();
        check (d.numSteps >= 1 && d.numSteps <= ProbabilityMidiModule::maxProbabilitySteps);

        // Written as two accepted bounds, so a NaN fails as well, because each comparison with it
        // is false.
        for (auto p : d.stepProbabilities)
            check (p >= 0.0 && p <= 1.0);
    }
    else if (which == 1)
    {
        const auto& d = static_cast<TimingMidiModule&> (module).getData();
        check (d.timingMode >= 1 && d.timingMode <= 3 && d.swingGrid >= 1 && d.swingGrid <= 3);
        check (d.swingAmount >= 0.0 && d.swingAmount <= TimingMidiModule::maxSwingAmount);
        check (d.humanizeMs >= 0 && d.humanizeMs <= TimingMidiModule::maxHumanizeMs);
        check (d.numSteps >= 1 && d.numSteps <= TimingMidiModule::maxDelaySteps);
    }
    else if (which == 3)
    {
        const auto& d = static_cast<ChannelsMidiModule&> (module).getData();
        check (d.channelMode >= 1 && d.channelMode <= 4);

        for (auto c : d.routeChannels)
            check (c >= 0 && c <= 16);
    }
    else if (which == 5)
    {
        const auto& d = static_cast<RhythmMidiModule&> (module).getData();
        check (d.patternLength >= 1 && d.patternLength <= RhythmData::maxSteps);
        // The position must be below the restored pattern length, not just below maxSteps: with a
        // length of 5 the highest accepted position is 4.
        check (d.stepPosition >= 0 && d.stepPosition < d.patternLength);
        check (d.rhythmMode >= 1 && d.rhythmMode <= 3);

        for (const auto& step : d.steps)
            check (std::isfinite (step.lengthFactor) && std::isfinite (step.velocityFactor));
    }
}

// One module instance passes through all its modes in turn, so whatever it holds after one mode is
// carried into the next. The mode is set before startModule, and each round ends stopped.
void runBlocks (MidiModule& module, const std::uint8_t* data, std::size_t size)
{
    for (auto mode : module.getSupportedSequencerModes())
    {
        module.setSequencerMode (mode, false, true);
        module.startModule();

        for (int block = 0; block < 3; ++block)
        {
            juce::MidiBuffer buffer;

            // Notes drawn from the blob itself, so the restored settings meet related input.
            for (std::size_t i = 0; i + 1 < size && i < 24; i += 2)
            {
                // The same byte gives note and channel: 0x93 becomes note 0x13 (19) on channel 4.
                // The masks keep notes within 0 to 127 and channels within 1 to 16, whatever the
                // blob holds.
                const auto note = data[i] & 0x7F;
                // Doubling a byte gives even positions from 0 to 510, so every event lies inside
                // the 512-sample block.
                const auto position = (int) (data[i + 1] & 0xFF) * 2;

                // Pairs alternate between on and off, and the block number flips the pattern: pair
                // 0 is a note-on in block 0, the matching note-off in block 1 and a note-on again
                // in block 2. Notes are therefore released across block borders, and some are
                // still held when the module stops.
                if ((i / 2 + (std::size_t) block) % 2 == 0)
                    buffer.addEvent (juce::MidiMessage::noteOn (1 + (data[i] & 0x0F), note, (juce::uint8) 100), position);
                else
                    buffer.addEvent (juce::MidiMessage::noteOff (1 + (data[i] & 0x0F), note), position);
            }

            // Blocks start at 0, 512 and 1024, and just the third passes true as the last
            // argument.
            module.processMidi (buffer, 512, block * 512, 0, block == 2);

            for (const auto metadata : buffer)
                check (metadata.samplePosition >= 0);
        }

        // After the stop an empty block is processed at 1536, where a fourth block would start, so
        // the stopped module also runs once without input before the next mode is set.
        module.stopAndResetModule();
        juce::MidiBuffer flush;
        module.processMidi (flush, 512, 3 * 512, 0, false);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;

    const int which = data[0] % 6;
    // An input of one byte gives an empty blob, which the module must also cope with. The block is
    // a copy, while runBlocks later reads the input bytes directly.
    const juce::MemoryBlock blob (data + 1, size - 1);

    // Declared before both modules, which are given its address, so it is destroyed after them.
    SequencerContext context;
    auto module = makeModule (which, context);
    module->restoreModuleData (blob);
    checkFields (which, *module);

    const auto written = module->serializeModuleData();
    // Holds for a blob of any length: the size written depends on the module, not on what was
    // read.
    check (written.getSize() == expectedSize (which));

    auto second = makeModule (which, context);
    second->restoreModuleData (written);
    // Compared with the first module's output and not with the input, since restoring may refuse
    // or correct values. Once written, the data must no longer change.
    check (second->serializeModuleData() == written);

    // The position is runtime state, outside the round trip.
    module->restoreRuntimeState (blob);
    // Checked again because the runtime restore reads the same unfiltered bytes and could move a
    // position out of its range.
    checkFields (which, *module);

    runBlocks (*module, data + 1, size - 1);
    return 0;
}
