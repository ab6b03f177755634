/*
 * Drives a prepared processor from outside through its link: a peer connects to the instance's
 * pipes, sends framed messages, and the tests look at the host, the parameters or the reply. The
 * fixture's send puts a query behind its message, so the link has dealt with the message once send
 * returns. What the message thread applies needs settle as well, and what the audio side applies
 * needs a processed block. The MIDI queue and the lane pitches are shared with the audio thread
 * and are read under the host's lock.
 */
#include <gtest/gtest.h>

#include "LinkTestPeer.h"
#include "storage/UntrustedXml.h"
#include "support/JoiningThreads.h"
#include "support/ProcessorFixture.h"

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace
{
// Polls a condition that another thread brings about, pausing 2 ms between tries. The condition is
// tested before the clock, so one that already holds succeeds whatever the timeout.
template <typename Condition>
bool eventually (Condition condition, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (2);
    }

    return true;
}

/** A processor with its link on (short clocks), prepared, and a test peer linked to it through the
    registry file, as the companion would be. */
class LinkProcessorTest : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        auto options = testOptions (userDataBase);
        options.linkEnabled = true;
        // The peer sends no pings: the watchdog's clocks must outlast the slowest (sanitised,
        // loaded) test, so that the link stays up throughout.
        options.linkTiming.pingIntervalMs = 50;
        options.linkTiming.watchdogTimeoutMs = 300000;
        options.linkTiming.watchdogDelayMs = 300000;
        processor = std::make_unique<QuillMoraAudioProcessor> (options);
        // Preparing the processor is what starts the link, so it has to come before the search for
        // the pipe: a processor that was never prepared writes no registry line.
        processor->prepareToPlay (48000.0, 512);

        const auto name = LinkTestPeer::findPipeName (userDataBase, processor->sequencerHost.instanceId.load());
        ASSERT_TRUE (name.isNotEmpty());
        ASSERT_TRUE (peer.connect (name));
        ASSERT_TRUE (peer.sendFrame (IpcFrameType::hello));
        ASSERT_TRUE (peer.receiveType (IpcFrameType::helloAck, 5000).has_value());
        // The helloAck alone does not show that the client already counts the peer as connected,
        // so that flag is waited for too. Tests can then rely on an established link.
        ASSERT_TRUE (eventually ([this] { return processor->linkClient.isPeerConnected(); }));
    }

    void TearDown() override
    {
        // Undoes SetUp backwards: the peer closes its pipe ends, the processor goes, and the base
        // fixture is torn down last.
        peer.kill();
        processor.reset();
        ProcessorFixture::TearDown();
    }

    /** Sends a message and waits until the instance has handled it (a query behind it is answered). */
    void send (const TavrikMessage& message, int replyTimeoutMs = 5000)
    {
        ASSERT_TRUE (peer.sendTavrik (message));
        // The tag rises with each query, so a late reply to an earlier one is not mistaken for
        // this one. Other frames that arrive before the reply are dropped by receiveType, so a
        // message that is itself answered belongs in request. A failed ASSERT leaves only this
        // function, and the calling test goes on.
        ASSERT_TRUE (peer.sendFrame (IpcFrameType::query, ++tag));
        const auto reply = peer.receiveType (IpcFrameType::queryReply, replyTimeoutMs);
        ASSERT_TRUE (reply.has_value());
        ASSERT_EQ (reply->requestTag, tag);
    }

    // Sends a message that carries nothing but its type and returns the next message frame that
    // comes back. An empty result means a failed send, five seconds without an answer, or a
    // payload that readMessage refuses. The type of the answer is not checked here, so a caller
    // that depends on it has to compare it.
    std::optional<TavrikMessage> request (TavrikMessage::Type type)
    {
        TavrikMessage message;
        message.type = type;

        if (! peer.sendTavrik (message))
            return std::nullopt;

        const auto frame = peer.receiveType (IpcFrameType::messageFrame, 5000);

        if (! frame)
            return std::nullopt;

        return readMessage (frame->payload.getData(), frame->payload.getSize());
    }

    std::unique_ptr<QuillMoraAudioProcessor> processor;
    LinkTestPeer peer;
    // The tag of the last query sent. It is raised before use, so the first query carries 1.
    int tag = 0;
};

/** The queued MIDI count, read under the host lock as the audio thread reads it. */
int pendingMidi (SequencerHost& host)
{
    const juce::ScopedLock sl (host.lock);
    return host.manager.getNumPendingMidi();
}

// Note-ons one position apart from 10 onwards, with pitches going round from 60 to 71. Three
// events therefore lie at 10, 11 and 12, which the queue test reads back.
TavrikMessage midiMessage (int numEvents)
{
    TavrikMessage message;
    message.type = TavrikMessage::midi;

    for (int i = 0; i < numEvents; ++i)
        message.midiBuffer.addEvent (juce::MidiMessage::noteOn (1, 60 + (i % 12), (juce::uint8) 100), 10 + i);

    return message;
}
} // namespace

TEST_F (LinkProcessorTest, ConnectingTurnsTheLinkOnForTheNextBlock)
{
    // The link does not switch linkActive itself: it raises a request flag, and linkActive is
    // checked after the next block. Connecting raises disableLinkedControlRequest and a goodbye
    // raises enableLinkedControlRequest. Both are polled because the link's thread sets them in
    // its own time.
    EXPECT_TRUE (eventually ([this] { return processor->disableLinkedControlRequest.load(); }));
    processSilence (*processor, 512);
    EXPECT_TRUE (processor->linkActive.load());

    ASSERT_TRUE (peer.sendFrame (IpcFrameType::goodbye));
    ASSERT_TRUE (eventually ([this] { return processor->enableLinkedControlRequest.load(); }));
    // Checked without waiting: the client must have dropped the peer by the time the request is
    // raised.
    EXPECT_FALSE (processor->linkClient.isPeerConnected());
    processSilence (*processor, 512);
    EXPECT_FALSE (processor->linkActive.load());
}

TEST_F (LinkProcessorTest, AStateRequestIsAnsweredWithTheSharedStateXml)
{
    setParameter (*processor, ParameterIds::wetVolume, 40.0f);
    const auto reply = request (TavrikMessage::stateRequest);
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ (reply->type, TavrikMessage::stateXml);
    EXPECT_EQ (reply->stateXmlText, processor->copyStateTree()->toString());

    const auto xml = UntrustedXml::parse (reply->stateXmlText);
    ASSERT_NE (xml, nullptr);
    // The shared state leaves out the instance's own id, which getStateInformation does write, and
    // the layer parameter.
    EXPECT_FALSE (xml->hasAttribute ("tavrikId"));
    EXPECT_EQ (xml->getChildByAttribute ("id", ParameterIds::layer), nullptr);
}

TEST_F (LinkProcessorTest, LoadPresetAppliesOnlyAStateWithTheRightRoot)
{
    // All cases start from the processor's own state with one value changed to 25, so an applied
    // state shows in wetVolume.
    auto xml = processor->copyStateTree();
    xml->getChildByAttribute ("id", ParameterIds::wetVolume)->setAttribute ("value", 25.0);

    struct Case
    {
        const char* name;
        juce::String text;
        bool applied;
    };

    // The replacement changes the opening and the closing tag alike, so the text is still
    // well-formed XML and only the root's name is wrong.
    auto wrongRoot = xml->toString().replace ("VOSQuillmora", "SomethingElse");
    // The accepted state comes last. Had it come first, wetVolume would already be 25 and a bad
    // state that was applied would look the same as one that was refused.
    const Case cases[] = {
        { "wrong root", wrongRoot, false },
        { "not XML", "<VOSQuillmora", false },
        { "right root", xml->toString(), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = getParameter (*processor, ParameterIds::wetVolume);
        const auto nameBefore = processor->getCurrentPresetName();

        TavrikMessage message;
        message.type = TavrikMessage::loadPreset;
        message.presetName = c.name;
        message.presetXml = c.text;
        send (message);

        // The link thread only hands the state over (send waits for that); the message thread applies it.
        ASSERT_TRUE (settle (*processor));

        if (c.applied)
        {
            EXPECT_FLOAT_EQ (getParameter (*processor, ParameterIds::wetVolume), 25.0f);
            EXPECT_EQ (processor->getCurrentPresetName(), c.name);
        }
        else
        {
            EXPECT_EQ (getParameter (*processor, ParameterIds::wetVolume), before);
            EXPECT_EQ (processor->getCurrentPresetName(), nameBefore);
        }
    }
}

// The parameter tree finds a parameter's element by its id whatever the tag, and reads its value
// with the framework's number reader, which overflows on a long exponent (halting the sanitised
// build). Whatever names a parameter, through any of the three ways a state comes in, is read by the
// bounded reader first: a value that is not a finite decimal number leaves the parameter as it was.
TEST_F (LinkProcessorTest, HostileValueStringsLeaveTheParameterThroughEveryEntryPoint)
{
    struct Case
    {
        juce::String value;
        float expected; // NaN: the parameter keeps its value
    };

    // NaN can mark "unchanged" because no case expects it as a loaded value.
    const auto kept = std::numeric_limits<float>::quiet_NaN();
    // The refused values include an exponent one above the largest 32-bit int (2147483648),
    // numbers too large or too small for a double, digit strings of up to 5000 characters, names
    // of non-finite values, hexadecimal and broken numbers. "1e-99999" is refused rather than read
    // as zero. The last row has 3001 zeros before its 7 and still loads as 7, so length alone is
    // no ground for refusal.
    const Case cases[] = {
        { "0.999E999403953552", kept },
        { "1e2147483648", kept },
        { "-1E-99999999999999", kept },
        { "1e99999", kept },
        { "1e-99999", kept },
        { "1" + juce::String::repeatedString ("0", 400), kept },
        { juce::String::repeatedString ("9", 5000), kept },
        { juce::String::repeatedString ("1", 1200) + ".5", kept },
        { "nan", kept },
        { "NaN", kept },
        { "inf", kept },
        { "-Infinity", kept },
        { "0x1p3", kept },
        { "0x10", kept },
        { "", kept },
        { " ", kept },
        { "abc", kept },
        { "12abc", kept },
        { "1.2.3", kept },
        { "1e", kept },
        { "--1", kept },
        { ".", kept },
        // Plain numbers load as they always did, under any tag.
        { "12", 12.0f },
        { "1.2e1", 12.0f },
        { " 40.0 ", 40.0f },
        { "0" + juce::String::repeatedString ("0", 3000) + "7", 7.0f },
    };

    struct EntryPoint
    {
        const char* name;
        std::function<void (const juce::String&)> load;
    };

    // The first two load the text by a direct call on this thread, the host state with its
    // terminating zero counted in the size. The third goes through the pipe and two other threads,
    // so it has to wait before the parameter can be read.
    const EntryPoint entryPoints[] = {
        { "host state", [this] (const juce::String& text) { processor->setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8() + 1); } },
        { "preset", [this] (const juce::String& text) { processor->applyLinkedState ("Hostile", text); } },
        { "link", [this] (const juce::String& text) {
             TavrikMessage message;
             message.type = TavrikMessage::loadPreset;
             message.presetName = "Hostile";
             message.presetXml = text;
             send (message);
             // The link thread hands the state over; the message thread applies it.
             ASSERT_TRUE (settle (*processor));
         } },
    };

    for (const auto& entry : entryPoints)
    {
        for (const auto* tag : { "PARAM", "PAHAM" })
        {
            for (const auto& c : cases)
            {
                // Only the first 40 characters of the value go into the trace, as some run to
                // thousands.
                SCOPED_TRACE (juce::String (entry.name) + ", " + tag + ", value \"" + c.value.substring (0, 40) + "\"");
                // Set again for every case, so that a value left by the one before cannot pass for
                // a kept one: after "12" has loaded, the parameter stands at 12 and not at 33.
                setParameter (*processor, ParameterIds::drift, 33.0f);

                juce::XmlElement state ("VOSQuillmora");
                auto* element = state.createNewChildElement (tag);
                element->setAttribute ("id", ParameterIds::drift);
                element->setAttribute ("value", c.value);
                entry.load (state.toString());

                // NaN is unequal even to itself, so the marker has to be found with isnan.
                EXPECT_FLOAT_EQ (getParameter (*processor, ParameterIds::drift), std::isnan (c.expected) ? 33.0f : c.expected);
            }
        }
    }
}

TEST_F (LinkProcessorTest, MidiIsQueuedBoundedAndPlaybackTwoStopsAndResets)
{
    auto& manager = processor->sequencerHost.manager;

    TavrikMessage start;
    start.type = TavrikMessage::playback;
    start.playbackMessage.status = startPlayback;
    // The transport is started first so that the stop at the end has something to change.
    send (start);
    EXPECT_TRUE (manager.isTransportRunning());

    send (midiMessage (3));
    // This test processes no blocks, so nothing is taken from the queue between a send and its
    // count.
    EXPECT_EQ (pendingMidi (processor->sequencerHost), 3);
    {
        const juce::ScopedLock sl (processor->sequencerHost.lock);
        EXPECT_EQ (manager.getPendingMidiTime (0), 10.0);
        EXPECT_EQ (manager.getPendingMidiTime (2), 12.0);
    }

    // Three events are already waiting and 2000 more are offered. The count must stop at the
    // maximum instead of reaching 2003.
    send (midiMessage (2000));
    EXPECT_EQ (pendingMidi (processor->sequencerHost), PitchSequencerManager::maximumPendingMidi);

    TavrikMessage stop;
    stop.type = TavrikMessage::playback;
    stop.playbackMessage.status = stopAndResetPlayback;
    send (stop);
    EXPECT_FALSE (manager.isTransportRunning());
    // The reset has to empty the queue as well as stop the transport, or old notes would be
    // waiting at the next start.
    EXPECT_EQ (pendingMidi (processor->sequencerHost), 0);
}

namespace
{
/** A MIDI controller module (note-triggered, lanes follow note-ons) with base note 48. */
TavrikMessage midiControllerModule()
{
    TavrikMessage message;
    message.type = TavrikMessage::modulator;
    message.address = 0;
    message.kind = 2;
    message.progression.progressionType = NoteTriggered;

    // The data is eight ints of four bytes, 32 in all: a zero for each of the seven lanes, then
    // the base note at offset 28.
    juce::MemoryOutputStream data;
    for (int lane = 0; lane < 7; ++lane)
        data.writeInt (0);
    data.writeInt (48);
    message.data = data.getMemoryBlock();
    return message;
}

// One pitch repeated at consecutive positions, where midiMessage varies it. With a single pitch
// per message, the lane pitches tell which message was followed.
TavrikMessage notesAt (int noteNumber, int count, int firstPosition)
{
    TavrikMessage message;
    message.type = TavrikMessage::midi;

    for (int i = 0; i < count; ++i)
        message.midiBuffer.addEvent (juce::MidiMessage::noteOn (1, noteNumber, (juce::uint8) 100), firstPosition + i);

    return message;
}

/** Every looper's lane pitch, read under the host lock as the block reads it. */
std::vector<int> lanePitches (SequencerHost& host)
{
    const juce::ScopedLock sl (host.lock);
    std::vector<int> pitches;

    for (int lane = 0; lane < SequencerHost::numLoopers; ++lane)
        pitches.push_back (host.getLooperPitch (lane));

    return pitches;
}
} // namespace

TEST_F (LinkProcessorTest, TheLatestNoteIsTakenWhateverTheQueueHolds)
{
    auto& host = processor->sequencerHost;
    // A lane's pitch is the note less the base note, so note 55 over base 48 must read as 7 in
    // every lane. The flooding note 30 lies 18 below the base and cannot be mistaken for it.
    const std::vector<int> followsNote55 (SequencerHost::numLoopers, 55 - 48);

    struct Case
    {
        const char* name;
        std::function<void()> before;
    };

    const Case cases[] = {
        { "a flood far in the future", [&] {
             // Position 1 << 30 is more than six hours ahead at 48 kHz. Notes that far off are not
             // queued at all, hence the count of 0.
             send (midiControllerModule());
             send (notesAt (30, PitchSequencerManager::maximumPendingMidi, 1 << 30));
             EXPECT_EQ (pendingMidi (host), 0);
         } },
        { "a flood within the lead fills the queue", [&] {
             // 3 * 48000 is three seconds ahead, near enough to be queued, so the flood takes up
             // every place. The single note sent afterwards must still get through.
             send (midiControllerModule());
             send (notesAt (30, PitchSequencerManager::maximumPendingMidi, 3 * 48000));
             EXPECT_EQ (pendingMidi (host), PitchSequencerManager::maximumPendingMidi);
         } },
        { "MIDI sent to a module that takes none, then a switch", [&] {
             TavrikMessage stepSequencer;
             stepSequencer.type = TavrikMessage::modulator;
             stepSequencer.kind = 3;
             send (stepSequencer);

             // With this module in place, a block leaves the queue empty, so repeated floods do
             // not pile up.
             for (int round = 0; round < 3; ++round)
             {
                 send (notesAt (30, 300, 10));
                 processSilence (*processor, 512);
                 EXPECT_EQ (pendingMidi (host), 0);
             }

             // No block runs between this flood and the switch, so the controller module arrives
             // right behind notes that were meant for the old one.
             send (notesAt (30, 300, 10));
             send (midiControllerModule());
         } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.before();

        send (notesAt (55, 1, 10));

        // Four blocks are 2048 samples, far short of the 144000 where the second case's flood
        // begins. In the third case the flood reaches from position 10 to 309 and note 55 has
        // position 10, yet 55 must win because it was sent last.
        for (int block = 0; block < 4; ++block)
            processSilence (*processor, 512);

        EXPECT_EQ (lanePitches (host), followsNote55);

        // Back to an empty queue and another pitch for the next case.
        TavrikMessage reset;
        reset.type = TavrikMessage::playback;
        reset.playbackMessage.status = stopAndResetPlayback;
        send (reset);
        // Without another pitch the lanes would still read 7, and the next case would pass even if
        // its note were lost.
        send (notesAt (40, 1, 0));
        processSilence (*processor, 512);
    }
}

TEST_F (LinkProcessorTest, AHugePitchSetIsRefusedAndTheScaleStays)
{
    TavrikMessage scale;
    scale.type = TavrikMessage::quantizedPitchSet;
    scale.pitchClasses = { 7, 0, 3 };
    send (scale);
    // The classes were sent as 7, 0, 3 and are kept in ascending order.
    EXPECT_EQ (processor->sequencerHost.manager.context.quantizedPitches, (juce::Array<int> { 0, 3, 7 }));

    TavrikMessage huge;
    huge.type = TavrikMessage::quantizedPitchSet;
    // The values run through all twelve pitch classes, so if even a part of this set were taken,
    // the three-note scale checked below would change. The send also needs its query answered, so
    // refusing the set must not end the connection.
    for (int i = 0; i < 1000000; ++i)
        huge.pitchClasses.add (i % 12);
    // Four megabytes through the pipe and the reader: seconds under ThreadSanitizer on a busy core.
    send (huge, 60000);

    EXPECT_EQ (processor->sequencerHost.manager.context.quantizedPitches, (juce::Array<int> { 0, 3, 7 }));
}

TEST_F (LinkProcessorTest, ModulatorMessagesReachEachAddress)
{
    for (int address = 0; address <= 4; ++address)
    {
        SCOPED_TRACE (address);
        TavrikMessage message;
        message.type = TavrikMessage::modulator;
        message.address = address;
        message.value = 0;
        // Address 0 is the first module, here given kind 3 and no data. Addresses 1 to 4 are the
        // modulator settings 0 to 3, given kind 4 and 152 zero bytes, which is why one is
        // subtracted when reading back.
        message.kind = address == 0 ? 3 : 4;
        message.data = address == 0 ? juce::MemoryBlock() : juce::MemoryBlock (152, true);
        send (message);

        if (address == 0)
            EXPECT_EQ (processor->sequencerHost.manager.getFirstModuleType(), 3);
        else
            EXPECT_EQ (processor->sequencerHost.getModulatorSettings (address - 1).getKind(), 4);
    }
}

TEST_F (LinkProcessorTest, TheModulationStateReportsTheLooperCountTruncated)
{
    // 3.7 tells truncation from rounding: the reply must say 3, where rounding would give 4. The
    // zeros checked below are what a processor reports before any module has been sent.
    setParameter (*processor, ParameterIds::looperNum, 3.7f);
    const auto reply = request (TavrikMessage::modulationStateRequest);
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ (reply->type, TavrikMessage::modulationState);
    EXPECT_EQ (reply->looperCount, 3);
    EXPECT_EQ (reply->moduleType, 0);
    EXPECT_EQ (reply->settingsKinds, (std::array<int, 4> {}));
}

TEST_F (LinkProcessorTest, PlainValuesAreStoredAndBadOnesRefused)
{
    auto& host = processor->sequencerHost;

    TavrikMessage reverse;
    reverse.type = TavrikMessage::reverse;
    reverse.reverseModes.modes = { 1, 2, 0, 1, 2, 0, 1 };
    send (reverse);
    // Two of the seven lanes are sampled, the last one included, so a list that was shifted or cut
    // short would show.
    EXPECT_EQ (host.looperReverseModes[1].load(), 2);
    EXPECT_EQ (host.looperReverseModes[6].load(), 1);

    TavrikMessage sync;
    sync.type = TavrikMessage::playbackSync;
    sync.playbackSyncMessage.type = syncOff;
    send (sync);
    EXPECT_EQ (host.manager.getPlaybackSyncing(), 0);

    TavrikMessage pitches;
    pitches.type = TavrikMessage::quantizedPitchSet;
    pitches.pitchClasses = { 0, 3, 7 };
    send (pitches);
    EXPECT_EQ (host.manager.context.quantizedPitches, (juce::Array<int> { 0, 3, 7 }));

    // The valid time goes first and is stored. NaN and infinity must then leave it alone, so 0.25
    // is expected in all three rounds.
    for (double seconds : { 0.25, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        TavrikMessage slide;
        slide.type = TavrikMessage::slideTime;
        slide.slideSeconds = seconds;
        send (slide);
        EXPECT_EQ (host.slideTimeSeconds.load(), 0.25);
    }
}

TEST_F (LinkProcessorTest, TheSavedIdRenamesThePipeWhenRestored)
{
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    // The saved state is text with a terminating zero, so its length is taken up to that zero and
    // not from the block's size.
    const auto xml = UntrustedXml::parse (state.getData(), std::strlen (static_cast<const char*> (state.getData())));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("tavrikId", -1), processor->sequencerHost.instanceId.load());

    // One above the present id, so certain to differ from it. The remainder keeps it below 1 <<
    // 24, with 16777215 going round to 0.
    const auto newId = (processor->sequencerHost.instanceId.load() + 1) % (1 << 24);

    for (int restored : { -1, newId })
    {
        auto changed = xml->toString();
        auto copy = UntrustedXml::parse (changed);
        copy->setAttribute ("tavrikId", restored);
        const auto text = copy->toString();
        // Here the size leaves out the terminating zero, while the value test above counts it in.
        // The processor has to read both forms.
        processor->setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    }

    EXPECT_EQ (processor->sequencerHost.instanceId.load(), newId);
    // findPipeName keeps looking until its timeout, so the registry may name the new pipe a little
    // after the state was restored.
    EXPECT_TRUE (LinkTestPeer::findPipeName (userDataBase, newId).isNotEmpty());
}

TEST_F (LinkProcessorTest, LinkTrafficWhileBlocksRunLeavesTheSoundIntact)
{
    // Under ThreadSanitizer this is the check that the link's threads and the audio thread share
    // nothing unguarded; in every build the output must stay finite and bounded.
    std::atomic<bool> stop { false };
    // Neither this nor the flag below is atomic: the audio thread alone touches them while it
    // runs, and the test reads them after the join.
    float peak = 0.0f;
    bool finite = true;

    JoiningThreads audio ([&] { stop = true; });
    audio.start ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::int64 clock = 0;
        const auto signal = sine (220.0, 0.5f);

        while (! stop.load())
        {
            // The buffer is filled afresh for each block because processBlock leaves its output in
            // it.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, signal (clock + i, ch));

            // The clock runs on from block to block. Starting each block at 0 would put a jump
            // into the sine every 256 samples.
            clock += 256;
            processor->processBlock (buffer, midi);
            peak = juce::jmax (peak, buffer.getMagnitude (0, 256));
            // Comparisons with NaN are false, so the peak alone could miss one, whereas a NaN
            // sample makes the RMS level NaN too. Once false, the flag stays false.
            finite = finite && std::isfinite (buffer.getRMSLevel (0, 0, 256));
        }
    });

    // Over ten rounds the module kind alternates between 3 and 4, the playback status goes round
    // 0, 1 and 2, and the slide time climbs from 0 to 0.09 seconds, so the settings keep changing
    // under the running blocks.
    for (int round = 0; round < 10; ++round)
    {
        TavrikMessage message;
        message.type = TavrikMessage::modulator;
        message.kind = 3 + (round % 2);
        send (message);
        send (midiMessage (4));

        TavrikMessage playback;
        playback.type = TavrikMessage::playback;
        playback.playbackMessage.status = (PlaybackStatus) (round % 3);
        send (playback);

        TavrikMessage slide;
        slide.type = TavrikMessage::slideTime;
        slide.slideSeconds = 0.01 * round;
        send (slide);

        ASSERT_TRUE (request (TavrikMessage::stateRequest).has_value());
        ASSERT_TRUE (request (TavrikMessage::modulationStateRequest).has_value());
    }

    stop = true;
    audio.join();

    EXPECT_TRUE (finite);
    EXPECT_LT (peak, 4.0f);
    // The lower bound rules out silence, which would meet the two checks before it.
    EXPECT_GT (peak, 0.1f);
}

TEST_F (LinkProcessorTest, MidiStopAndResetAndModuleReadsWaitForTheHostLock)
{
    auto& host = processor->sequencerHost;
    // The transport must be running, or the "stop and reset" case would have nothing to stop.
    host.startSequencer();

    struct Case
    {
        const char* name;
        std::function<void()> sendIt;
        std::function<bool()> done;
    };

    std::atomic<bool> replied { false };
    std::thread replyReader;

    // These use sendTavrik and not the fixture's send, which would wait for a reply while this
    // thread holds the lock the link needs. The order matters as well: the first case leaves three
    // events queued, so the second one's condition is false until the reset is handled.
    const Case cases[] = {
        { "MIDI", [this] { ASSERT_TRUE (peer.sendTavrik (midiMessage (3))); },
          [&host] { return pendingMidi (host) == 3; } },
        { "stop and reset", [this] {
              TavrikMessage stop;
              stop.type = TavrikMessage::playback;
              stop.playbackMessage.status = stopAndResetPlayback;
              ASSERT_TRUE (peer.sendTavrik (stop)); },
          [&host] { return ! host.manager.isTransportRunning() && pendingMidi (host) == 0; } },
        { "module state", [&] {
              TavrikMessage request;
              request.type = TavrikMessage::modulationStateRequest;
              ASSERT_TRUE (peer.sendTavrik (request));
              // The reply is read on a thread of its own, so that this one can go on to check,
              // with the lock still held, that no reply has come.
              replyReader = std::thread ([&] { replied = peer.receiveType (IpcFrameType::messageFrame, 10000).has_value(); }); },
          [&replied] { return replied.load(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        {
            // While the audio thread would hold the lock, the link waits: nothing changes.
            const juce::ScopedLock sl (host.lock);
            c.sendIt();
            // Long enough for the link to have acted on the message if it did not wait for the
            // lock.
            juce::Thread::sleep (100);
            // The condition may take the host lock again: JUCE's CriticalSection lets the thread
            // that holds it enter once more.
            EXPECT_FALSE (c.done());
        }

        EXPECT_TRUE (eventually (c.done));
    }

    // A std::thread that is still joinable when destroyed ends the program. It is not joinable if
    // the third case failed before starting it.
    if (replyReader.joinable())
        replyReader.join();
}

using LinkLifetimeTest = ProcessorFixture;

TEST_F (LinkLifetimeTest, TheLinkStartsWithTheFirstPreparationAndLeavesNoPipeBehind)
{
    auto options = testOptions (userDataBase);
    options.linkEnabled = true;

    // Never prepared: no pipe, no registry line, and the destructor still finishes.
    {
        QuillMoraAudioProcessor processor (options);
        // Gives a link that started too early the time to show itself.
        juce::Thread::sleep (50);
        EXPECT_FALSE (processor.linkClient.getEndpoint()->isConnected());
    }

    EXPECT_TRUE (LinkTestPeer::readRegistry (userDataBase).isEmpty());

    // Declared outside the block because the pipe files are looked for by this name after the
    // processor has gone.
    juce::String pipeName;
    {
        QuillMoraAudioProcessor processor (options);
        processor.prepareToPlay (48000.0, 256);
        processor.prepareToPlay (44100.0, 256); // a later preparation does not start a second link
        pipeName = LinkTestPeer::findPipeName (userDataBase, processor.sequencerHost.instanceId.load());
        ASSERT_TRUE (pipeName.isNotEmpty());
        EXPECT_EQ (LinkTestPeer::readRegistry (userDataBase).size(), 1);
    }

    // The two directions are separate files, so the destructor has to remove both.
    EXPECT_FALSE (juce::File ("/tmp/" + pipeName + "_in").exists());
    EXPECT_FALSE (juce::File ("/tmp/" + pipeName + "_out").exists());
}
