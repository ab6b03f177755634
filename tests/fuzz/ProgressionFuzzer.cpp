// Bytes from outside through every reader of the modulation chain: the progression stream, the
// modulator payloads, MIDI bytes and module state text. The first byte picks the reader.
//
// Run with a corpus folder:
//   ProgressionFuzzer -max_len=4096 corpus/

#include "fuzz/FuzzCheck.h"
#include "modulation/MidiModule.h"
#include "modulation/MidiNoteInfo.h"
#include "modulation/ModulatorProgression.h"
#include "modulation/ModulatorSettings.h"
#include "modulation/ModuleStateText.h"

#include <cmath>
#include <cstdint>

namespace
{
/** A module whose data block is eight bytes, read only at that size. */
class FuzzModule : public MidiModule
{
public:
    // Called from this constructor and not left to the base class, because virtual calls reach the
    // overrides below only once the base is built. By then value has been initialised too.
    explicit FuzzModule (SequencerContext* c) : MidiModule (c, {}, Timed) { writeState(); }

    // Refusing Static gives the progression and state text readers a type that is in range but not
    // allowed for this module.
    bool isProgressionTypeAllowed (int type) override { return type != Static; }
    juce::MemoryBlock serializeModuleData() override { return juce::MemoryBlock (&value, sizeof (value)); }

    void restoreModuleData (const juce::MemoryBlock& data) override
    {
        if (data.getSize() == sizeof (value))
            data.copyTo (&value, 0, sizeof (value));
    }

    void restoreRuntimeState (const juce::MemoryBlock&) override {}
    juce::Array<int> getSupportedSequencerModes() override { return { 1, 2 }; }
    double getLanePitch (int lane) override { return value + lane; }
    // The lane is ignored: one value serves all lanes, and getLanePitch adds the lane number to
    // tell them apart.
    void advanceLane (int) override { value += 1.0; }
    void resetLanePositions() override {}
    std::unique_ptr<MidiModule> clone() override { return std::make_unique<FuzzModule> (context); }

    double value = 0.0;
};

// Used for progressions from the stream and from state text alike. The bounds on stepSeconds also
// reject NaN and infinity.
void checkProgression (const ModulatorProgression& p)
{
    check (p.progressionType >= Static && p.progressionType <= NoteTriggered);
    check (p.syncedDivision >= 0 && p.syncedDivision < ModulatorProgression::numDivisions);
    check (p.stepSeconds >= 0.0 && p.stepSeconds <= ModulatorProgression::maximumStepSeconds);

    for (auto channel : p.laneChannel)
        check (channel >= 0 && channel <= 16);
}

// The stream reads the caller's bytes without copying them, so data must stay valid throughout.
// Input shorter than a full progression is allowed and must still give values in range.
void fuzzProgression (const std::uint8_t* data, std::size_t size)
{
    juce::MemoryInputStream in (data, size, false);
    const auto p = readProgression (in);
    checkProgression (p);
    check (in.getPosition() <= (juce::int64) size);

    // What a read gives back is written and read again unchanged.
    juce::MemoryOutputStream out;
    writeProgression (p, out);
    check (out.getDataSize() == (size_t) ModulatorProgression::streamBytes);
    juce::MemoryInputStream again (out.getData(), out.getDataSize(), false);
    // The comparison starts from p, not from the raw bytes, because the reader may have corrected
    // them. Values that are already in range must survive the trip exactly.
    check (readProgression (again) == p);

    // The step clock of a module with that progression stays within its blocks.
    SequencerContext context;
    FuzzModule module (&context);
    // p may be Static, which FuzzModule does not allow, so setProgression meets that case here
    // too.
    module.setProgression (p, true);
    module.startModule();

    for (int block = 0; block < 4; ++block)
    {
        for (auto offset : module.getStepOffsets (256))
            check (offset >= 0 && offset < 256);

        // Moves on by the same 256 that the offsets were asked for, and only after they are
        // checked, so each round looks at the next stretch of the clock.
        module.advanceTimedSteps (256, false);
    }
}

void fuzzPayload (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;

    ModulatorSettings settings;
    // This is the second byte of the whole input, as the first chose the reader. It gives kinds 0
    // to 8.
    const auto kind = (int) (data[0] % 9);
    const bool taken = settings.setPayload (kind, data + 1, size - 1);

    // A payload is taken exactly when its kind has one and the length matches. The first condition
    // matters for a kind of size 0: an empty payload would match in length, yet must be refused.
    check (taken == (ModulatorSettings::payloadSize (kind) != 0 && size - 1 == (size_t) ModulatorSettings::payloadSize (kind)));
    // Also holds after a refusal: the kind and the block must still belong together.
    check (settings.getPayloadBlock().getSize() == (size_t) ModulatorSettings::payloadSize (settings.getKind()));
}

// Anything over 64 bytes is skipped, which keeps the messages short. The bytes need not form a
// note-on, so handleNoteOn and processMidi must bear any message.
void fuzzMidi (const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 64)
        return;

    const juce::MidiMessage message (data, (int) size);
    const auto info = decodeMidiBytes (message);
    check (info.channel >= 0 && info.channel <= 16);

    SequencerContext context;
    FuzzModule module (&context);
    // Starts from the module's own progression so that only the type differs. It is set before
    // handleNoteOn, so the message meets a note-triggered module.
    auto p = module.progression;
    p.progressionType = NoteTriggered;
    module.setProgression (p, true);
    module.handleNoteOn (message);

    // The same bytes as a segment's event, in each mode.
    for (int mode : { 1, 2 })
    {
        // The module is reused, so mode 2 starts with what handleNoteOn and mode 1 left behind.
        // The output is not compared with anything; this part looks for crashes and failed checks
        // inside the calls.
        module.setSequencerMode (mode, false, true);
        module.startModule();
        juce::MidiBuffer buffer;
        buffer.addEvent (message, 3);
        module.processMidi (buffer, 16, 0, 0, true);
    }
}

void fuzzStateText (const std::uint8_t* data, std::size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    SequencerContext context;
    FuzzModule module (&context);

    if (module.loadStateText (text))
    {
        checkProgression (module.progression);
        // Needed beside checkProgression, which accepts Static as in range, while FuzzModule does
        // not allow it.
        check (module.isProgressionTypeAllowed (module.progression.progressionType));
        // Mode 3 passes although FuzzModule lists only 1 and 2, so loaded text is held to the
        // general range here.
        check (module.sequencerMode >= 1 && module.sequencerMode <= 3);
        check (std::isfinite (module.generateSettings.velocity));
        module.writeState();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    const auto rest = data + 1;
    const auto restSize = size - 1;

    // With a single input byte nothing is left for the reader: fuzzPayload and fuzzMidi return at
    // once, while the progression and state text readers run on empty input.
    switch (data[0] % 4)
    {
        case 0: fuzzProgression (rest, restSize); break;
        case 1: fuzzPayload (rest, restSize); break;
        case 2: fuzzMidi (rest, restSize); break;
        default: fuzzStateText (rest, restSize); break;
    }

    return 0;
}
