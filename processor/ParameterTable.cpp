/*
 * Builds the parameter layout that the processor hands to its value tree, together with the label
 * lists behind the choice parameters. Small factory functions wrap the framework's parameter
 * classes in MetaParameter and give every ID the same version hint; createLayout calls them in
 * host order. The label objects are built at program start from top to bottom, and later ones copy
 * earlier ones, so their order in this file matters. Labels and their positions are also used
 * outside: the processor turns the synced buffer label back into an index to find a length.
 */
#include "processor/ParameterTable.h"

#include "processor/MetaParameter.h"
#include "processor/ParameterIds.h"

namespace
{
using FloatParameter = MetaParameter<juce::AudioParameterFloat>;
using ChoiceParameter = MetaParameter<juce::AudioParameterChoice>;
using IntParameter = MetaParameter<juce::AudioParameterInt>;
using BoolParameter = MetaParameter<juce::AudioParameterBool>;

juce::ParameterID makeId (const char* id)
{
    // JUCE uses the hint to order parameters in Audio Unit hosts, so changing it for existing
    // parameters can disturb their order there.
    return { id, ParameterTable::versionHint };
}

// Mind the order of the five numbers: start, end, interval, skew, default. All are floats, so a
// swapped pair still compiles. The default is a real value, not a 0 to 1 position.
std::unique_ptr<FloatParameter> makeFloat (const char* id, const char* name, float start, float end, float interval, float skew, float defaultValue)
{
    return std::make_unique<FloatParameter> (makeId (id), name, juce::NormalisableRange<float> (start, end, interval, skew), defaultValue);
}

// defaultIndex counts from 0 into labels.
std::unique_ptr<ChoiceParameter> makeChoice (const char* id, const char* name, const juce::StringArray& labels, int defaultIndex)
{
    return std::make_unique<ChoiceParameter> (makeId (id), name, labels, defaultIndex);
}

std::unique_ptr<BoolParameter> makeBool (const char* id, const char* name, bool defaultValue)
{
    return std::make_unique<BoolParameter> (makeId (id), name, defaultValue);
}

// Must stay above the lists that copy it, since objects in one file are initialised in order of
// definition. New entries belong at the end: inserting one shifts the meaning of every later
// index.
const juce::StringArray allSyncedTimes {
    "One beat (quarter note)", "Two beats (half note)", "Three beats (dotted half note)", "One bar (whole note)",
    "Five beats", "Six beats", "Seven beats", "Two bars", "Three bars", "Four bars", "Five bars", "Six bars",
    "Seven bars", "Eight bars", "Twelve bars", "Sixteen bars", "Thirty two bars"
};

// Copies the leading labels, so index i means the same time in the shorter list as in the full
// one. count must not exceed the 17 entries, because StringArray yields an empty string beyond its
// end.
juce::StringArray firstSyncedTimes (int count)
{
    juce::StringArray labels;
    for (int i = 0; i < count; ++i)
        labels.add (allSyncedTimes[i]);
    return labels;
}
} // namespace

// These texts are defined before the lists that contain them, so the lists copy finished strings.
// Using the same objects in both places keeps a comparison by text in step with what the parameter
// offers.
const juce::String ParameterTable::autoRecording { "Auto recording" };
const juce::String ParameterTable::classicRecording { "Classic recording" };
const juce::String ParameterTable::fileImport { "File import" };
const juce::String ParameterTable::feedback { "Feedback" };
const juce::String ParameterTable::sustain { "Sustain" };
const juce::String ParameterTable::none { "None" };

const juce::StringArray ParameterTable::audioSourceLabels { autoRecording, classicRecording, fileImport };
const juce::StringArray ParameterTable::overdubTypeLabels { feedback, sustain, none };
// The default in createLayout is index 1, "Forward", so reordering this list changes the default
// too.
const juce::StringArray ParameterTable::movementTypeLabels { "Wander", "Forward", "Backward", "Ping-pong", "Mouse click", "External" };
const juce::StringArray ParameterTable::randomModeLabels { "Random skip", "Random volume" };
const juce::StringArray ParameterTable::quantizationLabels { "None", "Octaves", "Octaves and fifths" };
const juce::StringArray ParameterTable::syncedMovementLabels = allSyncedTimes;
// Sixteen entries end at "Sixteen bars" and leave out "Thirty two bars". The processor's
// barFactors array pairs with this list by index, so the two must change together.
const juce::StringArray ParameterTable::syncedBufferLabels = firstSyncedTimes (16);
// Not sorted by length: the dotted sixteenth (3/32, about 0.094 bar) stands before the triplet
// eighth (1/12, about 0.083 bar), so a higher index does not always mean a longer size.
const juce::StringArray ParameterTable::syncedLooperLabels {
    "Sixty-fourth note (1/64 bar)", "Thirty-second note (1/32 bar)", "Triplet sixteenth note (1/24 bar)",
    "Sixteenth note (1/16 bar)", "Dotted sixteenth note (3/32 bar)", "Triplet eighth note (1/12 bar)",
    "Eighth note (1/8 bar)", "Dotted eighth note (3/16 bar)", "Triplet quarter note (1/6 bar)",
    "Quarter note (1/4 bar)", "Dotted quarter note (3/8 bar)", "Triplet half note (1/3 bar)",
    "Half note (1/2 bar)", "Dotted half note (3/4 bar)", "Whole note (1 bar)"
};

juce::NormalisableRange<float> ParameterTable::looperSizeRange()
{
    // The skew of 0.5 squares the position, giving small sizes more of the travel: halfway is 0.1
    // + 99.9 * 0.25 = 25.075, which snaps to about 25.1.
    return { 0.1f, 100.0f, 0.1f, 0.5f };
}

// Each call returns a fresh layout owning new parameters. The three add calls only split up a long
// list; the order runs on from one to the next.
juce::AudioProcessorValueTreeState::ParameterLayout ParameterTable::createLayout()
{
    namespace id = ParameterIds;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Index defaults in this group: audio source 0 is "Auto recording", synced buffer size 7 is
    // "Two bars", overdub type 0 is "Feedback".
    layout.add (makeFloat (id::thresholdVolume, "Threshold (db)", -60.0f, 0.0f, 1.0f, 1.0f, -30.0f),
                makeFloat (id::dryVolume, "Dry volume", 0.0f, 100.0f, 1.0f, 1.0f, 100.0f),
                makeFloat (id::wetVolume, "Wet volume", 0.0f, 100.0f, 1.0f, 1.0f, 100.0f),
                makeChoice (id::recordingMode, "Audio source", audioSourceLabels, 0),
                makeFloat (id::bufferLengthSeconds, "Buffer size", 1.0f, 60.0f, 0.01f, 0.5f, 10.0f),
                makeChoice (id::bufferLengthSynced, "Buffer size (synced)", syncedBufferLabels, 7),
                makeBool (id::clockedBufferLength, "Tempo-synced buffer size", true),
                makeFloat (id::layer, "Layer", 0.0f, 1.0f, 0.01f, 1.0f, 1.0f),
                makeFloat (id::holdTime, "Hold time", 0.1f, 60.0f, 0.01f, 1.0f, 60.0f),
                makeChoice (id::overdubbingMode, "Overdub type", overdubTypeLabels, 0),
                makeFloat (id::duckingOverdubDepth, "Sidechain", 0.0f, 100.0f, 1.0f, 1.0f, 50.0f),
                makeFloat (id::fixedFeedbackOverdubDepth, "Feedback", 0.0f, 100.0f, 1.0f, 1.0f, 50.0f),
                makeBool (id::reversed, "Reverse", false));

    // Built without makeFloat so that the range comes from looperSizeRange() and stays the same as
    // for its other user. The synced default 9 is "Quarter note (1/4 bar)".
    layout.add (std::make_unique<FloatParameter> (makeId (id::looperSize), "Looper size", looperSizeRange(), 10.0f),
                makeChoice (id::looperSizeSynced, "Looper size (synced)", syncedLooperLabels, 9),
                makeBool (id::clockedLooperSize, "Tempo-synced looper size", false),
                makeFloat (id::drift, "Drift", 0.0f, 100.0f, 1.0f, 1.0f, 25.0f),
                std::make_unique<IntParameter> (makeId (id::semitone), "Pitch", -24, 24, 0),
                makeChoice (id::quantization, "Quantization", quantizationLabels, 0),
                makeFloat (id::looperNum, "Looper amount", 1.0f, 7.0f, 0.01f, 1.0f, 3.0f),
                makeFloat (id::crossfadeAmount, "Blur", 1.0f, 100.0f, 1.0f, 1.0f, 40.0f),
                makeFloat (id::randomSkip, "Random skip", 0.0f, 100.0f, 1.0f, 1.0f, 0.0f),
                makeFloat (id::randomVolume, "Random volume", 0.0f, 100.0f, 1.0f, 1.0f, 0.0f),
                makeChoice (id::randomType, "Random mode", randomModeLabels, 0),
                makeFloat (id::spread, "Looper spread", 1.0f, 100.0f, 1.0f, 1.0f, 50.0f),
                makeFloat (id::wowSpeed, "Wander speed", 0.1f, 100.0f, 0.1f, 1.0f, 50.0f));

    // The synced default 9 is "Four bars". Both filter ranges use a skew of 0.5, so the middle of
    // the low-pass control lies at 500 + 14500 * 0.25 = 4125, well below the centre of its range.
    layout.add (makeFloat (id::lfoUnsyncedSpeed, "Movement time", 0.05f, 60.0f, 0.05f, 1.0f, 10.0f),
                makeChoice (id::lfoSyncedSpeed, "Movement time (synced)", syncedMovementLabels, 9),
                makeBool (id::clockedLfoSpeed, "Tempo-synced movement time", true),
                makeChoice (id::motionMode, "Movement type", movementTypeLabels, 1),
                makeFloat (id::motionStart, "Movement start", 0.0f, 99.0f, 1.0f, 1.0f, 0.0f),
                makeFloat (id::motionEnd, "Movement end", 1.0f, 100.0f, 1.0f, 1.0f, 100.0f),
                makeFloat (id::fadeTime, "Fade time", 0.01f, 30.0f, 0.01f, 1.0f, 1.0f),
                makeFloat (id::highpassFrequency, "High-pass freq", 50.0f, 2000.0f, 1.0f, 0.5f, 50.0f),
                makeFloat (id::lowpassFrequency, "Low-pass freq", 500.0f, maxLowpassFrequency, 1.0f, 0.5f, maxLowpassFrequency),
                makeFloat (id::externalMotion, "EXTERNAL MOTION", 0.0f, 1.0f, 0.001f, 1.0f, 0.5f),
                makeBool (id::externalRecord, "RECORD", false),
                makeBool (id::externalPlay, "PLAY", false),
                makeBool (id::externalClear, "CLEAR", false));

    return layout;
}
