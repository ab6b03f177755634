// Bytes of the link's modulator messages through the sequencer host: module types, progressions,
// module data blobs and modulator payloads of any length, several messages in a row, each
// followed by a block of the chain's per-block calls and a state report.
//
// Input: up to eight messages of [address, value, kind, data length (2 bytes, little-endian),
// progression stream (up to 47 bytes), data]; a short input ends the last message early.
//
// Run with a corpus folder:
//   ModulatorMessageFuzzer -max_len=4096 corpus/

#include "fuzz/FuzzCheck.h"
#include "modulation/MidiModule.h"
#include "modulation/ModulatorProgression.h"
#include "modulation/ModulatorSettings.h"
#include "modulation/SequencerHost.h"

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
/** Stands in for a type without a module class yet; reads its 16-byte block only at that size. */
class StandInModule : public MidiModule
{
public:
    StandInModule (SequencerContext* c, ChangeCallback cb) : MidiModule (c, std::move (cb), Timed) { writeState(); }
    ~StandInModule() override { detachNotice(); }

    bool isProgressionTypeAllowed (int type) override { return type != Static || allowStatic; }
    juce::MemoryBlock serializeModuleData() override { return juce::MemoryBlock (values, sizeof (values)); }

    void restoreModuleData (const juce::MemoryBlock& data) override
    {
        if (data.getSize() == sizeof (values))
            data.copyTo (values, 0, sizeof (values));
    }

    void restoreRuntimeState (const juce::MemoryBlock&) override {}
    juce::Array<int> getSupportedSequencerModes() override { return { 1, 2, 3 }; }
    double getLanePitch (int lane) override { return values[lane & 1] + position; }
    void advanceLane (int) override { position += 1.0; }
    void resetLanePositions() override { position = 0.0; }
    std::unique_ptr<MidiModule> clone() override { return std::make_unique<StandInModule> (context, ChangeCallback {}); }

    double values[2] {};
    double position = 0.0;
    bool allowStatic = true;
};

struct Reader
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;

    std::size_t remaining() const { return size - position; }

    int byte()
    {
        return position < size ? data[position++] : 0;
    }
};

void runBlock (SequencerHost& host)
{
    const juce::ScopedLock sl (host.lock);

    host.runProgression (64);

    for (int lane = -1; lane <= SequencerHost::numLoopers; ++lane)
    {
        host.advanceLaneForLooper (lane);
        const auto pitch = host.getLooperPitch (lane);
        check (pitch >= -SequencerHost::maxLanePitch && pitch <= SequencerHost::maxLanePitch);
    }

    if (auto* first = host.manager.getFirstModule())
        for (auto offset : first->getStepOffsets (64))
            check (offset >= 0 && offset < 64);
}

void checkReport (SequencerHost& host)
{
    host.collectModulatorState ([] (const SequencerHost::ModulatorState& state) {
        check (state.moduleType >= 0 && state.moduleType <= 13);

        for (size_t i = 0; i < state.kinds.size(); ++i)
            check (state.payloads[i].getSize() == (size_t) ModulatorSettings::payloadSize (state.kinds[i]));
    },
                                7);
}

void fuzzMessages (const std::uint8_t* data, std::size_t size)
{
    SequencerHost host;
    auto& factory = host.manager.getFactory();

    // Classes that exist are fuzzed as they are; the others are stood in for.
    for (int type = MidiModuleFactory::firstType; type <= MidiModuleFactory::lastType; ++type)
        if (! factory.canCreate (type))
            factory.setCreator (type, [] (SequencerContext* c, MidiModule::ChangeCallback cb) { return std::make_unique<StandInModule> (c, std::move (cb)); });

    host.startSequencer();

    Reader reader { data, size };

    for (int message = 0; message < 8 && reader.remaining() > 0; ++message)
    {
        const auto address = (int) (std::int8_t) reader.byte();
        const auto value = (int) (std::int8_t) reader.byte();
        const auto kind = (int) (std::int8_t) reader.byte();
        const auto length = (size_t) reader.byte() | ((size_t) reader.byte() << 8);

        const auto streamBytes = std::min (reader.remaining(), (size_t) ModulatorProgression::streamBytes);
        juce::MemoryInputStream stream (data + reader.position, streamBytes, false);
        const auto progression = readProgression (stream);
        reader.position += streamBytes;

        const auto blockBytes = std::min (reader.remaining(), length);
        const juce::MemoryBlock block (data + reader.position, blockBytes);
        reader.position += blockBytes;

        host.applyRemoteModulator (address, value, kind, progression, block);

        if (address >= 1 && address <= 4)
        {
            const auto& settings = host.getModulatorSettings (address - 1);
            check (settings.getPayloadBlock().getSize() == (size_t) ModulatorSettings::payloadSize (settings.getKind()));
        }

        check (host.manager.getNumModules() <= 1);
        runBlock (host);
        checkReport (host);
    }

    host.stopAndResetSequencer();
    runBlock (host);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never destroyed: the fuzzer ends the process with exit(). The message loop is needed for
    // the modules' change notices, and runs after each input so that deleted notices are freed.
    static auto* initialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (initialiser);

    fuzzMessages (data, size);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    return 0;
}
