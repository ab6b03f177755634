/*
 * Drives a processor from a test through the steps of a host: builds it on a temporary user
 * folder, sets parameters, feeds it blocks of a generated signal and waits for the work this
 * causes. makeRecorder and recordPass combine these steps, with settle in between because a worker
 * thread and the message thread finish jobs after a call has returned. SetUp has to run before
 * makeProcessor, which passes on the folder created there; TearDown deletes that folder again.
 */
#include "support/ProcessorFixture.h"
#include "support/TestFolders.h"

#include <atomic>
#include <memory>

void ProcessorFixture::SetUp()
{
    userDataBase = TestFolders::createUnique ("quillmora-test");
    ASSERT_TRUE (userDataBase.isDirectory());
}

void ProcessorFixture::TearDown()
{
    userDataBase.deleteRecursively();
}

QuillMoraAudioProcessor::Options ProcessorFixture::testOptions (const juce::File& base)
{
    QuillMoraAudioProcessor::Options options;
    options.versionCheckEnabled = false;
    options.linkEnabled = false;
    options.userDataBase = base;
    return options;
}

std::unique_ptr<QuillMoraAudioProcessor> ProcessorFixture::makeProcessor() const
{
    return std::make_unique<QuillMoraAudioProcessor> (testOptions (userDataBase));
}

void ProcessorFixture::setParameter (QuillMoraAudioProcessor& processor, const char* id, float plainValue)
{
    // A missing id fails the test but returns from this function only, and the caller goes on. The
    // host's side of a parameter runs from 0 to 1, hence the conversion.
    auto* parameter = processor.parameterTree.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

float ProcessorFixture::getParameter (QuillMoraAudioProcessor& processor, const char* id)
{
    // The raw value is in the same plain units that setParameter takes. The id must name an
    // existing parameter.
    return processor.parameterTree.getRawParameterValue (id)->load();
}

juce::String ProcessorFixture::getChoiceLabel (QuillMoraAudioProcessor& processor, const char* id)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.parameterTree.getParameter (id));
    return choice != nullptr ? choice->getCurrentChoiceName() : juce::String();
}

void ProcessorFixture::pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool ProcessorFixture::pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        // The condition is asked once more, since another thread may have met it after the check
        // above.
        if (juce::Time::getMillisecondCounter() > deadline)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

::testing::AssertionResult ProcessorFixture::settle (QuillMoraAudioProcessor& processor, int timeoutMs)
{
    // The waits below run the dispatch loop, which belongs to the message thread.
    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
        return ::testing::AssertionFailure() << "settle runs on the message thread";

    auto& worker = *processor.resizingThread;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // The unsigned difference wraps once the deadline has passed, and read as an int it is
    // negative: 5 ms late gives 4294967291, which is -5 and counts as 0.
    const auto left = [deadline] { return juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounter())); };

    // One round waits for the worker, empties the message queue, then checks that the deliveries
    // gave the worker nothing new; if they did, the next round starts over.
    for (;;)
    {
        // Runs the write-backs on this thread too, and waits again for the jobs that they post.
        if (worker.isThreadRunning() && ! processor.waitForWorkerIdle (juce::jmax (1, left())))
            return ::testing::AssertionFailure() << "the worker was still busy after " << timeoutMs << " ms";

        // Every pass of the worker counts, and it makes none while nothing is posted: an unchanged
        // count below means that nothing the deliveries did reached it.
        const auto passes = worker.getNumPasses();

        // The message queue is FIFO: once a marker posted now is delivered, so is everything that
        // was posted before it (the write-back relay, the framework's async updates, our callAsyncs).
        auto delivered = std::make_shared<std::atomic<bool>> (false);

        // The lambda shares ownership of the flag because it may still sit in the queue after
        // settle has timed out and returned.
        if (! juce::MessageManager::callAsync ([delivered] { delivered->store (true); }))
            return ::testing::AssertionFailure() << "could not post to the message thread";

        if (! pumpMessagesUntil ([&delivered] { return delivered->load(); }, juce::jmax (1, left())))
            return ::testing::AssertionFailure() << "the message thread did not deliver its queue within " << timeoutMs << " ms";

        if (! worker.isThreadRunning())
            return ::testing::AssertionSuccess();

        // The idle check catches a job still queued or running, the pass count one that came and
        // went during the deliveries, and the last test values still to be written back on this
        // thread.
        if (worker.getNumPasses() == passes && worker.waitUntilIdle (0) && ! worker.hasWaitingWriteBacks())
            return ::testing::AssertionSuccess();

        if (left() <= 0)
            return ::testing::AssertionFailure() << "the worker and the message thread kept each other busy for " << timeoutMs << " ms";
    }
}

void ProcessorFixture::process (QuillMoraAudioProcessor& processor, juce::int64 numSamples, int blockSize, const Signal& signal,
                                juce::int64& clock, juce::AudioBuffer<float>* lastOutput)
{
    const auto channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    for (juce::int64 done = 0; done < numSamples;)
    {
        const auto count = (int) juce::jmin ((juce::int64) blockSize, numSamples - done);
        // 1000 samples in blocks of 480 run as 480, 480 and 40, so lastOutput can be shorter than
        // blockSize. The last argument reuses the allocation when the block shrinks.
        buffer.setSize (channels, count, false, false, true);

        // The input is written afresh for every block because processBlock leaves its output in
        // the same buffer.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < count; ++i)
                buffer.setSample (ch, i, signal (clock + i, ch));

        processor.processBlock (buffer, midi);
        clock += count;
        done += count;
    }

    if (lastOutput != nullptr)
        lastOutput->makeCopyOf (buffer);
}

void ProcessorFixture::processSilence (QuillMoraAudioProcessor& processor, int blockSize)
{
    juce::int64 clock = 0;
    process (processor, blockSize, blockSize, constant (0.0f), clock);
}

ProcessorFixture::Signal ProcessorFixture::sine (double frequency, float amplitude, double sampleRate)
{
    return [=] (juce::int64 sample, int) { return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) sample / sampleRate); };
}

ProcessorFixture::Signal ProcessorFixture::constant (float value)
{
    return [value] (juce::int64, int) { return value; };
}

std::unique_ptr<QuillMoraAudioProcessor> ProcessorFixture::makeRecorder (int blockSize, float bufferSeconds, bool reversed,
                                                                         const char* overdubType) const
{
    auto processor = makeProcessor();
    setParameter (*processor, ParameterIds::thresholdVolume, 0.0f);
    setParameter (*processor, ParameterIds::clockedBufferLength, 0.0f);
    setParameter (*processor, ParameterIds::bufferLengthSeconds, bufferSeconds);
    setParameter (*processor, ParameterIds::reversed, reversed ? 1.0f : 0.0f);
    setParameter (*processor, ParameterIds::overdubbingMode, (float) ParameterTable::overdubTypeLabels.indexOf (overdubType));
    processor->prepareToPlay (48000.0, blockSize);
    processSilence (*processor, blockSize);
    // EXPECT rather than ASSERT: a fatal assertion returns nothing, which a function with a return
    // value cannot do.
    EXPECT_TRUE (settle (*processor));
    return processor;
}

void ProcessorFixture::recordPass (QuillMoraAudioProcessor& processor, int blockSize, const Signal& signal, juce::int64 maxSamples)
{
    setParameter (processor, ParameterIds::externalRecord, 1.0f);
    juce::int64 clock = 0;
    // The processor sees the pressed button while it processes a block, so recordState is looked
    // at only after this one.
    process (processor, blockSize, blockSize, signal, clock);
    ASSERT_NE (processor.recordState.load(), 0) << "the pass did not start";
    ASSERT_TRUE (settle (processor));

    // The limit is tested between whole blocks: with maxSamples 1000 and blocks of 480 the loop
    // stops at 1440, and the block after the release takes the clock to 1920. With a negative
    // maxSamples only the processor ends the pass.
    while (processor.recordState != 0 && (maxSamples < 0 || clock < maxSamples))
        process (processor, blockSize, blockSize, signal, clock);

    if (processor.recordState != 0)
    {
        setParameter (processor, ParameterIds::externalRecord, 0.0f);
        process (processor, blockSize, blockSize, signal, clock);
    }

    ASSERT_EQ (processor.recordState.load(), 0);
    ASSERT_TRUE (settle (processor));
}
