/*
 * Plays one synthetic recording through the processor, with the default settings and with factory
 * presets applied, and compares numbers measured from the output. The recording is loaded as saved
 * state, a preset may then be applied on top, the processor runs on silent input, and about four
 * seconds of its first channel are reduced to five features. The preset has to come after the
 * recording's state and before listening. Two of the tests play nothing: they check the preset XML
 * against the processor's own parameters. Since grains are drawn at random, sounds are compared
 * with tolerances or with the spread of several seeds, never sample by sample.
 */
#include <gtest/gtest.h>

#include "storage/UntrustedXml.h"
#include "support/ProcessorFixture.h"
#include "support/StateBlobs.h"

#include <cmath>
#include <array>
#include <set>

namespace
{
namespace id = ParameterIds;

// Parameters a preset neither contains nor changes. The order matters: the sound test fills its
// list of expected values in this same order and compares by index.
const char* const localIds[] = { id::layer, id::externalRecord, id::externalPlay, id::externalClear };

/** Features of a stretch of output: its level, its spectral centroid (which moves with pitch
    and filtering), how much its level moves from one 20 ms window to the next (smearing lowers
    it), and whether the level rises faster than it falls (1 + (rises - falls) / (rises + falls),
    from the squared steps: above 1 for struck sounds, below 1 for reversed ones), and how much
    the level moves from one 250 ms window to the next (the movement through the buffer). */
struct Sound
{
    // The defaults are also what silence measures as: attack is 1 when nothing rises or falls.
    // Only rms follows the overall gain; the other four are ratios that stay the same when the
    // output is merely louder.
    double rms = 0.0, centroid = 0.0, fluctuation = 0.0, attack = 1.0, sway = 0.0;

    // The tests index this array directly, 0 for the level and 1 for the centroid, so the order
    // must stay as it is.
    std::array<double, 5> features() const { return { rms, centroid, fluctuation, attack, sway }; }
};

// Works in two passes: averaged spectra give the centroid, then short-window levels give the other
// four features. Samples that don't fill a last whole window are left out of each pass.
Sound measure (const std::vector<float>& samples, double sampleRate)
{
    Sound sound;

    // 2048 points at 48 kHz make bins about 23.4 Hz wide.
    constexpr int order = 11, size = 1 << order;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window (size, juce::dsp::WindowingFunction<float>::hann, false);
    std::vector<double> power (size / 2, 0.0);
    // The transform works in place and needs twice its size as room, though only the first half is
    // filled with samples.
    std::vector<float> frame (2 * size);

    // Frames overlap by half, so a strike that the window fades out at the edge of one frame lies
    // near the middle of the next.
    for (size_t start = 0; start + size <= samples.size(); start += size / 2)
    {
        // The previous transform left its results here, and the copy below overwrites only the
        // first half.
        std::fill (frame.begin(), frame.end(), 0.0f);
        std::copy (samples.begin() + (std::ptrdiff_t) start, samples.begin() + (std::ptrdiff_t) (start + size), frame.begin());
        window.multiplyWithWindowingTable (frame.data(), size);
        fft.performFrequencyOnlyForwardTransform (frame.data());

        for (int bin = 0; bin < size / 2; ++bin)
            power[(size_t) bin] += (double) frame[(size_t) bin] * frame[(size_t) bin];
    }

    double weighted = 0.0, total = 0.0;
    // Starts at bin 1, so a constant offset in the signal can't pull the centroid down.
    for (int bin = 1; bin < size / 2; ++bin)
    {
        weighted += bin * sampleRate / size * power[(size_t) bin];
        total += power[(size_t) bin];
    }
    // Silence has no spectrum to average; 0 avoids dividing by zero.
    sound.centroid = total > 0.0 ? weighted / total : 0.0;

    // 960 samples at 48 kHz, so four seconds give 200 levels.
    const auto windowLength = (size_t) (0.02 * sampleRate);
    std::vector<double> levels;
    double energy = 0.0;

    for (size_t start = 0; start + windowLength <= samples.size(); start += windowLength)
    {
        double windowEnergy = 0.0;
        for (size_t i = start; i < start + windowLength; ++i)
            windowEnergy += (double) samples[i] * samples[i];
        energy += windowEnergy;
        levels.push_back (std::sqrt (windowEnergy / (double) windowLength));
    }

    // Divides by the samples actually summed, not by samples.size(), since a partial last window
    // added no energy. The floor of 1 covers input shorter than one window.
    sound.rms = std::sqrt (energy / (double) juce::jmax ((size_t) 1, levels.size() * windowLength));

    double steps = 0.0, rises = 0.0, falls = 0.0;
    for (size_t i = 1; i < levels.size(); ++i)
    {
        const auto step = levels[i] - levels[i - 1];
        steps += std::abs (step);
        (step > 0.0 ? rises : falls) += step * step;
    }
    // Squaring favours few large steps over many small ones. Levels 0, 1, 0.5, 0 give rises 1 and
    // falls 0.25 + 0.25, so 1 + 0.5 / 1.5 = 1.33; the same levels backwards give 0.67.
    sound.attack = rises + falls > 0.0 ? 1.0 + (rises - falls) / (rises + falls) : 1.0;

    // Twelve 20 ms windows, 240 ms, span nearly one strike period, so the strikes themselves
    // mostly even out and the slower movement remains. 200 levels give 16 groups, with the last 8
    // levels unused.
    const size_t perSway = 12;
    std::vector<double> swayLevels;
    for (size_t start = 0; start + perSway <= levels.size(); start += perSway)
    {
        double sum = 0.0;
        for (size_t i = start; i < start + perSway; ++i)
            sum += levels[i] * levels[i];
        // Root of the mean square, so the group's level is the RMS of all its samples, not the
        // average of its window levels.
        swayLevels.push_back (std::sqrt (sum / (double) perSway));
    }

    double swaySteps = 0.0;
    for (size_t i = 1; i < swayLevels.size(); ++i)
        swaySteps += std::abs (swayLevels[i] - swayLevels[i - 1]);
    // The RMS over all windows, kept above zero so that silence gives a sway of 0 instead of a
    // division by zero.
    const auto rmsForSway = juce::jmax (1.0e-9, std::sqrt ([&] { double e = 0.0; for (auto l : levels) e += l * l; return e / (double) juce::jmax ((size_t) 1, levels.size()); }()));
    // Mean step between neighbouring groups, relative to the overall level. With a single group
    // the divisor is raised to 1; with none the unsigned subtraction wraps to a huge number, and
    // the zero sum still gives 0.
    sound.sway = swaySteps / (double) juce::jmax ((size_t) 1, swayLevels.size() - 1) / rmsForSway;
    sound.fluctuation = sound.rms > 0.0 ? steps / (double) juce::jmax ((size_t) 1, levels.size() - 1) / sound.rms : 0.0;

    return sound;
}

class FactoryPresets : public ProcessorFixture
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 512;

    /** A playing processor holding four seconds of struck noise (between 200 Hz and 2 kHz, a
        sharp attack every 250 ms, then a 40 ms decay, the strikes growing louder along the
        buffer): independent slices add up without cancelling, so the output's features stay
        steady from one run to the next, while smearing, reversing, pitch and the movement
        through the buffer all show. */
    std::unique_ptr<QuillMoraAudioProcessor> makePlayingProcessor (juce::int64 seed = 11)
    {
        // This processor only supplies the parameter XML with playback switched on; the one
        // returned is made separately below.
        auto source = makeProcessor();
        setParameter (*source, id::externalPlay, 1.0f);
        juce::MemoryBlock xmlSource;
        source->getStateInformation (xmlSource);

        const int length = (int) (4.0 * rate);
        const int period = (int) (0.25 * rate);
        juce::AudioBuffer<float> audio (2, length);
        // A fixed seed makes the recording identical in every call; the seed argument changes only
        // the processor's own draws.
        juce::Random random (5);
        juce::IIRFilter highpass, lowpass;
        highpass.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, 200.0));
        lowpass.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, 2000.0));

        for (int i = 0; i < length; ++i)
        {
            // The first factor grows from 0.2 towards 1 over the buffer. The second restarts at 1
            // every 12000 samples and falls by e every 1920, to about 0.002 before the next
            // strike.
            const auto level = (0.2f + 0.8f * (float) i / (float) length) * (float) std::exp (-(double) (i % period) / (0.04 * rate));
            const auto value = level * lowpass.processSingleSampleRaw (highpass.processSingleSampleRaw (random.nextFloat() * 2.0f - 1.0f));
            audio.setSample (0, i, value);
            audio.setSample (1, i, value);
        }

        auto processor = makeProcessor();
        processor->prepareToPlay (rate, blockSize);
        processSilence (*processor, blockSize);
        EXPECT_TRUE (settle (*processor));
        // Seeded after the warm-up block, so draws made during it can't shift the sequence used
        // for the recording.
        processor->seedRandomGenerators (seed);
        const auto blob = StateBlobs::withLayers (xmlSource, 2, 0, { audio });
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_TRUE (settle (*processor));
        EXPECT_EQ (processor->layers.size(), 1);
        return processor;
    }

    /** Runs silence in (so only the wet signal sounds) and measures the output after a second. */
    static Sound listen (QuillMoraAudioProcessor& processor)
    {
        // What a preset or a load posted (a reverse, a buffer resize, write-backs) is done first.
        EXPECT_TRUE (settle (processor));
        juce::int64 clock = 0;
        process (processor, (juce::int64) rate, blockSize, constant (0.0f), clock);
        EXPECT_TRUE (settle (processor));

        std::vector<float> samples;
        const auto channels = processor.getTotalNumOutputChannels();
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;

        for (int done = 0; done < (int) (4.0 * rate); done += blockSize)
        {
            // processBlock works in place, so without clearing, the last output would be fed back
            // in as input.
            buffer.clear();
            processor.processBlock (buffer, midi);
            samples.insert (samples.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }

        return measure (samples, rate);
    }

    // A null preset leaves the loaded state as it is, which gives the default sound.
    Sound listenWith (const Presets::Preset* preset, juce::int64 seed = 11)
    {
        auto processor = makePlayingProcessor (seed);
        if (preset != nullptr)
            processor->applyLinkedState (preset->name, preset->xml);
        return listen (*processor);
    }

    // A helper that returns a value can't use a fatal assertion, so an unknown name records a
    // failure and yields an empty preset.
    static Presets::Preset stock (QuillMoraAudioProcessor& processor, const juce::String& name)
    {
        for (const auto& preset : processor.presetStore.getStockPresets())
            if (preset.name == name)
                return preset;
        ADD_FAILURE() << "no factory preset " << name;
        return {};
    }
};
}

TEST_F (FactoryPresets, AreTheNineInTheirOrderEachWithTheThirtyFiveSharedParametersInRange)
{
    auto processor = makeProcessor();
    const auto presets = processor->presetStore.getStockPresets();
    // Fatal, because the index below also reads stockPresetNames.
    ASSERT_EQ (presets.size(), 9u);

    std::set<juce::String> sharedIds;
    for (auto* parameter : processor->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            sharedIds.insert (ranged->getParameterID());
    // What remains is the exact set of ids every preset must hold.
    for (auto* local : localIds)
        sharedIds.erase (local);
    ASSERT_EQ (sharedIds.size(), 35u);

    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto& preset = presets[i];
        SCOPED_TRACE (preset.name);
        EXPECT_EQ (preset.name, PresetStore::stockPresetNames[(int) i]);

        const auto xml = UntrustedXml::parse (preset.xml);
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (xml->hasTagName ("VOSQuillmora"));
        for (auto* attribute : { "startRecordingOnTransportStart", "playPauseOnTransport", "instantPlayback" })
            EXPECT_TRUE (xml->getStringAttribute (attribute) == "0" || xml->getStringAttribute (attribute) == "1") << attribute;

        std::set<juce::String> seen;
        juce::String previousId;
        for (auto* param : xml->getChildIterator())
        {
            ASSERT_TRUE (param->hasTagName ("PARAM"));
            const auto pid = param->getStringAttribute ("id");
            EXPECT_TRUE (seen.insert (pid).second) << pid << " twice";
            // Starts from an empty string, which sorts before any real id.
            EXPECT_LT (previousId, pid) << "ascending order of id";
            previousId = pid;

            auto* parameter = processor->parameterTree.getParameter (pid);
            ASSERT_NE (parameter, nullptr) << pid;
            // The NaN fallback makes an unreadable value fail both range checks, since every
            // comparison with NaN is false.
            const auto value = UntrustedXml::readDouble (param->getStringAttribute ("value"), std::nan (""));
            const auto& range = parameter->getNormalisableRange();
            EXPECT_GE (value, range.start) << pid;
            EXPECT_LE (value, range.end) << pid;

            // Steps: choices, switches and whole pitches are whole numbers.
            if (range.interval >= 1.0f)
            {
                EXPECT_EQ (value, std::round (value)) << pid;
            }
        }

        // Comparing whole sets catches a missing id as well as a local one that slipped in.
        EXPECT_EQ (seen, sharedIds);
    }
}

TEST_F (FactoryPresets, InitHoldsTheParameterDefaults)
{
    auto processor = makeProcessor();
    const auto init = stock (*processor, "Init");
    const auto xml = UntrustedXml::parse (init.xml);
    ASSERT_NE (xml, nullptr);

    for (auto* param : xml->getChildIterator())
    {
        auto* parameter = processor->parameterTree.getParameter (param->getStringAttribute ("id"));
        ASSERT_NE (parameter, nullptr);
        // The default is kept on the 0 to 1 scale while the XML holds real units, so it is
        // converted before comparing.
        EXPECT_FLOAT_EQ ((float) param->getDoubleAttribute ("value"), parameter->convertFrom0to1 (parameter->getDefaultValue()))
            << param->getStringAttribute ("id");
    }
}

TEST_F (FactoryPresets, EachChangesTheSoundAsItsNameSaysAndKeepsTheLocalParameters)
{
    // The default sound of the same recording, with three sets of random draws: a preset must move
    // some feature well outside what the draws alone do.
    std::array<double, 5> low, high;
    // Start values beyond any expected feature, so the first seed sets both ends of each spread.
    low.fill (1.0e9);
    high.fill (0.0);
    for (juce::int64 seed : { 11, 12, 13 })
    {
        const auto features = listenWith (nullptr, seed).features();
        for (size_t f = 0; f < features.size(); ++f)
        {
            low[f] = juce::jmin (low[f], features[f]);
            high[f] = juce::jmax (high[f], features[f]);
        }
    }
    ASSERT_GT (low[0], 0.01) << "the recording plays";
    // Middle of the default's centroid spread. If it were 1000 Hz, "Slow Motion" would have to
    // stay at or below 650 Hz and "Shimmer Echoes" reach at least 1500 Hz.
    const auto reference = 0.5 * (low[1] + high[1]);

    struct Case
    {
        const char* name;
        double minCentroid, maxCentroid; // relative to the default's
    };

    // Pitch moves the spectrum by its ratio; the dark one also filters above 1.2 kHz.
    const Case cases[] = {
        { "Pseudo-Reverb", 0.0, 10.0 },
        { "Sample Flipper", 0.0, 10.0 },
        { "Slow Motion", 0.0, 0.65 },
        { "Shimmer Echoes", 1.5, 10.0 },
        { "Infinite Atmosphere", 0.0, 10.0 },
        { "Granular Reverse", 0.0, 10.0 },
        { "Dark Atmosphere", 0.0, 0.7 },
        { "Back and Forth", 0.0, 10.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makePlayingProcessor();
        setParameter (*processor, id::layer, 0.4f);
        setParameter (*processor, id::externalMotion, 0.25f);
        // Read back rather than assumed, so a value the parameter rounds on setting still compares
        // exactly. Must happen before the preset is applied.
        const auto locals = std::vector<float> { getParameter (*processor, id::layer), getParameter (*processor, id::externalRecord),
                                                 getParameter (*processor, id::externalPlay), getParameter (*processor, id::externalClear) };

        processor->applyLinkedState (c.name, stock (*processor, c.name).xml);
        EXPECT_EQ (processor->presetStore.getCurrentPresetName(), c.name);
        const auto sound = listen (*processor);

        for (size_t i = 0; i < std::size (localIds); ++i)
            EXPECT_EQ (getParameter (*processor, localIds[i]), locals[i]) << localIds[i];

        EXPECT_GT (sound.rms, 0.001) << "still sounds";
        EXPECT_GE (sound.centroid / reference, c.minCentroid);
        EXPECT_LE (sound.centroid / reference, c.maxCentroid);

        // Outside the default's spread by more than a quarter of the feature's value.
        double largestStep = 0.0;
        const auto features = sound.features();
        for (size_t f = 0; f < features.size(); ++f)
        {
            // Zero inside the spread, otherwise the distance to its nearer end. With a spread of
            // 0.10 to 0.12, a feature of 0.15 lies 0.03 outside; divided by the middle, 0.11, that
            // is 0.27 and passes. One such feature is enough.
            const auto outside = juce::jmax (low[f] - features[f], features[f] - high[f], 0.0);
            largestStep = juce::jmax (largestStep, outside / (0.5 * (low[f] + high[f])));
        }

        EXPECT_GT (largestStep, 0.25) << "level " << sound.rms << " (" << low[0] << "-" << high[0] << "), centroid " << sound.centroid
                                      << " (" << low[1] << "-" << high[1] << "), fluctuation " << sound.fluctuation << " ("
                                      << low[2] << "-" << high[2] << "), attack " << sound.attack << " (" << low[3] << "-" << high[3] << "), sway " << sound.sway << " (" << low[4] << "-" << high[4] << ")";
    }
}

TEST_F (FactoryPresets, InitBringsBackTheDefaultSound)
{
    // Both play for the same time: the movement has reached the same place in the buffer.
    auto plain = makePlayingProcessor();
    // The first two results are dropped; these calls only advance playback to match the two that
    // precede the final measurement below.
    listen (*plain);
    listen (*plain);
    const auto reference = listen (*plain);

    auto processor = makePlayingProcessor();
    processor->applyLinkedState ("Dark Atmosphere", stock (*processor, "Dark Atmosphere").xml);
    listen (*processor);
    processor->applyLinkedState ("Init", stock (*processor, "Init").xml);
    EXPECT_EQ (processor->getCurrentPresetName(), "Init");
    // Lets about five seconds pass under "Init" before measuring, so sound begun under the
    // previous preset has time to fade.
    listen (*processor);
    const auto sound = listen (*processor);

    // Both processors share a seed, but the preset in between changes what is drawn, so the match
    // is approximate: 10 % for the centroid and a wider 25 % for the level.
    EXPECT_NEAR (sound.centroid / reference.centroid, 1.0, 0.1);
    EXPECT_NEAR (sound.rms / reference.rms, 1.0, 0.25);
}
