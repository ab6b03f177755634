#include <benchmark/benchmark.h>

#include "BenchPatch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace BenchPatch;

// A busy patch: every looper audible, and enough blur that the reverb and the chorus are in the mix.
constexpr float looperCount = 7.0f;
constexpr float blurPercent = 75.0f;

/** A half-scale stereo sine with whole periods per block, so that repeated blocks join cleanly. */
juce::AudioBuffer<float> makeInput()
{
    juce::AudioBuffer<float> input (numChannels, blockSize);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 5.0 * i / blockSize + ch));

    return input;
}

//==============================================================================
/** A prepared processor with all seven loopers audible that records only when told to: auto recording
    with a threshold that the half-scale input never reaches. */
class EngineRig
{
public:
    explicit EngineRig (float bufferSeconds)
        : input (makeInput()), block (numChannels, blockSize)
    {
        processor = makeProcessor();

        setParameter (ParameterIds::recordingMode, 0.0f);
        setParameter (ParameterIds::thresholdVolume, 0.0f);
        setParameter (ParameterIds::clockedBufferLength, 0.0f);
        setParameter (ParameterIds::bufferLengthSeconds, bufferSeconds);
        setParameter (ParameterIds::looperNum, looperCount);
        setParameter (ParameterIds::crossfadeAmount, blurPercent);
        processor->prepareToPlay (sampleRate, blockSize);

        // The first block after a preparation never records.
        processSilence();
    }

    void processInput()
    {
        for (int ch = 0; ch < numChannels; ++ch)
            block.copyFrom (ch, 0, input, ch, 0, blockSize);

        processor->processBlock (block, midi);
    }

    void processSilence()
    {
        block.clear();
        processor->processBlock (block, midi);
    }

    int recordState() const { return processor->recordState.load(); }

    /** Presses RECORD and runs the block that starts the pass; false when no pass of that kind started. */
    bool startPass (int expectedState)
    {
        processor->waitForWorkerIdle();
        processSilence();
        setParameter (ParameterIds::externalRecord, 1.0f);
        processInput();

        // The worker sizes the spare layer once the pass runs.
        processor->waitForWorkerIdle();
        return recordState() == expectedState;
    }

    /** Records the first pass over the whole buffer, which commits it as a layer. */
    bool recordFirstLayer()
    {
        if (! startPass (1))
            return false;

        while (recordState() != 0)
            processInput();

        return processor->layers.size() == 1;
    }

    /** True while the committed layers play (fading in or steady) through every looper. */
    bool loopersPlay() const
    {
        const auto state = processor->playbackState.load();
        return (state == 0 || state == 1) && processor->voices.size() >= (size_t) looperCount;
    }

    /** Plays on until the fade-in is over, so that what follows is steady playback. */
    bool finishFadeIn()
    {
        const auto maximumBlocks = (int) (30.0 * sampleRate / blockSize);

        for (int i = 0; i < maximumBlocks && processor->playbackState.load() == 0; ++i)
            processInput();

        return processor->playbackState.load() == 1 && processor->waitForWorkerIdle();
    }

private:
    void setParameter (const char* id, float plainValue)
    {
        auto* parameter = processor->parameterTree.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    std::unique_ptr<QuillMoraAudioProcessor> processor;
    juce::AudioBuffer<float> input, block;
    juce::MidiBuffer midi;
};

//==============================================================================
/** The framework's effect objects wired and set as the processor wires and sets them for the same
    blur, without anything of the engine. */
class EffectsRig
{
public:
    EffectsRig()
        : input (makeInput()), block (numChannels, blockSize), wet (numChannels, blockSize), wetLow (numChannels, blockSize)
    {
        const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels };
        const auto blurCurve = std::sqrt (juce::jlimit (0.0f, 1.0f, (blurPercent / 100.0f - 0.5f) * 2.0f));
        const auto reverbMix = juce::jlimit (0.0f, 1.0f, 0.85f * blurCurve);

        dryGain.prepare (spec);
        dryGain.setRampDurationSeconds (0.1);
        dryGain.setGainLinear (1.0f);

        chain.prepare (spec);

        auto& chorus = chain.get<0>();
        chorus.setFeedback (0.05f);
        chorus.setCentreDelay (1.0f);
        chorus.setDepth (0.1f);
        chorus.setMix (juce::jlimit (0.0f, 1.0f, 0.25f * blurCurve));

        juce::dsp::Reverb::Parameters reverbParameters;
        reverbParameters.roomSize = juce::jlimit (0.0f, 1.0f, 0.9f * blurCurve + 0.1f);
        reverbParameters.damping = 0.1f;
        reverbParameters.wetLevel = reverbMix;
        reverbParameters.dryLevel = 1.0f - reverbMix;
        reverbParameters.width = 0.75f;
        chain.get<1>().setParameters (reverbParameters);

        chain.get<2>().setType (juce::dsp::StateVariableTPTFilterType::highpass);
        chain.get<2>().setCutoffFrequency (50.0f);
        chain.get<3>().setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        chain.get<3>().setCutoffFrequency (15000.0f);

        chain.get<4>().setRampDurationSeconds (0.1);
        chain.get<4>().setGainLinear (0.8f);

        for (auto* crossover : { &crossoverHighpass, &crossoverLowpass })
        {
            crossover->prepare (spec);
            crossover->setCutoffFrequency (200.0f);
        }

        crossoverHighpass.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
        crossoverLowpass.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);

        limiter.prepare (spec);
        limiter.setThreshold (-0.3f);
        limiter.setRatio (1000.0f);
        limiter.setAttack (0.1f);
        limiter.setRelease (10.0f);
    }

    void process()
    {
        const juce::ScopedNoDenormals noDenormals;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            block.copyFrom (ch, 0, input, ch, 0, blockSize);
            wet.copyFrom (ch, 0, input, ch, 0, blockSize);
        }

        juce::dsp::AudioBlock<float> hostBlock (block), wetBlock (wet), wetLowBlock (wetLow);

        dryGain.process (juce::dsp::ProcessContextReplacing<float> (hostBlock));
        chain.process (juce::dsp::ProcessContextReplacing<float> (wetBlock));

        wetLowBlock.copyFrom (wetBlock);
        crossoverHighpass.process (juce::dsp::ProcessContextReplacing<float> (wetBlock));
        crossoverLowpass.process (juce::dsp::ProcessContextReplacing<float> (wetLowBlock));

        // The lows go back in mono, as the processor sums them.
        auto* left = wet.getWritePointer (0);
        auto* right = wet.getWritePointer (1);
        const auto* lowLeft = wetLow.getReadPointer (0);
        const auto* lowRight = wetLow.getReadPointer (1);

        for (int i = 0; i < blockSize; ++i)
        {
            const auto mono = (lowLeft[i] + lowRight[i]) * 0.5f;
            left[i] += mono;
            right[i] += mono;
        }

        for (int ch = 0; ch < numChannels; ++ch)
            block.addFrom (ch, 0, wet, ch, 0, blockSize);

        limiter.process (juce::dsp::ProcessContextReplacing<float> (hostBlock));
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

private:
    juce::AudioBuffer<float> input, block, wet, wetLow;

    juce::dsp::Gain<float> dryGain;
    juce::dsp::ProcessorChain<juce::dsp::Chorus<float>, juce::dsp::Reverb, juce::dsp::StateVariableTPTFilter<float>,
                              juce::dsp::StateVariableTPTFilter<float>, juce::dsp::Gain<float>>
        chain;
    juce::dsp::LinkwitzRileyFilter<float> crossoverHighpass, crossoverLowpass;
    juce::dsp::Compressor<float> limiter;
};

//==============================================================================
// Each iteration is one block. The block that starts a pass runs with the timer paused; the block
// that ends one is timed, as it belongs to the pass. The loopers play in every workload; in a first
// pass they play what has been recorded so far.

void BM_ProcessBlockFirstPass (benchmark::State& state)
{
    // A long buffer, so that a fresh processor (a first pass needs an empty buffer) is rarely needed.
    constexpr float bufferSeconds = 60.0f;
    auto rig = std::make_unique<EngineRig> (bufferSeconds);

    if (! rig->startPass (1))
    {
        state.SkipWithError ("the first pass did not start");
        return;
    }

    for (auto _ : state)
    {
        rig->processInput();

        if (rig->recordState() != 1)
        {
            state.PauseTiming();
            rig.reset();
            rig = std::make_unique<EngineRig> (bufferSeconds);
            const auto started = rig->startPass (1);
            state.ResumeTiming();

            if (! started)
            {
                state.SkipWithError ("a first pass did not restart");
                break;
            }
        }
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

void BM_ProcessBlockOverdub (benchmark::State& state)
{
    EngineRig rig (2.0f);

    // The committed first pass starts the loopers by itself.
    if (! rig.recordFirstLayer() || ! rig.loopersPlay())
    {
        state.SkipWithError ("the loopers did not play the first layer");
        return;
    }

    if (! rig.startPass (2) || ! rig.loopersPlay())
    {
        state.SkipWithError ("the overdub pass did not start under the playing loopers");
        return;
    }

    for (auto _ : state)
    {
        rig.processInput();

        if (rig.recordState() != 2)
        {
            state.PauseTiming();
            const auto started = rig.startPass (2) && rig.loopersPlay();
            state.ResumeTiming();

            if (! started)
            {
                state.SkipWithError ("an overdub pass did not restart under the playing loopers");
                break;
            }
        }
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

void BM_ProcessBlockPlayback (benchmark::State& state)
{
    EngineRig rig (2.0f);

    if (! rig.recordFirstLayer() || ! rig.finishFadeIn() || ! rig.loopersPlay())
    {
        state.SkipWithError ("the loopers did not play the first layer");
        return;
    }

    for (auto _ : state)
        rig.processInput();

    if (rig.recordState() != 0 || ! rig.loopersPlay())
        state.SkipWithError ("the playback did not run undisturbed");

    state.SetItemsProcessed (state.iterations() * blockSize);
}

void BM_FrameworkEffectsAlone (benchmark::State& state)
{
    EffectsRig rig;

    for (auto _ : state)
        rig.process();

    state.SetItemsProcessed (state.iterations() * blockSize);
}

BENCHMARK (BM_ProcessBlockFirstPass);
BENCHMARK (BM_ProcessBlockOverdub);
BENCHMARK (BM_ProcessBlockPlayback);
BENCHMARK (BM_FrameworkEffectsAlone);

//==============================================================================
/** Hands everything to the display reporter that the command-line flags ask for, and keeps each
    repetition's wall time per block for the summary printed after the run. The summary takes the
    median over the repetitions, which a busy machine disturbs less than the mean.
*/
class BlockTimeReporter : public benchmark::BenchmarkReporter
{
public:
    // The library keeps the default display reporter for the whole run; it is not ours to delete.
    BlockTimeReporter() : display (benchmark::CreateDefaultDisplayReporter()) {}

    bool ReportContext (const Context& context) override { return display->ReportContext (context); }
    void Finalize() override { display->Finalize(); }

    void ReportRuns (const std::vector<Run>& reports) override
    {
        display->ReportRuns (reports);

        for (const auto& run : reports)
            if (run.run_type == Run::RT_Iteration && ! run.error_occurred)
                secondsPerBlock[run.run_name.function_name].push_back (run.GetAdjustedRealTime()
                                                                       / benchmark::GetTimeUnitMultiplier (run.time_unit));
    }

    void printSummary() const
    {
        const auto effects = nanosecondsPerBlock ("BM_FrameworkEffectsAlone");

        if (effects <= 0.0)
            return;

        // What one second of audio costs the audio thread: the budget is a whole second of it.
        constexpr auto blocksPerSecond = sampleRate / blockSize;

        std::printf ("\nblocks of %d stereo samples at %.0f Hz, %.0f loopers, blur %.0f; median of the repetitions\n",
                     blockSize, sampleRate, (double) looperCount, (double) blurPercent);
        std::printf ("%-22s %14s %22s %18s\n", "workload", "ns per block", "ns per second of audio", "ratio to effects");

        for (const auto& [name, label] : { std::pair<const char*, const char*> { "BM_ProcessBlockFirstPass", "first pass" },
                                           std::pair<const char*, const char*> { "BM_ProcessBlockOverdub", "overdub, loopers play" },
                                           std::pair<const char*, const char*> { "BM_ProcessBlockPlayback", "loopers play" },
                                           std::pair<const char*, const char*> { "BM_FrameworkEffectsAlone", "effects alone" } })
        {
            const auto perBlock = nanosecondsPerBlock (name);

            if (perBlock > 0.0)
                std::printf ("%-22s %14.0f %22.0f %18.3f\n", label, perBlock, perBlock * blocksPerSecond, perBlock / effects);
        }
    }

private:
    double nanosecondsPerBlock (const std::string& name) const
    {
        const auto found = secondsPerBlock.find (name);

        if (found == secondsPerBlock.end() || found->second.empty())
            return 0.0;

        auto times = found->second;
        const auto middle = times.begin() + (std::ptrdiff_t) (times.size() / 2);
        std::nth_element (times.begin(), middle, times.end());
        auto median = *middle;

        if (times.size() % 2 == 0)
            median = (median + *std::max_element (times.begin(), middle)) * 0.5;

        return median * 1.0e9;
    }

    benchmark::BenchmarkReporter* display;
    std::map<std::string, std::vector<double>> secondsPerBlock;
};
} // namespace

int main (int argc, char** argv)
{
    // Parameter trees and the processor's timer need a message manager.
    juce::ScopedJuceInitialiser_GUI juceInit;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    BlockTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    reporter.printSummary();
    removeDataFolder();
    return 0;
}
