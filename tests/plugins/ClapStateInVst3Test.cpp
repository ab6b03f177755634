#include "tests/plugins/ClapMemoryStreams.h"
#include "tests/plugins/ClapTestHost.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

// The CLAP and VST3 modules share one state: a state saved through one loads in the other. Both
// modules are loaded into this program, each with its own copy of the framework.

namespace
{
/** The host side of the framework keeps a VST3 plug-in's state as XML holding the component's
    own bytes; these helpers put the module's bytes in and take them out. */
juce::MemoryBlock vst3HostStateFor (const std::vector<char>& componentState)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (componentState.data(), componentState.size()).toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (state, result);
    return result;
}

std::vector<char> componentStateFrom (const juce::MemoryBlock& hostState)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock bytes;
    if (xml != nullptr)
        if (auto* component = xml->getChildByName ("IComponent"))
            bytes.fromBase64Encoding (component->getAllSubText());

    const auto* data = static_cast<const char*> (bytes.getData());
    return { data, data + bytes.getSize() };
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (64) == name)
            return parameter;
    return nullptr;
}
} // namespace

TEST (ClapAndVst3, StateSavedByOneModuleLoadsInTheOther)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, QUILLMORA_VST3_BUNDLE);
    ASSERT_EQ (descriptions.size(), 1);
    juce::String error;
    auto vst3 = format.createInstanceFromDescription (*descriptions[0], 48000.0, 512, error);
    ASSERT_NE (vst3, nullptr) << error;

    ClapTestHost clap (QUILLMORA_CLAP_MODULE);
    ASSERT_TRUE (clap.isLoaded()) << clap.error;
    ASSERT_TRUE (clap.createPlugin ("org.velkoorsansound.quillmora"));
    const auto* state = clap.extension<ClapAbi::PluginState> (ClapAbi::extState);
    ASSERT_NE (state, nullptr);

    // CLAP to VST3.
    clap.addParameterEvent (0, clap.parameterId ("Pitch"), -7.0);
    clap.addParameterEvent (0, clap.parameterId ("Movement type"), 3.0);
    clap.addParameterEvent (0, clap.parameterId ("Dry volume"), 37.0);
    clap.flush();
    ClapMemoryWriter saved (1u << 16);
    ASSERT_TRUE (state->save (clap.plugin, &saved.stream));

    const auto hostState = vst3HostStateFor (saved.bytes);
    vst3->setStateInformation (hostState.getData(), (int) hostState.getSize());
    auto* pitch = findParameter (*vst3, "Pitch");
    auto* movement = findParameter (*vst3, "Movement type");
    auto* dry = findParameter (*vst3, "Dry volume");
    auto* drift = findParameter (*vst3, "Drift");
    ASSERT_TRUE (pitch != nullptr && movement != nullptr && dry != nullptr && drift != nullptr);
    EXPECT_EQ (pitch->getCurrentValueAsText(), "-7");
    EXPECT_EQ (movement->getCurrentValueAsText(), "Ping-pong");
    EXPECT_NEAR (dry->getValue(), 0.37f, 1.0e-4f);

    // And back: a change made in VST3 arrives in CLAP with the values that came from CLAP.
    drift->setValueNotifyingHost (0.8f);
    juce::MemoryBlock vst3State;
    vst3->getStateInformation (vst3State);
    const auto componentState = componentStateFrom (vst3State);
    ASSERT_GT (componentState.size(), 4000u);

    ClapTestHost other (QUILLMORA_CLAP_MODULE);
    ASSERT_TRUE (other.createPlugin ("org.velkoorsansound.quillmora"));
    ClapMemoryReader reader (componentState, 4096);
    ASSERT_TRUE (state->load (other.plugin, &reader.stream));
    EXPECT_DOUBLE_EQ (other.parameterValue (other.parameterId ("Drift")), 80.0);
    EXPECT_DOUBLE_EQ (other.parameterValue (other.parameterId ("Pitch")), -7.0);
    EXPECT_DOUBLE_EQ (other.parameterValue (other.parameterId ("Movement type")), 3.0);
    EXPECT_NEAR (other.parameterValue (other.parameterId ("Dry volume")), 37.0, 1.0e-3);
}
