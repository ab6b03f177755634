#include "editor/PlaybackControlPanel.h"

#include "editor/PanelWidgets.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterTable.h"
#include "processor/QuillMoraAudioProcessor.h"

namespace ids = ParameterIds;

const juce::String PlaybackControlPanel::randomSkipHelp =
    "Random skip increases the chance that a looper will be muted for its duration. At 0%, no skipping occurs. At 100%, loopers "
    "will always be skipped.";
const juce::String PlaybackControlPanel::randomSkipHelpMini =
    "Random skip increases the chance that a looper will be muted for its duration.\nAt 0%, no skipping occurs. At 100%, loopers "
    "will always be skipped.";
const juce::String PlaybackControlPanel::randomVolumeHelp =
    "Random volume increases the chance that a looper's volume can fluctuate. At 0%, the volume will always be the same. At 100%, "
    "the volume is totally random.";

PlaybackControlPanel::PlaybackControlPanel (QuillMoraAudioProcessor& p, juce::AudioProcessorValueTreeState& tree)
    : processor (&p),
      parameters (&tree),
      pitchLook (&p),
      sizeLook (&p)
{
    auto bindKnob = [this] (StandardKnob& knob, juce::LookAndFeel& look, const char* id, const juce::String& help)
    {
        knob.setLookAndFeel (&look);
        PanelWidgets::setUpKnob (knob, *this, false);
        knob.getProperties().set ("paramId", juce::String (id));
        knob.setHelpText (help);
        addAndMakeVisible (knob);
        return std::make_unique<SliderAttachment> (*parameters, id, knob);
    };

    auto bindBox = [this] (StandardComboBox& box, const char* id, const juce::StringArray& items, const juce::String& help)
    {
        box.setLookAndFeel (&labelBoxLook);
        box.addItemList (items, 1);
        box.setHelpText (help);
        addAndMakeVisible (box);
        return std::make_unique<ComboBoxAttachment> (*parameters, id, box);
    };

    auto addLabel = [this] (juce::Label& label, const juce::String& text)
    {
        PanelWidgets::setUpLabel (label, text, palette);
        addAndMakeVisible (label);
    };

    amountAttachment = bindKnob (amountKnob, amountLook, ids::looperNum, "Amount sets the number of loopers currently playing.");
    addLabel (amountLabel, "Amount");

    pitchAttachment = bindKnob (pitchKnob, pitchLook, ids::semitone, juce::CharPointer_UTF8 ("Pitch controls the pitch of loopers in semitones \xc2\xb1" "2 octaves."));
    pitchKnob.setTextValueSuffix (" semitones");
    addLabel (pitchLabel, "Pitch");

    sizeAttachment = bindKnob (sizeKnob, sizeLook, ids::looperSize, "Size sets the length of the loopers in seconds.");
    syncedSizeAttachment = bindKnob (syncedSizeKnob, syncedSizeLook, ids::looperSizeSynced,
                                     "Synced size sets the length of the loopers in tempo-synced musical increments.");
    sizeUnitsAttachment = bindBox (sizeUnitsBox, ids::clockedLooperSize, { "Size", "Synced size" },
                                   "This changes the units of time for the loopers.\nSize sets the length of the loopers in seconds.\n"
                                   "Synced size sets the length in tempo-synced musical increments.");

    blurAttachment = bindKnob (blurKnob, percentLook, ids::crossfadeAmount,
                               "Blur sets the amount of crossfading between loops from 0% to 50%. Above 50%, a reverb of increasing "
                               "size and depth is introduced.");
    addLabel (blurLabel, "Blur");
    driftAttachment = bindKnob (driftKnob, percentLook, ids::drift, "Drift adds randomness to looper size and position.");
    addLabel (driftLabel, "Drift");

    randomSkipAttachment = bindKnob (randomSkipKnob, percentLook, ids::randomSkip, randomSkipHelp);
    randomVolumeAttachment = bindKnob (randomVolumeKnob, percentLook, ids::randomVolume, randomVolumeHelp);
    randomTypeAttachment = bindBox (randomTypeBox, ids::randomType, ParameterTable::randomModeLabels,
                                    "This sets the type of random fluctuations that can be applied to loopers.\n"
                                    "Random skip increases the chance that a looper be muted.\n"
                                    "Random volume adds a random fluctuate to looper volume.");

    refreshControls();
}

PlaybackControlPanel::~PlaybackControlPanel()
{
    for (juce::Component* c : std::initializer_list<juce::Component*> { &amountKnob, &pitchKnob, &sizeKnob, &syncedSizeKnob, &sizeUnitsBox,
                                                                          &blurKnob, &driftKnob, &randomSkipKnob, &randomVolumeKnob,
                                                                          &randomTypeBox })
        c->setLookAndFeel (nullptr);
}

void PlaybackControlPanel::paint (juce::Graphics&)
{
    refreshControls();
}

void PlaybackControlPanel::refreshControls()
{
    const auto synced = PanelWidgets::plainValue (*parameters, ids::clockedLooperSize) >= 0.5f;
    syncedSizeKnob.setVisible (synced);
    sizeKnob.setVisible (! synced);

    const auto skip = PanelWidgets::choiceText (*parameters, ids::randomType).equalsIgnoreCase (ParameterTable::randomModeLabels[0]);
    randomSkipKnob.setVisible (skip);
    randomVolumeKnob.setVisible (! skip);

    // The link's own state decides, so an editor opened while linked starts with the knob disabled;
    // the one-shot requests are only cleared.
    processor->disableLinkedControlRequest = false;
    processor->enableLinkedControlRequest = false;
    pitchKnob.setEnabled (! processor->linkActive.load());
}

void PlaybackControlPanel::resized()
{
    auto place = [] (juce::Component& control, juce::Label* label, int slot)
    {
        const auto x = PanelWidgets::slotX (slot);
        control.setBounds (x, 0, 112, 112);

        if (label != nullptr)
            label->setBounds (x, 116, 112, 20);
    };

    place (amountKnob, &amountLabel, 1);
    place (pitchKnob, &pitchLabel, 2);
    place (sizeKnob, nullptr, 3);
    place (syncedSizeKnob, nullptr, 3);
    place (blurKnob, &blurLabel, 4);
    place (driftKnob, &driftLabel, 5);
    place (randomSkipKnob, nullptr, 6);
    place (randomVolumeKnob, nullptr, 6);
    sizeUnitsBox.setBounds (PanelWidgets::slotX (3) - 12, 116, 144, 20);
    randomTypeBox.setBounds (PanelWidgets::slotX (6) - 12, 116, 144, 20);

    const auto& font = miniMode ? metrics.font24 : metrics.font20;

    for (auto* label : { &amountLabel, &pitchLabel, &blurLabel, &driftLabel })
        PanelWidgets::setLabelFont (*label, font);
}

void PlaybackControlPanel::setMiniMode (bool mini)
{
    miniMode = mini;
    labelBoxLook.setMiniMode (mini);
    randomSkipKnob.setHelpText (mini ? randomSkipHelpMini : randomSkipHelp);
    resized();
}
