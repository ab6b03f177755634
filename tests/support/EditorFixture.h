#pragma once

#include "editor/QuillMoraAudioProcessorEditor.h"
#include "support/ProcessorFixture.h"

/** Opens the plug-in's editor on a processor as a host does (through createEditor), and helps to
    look at what it draws. */
class EditorFixture : public ProcessorFixture
{
public:
    static std::unique_ptr<QuillMoraAudioProcessorEditor> makeEditor (QuillMoraAudioProcessor& processor);

    /** A prepared processor that has seen one block, with the work that caused settled. Tests wait
        for the work their own actions cause with ProcessorFixture::settle, as the processor tests do. */
    std::unique_ptr<QuillMoraAudioProcessor> makePreparedProcessor() const;

    /** Renders a component as the window would show it and saves it as PNG in the snapshot folder
        beside the test program, for people to look at. */
    static juce::Image snapshot (juce::Component& component, const juce::String& fileName);
    static juce::File snapshotFolder();

    /** Mean of red, green and blue (0 ... 255) over a rectangle of an image. */
    static float meanBrightness (const juce::Image& image, juce::Rectangle<int> area);
};

/** An editor open on a prepared processor for each test, and its main view. */
class OpenEditorFixture : public EditorFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    ResizableComponent& view() { return editor->getMainView(); }

    std::unique_ptr<QuillMoraAudioProcessor> processor;
    std::unique_ptr<QuillMoraAudioProcessorEditor> editor;
};
