#include <gtest/gtest.h>

#include "processor/QuillMoraAudioProcessor.h"
#include "support/ProcessorFixture.h"

namespace id = ParameterIds;

namespace
{
using State = ProcessorFixture;

juce::MemoryBlock saveState (QuillMoraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void putInt (juce::MemoryBlock& block, size_t offset, int value)
{
    auto raw = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
    block.copyFrom (&raw, (int) offset, 4);
}

int getInt (const juce::MemoryBlock& block, size_t offset)
{
    return (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset);
}

/** A processor with two recorded stereo layers of 48000 samples. */
std::unique_ptr<QuillMoraAudioProcessor> makeTwoLayers (const State& fixture)
{
    auto processor = fixture.makeRecorder (512, 1.0f);
    ProcessorFixture::recordPass (*processor, 512, ProcessorFixture::sine (220.0, 0.5f));
    ProcessorFixture::processSilence (*processor, 512);
    juce::int64 clock = 0;
    ProcessorFixture::process (*processor, 960, 480, ProcessorFixture::constant (0.0f), clock);
    ProcessorFixture::recordPass (*processor, 512, ProcessorFixture::sine (330.0, 0.3f));
    return processor;
}
} // namespace

TEST_F (State, EmptyStateIsTheXmlAreaAndAZeroHeader)
{
    auto processor = makeProcessor();
    const auto block = saveState (*processor);
    ASSERT_EQ (block.getSize(), 4012u);

    const auto* bytes = static_cast<const char*> (block.getData());
    const auto textLength = strlen (bytes);
    EXPECT_GT (textLength, 1000u);
    EXPECT_LT (textLength, 4000u);
    for (size_t i = textLength; i < block.getSize(); ++i)
        ASSERT_EQ (bytes[i], 0) << i;

    auto xml = juce::XmlDocument::parse (juce::String::fromUTF8 (bytes));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("VOSQuillmora"));
    EXPECT_EQ (xml->getNumChildElements(), 39);
    EXPECT_EQ (xml->getAttributeName (0), "maximumBufferCount");
    EXPECT_TRUE (juce::String (bytes).startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
}

TEST_F (State, LayersParametersAndSwitchesComeBack)
{
    auto source = makeTwoLayers (*this);
    ASSERT_EQ (source->layers.size(), 2);
    setParameter (*source, id::drift, 70.0f);
    setParameter (*source, id::semitone, -5.0f);
    source->instantPlayback = false;
    source->playPauseOnTransport = false;
    source->maximumBufferCount = 4;

    const auto block = saveState (*source);
    const auto length = 48000;
    EXPECT_EQ (block.getSize(), (size_t) (4012 + 2 * (12 + 8 * length)));
    EXPECT_EQ (getInt (block, 4000), 2);
    EXPECT_EQ (getInt (block, 4004), 2);
    EXPECT_EQ (getInt (block, block.getSize() - 4), 0);

    for (bool reversed : { false, true })
    {
        SCOPED_TRACE (reversed ? "loaded while reversed" : "loaded forward");
        auto target = makeProcessor();
        setParameter (*target, id::reversed, reversed ? 1.0f : 0.0f);
        target->prepareToPlay (48000.0, 512);
        target->setStateInformation (block.getData(), (int) block.getSize());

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

TEST_F (State, SharedStateLeavesTheLocalParametersAlone)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    auto shared = processor->copyStateTree();
    EXPECT_EQ (shared->getNumChildElements(), 35);
    EXPECT_FALSE (shared->hasAttribute ("maximumBufferCount"));
    for (auto* local : { id::layer, id::externalRecord, id::externalPlay, id::externalClear })
        EXPECT_EQ (shared->getChildByAttribute ("id", local), nullptr) << local;

    setParameter (*processor, id::layer, 0.25f);
    setParameter (*processor, id::externalMotion, 0.75f);

    juce::XmlElement preset ("VOSQuillmora");
    for (auto [pid, value] : { std::pair { id::layer, 0.5 }, { id::externalPlay, 1.0 }, { id::drift, 60.0 }, { id::wetVolume, 40.0 } })
    {
        auto* param = preset.createNewChildElement ("PARAM");
        param->setAttribute ("id", pid);
        param->setAttribute ("value", value);
    }
    preset.setAttribute ("maximumBufferCount", 1);

    processor->applyLinkedState ("Glass", preset.toString());
    EXPECT_FLOAT_EQ (getParameter (*processor, id::drift), 60.0f);
    EXPECT_FLOAT_EQ (getParameter (*processor, id::wetVolume), 40.0f);
    EXPECT_FLOAT_EQ (getParameter (*processor, id::layer), 0.25f);
    EXPECT_FLOAT_EQ (getParameter (*processor, id::externalPlay), 0.0f);
    EXPECT_FLOAT_EQ (getParameter (*processor, id::externalMotion), 0.75f) << "a parameter the preset lacks keeps its value";
    EXPECT_EQ (processor->maximumBufferCount.load(), 5);
    EXPECT_EQ (processor->getCurrentPresetName(), "Glass");

    processor->applyLinkedState ("Broken", "<notQuillmora/>");
    EXPECT_EQ (processor->getCurrentPresetName(), "Glass");
}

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
    EXPECT_EQ (juce::XmlDocument::parse (juce::String::fromUTF8 (static_cast<const char*> (block.getData()), 4000))->getNumChildElements(), 39);
}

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
        { "count 10^9 under a huge limit", [] (juce::MemoryBlock& b)
          {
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
        auto target = makeTwoLayers (*this);
        const auto lengthBefore = target->bufferLengthSamples.load();
        const auto* newestBefore = target->layers[0];

        auto blob = good;
        c.damage (blob);
        target->setStateInformation (blob.getData(), (int) blob.getSize());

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

        EXPECT_TRUE (juce::isPositiveAndBelow (target->currentLayerIndex.load(), juce::jmax (1, target->layers.size())));
        EXPECT_LE (target->maximumBufferCount.load(), 100);
    }
}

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
            blob.setSize (juce::jmax (size, textLength + 1));
        }

        target->setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_TRUE (target->layers.isEmpty());
        EXPECT_EQ (target->contentMode.load(), 0);
        if (size == 4012)
        {
            EXPECT_EQ (target->playbackState.load(), 3);
        }
    }
}
