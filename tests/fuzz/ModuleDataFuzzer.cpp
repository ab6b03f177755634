// Bytes from outside through the data blob readers of the lane modules. The first byte picks the
// module and how the rest is sized: as it comes (almost always the wrong size, which must change
// nothing) or cut or zero-padded to the module's own blob size.
//
// Run with a corpus folder:
//   ModuleDataFuzzer -max_len=1024 corpus/

#include "fuzz/FuzzCheck.h"
#include "modulation/BrownianMidiModule.h"
#include "modulation/MidiControllerMidiModule.h"
#include "modulation/PitchShifterMidiModule.h"
#include "modulation/RandomizerMidiModule.h"
#include "modulation/ScaleQuantizer.h"
#include "modulation/SquaresMidiModule.h"
#include "modulation/StepSequencerMidiModule.h"
#include "modulation/TuringMachineMidiModule.h"

#include <cmath>
#include <cstdint>

namespace
{
std::unique_ptr<MidiModule> makeModule (int index, SequencerContext& context)
{
    switch (index)
    {
        case 0: return std::make_unique<PitchShifterMidiModule> (&context, MidiModule::ChangeCallback {});
        case 1: return std::make_unique<MidiControllerMidiModule> (&context, MidiModule::ChangeCallback {});
        case 2: return std::make_unique<StepSequencerMidiModule> (&context, MidiModule::ChangeCallback {});
        case 3: return std::make_unique<TuringMachineMidiModule> (&context, MidiModule::ChangeCallback {});
        case 4: return std::make_unique<RandomizerMidiModule> (&context, MidiModule::ChangeCallback {});
        case 5: return std::make_unique<SquaresMidiModule> (&context, MidiModule::ChangeCallback {});
        default: return std::make_unique<BrownianMidiModule> (&context, MidiModule::ChangeCallback {});
    }
}

void checkAnswers (MidiModule& module)
{
    for (int lane = -1; lane <= MidiModule::numLanes; ++lane)
    {
        const auto pitch = module.getLanePitch (lane);
        check (std::isfinite (pitch) && std::abs (pitch) <= pitchLimit);
    }

    const auto length = module.getStepLengthFactor();
    const auto velocity = module.getStepVelocityFactor();
    check (std::isfinite (length) && length >= 0.0 && length <= 16.0);
    check (std::isfinite (velocity) && velocity >= 0.0 && velocity <= 16.0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    const auto moduleIndex = (int) (data[0] % 7);
    const bool fitToSize = (data[0] & 0x80) != 0;

    SequencerContext context;
    auto module = makeModule (moduleIndex, context);
    const auto blobSize = module->serializeModuleData().getSize();
    const auto defaults = module->serializeModuleData();

    juce::MemoryBlock block (data + 1, size - 1);

    if (fitToSize)
        block.setSize (blobSize, true);

    module->restoreModuleData (block);
    module->restoreRuntimeState (block);

    if (block.getSize() != blobSize)
        check (module->serializeModuleData() == defaults);

    // Whatever was taken, the module runs with sane answers.
    for (int step = 0; step < 40; ++step)
    {
        checkAnswers (*module);

        for (int lane = 0; lane < MidiModule::numLanes; ++lane)
            module->advanceLane (lane);

        if (step == 20)
            module->resetLanePositions();
    }

    // What it writes is read back unchanged.
    const auto written = module->serializeModuleData();
    check (written.getSize() == blobSize);

    auto again = makeModule (moduleIndex, context);
    again->restoreModuleData (written);
    again->restoreRuntimeState (written);
    check (again->serializeModuleData() == written);

    return 0;
}
