#include "tests/plugins/EditorPlaces.h"
#include "tests/plugins/Vst3HostFixture.h"
#include "tests/plugins/X11TestDisplay.h"

#include <cstdlib>

// The plug-in's editor as a host embeds it: the framework's hosting code asks the module for its
// view and puts it into a window of the host's; the user's input reaches the plug-in's own window.

namespace
{
/** Opens the plug-in's editor at its first size in a window of the host's, as a host does, and
    processes blocks until it shows. The plug-in's own window (the one inside the host's that takes
    drops), or 0 when it did not show within seconds. */
X11TestDisplay::WindowId openEditor (juce::AudioPluginInstance& instance, X11TestDisplay& display,
                                     std::unique_ptr<juce::AudioProcessorEditor>& editor)
{
    editor.reset (instance.createEditorIfNeeded());

    if (editor == nullptr)
        return 0;

    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);

    if (editor->getPeer() == nullptr)
        return 0;

    const auto hostWindow = (X11TestDisplay::WindowId) editor->getPeer()->getNativeHandle();
    X11TestDisplay::WindowId editorWindow = 0;
    processUntil (instance, [&] {
        editorWindow = display.deepestDropTarget (hostWindow);
        return editorWindow != 0 && display.isViewable (editorWindow);
    });

    return editorWindow != 0 && display.isViewable (editorWindow) ? editorWindow : 0;
}
} // namespace

TEST_F (Vst3Host, ImportAndPresetChosenInTheEditorMarkTheProjectOnceEach)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    X11TestDisplay display;
    ASSERT_TRUE (display.isOpen());

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    HostObserver observer;
    instance->addListener (&observer);
    instance->prepareToPlay (48000.0, 512);
    processFor (*instance, 100);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    const auto editorWindow = openEditor (*instance, display, editor);
    ASSERT_NE (editorWindow, 0u) << "the plug-in's view is not in the host's window";
    EXPECT_EQ (observer.dirtyMarks, 0);

    const auto pump = [&] { processFor (*instance, 10); };
    const auto settle = [&] (int marks) {
        processUntil (*instance, [&] { return observer.dirtyMarks >= marks; });
        // Long enough for any later write-back to arrive too.
        processFor (*instance, 300);
    };

    // A file dragged in from a file manager.
    ASSERT_TRUE (display.dropFile (editorWindow, 392, 290, QUILLMORA_TEST_DATA_DIR "/sine-44100-mono.mp3", pump))
        << "the editor did not take the drop";
    settle (1);
    EXPECT_EQ (observer.dirtyMarks, 1) << "an import";

    // The first stock preset, chosen in the presets panel and loaded.
    for (const auto& place : EditorPlaces::presetLoadClicks)
        display.click (editorWindow, place.x, place.y, pump);

    settle (2);
    EXPECT_EQ (observer.dirtyMarks, 2) << "a preset chosen in the editor";

    editor.reset();
    processFor (*instance, 50);
    instance->removeListener (&observer);
    instance->releaseResources();
}
