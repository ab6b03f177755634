#include "BenchPatch.h"
#include "tests/support/FontFolderReads.h"
#include "tests/support/WindowManagerAtoms.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include <sys/resource.h>

/*  What an open editor costs the process, and how long it takes to open.

    Run under Xvfb, in a real window: xvfb-run -a -s "-noreset -screen 0 1280x1024x24" QuillmoraEditorBench.
    A prepared processor renders 512-sample blocks on a thread of its own at the audio clock's pace
    (48 kHz) while the main thread runs the message loop. For each state, (a) idle (nothing recorded,
    silent input) and (b) seven loopers playing five recorded layers, the process's CPU seconds per
    second (getrusage, user + system) are measured over the same span without an editor and with
    one open on the desktop. The first editor of the process and a second one are timed from
    createEditor until their window has painted once. Beside them: the same measurement with a bare
    window of the editor's size (what the framework's window alone costs), and how many folders of
    the system's font folders the process opened (the framework's font list scans them all when a
    font is first asked of it; the editor's own face should answer every request).

    Options: --seconds=N  span of each CPU measurement (10)
*/

namespace
{
using namespace BenchPatch;
using Clock = std::chrono::steady_clock;

constexpr int layerCount = 5;
constexpr double layerSeconds = 8.0;
constexpr float looperCount = 7.0f;

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

/** Renders blocks on a thread of its own at the audio clock's pace until destroyed. */
class AudioThread
{
public:
    AudioThread (QuillMoraAudioProcessor& p, float inputLevel) : processor (p), input (numChannels, blockSize), block (numChannels, blockSize)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (ch, i, inputLevel * (float) std::sin (juce::MathConstants<double>::twoPi * 5.0 * i / blockSize + ch));

        thread = std::thread ([this] {
            const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
            auto next = Clock::now();

            while (! stop.load())
            {
                std::this_thread::sleep_until (next);
                processBlock();
                next = std::max (next + period, Clock::now());
            }
        });
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    void processBlock()
    {
        for (int ch = 0; ch < numChannels; ++ch)
            block.copyFrom (ch, 0, input, ch, 0, blockSize);

        processor.processBlock (block, midi);
    }

private:
    QuillMoraAudioProcessor& processor;
    juce::AudioBuffer<float> input, block;
    juce::MidiBuffer midi;
    std::atomic<bool> stop { false };
    std::thread thread;
};

/** CPU seconds per second of the whole process while the message loop runs for `seconds`. */
double measureCpu (double seconds)
{
    const auto cpuBefore = processCpuSeconds();
    const auto start = Clock::now();
    juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) (seconds * 1000.0));
    const auto wall = std::chrono::duration<double> (Clock::now() - start).count();
    return (processCpuSeconds() - cpuBefore) / wall;
}

struct OpenEditor
{
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    double milliseconds = 0.0;
};

/** Opens the editor as a host does, in a window of its own, and waits for its first paint. */
OpenEditor openEditor (QuillMoraAudioProcessor& processor)
{
    OpenEditor result;
    const auto start = Clock::now();
    result.editor.reset (processor.createEditorIfNeeded());
    result.editor->addToDesktop (0);
    result.editor->setVisible (true);

    if (auto* peer = result.editor->getPeer())
        peer->performAnyPendingRepaintsNow();

    result.milliseconds = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    return result;
}

std::unique_ptr<QuillMoraAudioProcessor> prepare()
{
    auto processor = makeProcessor();
    processor->seedRandomGenerators (1);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

/** Loads the recorded layers and starts the loopers; false when they do not play. */
bool startPlaying (QuillMoraAudioProcessor& processor, const juce::MemoryBlock& blob)
{
    AudioThread blocks (processor, 0.0f);
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    processor.waitForWorkerIdle();
    setParameter (processor, ParameterIds::externalPlay, 1.0f);

    for (int i = 0; i < 300 && processor.playbackState.load() != 1; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    return processor.playbackState.load() == 1 && processor.voices.size() >= (size_t) looperCount;
}
} // namespace

int main (int argc, char** argv)
{
    // Before the framework first meets the display.
    WindowManagerAtoms atoms ("*");
    juce::ScopedJuceInitialiser_GUI juceInit;

    double seconds = 10.0;

    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]).startsWith ("--seconds="))
            seconds = juce::jmax (1.0, juce::String (argv[i]).fromFirstOccurrenceOf ("=", false, false).getDoubleValue());

    if (! WindowManagerAtoms::exist())
    {
        std::fprintf (stderr, "no X display with window-manager atoms: run under xvfb-run -s \"-noreset ...\"\n");
        return 1;
    }

    std::printf ("editor cost: %.0f Hz, %d-sample stereo blocks at the audio clock's pace, %.0f s per CPU measurement\n", sampleRate,
                 blockSize, seconds);

    int status = 0;
    auto idle = prepare();

    {
        AudioThread blocks (*idle, 0.0f);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);

        auto first = openEditor (*idle);
        std::printf ("first editor opened in %.1f ms; font folders opened so far: %d\n", first.milliseconds, FontFolderReads::count());
        first.editor.reset();

        auto second = openEditor (*idle);
        std::printf ("second editor opened in %.1f ms\n", second.milliseconds);
        second.editor.reset();

        const auto without = measureCpu (seconds);
        auto open = openEditor (*idle);
        const auto with = measureCpu (seconds);
        open.editor.reset();
        std::printf ("idle:    %.3f CPU-s/s without an editor, %.3f with one (+%.3f)\n", without, with, with - without);

        // The framework's own cost of a window: a bare component of the editor's size.
        juce::Component bare;
        bare.setSize (784, 580);
        bare.setOpaque (true);
        bare.addToDesktop (0);
        bare.setVisible (true);
        const auto withBare = measureCpu (seconds);
        bare.removeFromDesktop();
        std::printf ("         %.3f with a bare window of its size (+%.3f)\n", withBare, withBare - without);
    }

    idle.reset();
    const auto blob = buildStateBlob (layerCount, layerSeconds, looperCount);
    auto playing = prepare();

    if (! startPlaying (*playing, blob))
    {
        std::fprintf (stderr, "the loopers did not start playing the recorded layers\n");
        status = 1;
    }
    else
    {
        AudioThread blocks (*playing, 0.0f);
        const auto without = measureCpu (seconds);
        auto open = openEditor (*playing);
        const auto with = measureCpu (seconds);
        const auto stillPlaying = playing->playbackState.load() == 1;
        open.editor.reset();
        std::printf ("playing: %.3f CPU-s/s without an editor, %.3f with one (+%.3f), %.0f loopers%s\n", without, with, with - without,
                     (double) looperCount, stillPlaying ? "" : " (stopped during the run)");
    }

    playing.reset();
    removeDataFolder();
    return status;
}
