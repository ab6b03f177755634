#include "support/ProcessorFixture.h"
#include "support/TestAudioFiles.h"

// Whatever changes the saved state other than a parameter tells the host once, through the
// processor's listeners (which the VST3 wrapper turns into setDirty and the CLAP module into
// mark_dirty); a state that the host loads itself tells it nothing.

namespace
{
struct DirtyMarks : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
        {
            ++count;
            onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        }
    }

    int count = 0;
    bool onMessageThread = true;
};

class DirtyMark : public ProcessorFixture
{
protected:
    void settle (QuillMoraAudioProcessor& processor)
    {
        // A few blocks and the worker's write-backs, on this (the message) thread.
        for (int i = 0; i < 4; ++i)
        {
            processSilence (processor, 512);
            ASSERT_TRUE (ProcessorFixture::settle (processor));
        }
    }

    /** The host presses RECORD; blocks run until the pass has started and ended by itself, and
        nothing more, so that what the pass posted may still wait in the worker's queue. */
    static void recordOnePassThroughRecord (QuillMoraAudioProcessor& processor)
    {
        setParameter (processor, ParameterIds::externalRecord, 1.0f);
        for (int i = 0; i < 200 && processor.recordState == 0; ++i)
            processSilence (processor, 512);
        ASSERT_NE (processor.recordState.load(), 0);
        for (int i = 0; i < 400 && processor.recordState != 0; ++i)
            processSilence (processor, 512);
    }
};
} // namespace

TEST_F (DirtyMark, EachChangeOfTheSavedContentMarksOnce)
{
    auto processor = makeRecorder (512, 1.0f);
    DirtyMarks marks;
    processor->addListener (&marks);
    settle (*processor);
    ASSERT_EQ (marks.count, 0);

    recordPass (*processor, 512, sine (440.0, 0.5f));
    settle (*processor);
    EXPECT_EQ (marks.count, 1) << "a recording pass";

    // A preset chosen in the editor (the presets panel applies it this way).
    auto preset = processor->copyStateTree();
    preset->getChildByAttribute ("id", ParameterIds::drift)->setAttribute ("value", 70.0);
    processor->applyLinkedState ("Seventy", preset->toString());
    settle (*processor);
    EXPECT_EQ (marks.count, 2) << "a preset";

    const auto folder = userDataBase.getChildFile ("audio");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = TestAudioFiles::write (folder, TestAudioFiles::Format::wav, 48000.0, 2, 24000, TestAudioFiles::sine (440.0, 0.5f, 48000.0));
    processor->queueAudioFileLoad (file);
    ASSERT_TRUE (processor->waitForWorkerIdle (20000));
    settle (*processor);
    EXPECT_EQ (marks.count, 3) << "an import";

    setParameter (*processor, ParameterIds::externalClear, 1.0f);
    for (int i = 0; i < 400 && processor->playbackState != 5; ++i)
        processSilence (*processor, 512);
    settle (*processor);
    EXPECT_EQ (marks.count, 4) << "a clear";
    EXPECT_TRUE (marks.onMessageThread);

    processor->removeListener (&marks);
}

TEST_F (DirtyMark, AStateTheHostLoadsMarksNothingNorDoesWhatWasPostedBefore)
{
    auto processor = makeRecorder (512, 1.0f);
    recordPass (*processor, 512, sine (440.0, 0.5f));
    settle (*processor);
    juce::MemoryBlock state;
    processor->getStateInformation (state);

    DirtyMarks marks;
    processor->addListener (&marks);

    // A pass ends and its mark waits in the queue when the host loads a state: the loaded state
    // is what the host has saved, so the mark is void.
    ASSERT_NO_FATAL_FAILURE (recordOnePassThroughRecord (*processor));
    processor->setStateInformation (state.getData(), (int) state.getSize());
    settle (*processor);
    EXPECT_EQ (marks.count, 0);

    // A short blob clears the layers, as the host asked: no mark either.
    juce::MemoryBlock shortState (state.getData(), 3000);
    processor->setStateInformation (shortState.getData(), (int) shortState.getSize());
    settle (*processor);
    EXPECT_EQ (marks.count, 0);

    processor->removeListener (&marks);
}

TEST_F (DirtyMark, BytesThatAreNoStateVoidNothingThatWasPostedBefore)
{
    auto processor = makeRecorder (512, 1.0f);
    recordPass (*processor, 512, sine (440.0, 0.5f));
    settle (*processor);

    DirtyMarks marks;
    processor->addListener (&marks);

    // A pass that the host's RECORD started ends, and its mark and the RECORD echo that turns the
    // switch off wait in the queue, when the host hands over bytes that are refused: both still
    // reach the host.
    ASSERT_NO_FATAL_FAILURE (recordOnePassThroughRecord (*processor));
    ASSERT_EQ (processor->recordState.load(), 0);

    const juce::MemoryBlock junk (100, true);
    EXPECT_FALSE (processor->loadStateBlob (junk.getData(), junk.getSize()));
    settle (*processor);
    EXPECT_EQ (marks.count, 1) << "the pass";
    EXPECT_EQ (getParameter (*processor, ParameterIds::externalRecord), 0.0f) << "the engine's RECORD reached the host";
    EXPECT_EQ (processor->layers.size(), 2);

    processor->removeListener (&marks);
}
