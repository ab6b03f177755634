/*
 * Exercises how the processor's state is saved as one binary blob, loaded again, and refused when
 * its bytes do not add up. The blob is a 4000-byte text area with XML, a 12-byte header (content
 * mode, layer count, current layer index) and a record per layer with channel count, length and
 * float samples. The usual path is to save a source processor, alter or cut the blob, load it into
 * a target that already holds something, wait for the worker, then compare. Some tests load while
 * a pass, a clear, a worker job or a parameter write-back is under way. Offsets are written out as
 * numbers, so a change of layout has to be carried into the helpers and the tests alike.
 */
#include <gtest/gtest.h>

#include "processor/QuillMoraAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorFixture.h"

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

namespace id = ParameterIds;

namespace
{
using State = ProcessorFixture;

// Saves through getStateInformation, the call a host makes, so the tests see the same bytes a host
// would store.
juce::MemoryBlock saveState (QuillMoraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Overwrites four bytes in little-endian order whatever the machine's own order, as the blob
// stores its integers: 6 becomes 06 00 00 00. The block is not enlarged, and copyFrom drops what
// falls outside it, so the offset must lie inside the block for the change to take effect.
void putInt (juce::MemoryBlock& block, size_t offset, int value)
{
    auto raw = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
    block.copyFrom (&raw, (int) offset, 4);
}

// The counterpart of putInt. It reads straight from memory without a bounds check, so offset + 4
// must not exceed the block's size.
int getInt (const juce::MemoryBlock& block, size_t offset)
{
    return (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset);
}

/** A processor with two recorded stereo layers of 48000 samples. */
std::unique_ptr<QuillMoraAudioProcessor> makeTwoLayers (const State& fixture)
{
    // One second at 48 kHz gives the 48000 samples per layer that the offsets in the tests rely
    // on. This helper returns a value, so it cannot use ASSERT macros itself; a test that depends
    // on both layers checks layers.size() after the call.
    auto processor = fixture.makeRecorder (512, 1.0f);
    ProcessorFixture::recordPass (*processor, 512, ProcessorFixture::sine (220.0, 0.5f));
    ProcessorFixture::processSilence (*processor, 512);
    juce::int64 clock = 0;
    // Two blocks of 480 zero samples, 20 ms in all, separate the two passes. The second pass uses
    // another frequency and level, so the two layers differ and a swapped order would show in a
    // byte comparison.
    ProcessorFixture::process (*processor, 960, 480, ProcessorFixture::constant (0.0f), clock);
    ProcessorFixture::recordPass (*processor, 512, ProcessorFixture::sine (330.0, 0.3f));
    return processor;
}
} // namespace

// Pins the smallest blob: 4000 bytes of text area plus three 4-byte header fields make 4012.
// Everything after the text must be zero, header included, as an empty processor has content mode
// 0, no layers and index 0.
TEST_F (State, EmptyStateIsTheXmlAreaAndAZeroHeader)
{
    auto processor = makeProcessor();
    const auto block = saveState (*processor);
    ASSERT_EQ (block.getSize(), 4012u);

    const auto* bytes = static_cast<const char*> (block.getData());
    const auto textLength = strlen (bytes);
    // The lower bound shows that real XML was written. The upper one keeps at least one zero byte
    // inside the area, which ends the string for a reader that looks for a terminator.
    EXPECT_GT (textLength, 1000u);
    EXPECT_LT (textLength, 4000u);
    for (size_t i = textLength; i < block.getSize(); ++i)
        ASSERT_EQ (bytes[i], 0) << i;

    auto xml = juce::XmlDocument::parse (juce::String::fromUTF8 (bytes));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("VOSQuillmora"));
    // One child element per parameter. The shared form of the state has 35, because it leaves out
    // the four local parameters.
    EXPECT_EQ (xml->getNumChildElements(), 39);
    EXPECT_EQ (xml->getAttributeName (0), "maximumBufferCount");
    EXPECT_TRUE (juce::String (bytes).startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
}

// Full round trip of audio, parameters and plain switches. It runs twice, because the target's
// direction before the load must not influence the result: the saved samples have to end up in the
// playing buffer even if the target had just turned its layers round.
TEST_F (State, LayersParametersAndSwitchesComeBack)
{
    auto source = makeTwoLayers (*this);
    ASSERT_EQ (source->layers.size(), 2);
    setParameter (*source, id::drift, 70.0f);
    setParameter (*source, id::semitone, -5.0f);
    // These three members are not parameters, so setting them away from the values a new processor
    // has is what shows that the XML attributes carry them too. startRecordingOnTransportStart is
    // left alone and must still read true afterwards.
    source->instantPlayback = false;
    source->playPauseOnTransport = false;
    source->maximumBufferCount = 4;

    const auto block = saveState (*source);
    const auto length = 48000;
    // Each stereo layer takes 12 + 8 * length bytes: for 48000 samples 384012, so the block is
    // 4012 + 768024 = 772036 bytes. A record fills 8 + 8 * length of its share, which leaves 4
    // spare bytes per layer; they gather as zeros at the end of the block.
    EXPECT_EQ (block.getSize(), (size_t) (4012 + 2 * (12 + 8 * length)));
    EXPECT_EQ (getInt (block, 4000), 2);
    EXPECT_EQ (getInt (block, 4004), 2);
    // The last four bytes belong to that zero tail, not to a sample.
    EXPECT_EQ (getInt (block, block.getSize() - 4), 0);

    for (bool reversed : { false, true })
    {
        SCOPED_TRACE (reversed ? "loaded while reversed" : "loaded forward");
        auto target = makeProcessor();
        setParameter (*target, id::reversed, reversed ? 1.0f : 0.0f);
        // Preparation comes after the direction is set and before the load, so the target is a
        // running engine in the chosen direction when the state arrives. Waiting here keeps the
        // worker's own turn of the layers from being mixed up with the effect of the load.
        target->prepareToPlay (48000.0, 512);
        ASSERT_TRUE (settle (*target)); // the worker has turned the empty layers round
        ASSERT_EQ (target->layersReversed.load(), reversed);
        target->setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_TRUE (settle (*target));

        EXPECT_FLOAT_EQ (getParameter (*target, id::drift), 70.0f);
        EXPECT_FLOAT_EQ (getParameter (*target, id::semitone), -5.0f);
        EXPECT_FALSE (target->instantPlayback);
        EXPECT_FALSE (target->playPauseOnTransport);
        EXPECT_TRUE (target->startRecordingOnTransportStart);
        EXPECT_EQ (target->maximumBufferCount.load(), 4);
        EXPECT_EQ (target->contentMode.load(), 2);
        EXPECT_EQ (target->playbackState.load(), 3);
        EXPECT_EQ (target->bufferLengthSamples.load(), length);
        ASSERT_EQ (target->layers.size(), 2);

        // Each layer sounds as it did: the saved samples are its playing buffer.
        for (int i = 0; i < 2; ++i)
        {
            const auto& saved = source->layers[i]->currentBuffer();
            const auto& loaded = target->layers[i]->currentBuffer();
            ASSERT_EQ (loaded.getNumChannels(), 2);
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (std::memcmp (saved.getReadPointer (ch), loaded.getReadPointer (ch), sizeof (float) * length), 0);
        }
    }
}

// Builds the expected blob by hand, without the processor's writer, and holds three ways of saving
// against it: into a fresh block, into a reused block, and as a stream. Any change of field order,
// byte order or padding fails here first.
TEST_F (State, EveryWayOfSavingGivesTheSameBytes)
{
    auto source = makeTwoLayers (*this);
    ASSERT_EQ (source->layers.size(), 2);
    const auto length = (size_t) source->bufferLengthSamples.load();
    const auto block = saveState (*source);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());

    // The layout, byte for byte: the XML text, zeros to the end of its area, the header, each
    // layer's record with its playing samples as little-endian floats, and zeros to the end.
    const auto textEnd = (size_t) (static_cast<const juce::uint8*> (std::memchr (bytes, 0, 4000)) - bytes);
    std::vector<juce::uint8> expected (bytes, bytes + textEnd);
    expected.resize (4000, 0);

    // Appends the lowest byte first by shifting 0, 8, 16 and 24 bits, so the result does not
    // depend on the machine's byte order. The cast to unsigned keeps the shift well defined for
    // negative values, which float bit patterns with the sign set turn into.
    auto addInt = [&expected] (int value) {
        for (int shift = 0; shift < 32; shift += 8)
            expected.push_back ((juce::uint8) (((juce::uint32) value >> shift) & 0xff));
    };

    // Header order: content mode 2, then the count of two layers, then the current index. The two
    // equal numbers are different fields.
    addInt (2);
    addInt (2);
    addInt (source->currentLayerIndex.load());

    for (int i = 0; i < 2; ++i)
    {
        const auto& buffer = source->layers[i]->currentBuffer();
        addInt (2);
        addInt ((int) length);

        // Samples are stored channel after channel, not interleaved: all of channel 0, then all of
        // channel 1.
        for (int ch = 0; ch < 2; ++ch)
            for (size_t n = 0; n < length; ++n)
            {
                juce::uint32 raw;
                // memcpy takes the float's bits unchanged; a plain conversion to an integer would
                // round the sample value instead.
                std::memcpy (&raw, buffer.getReadPointer (ch) + n, 4);
                addInt ((int) raw);
            }
    }

    // So far 4012 + 2 * (8 + 8 * length) bytes are filled. This adds the last 8 zeros, 4 for each
    // layer.
    expected.resize (4012 + 2 * (12 + 8 * length), 0);
    ASSERT_EQ (block.getSize(), expected.size());
    EXPECT_EQ (std::memcmp (bytes, expected.data(), expected.size()), 0);

    // A block the host hands back with older content, of the same size or another, ends up the same.
    for (const auto size : { block.getSize(), block.getSize() + 1000, (size_t) 5000 })
    {
        SCOPED_TRACE (size);
        juce::MemoryBlock reused (size);
        // A non-zero fill makes any byte that the save forgets to write visible, above all in the
        // zero padding behind the text and at the end.
        reused.fillWith (0xab);
        source->getStateInformation (reused);
        EXPECT_EQ (reused, block);
    }

    // Streamed, the same bytes arrive in order, the length announced first; a stream that fails
    // ends the save.
    size_t announced = 0;
    std::vector<juce::uint8> streamed;
    // The first callback receives the total size before any data, the second the pieces in order.
    // Each returns whether to go on, and the call returns true only if the whole blob was
    // delivered.
    EXPECT_TRUE (source->writeStateBlob (
        [&] (size_t total) {
            announced = total;
            return true;
        },
        [&] (const void* data, size_t numBytes) {
            streamed.insert (streamed.end(), static_cast<const juce::uint8*> (data), static_cast<const juce::uint8*> (data) + numBytes);
            return true;
        }));
    EXPECT_EQ (announced, block.getSize());
    EXPECT_EQ (juce::MemoryBlock (streamed.data(), streamed.size()), block);

    size_t taken = 0;
    EXPECT_FALSE (source->writeStateBlob ([] (size_t) { return true; },
                                          [&] (const void*, size_t numBytes) {
                                              // Bytes are counted even for the piece that is
                                              // refused. A writer that ignored the refusal would
                                              // therefore bring the count up to the full 772036
                                              // bytes, and the comparison below would fail.
                                              taken += numBytes;
                                              return taken < 100000;
                                          }));
    EXPECT_LT (taken, block.getSize());
}

// Linked instances and presets share a reduced state. The four local parameters and
// maximumBufferCount are absent from the tree that goes out, and ignored when they arrive in one
// that comes in.
TEST_F (State, SharedStateLeavesTheLocalParametersAlone)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    auto shared = processor->copyStateTree();
    EXPECT_EQ (shared->getNumChildElements(), 35);
    EXPECT_FALSE (shared->hasAttribute ("maximumBufferCount"));
    for (auto* local : { id::layer, id::externalRecord, id::externalPlay, id::externalClear })
        EXPECT_EQ (shared->getChildByAttribute ("id", local), nullptr) << local;

    // Two different reasons to keep a value are set up here: layer is local and the preset tries
    // to change it, while externalMotion is shared but not mentioned in the preset.
    setParameter (*processor, id::layer, 0.25f);
    setParameter (*processor, id::externalMotion, 0.75f);

    juce::XmlElement preset ("VOSQuillmora");
    // The first entry names std::pair so that the list gets its element type; the braces after it
    // follow that type. Two entries are local and must be ignored, two are shared and must be
    // taken over.
    for (auto [pid, value] : { std::pair { id::layer, 0.5 }, { id::externalPlay, 1.0 }, { id::drift, 60.0 }, { id::wetVolume, 40.0 } })
    {
        auto* param = preset.createNewChildElement ("PARAM");
        param->setAttribute ("id", pid);
        param->setAttribute ("value", value);
    }
    // The attribute asks for 1 layer, but the processor must stay at its initial 5.
    preset.setAttribute ("maximumBufferCount", 1);

    processor->applyLinkedState ("Glass", preset.toString());
    EXPECT_FLOAT_EQ (getParameter (*processor, id::drift), 60.0f);
    EXPECT_FLOAT_EQ (getParameter (*processor, id::wetVolume), 40.0f);
    EXPECT_FLOAT_EQ (getParameter (*processor, id::layer), 0.25f);
    EXPECT_FLOAT_EQ (getParameter (*processor, id::externalPlay), 0.0f);
    EXPECT_FLOAT_EQ (getParameter (*processor, id::externalMotion), 0.75f) << "a parameter the preset lacks keeps its value";
    EXPECT_EQ (processor->maximumBufferCount.load(), 5);
    EXPECT_EQ (processor->getCurrentPresetName(), "Glass");

    // Well-formed XML with another root is turned down as a whole, so not even the preset name
    // moves on to "Broken".
    processor->applyLinkedState ("Broken", "<notQuillmora/>");
    EXPECT_EQ (processor->getCurrentPresetName(), "Glass");
}

// The text area has a fixed 4000 bytes, while 100 attributes of 50 characters alone need more than
// 5000. Foreign content that came in with a preset must not push parameters out of the area on the
// next save.
TEST_F (State, AnOversizedAppliedStateStillSavesEveryParameter)
{
    auto processor = makeProcessor();
    juce::XmlElement preset ("VOSQuillmora");
    for (int i = 0; i < 100; ++i)
        preset.setAttribute ("extraAttribute" + juce::String (i), juce::String::repeatedString ("x", 50));
    auto* param = preset.createNewChildElement ("PARAM");
    param->setAttribute ("id", id::drift);
    param->setAttribute ("value", 33.0);

    processor->applyLinkedState ("Big", preset.toString());
    const auto block = saveState (*processor);

    auto restored = makeProcessor();
    restored->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (getParameter (*restored, id::drift), 33.0f);
    // Reading stops at 4000 bytes, so a text that ran over into the header would be cut here and
    // would not parse to its 39 elements.
    EXPECT_EQ (juce::XmlDocument::parse (juce::String::fromUTF8 (static_cast<const char*> (block.getData()), 4000))->getNumChildElements(), 39);
}

// Damages a good blob in one place per case and loads it over a processor with layers of its own.
// A refused blob must leave the very same layer objects in place; a merely odd index is accepted
// and brought into range.
TEST_F (State, HostileBlobsAreRefusedAndKeepTheState)
{
    auto source = makeTwoLayers (*this);
    const auto good = saveState (*source);

    struct Case
    {
        const char* what;
        std::function<void (juce::MemoryBlock&)> damage;
        int layersAfter; // -1: the current layers stay
    };

    // The cuts walk through the layout: 4006 lies within the header (4000 to 4011), 4012 leaves a
    // count of two with no records, 4016 splits the first record's 8-byte header, and 4012 + 8 +
    // 1000 leaves 1000 of 384000 sample bytes. Taking 100 bytes off the end removes the 8 padding
    // bytes and 92 bytes of samples.
    const auto truncate = [] (size_t size) { return [size] (juce::MemoryBlock& b) { b.setSize (size); }; };
    const Case cases[] = {
        { "cut inside the header", truncate (4006), -1 },
        { "cut after the header", truncate (4012), -1 },
        { "cut inside a record header", truncate (4016), -1 },
        { "cut inside the samples", truncate (4012 + 8 + 1000), -1 },
        { "cut inside the second layer", truncate (good.getSize() - 100), -1 },
        { "content mode 4", [] (juce::MemoryBlock& b) { putInt (b, 4000, 4); }, -1 },
        { "negative count", [] (juce::MemoryBlock& b) { putInt (b, 4004, -1); }, -1 },
        { "count above the limit", [] (juce::MemoryBlock& b) { putInt (b, 4004, 6); }, -1 },
        { "index above the limit", [] (juce::MemoryBlock& b) { putInt (b, 4008, 6); }, -1 },
        { "huge length", [] (juce::MemoryBlock& b) { putInt (b, 4016, 0x7fffffff); }, -1 },
        { "three channels", [] (juce::MemoryBlock& b) { putInt (b, 4012, 3); }, -1 },
        { "zero length", [] (juce::MemoryBlock& b) { putInt (b, 4016, 0); }, -1 },
        { "count 10^9 under a huge limit", [] (juce::MemoryBlock& b) {
             // The limit is read from the XML, so raising it there would let the count pass a
             // check against that limit alone. The new number is 9 characters longer than "5",
             // which is why the text is written back over a zeroed block: no remains of the old
             // text can follow it. Mode, index and records are zero as well after that.
             auto text = juce::String::fromUTF8 (static_cast<const char*> (b.getData()), 4000).replace ("maximumBufferCount=\"5\"", "maximumBufferCount=\"2147483647\"");
             b.fillWith (0);
             b.copyFrom (text.toRawUTF8(), 0, text.getNumBytesAsUTF8());
             putInt (b, 4004, 1000000000);
         },
          -1 },
        { "index past the layers read", [] (juce::MemoryBlock& b) { putInt (b, 4008, 4); }, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new target per case, so that one case cannot hide or cause the outcome of the next.
        auto target = makeTwoLayers (*this);
        const auto lengthBefore = target->bufferLengthSamples.load();
        // The address is kept, not the content: a load that rebuilt equal layers would still be
        // noticed.
        const auto* newestBefore = target->layers[0];

        // The damage is done to a copy; the original serves the other cases.
        auto blob = good;
        c.damage (blob);
        target->setStateInformation (blob.getData(), (int) blob.getSize());
        ASSERT_TRUE (settle (*target));

        if (c.layersAfter < 0)
        {
            ASSERT_EQ (target->layers.size(), 2);
            EXPECT_EQ (target->layers[0], newestBefore);
            EXPECT_EQ (target->bufferLengthSamples.load(), lengthBefore);
        }
        else
        {
            EXPECT_EQ (target->layers.size(), c.layersAfter);
        }

        // With no layers the index must be 0, which jmax (1, ...) expresses; otherwise it must
        // point at an existing layer. In the last case index 4 passes the limit of 5 but not the
        // two layers that were read.
        EXPECT_TRUE (juce::isPositiveAndBelow (target->currentLayerIndex.load(), juce::jmax (1, target->layers.size())));
        EXPECT_LE (target->maximumBufferCount.load(), 100);
    }
}

// Filling the block with one character leaves no zero byte in the 4000 bytes of text, so the end
// of the area has to bound the reading. The header fields are set to 0 to keep them in range; the
// text is then the only odd part. It does not parse, so drift keeps its 45.
TEST_F (State, XmlAreaWithoutATerminatorIsReadSafely)
{
    juce::MemoryBlock blob (4012);
    blob.fillWith ('<');
    putInt (blob, 4000, 0);
    putInt (blob, 4004, 0);
    putInt (blob, 4008, 0);

    auto processor = makeProcessor();
    setParameter (*processor, id::drift, 45.0f);
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (getParameter (*processor, id::drift), 45.0f);
}

// A state without layers is still a valid state and replaces the loop with nothing. That holds
// with the header (4012 bytes), with the text area alone (4000) and with a text area cut short
// behind the XML.
TEST_F (State, EmptyOrShortBlobsClearTheLayers)
{
    auto fresh = makeProcessor();
    const auto empty = saveState (*fresh);

    for (size_t size : { (size_t) 4012, (size_t) 4000, (size_t) 3000 })
    {
        SCOPED_TRACE (size);
        auto target = makeTwoLayers (*this);
        auto blob = empty;
        if (size < blob.getSize())
        {
            // A shorter blob holds only (part of) the XML area: keep the whole text.
            const auto textLength = strlen (static_cast<const char*> (blob.getData()));
            // The text plus its terminating zero is the least that is kept, since XML cut in the
            // middle would be refused instead of clearing the layers.
            blob.setSize (juce::jmax (size, textLength + 1));
        }

        target->setStateInformation (blob.getData(), (int) blob.getSize());
        ASSERT_TRUE (settle (*target));
        EXPECT_TRUE (target->layers.isEmpty());
        EXPECT_EQ (target->contentMode.load(), 0);
        // Playback state 3 is expected just for the blob that has a header. A text-only load can
        // leave another state, such as the 5 in the clear test that follows.
        if (size == 4012)
        {
            EXPECT_EQ (target->playbackState.load(), 3);
        }
    }
}

TEST_F (State, ALoadWithoutAudioEndsAClearThatIsFadingOut)
{
    // CLEAR pressed with a long fade, then the host loads a state saved without audio: the clear
    // belongs to what the load replaced, the engine is empty at once and CLEAR stays off.
    auto fresh = makeProcessor();
    auto withoutAudio = saveState (*fresh);
    // Cutting at 4000 removes the header, so the blob says nothing about audio at all.
    withoutAudio.setSize (4000);

    auto target = makeTwoLayers (*this);
    ASSERT_TRUE (settle (*target));
    // The fade has to be long enough to be still running when the load arrives; otherwise the
    // clear would have finished by itself and the test would show nothing.
    setParameter (*target, id::fadeTime, 10.0f);
    setParameter (*target, id::externalClear, 1.0f);

    // Waits for the engine to enter state 4, the fade-out, but for 20 blocks at most. The
    // assertion after the loop tells a clear that never began from one that the load failed to
    // end.
    for (int i = 0; i < 20 && target->playbackState != 4; ++i)
        processSilence (*target, 512);

    ASSERT_EQ (target->playbackState.load(), 4);
    target->setStateInformation (withoutAudio.getData(), (int) withoutAudio.getSize());

    for (int i = 0; i < 20; ++i)
        processSilence (*target, 512);

    ASSERT_TRUE (settle (*target));
    EXPECT_EQ (target->playbackState.load(), 5);
    EXPECT_TRUE (target->layers.isEmpty());
    EXPECT_EQ (getParameter (*target, id::externalClear), 0.0f);
}

// Covers both kinds of pass, since the first pass into an empty buffer and an overdub have
// different record states (1 and 2) and different audio to discard.
TEST_F (State, ALoadWithoutAudioEndsARunningPass)
{
    // A pass that RECORD started before the host loads a state saved without audio belongs to what
    // the load replaced: it ends, records nothing into the loaded state, and RECORD stays off.
    auto fresh = makeProcessor();
    auto withoutAudio = saveState (*fresh);
    withoutAudio.setSize (4000); // the text area alone, as an older or a shortened state holds it

    for (const bool overEarlierLayers : { false, true })
    {
        SCOPED_TRACE (overEarlierLayers ? "an overdub" : "the first pass into the empty buffer");
        auto target = overEarlierLayers ? makeTwoLayers (*this) : makeRecorder (512, 1.0f);
        ASSERT_TRUE (settle (*target));
        setParameter (*target, id::externalRecord, 1.0f);

        // A press of RECORD is picked up while blocks are processed, so the test runs up to 20 of
        // them until the state leaves 0.
        for (int i = 0; i < 20 && target->recordState == 0; ++i)
            processSilence (*target, 512);

        ASSERT_NE (target->recordState.load(), 0);
        target->setStateInformation (withoutAudio.getData(), (int) withoutAudio.getSize());
        // Checked before another block runs: the load itself ends the pass, not the next audio
        // callback.
        EXPECT_EQ (target->recordState.load(), 0);

        // Longer than a pass of the one-second buffer.
        for (int i = 0; i < 120; ++i)
            processSilence (*target, 512);

        ASSERT_TRUE (settle (*target));
        EXPECT_EQ (target->recordState.load(), 0);
        EXPECT_TRUE (target->layers.isEmpty());
        EXPECT_EQ (target->contentMode.load(), 0);
        EXPECT_EQ (getParameter (*target, id::externalRecord), 0.0f);
    }
}

// Blocks the worker inside a chosen job through a test hook, loads a state with both switches on,
// and requires both to be turned off while the worker is still blocked.
TEST_F (State, ARestoredRecordAndClearAreAnsweredWhileTheWorkerIsInALongJob)
{
    // RECORD and CLEAR saved on are presses that the engine answers after a load by turning them
    // off. The answer is a write-back: it must reach the host while the worker is still in a long
    // job (a resize of a long buffer, a reverse of long layers), not once that job is done.
    using LongWork = QuillMoraAudioProcessor::LongWork;
    juce::MemoryBlock switchesOn;
    {
        auto source = makeProcessor();
        setParameter (*source, id::externalRecord, 1.0f);
        setParameter (*source, id::externalClear, 1.0f);
        switchesOn = saveState (*source);
    }

    for (const auto held : { LongWork::resize, LongWork::reverse })
    {
        SCOPED_TRACE (held == LongWork::resize ? "a resize held" : "a reverse held");
        auto target = held == LongWork::resize ? makeRecorder (512, 1.0f) : makeTwoLayers (*this);
        ASSERT_TRUE (settle (*target));

        // The first promise tells the test that the worker has reached the job, the second lets
        // the worker go on. The release is taken as a shared future because the hook is stored as
        // a copyable function object, and a plain future cannot be copied.
        std::promise<void> reached, release;
        const auto released = release.get_future().share();
        std::atomic<bool> used { false }, holding { false };
        target->longWorkPauseForTest = [held, &reached, &used, &holding, released] (LongWork stage) {
            // exchange lets just the first matching job stop here. Later jobs of the same kind
            // pass, including those that run after the release.
            if (stage == held && ! used.exchange (true))
            {
                // Set before the promise, so holding is already true when the test learns that the
                // job was reached.
                holding = true;
                reached.set_value();
                released.wait_for (std::chrono::seconds (120)); // bounded: a failed test cannot keep the worker
                holding = false;
            }
        };
        // Runs on every way out of the loop body, including the return of a failed ASSERT. It is
        // declared after the promises and flags and thus runs before they are destroyed: the
        // worker is released first, then waited for, and the hook that refers to these locals is
        // removed last.
        const juce::ScopeGuard resumed { [&release, &target] {
            release.set_value();
            target->waitForWorkerIdle (60000);
            target->longWorkPauseForTest = nullptr;
        } };

        if (held == LongWork::resize)
            setParameter (*target, id::bufferLengthSeconds, 2.0f);
        else
            setParameter (*target, id::reversed, 1.0f);

        ASSERT_EQ (reached.get_future().wait_for (std::chrono::seconds (60)), std::future_status::ready) << "the long work never began";

        target->setStateInformation (switchesOn.getData(), (int) switchesOn.getSize());
        // Both switches must first be seen on. Otherwise the zeros awaited below could come from a
        // load that never restored them.
        ASSERT_EQ (getParameter (*target, id::externalRecord), 1.0f);
        ASSERT_EQ (getParameter (*target, id::externalClear), 1.0f);

        // The engine answers the presses while it processes audio, so a few blocks have to run
        // before there is an answer to deliver.
        for (int i = 0; i < 4; ++i)
            processSilence (*target, 512);

        EXPECT_TRUE (pumpMessagesUntil ([&target] { return getParameter (*target, id::externalRecord) == 0.0f && getParameter (*target, id::externalClear) == 0.0f; }))
            << "RECORD " << getParameter (*target, id::externalRecord) << ", CLEAR " << getParameter (*target, id::externalClear);
        // The actual point of the test: the switches went off while the worker was still held, so
        // the answer did not depend on the job's end.
        EXPECT_TRUE (holding) << "the answer came only as the long work ended";
    }
}

// Forces one interleaving of two threads. The echo stops inside its change gesture until either
// the load sets a value or 300 ms pass. A load that waits its turn lets the time run out, the echo
// writes its 0, and the load then writes 0.4 over it; one that does not wait is overwritten by the
// 0.
TEST_F (State, AnEchoAlreadyBeingWrittenWhenAHostLoadBeginsCannotOverwriteARestoredValue)
{
    // The host loads a state on a thread of its own while the message thread writes back an older
    // echo: drift parked at 0 as the looper size began to follow the tempo. The echo has passed its
    // checks and holds the change gesture open for a while, as a slow host callback does. The load
    // must land after it: drift and the looper-size switch read as restored.
    const auto normalised = [] (QuillMoraAudioProcessor& processor, const char* pid) {
        return processor.parameterTree.getParameter (pid)->getValue();
    };

    juce::MemoryBlock saved;
    {
        auto source = makeProcessor();
        source->prepareToPlay (48000.0, 512);
        source->parameterTree.getParameter (id::drift)->setValueNotifyingHost (0.4f);
        ASSERT_TRUE (settle (*source));
        saved = saveState (*source);
    }

    auto target = makeProcessor();
    target->prepareToPlay (48000.0, 512);
    // The target starts with the same 0.4 as the saved state, so the one source of a different
    // value is the echo that parks drift at 0.
    target->parameterTree.getParameter (id::drift)->setValueNotifyingHost (0.4f);
    ASSERT_TRUE (settle (*target));
    ASSERT_FLOAT_EQ (normalised (*target, id::drift), 0.4f);

    // The echo that parks drift waits in the write-back queue (this thread runs no messages); a
    // thread of the test runs it, as the message thread would.
    setParameter (*target, id::clockedLooperSize, 1.0f);

    struct SlowHostCallback : juce::AudioProcessorListener
    {
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override
        {
            // The listener also hears the load's gestures on the test's thread. Waiting there
            // would stall the load itself, so only the echo's thread is slowed down.
            if (std::this_thread::get_id() != echoThread)
                return;

            // Tells the test that the echo is past its checks and in the middle of writing, which
            // is the moment to begin the load.
            writing.set_value();

            // Long enough for the load to set every value, were it not waiting for the echo.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);
            while (! loadSetAValue && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
        {
            // A change reported on any other thread is the load setting a value. It ends the wait
            // early, so an ordering mistake shows without needing the full 300 ms.
            if (std::this_thread::get_id() != echoThread)
                loadSetAValue = true;
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        std::thread::id echoThread;
        std::promise<void> writing;
        std::atomic<bool> loadSetAValue { false };
    };

    SlowHostCallback host;
    auto echoWriting = host.writing.get_future();
    std::promise<void> go;
    // Stands in for the message thread and empties the write-back queue until nothing is left. It
    // waits for go first, because its id has to be stored and the listener added before the first
    // callback arrives.
    std::thread messageThread ([&go, &target] {
        go.get_future().wait();
        while (target->resizingThread->runNextWriteBack()) {}
    });
    host.echoThread = messageThread.get_id();
    target->addListener (&host);
    go.set_value();

    const auto began = echoWriting.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
    if (began)
        target->setStateInformation (saved.getData(), (int) saved.getSize());

    // Joining and removing the listener come before the assertion on purpose: a failed ASSERT
    // returns at once, and destroying a thread that is still joinable terminates the program,
    // while the processor would keep a pointer to the local listener.
    messageThread.join();
    target->removeListener (&host);
    ASSERT_TRUE (began) << "the echo was never written";

    EXPECT_FLOAT_EQ (normalised (*target, id::drift), 0.4f);
    EXPECT_EQ (normalised (*target, id::clockedLooperSize), 0.0f);
    // Runs what the load itself has queued and then reads drift again, since a late write-back
    // could still replace the restored value.
    EXPECT_TRUE (settle (*target));
    EXPECT_FLOAT_EQ (normalised (*target, id::drift), 0.4f) << "after the write-backs";
}

//==============================================================================
namespace
{
// Stores the bit pattern unchanged, so NaN and infinity reach the blob exactly as given.
void putFloat (juce::MemoryBlock& block, size_t offset, float value)
{
    juce::uint32 raw;
    std::memcpy (&raw, &value, 4);
    putInt (block, offset, (int) raw);
}

// True for an empty buffer. Callers that need sound as well check the level separately.
bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;

    return true;
}

// Compares bits, not values: 0.0 and -0.0 count as different, and a NaN equals another with the
// same bits. Shape is compared first, which keeps memcmp inside both buffers.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}
} // namespace

namespace
{
/** Loads a state while a pass runs (an overdub when `overdub` is set, else a first pass), then keeps
    the input coming: the pass ends with the load, and neither it nor a new pass touches the
    loaded layer. The running pass's buffer is one second long. */
void loadDuringAPass (const State& fixture, bool overdub, float loadedSeconds)
{
    SCOPED_TRACE (juce::String ("loaded buffer of ") + juce::String (loadedSeconds) + " s");
    juce::MemoryBlock blob;
    juce::AudioBuffer<float> saved;
    {
        auto source = fixture.makeRecorder (512, loadedSeconds);
        // recordPass can fail inside itself without stopping its caller; the wrapper turns that
        // into an end of this helper too.
        ASSERT_NO_FATAL_FAILURE (ProcessorFixture::recordPass (*source, 512, ProcessorFixture::sine (440.0, 0.3f)));
        blob = saveState (*source);
        saved.makeCopyOf (source->layers[0]->currentBuffer());
    }

    auto target = fixture.makeRecorder (512, 1.0f);

    if (overdub)
    {
        ASSERT_NO_FATAL_FAILURE (ProcessorFixture::recordPass (*target, 512, ProcessorFixture::sine (220.0, 0.5f)));
        ProcessorFixture::processSilence (*target, 512);
        ASSERT_TRUE (target->waitForWorkerIdle());
    }

    ProcessorFixture::setParameter (*target, id::externalRecord, 1.0f);
    juce::int64 clock = 0;
    const auto input = ProcessorFixture::sine (330.0, 0.3f);
    // Eight blocks are 4096 samples of a 48000-sample pass, so the pass is well under way and far
    // from its own end when the load comes. State 1 stands for a first pass, 2 for an overdub.
    ProcessorFixture::process (*target, 8 * 512, 512, input, clock);
    ASSERT_TRUE (target->waitForWorkerIdle());
    ASSERT_EQ (target->recordState.load(), overdub ? 2 : 1);

    target->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (target->recordState.load(), 0) << "the pass ends with the load";

    juce::AudioBuffer<float> output;
    // The input goes on for two seconds after the load, with a wait for the worker in between.
    // Anything left over from the old pass has time to be committed, and would show as an extra
    // layer or changed samples.
    ProcessorFixture::process (*target, 48000, 512, input, clock, &output);
    ASSERT_TRUE (target->waitForWorkerIdle());
    ProcessorFixture::process (*target, 48000, 512, input, clock, &output);

    EXPECT_EQ (target->recordState.load(), 0) << "no pass starts after the load";
    EXPECT_TRUE (allFinite (output));
    // For a loaded length of 2 seconds this is 96000, so the length comes from the blob and not
    // from the target's former one-second buffer.
    EXPECT_EQ (target->bufferLengthSamples.load(), (int) (loadedSeconds * 48000.0f));
    ASSERT_EQ (target->layers.size(), 1);
    EXPECT_TRUE (sameSamples (target->layers[0]->currentBuffer(), saved)) << "the loaded layer is intact";
}
} // namespace

// A loaded buffer as long as the running pass's own, and one twice as long: the second also
// changes the buffer length under the pass.
TEST_F (State, LoadingDuringAFirstPassEndsIt)
{
    for (const auto seconds : { 1.0f, 2.0f })
        loadDuringAPass (*this, false, seconds);
}

TEST_F (State, LoadingDuringAnOverdubEndsIt)
{
    for (const auto seconds : { 1.0f, 2.0f })
        loadDuringAPass (*this, true, seconds);
}

TEST_F (State, NonFiniteSamplesInABlobAreRefused)
{
    auto source = makeTwoLayers (*this);
    const auto good = saveState (*source);
    // Skips the text area and header (4012), the first record's header (8), its two channels of
    // 48000 floats (384000) and the second record's header (8), which gives 388028.
    const auto secondLayerSamples = (size_t) (4012 + 8 + 2 * 4 * 48000 + 8);

    struct Case
    {
        const char* what;
        size_t offset;
        float value;
    };

    // The places cover the start, the second channel, the second layer and the very end, so a
    // check that stops early is caught. 4020 is the first sample of the first layer; adding 4 *
    // 48000 + 400 gives sample 100 of its second channel; the last sample lies 4 bytes before the
    // 8 bytes of padding.
    const Case cases[] = {
        { "NaN at the first sample", 4020, std::numeric_limits<float>::quiet_NaN() },
        { "infinity in the second channel", 4020 + 4 * 48000 + 400, std::numeric_limits<float>::infinity() },
        { "minus infinity in the second layer", secondLayerSamples + 4 * 1000, -std::numeric_limits<float>::infinity() },
        { "NaN at the last sample", good.getSize() - 8 - 4, std::numeric_limits<float>::quiet_NaN() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto target = makeTwoLayers (*this);
        const auto* newestBefore = target->layers[0];
        juce::AudioBuffer<float> audioBefore;
        audioBefore.makeCopyOf (newestBefore->currentBuffer());

        auto blob = good;
        putFloat (blob, c.offset, c.value);
        target->setStateInformation (blob.getData(), (int) blob.getSize());
        ASSERT_TRUE (settle (*target));

        ASSERT_EQ (target->layers.size(), 2);
        // Neither the layer object nor its samples may change, even if the bad value sits in the
        // last record, after a whole layer has been read without objection.
        EXPECT_EQ (target->layers[0], newestBefore);
        EXPECT_TRUE (sameSamples (target->layers[0]->currentBuffer(), audioBefore));
        EXPECT_TRUE (allFinite (target->layers[1]->currentBuffer()));
    }
}

// Feeds two blocks of non-finite input in the middle of playback and an overdub, then good input
// again. Filters and delay lines keep what they are fed, so one bad sample that got in could spoil
// the sound long afterwards; the test therefore also listens later.
TEST_F (State, NonFiniteInputNeverReachesTheOutputOrTheEffects)
{
    struct Case
    {
        const char* what;
        ProcessorFixture::Signal signal;
    };

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    // The last signal repeats NaN, infinity, NaN, 0.5, mixing good samples in between. The fourth
    // leaves channel 0 valid, so both channels have to be examined.
    const Case cases[] = {
        { "NaN", constant (nan) },
        { "infinity", constant (inf) },
        { "minus infinity", constant (-inf) },
        { "NaN in the second channel only", [nan] (juce::int64 sample, int channel) { return channel == 1 ? nan : 0.3f * (float) std::sin (0.05 * (double) sample); } },
        { "every other sample", [nan, inf] (juce::int64 sample, int) { return sample % 2 == 0 ? nan : (sample % 4 == 1 ? inf : 0.5f); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // A layer plays through reverb and chorus, and an overdub records, when the bad block comes.
        auto processor = makeRecorder (512, 1.0f);
        setParameter (*processor, id::crossfadeAmount, 90.0f);
        ASSERT_NO_FATAL_FAILURE (recordPass (*processor, 512, sine (220.0, 0.5f)));
        processSilence (*processor, 512);
        ASSERT_TRUE (processor->waitForWorkerIdle());
        setParameter (*processor, id::externalRecord, 1.0f);
        juce::int64 clock = 0;
        process (*processor, 512, 512, sine (330.0, 0.3f), clock);
        ASSERT_EQ (processor->recordState.load(), 2);

        juce::AudioBuffer<float> output;
        // A clock of its own starts each bad signal at sample 0 and leaves the sine's clock where
        // it was, so the sine goes on without a jump in phase afterwards.
        juce::int64 badClock = 0;
        process (*processor, 2 * 512, 512, c.signal, badClock, &output);
        EXPECT_TRUE (allFinite (output)) << "the bad block";

        // Wet only from here: sound at the end comes through the effects, so they were not poisoned.
        setParameter (*processor, id::dryVolume, 0.0f);
        process (*processor, 12000, 512, sine (330.0, 0.3f), clock, &output);
        EXPECT_TRUE (allFinite (output));
        EXPECT_GT (output.getRMSLevel (0, 0, output.getNumSamples()), 0.01f);
        EXPECT_GT (output.getRMSLevel (1, 0, output.getNumSamples()), 0.01f);

        // About 14500 samples have been recorded by then, fewer than the 48000 of the buffer, so
        // the pass ends here by request. That commits the second layer, whose span includes the
        // bad blocks.
        setParameter (*processor, id::externalRecord, 0.0f);
        process (*processor, 2 * 512, 512, sine (330.0, 0.3f), clock, &output);
        ASSERT_TRUE (processor->waitForWorkerIdle());
        EXPECT_EQ (processor->recordState.load(), 0);
        ASSERT_EQ (processor->layers.size(), 2);

        for (auto* layer : processor->layers)
            EXPECT_TRUE (allFinite (layer->currentBuffer())) << "nothing non-finite was recorded";
    }
}

// Foreign or repeated content in a preset must neither overflow the 4000-byte text area nor cost a
// parameter its value. Each value is followed from the preset through apply, save and reload.
TEST_F (State, OversizedOrRepeatedPresetElementsStillSaveEveryParameter)
{
    // Every parameter away from its default, so that a value that falls back to it shows.
    auto presetSource = makeProcessor();
    for (auto* parameter : presetSource->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const auto& range = ranged->getNormalisableRange();
        // The default is compared in its 0 to 1 form, and the value chosen lies at least 0.3 away
        // from it before snapping; a switch that is off by default gets 0.8, which snaps to on.
        // Snapping first gives a legal value that can be expected back unchanged.
        const auto value = range.snapToLegalValue (range.convertFrom0to1 (ranged->getDefaultValue() < 0.5f ? 0.8f : 0.2f));
        ranged->setValueNotifyingHost (range.convertTo0to1 (value));
    }

    const auto shared = presetSource->copyStateTree();
    ASSERT_EQ (shared->getNumChildElements(), 35);

    struct Case
    {
        const char* what;
        std::function<void (juce::XmlElement&)> damage;
    };

    const Case cases[] = {
        { "a 5 KB attribute on a PARAM", [] (juce::XmlElement& xml) {
             xml.getChildElement (3)->setAttribute ("comment", juce::String::repeatedString ("x", 5000));
         } },
        { "a 5 KB value", [] (juce::XmlElement& xml) {
             auto* param = xml.getChildElement (5);
             // Zeros appended to a decimal fraction lengthen the text without changing the number,
             // so the preset's value can still be demanded at the end.
             param->setAttribute ("value", param->getStringAttribute ("value") + juce::String::repeatedString ("0", 5000));
         } },
        { "150 repeated PARAMs", [] (juce::XmlElement& xml) {
             // The count is taken before the loop because each added element raises it. With 35
             // elements, 150 copies go round the original list four times and ten elements
             // further. The parent takes ownership of the new elements.
             const auto count = xml.getNumChildElements();
             for (int i = 0; i < 150; ++i)
                 xml.addChildElement (new juce::XmlElement (*xml.getChildElement (i % count)));
         } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::XmlElement preset (*shared);
        c.damage (preset);

        auto processor = makeProcessor();
        processor->applyLinkedState ("Heavy", preset.toString());
        const auto block = saveState (*processor);

        const auto* bytes = static_cast<const char*> (block.getData());
        ASSERT_NE (std::memchr (bytes, 0, 4000), nullptr) << "the XML ends inside its area";
        const auto xml = juce::XmlDocument::parse (juce::String::fromUTF8 (bytes));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getNumChildElements(), 39);

        auto restored = makeProcessor();
        restored->setStateInformation (block.getData(), (int) block.getSize());
        const auto& applied = processor->getParameters();
        const auto& reloaded = restored->getParameters();
        const auto& wanted = presetSource->getParameters();
        ASSERT_EQ (reloaded.size(), applied.size());

        // The processors list their parameters in the same order, so one index serves all three
        // lists.
        for (int i = 0; i < applied.size(); ++i)
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (applied[i]);
            ASSERT_NE (ranged, nullptr);
            const auto pid = ranged->getParameterID();
            SCOPED_TRACE (pid);
            EXPECT_FLOAT_EQ (reloaded[i]->getValue(), applied[i]->getValue());

            // The four local parameters are not in the preset. For them the round trip above is
            // checked, but not the preset's value.
            if (shared->getChildByAttribute ("id", pid) != nullptr)
            {
                EXPECT_NEAR (reloaded[i]->getValue(), wanted[i]->getValue(), 1.0e-6f) << "the preset's value, not the default";
            }
        }
    }
}

namespace
{
/** A blob of the given layer lengths (mono, silent but for one sample each), whose XML allows up to
    100 layers. */
juce::MemoryBlock blobWithLayers (const State& fixture, const std::vector<int>& lengths)
{
    // The parameters of a recorder that starts passes on request only.
    auto empty = fixture.makeRecorder (512, 1.0f);
    // The loader's layer limit comes from the blob's own XML, so the limit is raised before saving
    // to allow up to 100 records.
    empty->maximumBufferCount = 100;
    auto blob = saveState (*empty);
    EXPECT_EQ (blob.getSize(), 4012u);

    size_t total = 4012;
    for (auto length : lengths)
        total += 8 + 4 * (size_t) length;

    // The new bytes are zeroed, which makes the samples silent. For lengths { 100, 100 } the
    // records start at 4012 and 4012 + 8 + 400 = 4420, and the total is 4828. The 4 spare bytes
    // per layer that a real save adds are left out, and the loader is expected to accept that.
    blob.setSize (total, true);
    putInt (blob, 4000, 2);
    putInt (blob, 4004, (int) lengths.size());
    putInt (blob, 4008, 0);

    size_t position = 4012;
    for (auto length : lengths)
    {
        putInt (blob, position, 1);
        putInt (blob, position + 4, length);
        putFloat (blob, position + 8, 0.25f);
        position += 8 + 4 * (size_t) length;
    }

    return blob;
}
} // namespace

// The layers of a loaded state share one length, so a small blob could ask for a great deal of
// memory if short layers were padded. Both orders of the same 100 records are tried, one refused
// and one accepted.
TEST_F (State, LayersOfVeryUnequalLengthsCannotGrowMemoryPastTheBlob)
{
    constexpr int longLength = 1000000;
    std::vector<int> shortThenLong (99, 1);
    shortThenLong.push_back (longLength);

    // Padding 99 one-sample layers to the last one's length would take a hundred times the blob.
    {
        auto target = makeTwoLayers (*this);
        const auto blob = blobWithLayers (*this, shortThenLong);
        const auto* newestBefore = target->layers[0];

        std::size_t largest = 0;
        {
            // Just the load runs between the counter's creation and stop(), so the building of the
            // target and the blob is not measured.
            AllocationCounter counter;
            target->setStateInformation (blob.getData(), (int) blob.getSize());
            counter.stop();
            largest = counter.largestAllocation();
        }

        ASSERT_EQ (target->layers.size(), 2) << "refused";
        EXPECT_EQ (target->layers[0], newestBefore);
        EXPECT_EQ (target->bufferLengthSamples.load(), 48000);
        // The blob has 4005208 bytes, half of it 2002604. One layer padded to 1000000 floats would
        // take 4000000 bytes, clearly above the bound.
        EXPECT_LT (largest, blob.getSize() / 2) << "nothing as large as a padded layer was allocated";
    }

    // The other way round, the long layer is cut to the common length of one sample: memory stays
    // small, and such a buffer plays without reading past anything.
    {
        std::vector<int> longThenShort (shortThenLong.rbegin(), shortThenLong.rend());
        auto target = makeTwoLayers (*this);
        const auto blob = blobWithLayers (*this, longThenShort);

        std::size_t largest = 0;
        {
            AllocationCounter counter;
            target->setStateInformation (blob.getData(), (int) blob.getSize());
            counter.stop();
            largest = counter.largestAllocation();
        }

        EXPECT_LT (largest, blob.getSize() / 2);
        ASSERT_EQ (target->layers.size(), 100);
        EXPECT_EQ (target->bufferLengthSamples.load(), 1);
        EXPECT_EQ (target->layers[0]->currentBuffer().getNumSamples(), 1);

        // Playback only: a threshold no input reaches keeps recording out of it.
        setParameter (*target, id::thresholdVolume, 0.0f);
        setParameter (*target, id::externalPlay, 1.0f);
        juce::AudioBuffer<float> output;
        juce::int64 clock = 0;
        // Half a second of playback, 24000 samples, against a loop of a single sample, so the
        // handling of the loop's end is exercised over and over.
        process (*target, 24000, 512, constant (0.0f), clock, &output);
        ASSERT_TRUE (target->waitForWorkerIdle());
        EXPECT_TRUE (allFinite (output));
        EXPECT_EQ (target->recordState.load(), 0);
    }
}

TEST_F (State, ALoadedBufferShorterThanARecordingChunkCanBeOverdubbed)
{

    // Shorter than the 20 ms chunk a pass records in, and than a block.
    const int lengths[] = { 1, 100, 959 };
    // At 48 kHz a 20 ms chunk has 960 samples, so 959 is the largest length that still falls short
    // of one.
    for (const auto length : lengths)
    {
        SCOPED_TRACE (length);
        auto target = makeRecorder (512, 1.0f);
        auto blob = blobWithLayers (*this, { length, length });
        target->setStateInformation (blob.getData(), (int) blob.getSize());
        // Checked directly after the load, without waiting: the layers are in place when
        // setStateInformation returns. The wait for the worker comes afterwards.
        ASSERT_EQ (target->layers.size(), 2);
        ASSERT_EQ (target->bufferLengthSamples.load(), length);
        ASSERT_TRUE (target->waitForWorkerIdle());

        setParameter (*target, id::externalRecord, 1.0f);
        juce::AudioBuffer<float> output;
        juce::int64 clock = 0;
        process (*target, 512, 512, sine (330.0, 0.3f), clock, &output);
        ASSERT_TRUE (target->waitForWorkerIdle());
        // 16 blocks are 8192 samples, several times the longest loop here. The pass has to stop at
        // its own end although RECORD was not released, and must not begin again, hence one new
        // layer and not more.
        process (*target, 16 * 512, 512, sine (330.0, 0.3f), clock, &output);
        ASSERT_TRUE (target->waitForWorkerIdle());

        EXPECT_EQ (target->recordState.load(), 0);
        EXPECT_EQ (target->layers.size(), 3) << "one overdub was committed";
        EXPECT_TRUE (allFinite (output));
        for (auto* layer : target->layers)
        {
            EXPECT_EQ (layer->currentBuffer().getNumSamples(), length);
            EXPECT_TRUE (allFinite (layer->currentBuffer()));
        }
    }
}

// Feeds bytes that are no state of this program to a processor whose settings and audio are known,
// through both ways of loading, and expects nothing to move. The closing part shows the opposite
// edge, a short blob that is accepted.
TEST_F (State, BytesThatAreNoStateAreRefusedAndChangeNothing)
{
    // A fixed seed gives the same random bytes on every run, so a failure can be repeated.
    juce::Random random (20261217);
    const auto randomBytes = [&random] (size_t size) {
        juce::MemoryBlock block (size);
        for (size_t i = 0; i < size; ++i)
            block[i] = (char) random.nextInt (256);
        return block;
    };
    // The terminating zero is not copied, so these texts end with the block itself and the reader
    // has to respect its size.
    const auto text = [] (const char* bytes) { return juce::MemoryBlock (bytes, strlen (bytes)); };
    const auto repeated = [] (char byte, size_t size) {
        juce::MemoryBlock block (size);
        block.fillWith ((juce::uint8) byte);
        return block;
    };

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
    };

    // The sizes lie on both sides of the 4000-byte text area. In the block of 5000, each header
    // field reads 0x41414141, that is 1094795585, far beyond any accepted mode or count.
    const Case cases[] = {
        { "one A", repeated ('A', 1) },
        { "100 As", repeated ('A', 100) },
        { "3999 As", repeated ('A', 3999) },
        { "4000 As", repeated ('A', 4000) },
        // An audio part whose header is out of range: nothing of the blob is readable.
        { "5000 As", repeated ('A', 5000) },
        { "<?xml and ten bytes", text ("<?xml 0123456789") },
        { "an XML declaration alone", text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n") },
        // Only whole XML is read: the text of a state cut inside it is not.
        { "an element left open", text ("<VOSQuillmora maximumBufferCount=\"1\"><PARAM id=\"drift\" value=\"10\"/>") },
        { "random bytes (17)", randomBytes (17) },
        { "random bytes (1500)", randomBytes (1500) },
        { "random bytes (3999)", randomBytes (3999) },
        // A text area of zeros holds no text at all; a saved state always carries its XML.
        { "4000 zero bytes", juce::MemoryBlock (4000, true) },
        // Well-formed XML of another root is no state of this program either: it would clear the
        // loop and have its attributes taken for this program's switches.
        { "another root", text ("<?xml version=\"1.0\"?><PLUGINSTATE maximumBufferCount=\"1\" instantPlayback=\"1\">"
                                "<PARAM id=\"drift\" value=\"10\"/></PLUGINSTATE>") },
    };

    // The framework's call cannot report the refusal; it must change nothing all the same.
    for (const bool throughFramework : { false, true })
    {
        SCOPED_TRACE (throughFramework ? "setStateInformation" : "loadStateBlob");
        // One processor goes through all the cases, so a small change left behind by one of them
        // is still seen in those that follow.
        auto processor = makeTwoLayers (*this);
        ASSERT_EQ (processor->layers.size(), 2);
        // Values away from the initial ones make a reset to defaults visible. They also differ
        // from what some cases ask for, such as drift 10 and a maximumBufferCount of 1.
        setParameter (*processor, id::drift, 70.0f);
        setParameter (*processor, id::semitone, -5.0f);
        processor->instantPlayback = false;
        processor->maximumBufferCount = 4;
        ASSERT_TRUE (processor->waitForWorkerIdle());

        const auto before = saveState (*processor);
        const auto mode = processor->contentMode.load();
        const auto state = processor->playbackState.load();
        const auto length = processor->bufferLengthSamples.load();
        const auto* newest = processor->layers[0];
        juce::AudioBuffer<float> newestAudio, oldestAudio;
        newestAudio.makeCopyOf (processor->layers[0]->currentBuffer());
        oldestAudio.makeCopyOf (processor->layers[1]->currentBuffer());
        // Silent layers would compare equal to freshly cleared ones, so the loop must hold sound
        // for the sample comparison to mean something.
        ASSERT_GT (newestAudio.getRMSLevel (0, 0, newestAudio.getNumSamples()), 0.05f) << "the loop holds sound";
        std::vector<float> values;
        for (auto* parameter : processor->getParameters())
            values.push_back (parameter->getValue());

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);

            if (throughFramework)
                processor->setStateInformation (c.bytes.getData(), (int) c.bytes.getSize());
            else
                EXPECT_FALSE (processor->loadStateBlob (c.bytes.getData(), c.bytes.getSize()));

            ASSERT_TRUE (settle (*processor));
            ASSERT_EQ (processor->layers.size(), 2);
            EXPECT_EQ (processor->layers[0], newest);
            EXPECT_TRUE (sameSamples (processor->layers[0]->currentBuffer(), newestAudio));
            EXPECT_TRUE (sameSamples (processor->layers[1]->currentBuffer(), oldestAudio));
            EXPECT_EQ (processor->contentMode.load(), mode);
            EXPECT_EQ (processor->playbackState.load(), state);
            EXPECT_EQ (processor->bufferLengthSamples.load(), length);
            EXPECT_FALSE (processor->instantPlayback);
            EXPECT_EQ (processor->maximumBufferCount.load(), 4);

            for (int i = 0; i < processor->getParameters().size(); ++i)
                EXPECT_EQ (processor->getParameters()[i]->getValue(), values[(size_t) i]) << processor->getParameters()[i]->getName (64);

            // Saving again and comparing the whole blob also covers what is not checked one by
            // one, such as the current layer index.
            EXPECT_EQ (saveState (*processor), before);
        }
    }

    // The edge of the refusal: the text area of a state saved without audio, even cut short, is a
    // state, and clears the loop.
    auto processor = makeTwoLayers (*this);
    auto withoutAudio = saveState (*makeProcessor());
    // Keeps the XML and its terminating zero and nothing else.
    withoutAudio.setSize (strlen (static_cast<const char*> (withoutAudio.getData())) + 1);
    EXPECT_TRUE (processor->loadStateBlob (withoutAudio.getData(), withoutAudio.getSize()));
    EXPECT_TRUE (processor->layers.isEmpty());
    EXPECT_EQ (processor->contentMode.load(), 0);
}
