#include "tests/plugins/EditorPlaces.h"
#include "tests/plugins/Vst3HostSession.h"
#include "tests/plugins/X11TestDisplay.h"

#include <cstdlib>
#include <tuple>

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

TEST_F (Vst3Host, RandomEditorPressesAndAutomationLeaveTheHostShowingTheEngine)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    // Presses after which the host showed RECORD, PLAY or CLEAR changed: the presses reach the
    // editor's buttons and the engine's answer reaches the host. Many presses change nothing (PLAY
    // while playing) or show only after the step, at this pace.
    int effectivePresses = 0;

    for (juce::int64 seed = 200; seed < 224; ++seed)
    {
        SCOPED_TRACE ("seed " + juce::String (seed));
        X11TestDisplay display;
        ASSERT_TRUE (display.isOpen());
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        instance = prepareLooper (std::move (instance));
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        const auto editorWindow = openEditor (*instance, display, editor);
        ASSERT_NE (editorWindow, 0u);

        HostSession session (*instance, false);
        juce::Random random (seed);
        // RECORD is on the main view only with "Classic recording", set a step before; in its place
        // the other sources show a knob or the file button, which a press must not reach.
        float source = 0.0f;
        bool classicShown = false;
        const auto shown = [&] { return std::make_tuple (HostSession::on (session.record), HostSession::on (session.play), HostSession::on (session.clear)); };
        const auto blocks = [&] (int count) { return [&session, count] { EXPECT_TRUE (session.waitBlocks (count)); }; };

        for (int step = 0, steps = 8 + random.nextInt (10); step < steps; ++step)
        {
            const auto kind = random.nextInt (8);
            const auto before = shown();
            const auto wasClassic = classicShown;
            classicShown = source == 0.5f;

            if (kind < 3)
            {
                // The host's automation, at a random offset in the block.
                auto* target = kind == 0 ? session.record : kind == 1 ? session.play
                                                                      : session.source;
                const auto value = target == session.source ? (float) random.nextInt (3) / 2.0f : (HostSession::on (target) ? 0.0f : 1.0f);

                if (target == session.source)
                    source = value;

                session.automate (*target, value, random.nextInt (512));
                blocks (1 + random.nextInt (6))();
            }
            else if (kind == 3)
            {
                session.toneOn = ! session.toneOn;
                blocks (1 + random.nextInt (120))();
            }
            else if (kind == 4 && wasClassic && classicShown)
            {
                display.click (editorWindow, EditorPlaces::recordButton.x, EditorPlaces::recordButton.y, blocks (2));
            }
            else if (kind == 5 || kind == 6)
            {
                const auto& place = kind == 5 ? EditorPlaces::playButton : EditorPlaces::pauseButton;
                display.click (editorWindow, place.x, place.y, blocks (1 + random.nextInt (6)));
            }
            else if (kind == 7)
            {
                // CLEAR held for a random time: a second or more clears, less lets go.
                display.sendPointer (editorWindow, X11TestDisplay::Pointer::press, EditorPlaces::clearButton.x, EditorPlaces::clearButton.y);
                blocks (random.nextBool() ? 28 : 132)();
                display.sendPointer (editorWindow, X11TestDisplay::Pointer::release, EditorPlaces::clearButton.x, EditorPlaces::clearButton.y);
                blocks (1 + random.nextInt (6))();
            }

            if (kind >= 4 && shown() != before)
                ++effectivePresses;
        }

        session.expectSettledAndARecordPressThatEnds();
        editor.reset();

        if (HasFailure())
            break;
    }

    EXPECT_GT (effectivePresses, 4);
}
