#include "support/ProcessorFixture.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// The host and the engine agree about RECORD, PLAY, CLEAR and "Audio source" whatever order host
// automation, editor presses, the engine's own transitions and its write-backs come in.

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;

/** Runs blocks on a thread of its own, as a host's audio thread does; host automation handed to it
    is applied between two parts of a block, at the offset it came with. The input is a tone while
    `toneOn` is set (it crosses the default threshold), silence otherwise. */
class AudioThread
{
public:
    AudioThread (QuillMoraAudioProcessor& p, bool realTimePace) : processor (p), realTime (realTimePace)
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        quit = true;
        thread.join();
    }

    void automate (juce::RangedAudioParameter& parameter, float normalisedValue, int offset)
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        automation.push_back ({ &parameter, normalisedValue, juce::jlimit (0, blockSize - 1, offset) });
    }

    /** Blocks stop after the one that runs; returns once none runs. */
    void pause()
    {
        paused = true;
        while (inBlock)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    void resume() { paused = false; }

    /** Waits until `count` more blocks have run; false when they did not within seconds. */
    bool waitForBlocks (int count)
    {
        const auto target = blocks.load() + count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        while (blocks.load() < target)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            // A starved message thread: write-backs and echoes come many blocks late.
            if (messageThreadLagMs > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (messageThreadLagMs));

            ProcessorFixture::pumpMessages (1);
        }

        return true;
    }

    int messageThreadLagMs = 0;
    std::atomic<bool> toneOn { false };
    std::atomic<juce::int64> blocks { 0 };
    // Raised by any block that ends with a pass running: a watcher polling between blocks can miss a
    // whole short pass when the blocks run faster than it is scheduled.
    std::atomic<bool> sawRecording { false };

private:
    struct Change
    {
        juce::RangedAudioParameter* parameter;
        float value;
        int offset;
    };

    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::int64 clock = 0;

        while (! quit)
        {
            if (paused)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                continue;
            }

            inBlock = true;

            if (paused)
            {
                inBlock = false;
                continue;
            }

            std::vector<Change> changes;
            {
                const std::lock_guard<std::mutex> lock (queueLock);
                changes.swap (automation);
            }

            // The block is split where the host's changes fall, as the plug-in formats do.
            int done = 0;
            const auto processPart = [&] (int end) {
                if (end <= done)
                    return;

                juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), 2, done, end - done);
                for (int i = 0; i < part.getNumSamples(); ++i)
                {
                    const auto sample = toneOn ? 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * (double) (clock + done + i) / sampleRate) : 0.0f;
                    part.setSample (0, i, sample);
                    part.setSample (1, i, sample);
                }

                processor.processBlock (part, midi);
                done = end;
            };

            for (const auto& change : changes)
            {
                processPart (change.offset);
                change.parameter->setValueNotifyingHost (change.value);
            }

            processPart (blockSize);
            clock += blockSize;
            if (processor.recordState.load() != 0)
                sawRecording = true;

            ++blocks;
            inBlock = false;

            if (realTime)
                std::this_thread::sleep_for (std::chrono::microseconds ((int) (1.0e6 * blockSize / sampleRate)));
            else
                std::this_thread::yield();
        }
    }

    QuillMoraAudioProcessor& processor;
    const bool realTime;
    std::thread thread;
    std::atomic<bool> quit { false }, paused { false }, inBlock { false };
    std::mutex queueLock;
    std::vector<Change> automation;
};

bool isOn (juce::RangedAudioParameter& parameter)
{
    return parameter.getValue() >= 0.5f;
}

struct Parameters
{
    explicit Parameters (QuillMoraAudioProcessor& p)
        : record (*p.parameterTree.getParameter (ParameterIds::externalRecord)),
          play (*p.parameterTree.getParameter (ParameterIds::externalPlay)),
          clear (*p.parameterTree.getParameter (ParameterIds::externalClear)),
          source (*p.parameterTree.getParameter (ParameterIds::recordingMode))
    {
    }

    juce::RangedAudioParameter &record, &play, &clear, &source;
};

/** What differs between the host's values and the engine; empty when they agree. */
juce::String disagreement (QuillMoraAudioProcessor& processor, Parameters& parameters)
{
    juce::String text;
    const int playback = processor.playbackState;
    const auto recording = processor.recordState != 0;

    if (isOn (parameters.record) != recording)
        text << "RECORD " << parameters.record.getValue() << " with record state " << processor.recordState.load() << "; ";

    if (isOn (parameters.play) != (playback == 0 || playback == 1))
        text << "PLAY " << parameters.play.getValue() << " with playback state " << playback << "; ";

    if (isOn (parameters.clear) != (playback == 4))
        text << "CLEAR " << parameters.clear.getValue() << " with playback state " << playback << "; ";

    const auto label = dynamic_cast<juce::AudioParameterChoice&> (parameters.source).getCurrentChoiceName();
    if (! ParameterTable::audioSourceLabels.contains (label) || (processor.fileLoading && label != ParameterTable::fileImport))
        text << "Audio source " << label << "; ";

    return text;
}

bool requestsPending (QuillMoraAudioProcessor& processor)
{
    return processor.recordRequest || processor.playRequest || processor.clearRequest || processor.recordResetRequest
        || processor.clearParameterResetRequest || processor.sourceChangeRequest || processor.recordAfterResize
        || processor.bufferResizePending || processor.importPlayRequest;
}

/** Lets the engine, the worker and the message loop settle: blocks of silence run until, with the
    blocks held, nothing is left to serve and every write-back has run. Returns what still differs
    then (empty when the host and the engine agree). */
juce::String settleWithBlocks (QuillMoraAudioProcessor& processor, Parameters& parameters, AudioThread& audio)
{
    audio.toneOn = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    juce::String differs;

    // Host automation still queued goes with the next blocks.
    audio.waitForBlocks (2);

    for (;;)
    {
        audio.pause();
        const auto idle = (bool) ProcessorFixture::settle (processor, 5000);
        differs = disagreement (processor, parameters);

        // A fade or a request still to serve is no disagreement yet: it ends by itself. A pass may
        // run on for good ("Classic recording" overdubs until stopped), with RECORD on.
        const int playback = processor.playbackState;
        const auto moving = playback == 0 || playback == 2 || playback == 4 || requestsPending (processor);

        if (idle && ! moving && differs.isEmpty())
            break;

        if (std::chrono::steady_clock::now() > deadline)
        {
            differs << "still moving: record state " << processor.recordState.load() << ", playback state " << playback
                    << (requestsPending (processor) ? ", requests pending" : "");
            break;
        }

        audio.resume();
        audio.waitForBlocks (8);
    }

    audio.resume();
    return differs;
}

/** One step of a sequence. */
enum class Action
{
    hostRecord,
    hostPlay,
    hostClear,
    hostSource,
    editorRecord,
    editorPlay,
    editorPause,
    editorClear,
    editorSource,
    toneOn,
    toneOff
};

/** After a settled sequence: RECORD pressed by the host starts a pass, and the pass ends by itself
    and switches RECORD off (Auto recording, the tone out of reach of the threshold). */
void expectARecordPressStartsAPassThatEnds (QuillMoraAudioProcessor& processor, Parameters& parameters, AudioThread& audio)
{
    audio.automate (parameters.source, parameters.source.convertTo0to1 (0.0f), 0);
    ProcessorFixture::setParameter (processor, ParameterIds::thresholdVolume, 0.0f);
    ASSERT_EQ (settleWithBlocks (processor, parameters, audio), "");

    // Past the hold-off that a stop or a clear leaves (2.5 s of blocks).
    ASSERT_TRUE (audio.waitForBlocks ((int) (2.6 * sampleRate / blockSize)));
    ASSERT_EQ (settleWithBlocks (processor, parameters, audio), "");
    ASSERT_EQ (processor.recordState.load(), 0);

    audio.sawRecording = false;
    audio.automate (parameters.record, 1.0f, 100);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    bool started = false;

    while ((! started || processor.recordState != 0 || isOn (parameters.record)) && std::chrono::steady_clock::now() < deadline)
    {
        started = audio.sawRecording.load();
        audio.waitForBlocks (1);
    }

    EXPECT_TRUE (started) << "RECORD " << parameters.record.getValue() << ", record state " << processor.recordState.load()
                          << "; what refuses a pass: content " << processor.contentMode.load() << ", file loading "
                          << processor.fileLoading.load() << ", resize pending " << processor.bufferResizePending.load() << "/"
                          << processor.resizingRecordingBuffer.load() << ", record after resize " << processor.recordAfterResize.load()
                          << ", playback state " << processor.playbackState.load() << ", stop at pass end "
                          << processor.stopAtPassEnd.load() << ", first block pending " << processor.firstBlockPending.load()
                          << ", reversing " << processor.reversingLayers.load() << ", hold-off " << processor.recordHoldoffSamples.load();
    EXPECT_EQ (processor.recordState.load(), 0) << "the pass did not end";
    EXPECT_EQ (settleWithBlocks (processor, parameters, audio), "");
}

class HostEcho : public ProcessorFixture
{
protected:
    std::unique_ptr<QuillMoraAudioProcessor> makeLooper()
    {
        auto processor = makeProcessor();
        setParameter (*processor, ParameterIds::clockedBufferLength, 0.0f);
        setParameter (*processor, ParameterIds::bufferLengthSeconds, 1.0f);
        setParameter (*processor, ParameterIds::fadeTime, 0.05f);
        processor->prepareToPlay (sampleRate, blockSize);
        processSilence (*processor, blockSize);
        EXPECT_TRUE (processor->waitForWorkerIdle());
        return processor;
    }

    enum class Pace
    {
        fast,
        realTime,
        fastWithALateMessageThread
    };

    void runSequence (juce::int64 seed, Pace pace)
    {
        SCOPED_TRACE ("seed " + juce::String (seed)
                      + (pace == Pace::realTime ? ", real-time pace" : pace == Pace::fast ? ", fast pace"
                                                                                          : ", fast pace, late message thread"));
        auto processor = makeLooper();
        Parameters parameters (*processor);
        juce::Random random (seed);
        AudioThread audio (*processor, pace == Pace::realTime);
        audio.messageThreadLagMs = pace == Pace::fastWithALateMessageThread ? 20 : 0;

        const auto steps = 6 + random.nextInt (10);

        for (int step = 0; step < steps; ++step)
        {
            const auto action = (Action) random.nextInt ((int) Action::toneOff + 1);
            const auto offset = random.nextInt (blockSize);
            // Presses toggle; now and then a host leaves a switch at an in-between value.
            const auto toggled = [&] (juce::RangedAudioParameter& p) { return random.nextInt (4) == 0 ? 0.73f : (isOn (p) ? 0.0f : 1.0f); };
            const auto sourceValue = parameters.source.convertTo0to1 ((float) random.nextInt (3));

            switch (action)
            {
                case Action::hostRecord: audio.automate (parameters.record, toggled (parameters.record), offset); break;
                case Action::hostPlay: audio.automate (parameters.play, toggled (parameters.play), offset); break;
                case Action::hostClear: audio.automate (parameters.clear, toggled (parameters.clear), offset); break;
                case Action::hostSource: audio.automate (parameters.source, sourceValue, offset); break;

                // The editor's buttons raise the request bytes on the message thread, as they do.
                case Action::editorRecord: processor->recordRequest = true; break;
                case Action::editorPlay:
                    if (processor->playbackState == 2 || processor->playbackState == 3)
                        processor->playRequest = true;
                    break;
                case Action::editorPause:
                    if (processor->playbackState == 0 || processor->playbackState == 1)
                        processor->playRequest = true;
                    break;
                case Action::editorClear:
                    if (processor->contentMode != 0 && processor->playbackState != 4 && processor->playbackState != 5)
                        processor->clearRequest = true;
                    break;
                case Action::editorSource:
                    // The combo box's attachment: one gesture on the message thread.
                    parameters.source.beginChangeGesture();
                    parameters.source.setValueNotifyingHost (sourceValue);
                    parameters.source.endChangeGesture();
                    break;

                case Action::toneOn: audio.toneOn = true; break;
                case Action::toneOff: audio.toneOn = false; break;
            }

            // Anything from the same block up to well over a pass apart.
            const auto waitBlocks = random.nextInt (4) == 0 ? random.nextInt (120) : random.nextInt (6);
            ASSERT_TRUE (audio.waitForBlocks (waitBlocks));
        }

        EXPECT_EQ (settleWithBlocks (*processor, parameters, audio), "");
        expectARecordPressStartsAPassThatEnds (*processor, parameters, audio);
    }
};
} // namespace

TEST_F (HostEcho, RandomSequencesFromHostAndEditorLeaveTheHostShowingTheEngine)
{
    // Seeds that once failed come first: 100 and 103 end in a "Classic recording" overdub that goes
    // on; 231, with the message thread late, stops an overdub and clears in one block, which left
    // the stop set and refused every later pass.
    const std::pair<juce::int64, Pace> failedOnce[] = { { 100, Pace::fast }, { 103, Pace::fast }, { 231, Pace::fastWithALateMessageThread } };

    for (auto [seed, pace] : failedOnce)
        runSequence (seed, pace);

    for (juce::int64 seed = 200; seed < 240; ++seed)
        runSequence (seed, Pace::fast);

    for (juce::int64 seed = 500; seed < 506; ++seed)
        runSequence (seed, Pace::realTime);

    for (juce::int64 seed = 600; seed < 616; ++seed)
        runSequence (seed, Pace::fastWithALateMessageThread);
}

TEST_F (HostEcho, SourceSwitchSoonAfterAnAutoStartLeavesRecordOff)
{
    // The input starts a first pass; the host switches to "Classic recording" 30 to 60 ms later,
    // which drops that pass. The RECORD-on echo of the start must not win over the drop.
    for (int delayMs : { 30, 40, 50, 60 })
    {
        SCOPED_TRACE (juce::String (delayMs) + " ms");
        auto processor = makeLooper();
        Parameters parameters (*processor);
        AudioThread audio (*processor, true);

        audio.toneOn = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (processor->recordState == 0 && std::chrono::steady_clock::now() < deadline)
            audio.waitForBlocks (1);
        ASSERT_NE (processor->recordState.load(), 0) << "the input did not start a pass";

        std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
        audio.automate (parameters.source, parameters.source.convertTo0to1 (1.0f), 200);
        audio.toneOn = false;

        EXPECT_EQ (settleWithBlocks (*processor, parameters, audio), "");
        EXPECT_FALSE (isOn (parameters.record)) << "record state " << processor->recordState.load() << ", playback state "
                                                << processor->playbackState.load() << ", content " << processor->contentMode.load()
                                                << ", source " << parameters.source.getCurrentValueAsText();
        expectARecordPressStartsAPassThatEnds (*processor, parameters, audio);
    }
}

TEST_F (HostEcho, RecordPressedAsAnOverdubsEndComesBackStartsAPassThatEnds)
{
    for (bool realTime : { true, false })
    {
        SCOPED_TRACE (realTime ? "real-time pace" : "faster than real time");
        auto processor = makeLooper();
        Parameters parameters (*processor);
        setParameter (*processor, ParameterIds::thresholdVolume, 0.0f);
        AudioThread audio (*processor, realTime);
        audio.toneOn = true;

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        const auto waitForRecordState = [&] (bool recording) {
            while ((processor->recordState != 0) != recording && std::chrono::steady_clock::now() < deadline)
                audio.waitForBlocks (1);
            return (processor->recordState != 0) == recording;
        };
        const auto waitForHostRecordOff = [&] {
            while (isOn (parameters.record) && std::chrono::steady_clock::now() < deadline)
                ProcessorFixture::pumpMessages (1);
            return ! isOn (parameters.record);
        };

        // A first pass, pressed by the host, ends by itself after the buffer's second.
        ASSERT_TRUE (audio.waitForBlocks ((int) (2.6 * sampleRate / blockSize)));
        audio.automate (parameters.record, 1.0f, 0);
        ASSERT_TRUE (waitForRecordState (true));
        ASSERT_TRUE (waitForHostRecordOff());

        // An overdub pass, pressed as soon as the host sees the first one end, ends by itself too;
        // the moment its end comes back to the host, the host presses RECORD again.
        audio.automate (parameters.record, 1.0f, 0);
        ASSERT_TRUE (waitForRecordState (true));
        ASSERT_TRUE (waitForHostRecordOff());
        audio.automate (parameters.record, 1.0f, 0);

        // The last press either started a pass that ends or was answered with RECORD off.
        EXPECT_EQ (settleWithBlocks (*processor, parameters, audio), "");
        expectARecordPressStartsAPassThatEnds (*processor, parameters, audio);
    }
}
