/*
 * Opens the processor's editor for tests, renders components to PNG files and measures how bright
 * a picture is. OpenEditorFixture builds on these steps: it settles the processor, opens the
 * editor, then settles again, so that a test starts without pending work. The editor goes before
 * the processor at the end, because it holds a reference to it.
 */
#include "support/EditorFixture.h"

std::unique_ptr<QuillMoraAudioProcessorEditor> EditorFixture::makeEditor (QuillMoraAudioProcessor& processor)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* typed = dynamic_cast<QuillMoraAudioProcessorEditor*> (editor.get());

    if (typed == nullptr)
        return {};

    // Given up only after the cast has succeeded: until then `editor` deletes the object on the
    // early return.
    editor.release();
    return std::unique_ptr<QuillMoraAudioProcessorEditor> (typed);
}

std::unique_ptr<QuillMoraAudioProcessor> EditorFixture::makePreparedProcessor() const
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    processSilence (*processor, 512);
    // EXPECT, because ASSERT can only return from a void function; the processor is handed back
    // even if settling fails.
    EXPECT_TRUE (settle (*processor));
    return processor;
}

juce::File EditorFixture::snapshotFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("snapshots");
}

juce::Image EditorFixture::snapshot (juce::Component& component, const juce::String& fileName)
{
    auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    const auto folder = snapshotFolder();
    folder.createDirectory();
    // Written beside the file and renamed onto it: runs of the same test at once (a flake hunt)
    // each see a whole picture, never one that another run has just begun to write.
    juce::TemporaryFile written (folder.getChildFile (fileName));
    bool complete = false;

    if (juce::FileOutputStream stream (written.getFile()); stream.openedOk())
    {
        complete = juce::PNGImageFormat().writeImageToStream (image, stream);
        stream.flush();
        // Read after the flush, so that an error in writing the last buffered bytes counts too.
        complete = complete && stream.getStatus().wasOk();
    }

    if (complete)
        written.overwriteTargetFileWithTemporary();

    return image;
}

float EditorFixture::meanBrightness (const juce::Image& image, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    // Keeps the reads inside the image; an area wholly outside it leaves no pixels and gives 0.
    const auto clipped = area.getIntersection (image.getBounds());
    double sum = 0.0;

    for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (int x = clipped.getX(); x < clipped.getRight(); ++x)
        {
            const auto c = pixels.getPixelColour (x, y);
            // Pure red (255, 0, 0) counts as 85.
            sum += (c.getRed() + c.getGreen() + c.getBlue()) / 3.0;
        }

    const auto count = clipped.getWidth() * clipped.getHeight();
    return count > 0 ? (float) (sum / count) : 0.0f;
}

void OpenEditorFixture::SetUp()
{
    EditorFixture::SetUp();
    processor = makePreparedProcessor();
    editor = makeEditor (*processor);
    ASSERT_NE (editor, nullptr);
    ASSERT_TRUE (settle (*processor));
}

void OpenEditorFixture::TearDown()
{
    editor.reset();
    processor.reset();
    EditorFixture::TearDown();
}
