/*
 * Pins the parameter set that the processor shows to its host. One test walks the processor's
 * parameter list in step with a hand-written table, so the order is checked along with each ID,
 * name, range, default and parameter class. The other reads choice labels through the parameter
 * tree, because the table holds only how many choices there are, not their texts. Both build their
 * own processor through the fixture and change no parameter, so neither depends on the other
 * having run.
 */
#include <gtest/gtest.h>

#include "processor/ParameterTable.h"
#include "processor/QuillMoraAudioProcessor.h"
#include "support/ProcessorFixture.h"

namespace
{
// Selects the JUCE parameter class that the order test demands through a cast, and with it which
// further columns of the row are compared.
enum class Kind
{
    Float,
    Choice,
    Int,
    Bool
};

// One expected parameter. ID, name, start, end and default are compared for every kind, interval
// and skew for Float rows, and choiceCount for Choice rows.
struct Row
{
    const char* id;
    Kind kind;
    const char* name;
    // Plain values, not normalised ones: a default of -30 in a range of -60 to 0 is written as
    // -30, not 0.5.
    float start, end, interval, skew, defaultValue;
    // In Choice rows this is end + 1, since indices count from 0: indices 0 to 15 make 16 choices.
    // The other kinds hold 0 here.
    int choiceCount;
};

// Host order. For choices, booleans and the int, start/end/default are indices or values.
const Row table[] = {
    { "thresholdVolume", Kind::Float, "Threshold (db)", -60, 0, 1, 1, -30, 0 },
    { "dryVolume", Kind::Float, "Dry volume", 0, 100, 1, 1, 100, 0 },
    { "wetVolume", Kind::Float, "Wet volume", 0, 100, 1, 1, 100, 0 },
    { "recordingMode", Kind::Choice, "Audio source", 0, 2, 1, 1, 0, 3 },
    { "bufferLengthSeconds", Kind::Float, "Buffer size", 1, 60, 0.01f, 0.5f, 10, 0 },
    { "bufferLengthSynced", Kind::Choice, "Buffer size (synced)", 0, 15, 1, 1, 7, 16 },
    { "clockedBufferLength", Kind::Bool, "Tempo-synced buffer size", 0, 1, 1, 1, 1, 0 },
    { "layer", Kind::Float, "Layer", 0, 1, 0.01f, 1, 1, 0 },
    { "holdTime", Kind::Float, "Hold time", 0.1f, 60, 0.01f, 1, 60, 0 },
    { "overdubbingMode", Kind::Choice, "Overdub type", 0, 2, 1, 1, 0, 3 },
    { "duckingOverdubDepth", Kind::Float, "Sidechain", 0, 100, 1, 1, 50, 0 },
    { "fixedFeedbackOverdubDepth", Kind::Float, "Feedback", 0, 100, 1, 1, 50, 0 },
    { "reversed", Kind::Bool, "Reverse", 0, 1, 1, 1, 0, 0 },
    { "looperSize", Kind::Float, "Looper size", 0.1f, 100, 0.1f, 0.5f, 10, 0 },
    { "looperSizeSynced", Kind::Choice, "Looper size (synced)", 0, 14, 1, 1, 9, 15 },
    { "clockedLooperSize", Kind::Bool, "Tempo-synced looper size", 0, 1, 1, 1, 0, 0 },
    { "drift", Kind::Float, "Drift", 0, 100, 1, 1, 25, 0 },
    { "semitone", Kind::Int, "Pitch", -24, 24, 1, 1, 0, 0 },
    { "quantization", Kind::Choice, "Quantization", 0, 2, 1, 1, 0, 3 },
    { "looperNum", Kind::Float, "Looper amount", 1, 7, 0.01f, 1, 3, 0 },
    { "crossfadeAmount", Kind::Float, "Blur", 1, 100, 1, 1, 40, 0 },
    { "randomSkip", Kind::Float, "Random skip", 0, 100, 1, 1, 0, 0 },
    { "randomVolume", Kind::Float, "Random volume", 0, 100, 1, 1, 0, 0 },
    { "randomType", Kind::Choice, "Random mode", 0, 1, 1, 1, 0, 2 },
    { "spread", Kind::Float, "Looper spread", 1, 100, 1, 1, 50, 0 },
    { "wowSpeed", Kind::Float, "Wander speed", 0.1f, 100, 0.1f, 1, 50, 0 },
    { "lfoUnsyncedSpeed", Kind::Float, "Movement time", 0.05f, 60, 0.05f, 1, 10, 0 },
    { "lfoSyncedSpeed", Kind::Choice, "Movement time (synced)", 0, 16, 1, 1, 9, 17 },
    { "clockedLfoSpeed", Kind::Bool, "Tempo-synced movement time", 0, 1, 1, 1, 1, 0 },
    { "motionMode", Kind::Choice, "Movement type", 0, 5, 1, 1, 1, 6 },
    { "motionStart", Kind::Float, "Movement start", 0, 99, 1, 1, 0, 0 },
    { "motionEnd", Kind::Float, "Movement end", 1, 100, 1, 1, 100, 0 },
    { "fadeTime", Kind::Float, "Fade time", 0.01f, 30, 0.01f, 1, 1, 0 },
    { "highpassFrequency", Kind::Float, "High-pass freq", 50, 2000, 1, 0.5f, 50, 0 },
    { "lowpassFrequency", Kind::Float, "Low-pass freq", 500, 15000, 1, 0.5f, 15000, 0 },
    { "externalMotion", Kind::Float, "EXTERNAL MOTION", 0, 1, 0.001f, 1, 0.5f, 0 },
    { "externalRecord", Kind::Bool, "RECORD", 0, 1, 1, 1, 0, 0 },
    { "externalPlay", Kind::Bool, "PLAY", 0, 1, 1, 1, 0, 0 },
    { "externalClear", Kind::Bool, "CLEAR", 0, 1, 1, 1, 0, 0 },
};

using ParameterTableTest = ProcessorFixture;
} // namespace

TEST_F (ParameterTableTest, EveryParameterInHostOrderWithItsRangeAndDefault)
{
    auto processor = makeProcessor();
    const auto& parameters = processor->getParameters();
    // Has to come before the loop: a failed assertion leaves the test, so table[i] is never read
    // past its last row.
    ASSERT_EQ (parameters.size(), (int) std::size (table));
    ASSERT_EQ (parameters.size(), ParameterTable::parameterCount);

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& row = table[i];
        // Adds the row's ID to each failure message; without it a mismatch in the loop would not
        // tell which parameter failed.
        SCOPED_TRACE (row.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_TRUE (ranged->isMetaParameter());
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_EQ (ranged->getLabel(), juce::String());

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        // getDefaultValue() is normalised to 0..1, so it is converted back through the parameter's
        // own range first. For "bufferLengthSynced" 7/15 becomes index 7 again.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue);

        switch (row.kind)
        {
            case Kind::Float:
                ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr);
                EXPECT_FLOAT_EQ (range.interval, row.interval);
                EXPECT_FLOAT_EQ (range.skew, row.skew);
                break;
            case Kind::Choice:
                ASSERT_NE (dynamic_cast<juce::AudioParameterChoice*> (ranged), nullptr);
                // The cast is repeated without a null check because the assertion above has
                // already ended the test if the class is wrong.
                EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (ranged)->choices.size(), row.choiceCount);
                break;
            case Kind::Int:
                ASSERT_NE (dynamic_cast<juce::AudioParameterInt*> (ranged), nullptr);
                break;
            case Kind::Bool:
                ASSERT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr);
                break;
        }
    }
}

TEST_F (ParameterTableTest, ChoiceLabels)
{
    auto processor = makeProcessor();
    // The ID must name an existing choice parameter, as the cast result is dereferenced unchecked.
    // The list is returned by value.
    auto labels = [&processor] (const char* id) {
        return dynamic_cast<juce::AudioParameterChoice*> (processor->parameterTree.getParameter (id))->choices;
    };

    EXPECT_EQ (labels ("recordingMode"), juce::StringArray ({ "Auto recording", "Classic recording", "File import" }));
    EXPECT_EQ (labels ("overdubbingMode"), juce::StringArray ({ "Feedback", "Sustain", "None" }));
    EXPECT_EQ (labels ("motionMode"), juce::StringArray ({ "Wander", "Forward", "Backward", "Ping-pong", "Mouse click", "External" }));
    EXPECT_EQ (labels ("randomType"), juce::StringArray ({ "Random skip", "Random volume" }));
    EXPECT_EQ (labels ("quantization"), juce::StringArray ({ "None", "Octaves", "Octaves and fifths" }));

    // The samples include the table's default indices: 9 for movement, 7 for buffer and 9 for
    // looper.
    const auto movement = labels ("lfoSyncedSpeed");
    const auto buffer = labels ("bufferLengthSynced");
    EXPECT_EQ (movement[0], "One beat (quarter note)");
    EXPECT_EQ (movement[2], "Three beats (dotted half note)");
    EXPECT_EQ (movement[9], "Four bars");
    EXPECT_EQ (movement[16], "Thirty two bars");
    // The buffer labels must equal the start of the movement labels. The bound is the shorter
    // list, 16 against 17 entries, so movement[16] needs its own check above.
    for (int i = 0; i < buffer.size(); ++i)
        EXPECT_EQ (buffer[i], movement[i]);
    EXPECT_EQ (buffer[7], "Two bars");

    const auto looper = labels ("looperSizeSynced");
    EXPECT_EQ (looper[0], "Sixty-fourth note (1/64 bar)");
    // A triplet lasts two thirds of its plain note: 1/16 * 2/3 = 1/24 bar.
    EXPECT_EQ (looper[2], "Triplet sixteenth note (1/24 bar)");
    EXPECT_EQ (looper[9], "Quarter note (1/4 bar)");
    EXPECT_EQ (looper[14], "Whole note (1 bar)");
}
