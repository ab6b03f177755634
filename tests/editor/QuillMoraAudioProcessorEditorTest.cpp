/*
 * Tests the editor window around the main view: how its size follows fixed scale steps, how a
 * stored scale is read back, and which parameter a control reports to the host. The view stays
 * laid out at 784 by 580 and is scaled by a transform, so a window size, the view's transform, the
 * processor's windowScale and the settings entry all describe one scale and are checked together.
 * The last test opens a real desktop window and needs a display.
 */
#include <gtest/gtest.h>

#include "support/EditorFixture.h"
#include "support/WindowManagerAtoms.h"

#include <cmath>
#include <limits>

namespace
{
class EditorWindow : public EditorFixture
{
};

// The horizontal scale factor of the view's transform, which is the window's width divided by 784.
float viewScale (QuillMoraAudioProcessorEditor& editor)
{
    return editor.getMainView().getTransform().mat00;
}
} // namespace

TEST_F (EditorWindow, SnapsEveryDraggedSizeToAScaleStepAndStoresIt)
{
    struct Case
    {
        int width, height;
        int expectedWidth, expectedHeight;
        double storedScale;
        bool mini;
    };

    // The nearest step wins: 600 / 784 is about 0.77 and goes to 0.75, so 588 by 435; 700 / 784 is
    // about 0.89 and goes up to 1.0; 1100 / 784 is about 1.40 and goes to 1.5. Compact mode is on
    // at 0.5 and already off at 0.75.
    const Case cases[] {
        { 784, 580, 784, 580, 1.0, false },
        { 600, 444, 588, 435, 0.75, false },
        { 700, 518, 784, 580, 1.0, false },
        { 392, 290, 392, 290, 0.5, true },
        { 1100, 814, 1176, 870, 1.5, false },
        { 1568, 1160, 1568, 1160, 2.0, false },
    };

    auto processor = makePreparedProcessor();
    auto editor = makeEditor (*processor);
    ASSERT_NE (editor, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        // Snapping happens within this call, so the checks can follow without running the message
        // loop.
        editor->setSize (c.width, c.height);

        EXPECT_EQ (editor->getWidth(), c.expectedWidth);
        EXPECT_EQ (editor->getHeight(), c.expectedHeight);
        EXPECT_DOUBLE_EQ (processor->windowScale.load(), c.storedScale);
        EXPECT_DOUBLE_EQ (store().getWindowScale(), c.storedScale) << "the settings file keeps the step";
        EXPECT_EQ (editor->getMainView().isMiniMode(), c.mini);
        EXPECT_NEAR (viewScale (*editor), (float) c.expectedWidth / 784.0f, 1.0e-6f);
        EXPECT_EQ (editor->getMainView().getBounds(), juce::Rectangle<int> (0, 0, 784, 580)) << "laid out at the base size";
        // The resizer lies in the window's own coordinates, so it keeps its 16 pixels at each
        // scale.
        EXPECT_EQ (editor->getCornerResizer().getBounds(), juce::Rectangle<int> (c.expectedWidth - 16, c.expectedHeight - 16, 16, 16));
    }
}

TEST_F (EditorWindow, CornerDragsOutsideTheLimitsAreClampedBeforeSnapping)
{
    struct Case
    {
        juce::Rectangle<int> request;
        int expectedWidth, expectedHeight;
    };

    // The limits are the smallest and largest step: 0.5 * 784 = 392 and 2 * 784 = 1568.
    const Case cases[] {
        { { 0, 0, 100, 60 }, 392, 290 },
        { { 0, 0, 5000, 4000 }, 1568, 1160 },
    };

    auto processor = makePreparedProcessor();
    auto editor = makeEditor (*processor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request.toString());
        // Each request starts from the base size, so one case's result does not carry into the
        // next.
        editor->setSize (784, 580);
        // The last two flags say that the bottom and right edges are being moved, as a drag of the
        // corner does.
        editor->getConstrainer().setBoundsForComponent (editor.get(), c.request, false, false, true, true);
        EXPECT_EQ (editor->getWidth(), c.expectedWidth);
        EXPECT_EQ (editor->getHeight(), c.expectedHeight);
    }
}

TEST_F (EditorWindow, AStoredScaleFromTheSettingsFileAlwaysOpensAtAStep)
{
    struct Case
    {
        double stored;
        int expectedWidth;
    };

    // Damaged or hand-edited files: zero, negative, huge, not a number, infinite, between steps.
    const Case cases[] {
        { 0.0, 392 },
        { -3.0, 392 },
        { 1.0e300, 1568 },
        { std::numeric_limits<double>::quiet_NaN(), 784 },
        { std::numeric_limits<double>::infinity(), 1568 },
        { 0.8, 588 },
        { 1.5, 1176 },
        { 7.0, 1568 },
    };

    // Not-a-number falls back to scale 1, while infinity is limited to the largest step like other
    // values that are too big.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        auto processor = makeProcessor();
        // Set before the editor is made, because the editor takes its opening size from it.
        processor->windowScale = c.stored;
        auto editor = makeEditor (*processor);

        EXPECT_EQ (editor->getWidth(), c.expectedWidth);
        // Multiplied crosswise to stay in whole numbers: 435 * 784 and 588 * 580 are both 341040.
        EXPECT_EQ (editor->getHeight() * 784, c.expectedWidth * 580) << "the aspect ratio holds";
        EXPECT_NEAR (viewScale (*editor), (float) c.expectedWidth / 784.0f, 1.0e-6f);
    }

    // Through the settings file, as a host's new instance reads it.
    ASSERT_TRUE (store().storeWindowScaleEntry (0.0));
    // Made after the entry was stored, so this processor gets the zero from the file; it opens at
    // the smallest step.
    auto processor = makeProcessor();
    auto editor = makeEditor (*processor);
    EXPECT_EQ (editor->getWidth(), 392);
}

TEST_F (EditorWindow, TheHostLearnsWhichParameterAControlEdits)
{
    auto processor = makePreparedProcessor();
    auto editor = makeEditor (*processor);
    auto& view = editor->getMainView();
    const auto& parameters = processor->getParameters();

    // The expected index comes from the processor's own parameter list, so the test does not
    // depend on the order of the parameters.
    const auto indexOf = [&] (const char* id) { return parameters.indexOf (processor->parameterTree.getParameter (id)); };

    // A component inside a knob answers for the knob.
    juce::Component inner;
    // It carries no parameter id itself, so the lookup has to go on to its parent.
    view.dryKnob.addChildComponent (inner);
    EXPECT_EQ (editor->getControlParameterIndex (inner), indexOf (ParameterIds::dryVolume));
    EXPECT_EQ (editor->getControlParameterIndex (view.wetKnob), indexOf (ParameterIds::wetVolume));
    EXPECT_EQ (editor->getControlParameterIndex (view.clearButton), indexOf (ParameterIds::externalClear));
    EXPECT_EQ (editor->getControlParameterIndex (view.reverseButton), indexOf (ParameterIds::reversed));
    EXPECT_EQ (editor->getControlParameterIndex (*editor), -1);
    EXPECT_EQ (editor->getControlParameterIndex (view), -1);

    juce::Component unknown;
    // An id that the processor does not know must give -1, like a component without one.
    unknown.getProperties().set (ResizableComponent::paramIdProperty, "noSuchParameter");
    view.addChildComponent (unknown);
    EXPECT_EQ (editor->getControlParameterIndex (unknown), -1);
    view.removeChildComponent (&unknown);
    view.dryKnob.removeChildComponent (&inner);
}

// A real window on the display (Xvfb in CI); the test program makes the window-manager atoms that a
// server without a window manager lacks before it connects (WindowManagerAtoms).
TEST_F (EditorWindow, OpensAndClosesARealWindow)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    if (! WindowManagerAtoms::exist())
        GTEST_SKIP() << "the window-manager atoms could not be made (is xprop installed?)";

    auto processor = makePreparedProcessor();
    auto editor = makeEditor (*processor);
    editor->setTopLeftPosition (20, 20);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    // The window system reports the size asynchronously, so messages are run until the peer has
    // it. The result is not checked here because the assertions below name what is missing.
    pumpMessagesUntil ([&] { return editor->getPeer() != nullptr && editor->getPeer()->getBounds().getWidth() == 784 && editor->getPeer()->getBounds().getHeight() == 580; });

    ASSERT_NE (editor->getPeer(), nullptr);
    EXPECT_TRUE (editor->isOnDesktop());
    EXPECT_EQ (editor->getPeer()->getBounds().getWidth(), 784);
    EXPECT_EQ (editor->getPeer()->getBounds().getHeight(), 580);

    editor->removeFromDesktop();
    editor.reset();
    // The processor's pointer to the view must be null once the editor is gone; messages are run
    // while waiting for that.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return processor->mainView == nullptr; }));
}
