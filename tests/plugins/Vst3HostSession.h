#pragma once

#include "tests/plugins/Vst3HostFixture.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

/** The value the plug-in itself holds for a parameter, read from its saved state (for messages). */
inline juce::String pluginSideValue (juce::AudioPluginInstance& instance, const juce::String& id)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    juce::MemoryBlock component;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());

    const auto text = component.toString();
    return text.fromFirstOccurrenceOf ("id=\"" + id + "\" value=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
}

/** The host's side of a looper under random use: blocks run on an audio thread of their own, host
    automation goes with them at a block offset (the block is split there), this (the message) thread
    pumps the message loop, and the editor's changes come as gestures from the plug-in's side. */
class HostSession
{
public:
    HostSession (juce::AudioPluginInstance& p, bool realTimePace) : instance (p), realTime (realTimePace)
    {
        record = findParameter (instance, "RECORD");
        play = findParameter (instance, "PLAY");
        clear = findParameter (instance, "CLEAR");
        source = findParameter (instance, "Audio source");
        instance.addListener (&observer);
        audio = std::thread ([this] { runBlocks(); });
    }

    ~HostSession()
    {
        quit = true;
        audio.join();
        instance.removeListener (&observer);
    }

    void automate (juce::AudioProcessorParameter& parameter, float value, int offset)
    {
        const juce::ScopedLock lock (queueLock);
        automation.push_back ({ &parameter, value, juce::jlimit (1, 511, offset) });
    }

    /** A press of one of the plug-in editor's buttons, as this host receives it: a gesture that the
        wrapper sends from the plug-in's own message thread (the host offers no run loop without an
        open editor), not from the host's message thread. The framework's hosting hands a value set
        on its message thread to the controller at once but a value set on any other thread (the
        plug-in's echoes, the audio thread's automation) only on its next 60 Hz timer; a change made
        on the host's message thread would therefore be overtaken by an older pending value, which
        the controller then sets on the plug-in without telling the host: the host would show the
        newer value and the plug-in hold the older one, whatever the plug-in does. Sent from another
        thread, every value goes through that one pending slot, and the newest wins. */
    static void editorChange (juce::AudioProcessorParameter& parameter, float value)
    {
        std::thread editor ([&parameter, value] {
            parameter.beginChangeGesture();
            parameter.setValueNotifyingHost (value);
            parameter.endChangeGesture();
        });
        editor.join();
    }

    /** Runs the message loop until `done` holds; false when it did not within seconds. */
    bool pumpUntil (const std::function<bool()>& done)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        }
        return true;
    }

    bool waitBlocks (int count)
    {
        const auto target = blocks.load() + count;
        return pumpUntil ([this, target] { return blocks.load() >= target; });
    }

    static bool on (juce::AudioProcessorParameter* parameter) { return parameter->getValue() >= 0.5f; }

    /** With the input silent and "Auto recording" out of the threshold's reach, every pass ends and
        every fade finishes: the engine records nothing and clears nothing, and the host must show
        that. Then RECORD starts a pass that ends by itself, committing a layer (a dirty mark). */
    void expectSettledAndARecordPressThatEnds()
    {
        toneOn = false;
        automate (*source, 0.0f, 100);
        automate (*findParameter (instance, "Threshold (db)"), 1.0f, 100);

        // Longer than a pass, a fade and the hold-off a stop or a clear leaves.
        ASSERT_TRUE (waitBlocks ((int) (4.0 * 48000.0 / 512.0)));
        EXPECT_TRUE (pumpUntil ([this] { return ! on (record) && ! on (clear); }))
            << "RECORD " << record->getValue() << " (the plug-in's " << pluginSideValue (instance, "externalRecord") << "), CLEAR "
            << clear->getValue() << " (the plug-in's " << pluginSideValue (instance, "externalClear") << ")";
        EXPECT_EQ (source->getCurrentValueAsText(), "Auto recording");

        EXPECT_TRUE (pressRecordAndWaitForItsPass (200));
    }

    /** RECORD pressed by the host's automation at `offset`; true once the pass it started has been
        committed (a dirty mark) and RECORD reads off. Faster than real time, a whole pass of the
        one-second buffer can start and end between two looks of this thread on a busy machine: the
        commit, not a RECORD seen on, is what shows that the press started one. */
    ::testing::AssertionResult pressRecordAndWaitForItsPass (int offset)
    {
        const auto marks = observer.dirtyMarks.load();
        automate (*record, 1.0f, offset);

        if (! pumpUntil ([this, marks] { return observer.dirtyMarks.load() > marks; }))
            return ::testing::AssertionFailure() << "no pass was committed";

        if (! pumpUntil ([this] { return ! on (record); }))
            return ::testing::AssertionFailure() << "the pass did not end";

        return ::testing::AssertionSuccess();
    }

    juce::AudioPluginInstance& instance;
    juce::AudioProcessorParameter *record, *play, *clear, *source;
    std::atomic<bool> toneOn { false };
    std::atomic<juce::int64> blocks { 0 };

private:
    struct Observer : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.nonParameterStateChanged)
                ++dirtyMarks;
        }
        std::atomic<int> dirtyMarks { 0 };
    };

    struct Change
    {
        juce::AudioProcessorParameter* parameter;
        float value;
        int offset;
    };

    void runBlocks()
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        juce::int64 clock = 0;

        while (! quit)
        {
            std::vector<Change> changes;
            {
                const juce::ScopedLock lock (queueLock);
                changes.swap (automation);
            }

            int done = 0;
            const auto processPart = [&] (int end) {
                if (end <= done)
                    return;
                juce::AudioBuffer<float> part (2, end - done);
                for (int i = 0; i < part.getNumSamples(); ++i)
                {
                    const auto sample = toneOn ? 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * (double) (clock + done + i) / 48000.0) : 0.0f;
                    part.setSample (0, i, sample);
                    part.setSample (1, i, sample);
                }
                instance.processBlock (part, midi);
                done = end;
            };

            // The framework's hosting hands a host change over with the next process call: the
            // block is split where the change falls.
            for (const auto& change : changes)
            {
                processPart (change.offset);
                change.parameter->setValue (change.value);
            }

            processPart (512);
            clock += 512;
            ++blocks;

            if (realTime)
                std::this_thread::sleep_for (std::chrono::microseconds (10667));
            else
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }

    const bool realTime;
    Observer observer;
    std::thread audio;
    std::atomic<bool> quit { false };
    juce::CriticalSection queueLock;
    std::vector<Change> automation;
};

/** Prepared with a one-second buffer and short fades, so that passes and fades end soon. */
inline std::unique_ptr<juce::AudioPluginInstance> prepareLooper (std::unique_ptr<juce::AudioPluginInstance> instance)
{
    instance->prepareToPlay (48000.0, 512);
    findParameter (*instance, "Tempo-synced buffer size")->setValueNotifyingHost (0.0f);
    findParameter (*instance, "Buffer size")->setValueNotifyingHost (juce::NormalisableRange<float> (1.0f, 60.0f, 0.0f, 0.5f).convertTo0to1 (1.0f));
    findParameter (*instance, "Fade time")->setValueNotifyingHost (juce::NormalisableRange<float> (0.01f, 30.0f).convertTo0to1 (0.05f));
    processFor (*instance, 200);
    return instance;
}
