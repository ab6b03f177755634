/*
 * Asks a version endpoint whether a newer release exists and, once the user picks a folder,
 * downloads it on a pool thread. The check stores both addresses under updateInfoLock and only
 * then raises updateAvailable, which must be set before a folder can be chosen. The job's outcome
 * ends up in downloadStatus, which is set outside that lock.
 */
#include "processor/QuillMoraAudioProcessor.h"
#include "services/UpdateChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
// Version check and update download

void QuillMoraAudioProcessor::checkForUpdate()
{
    const auto info = UpdateChecker::checkForUpdate (versionEndpointUrl, JucePlugin_VersionString);

    // A check without a result changes nothing: an update found earlier stays on offer.
    if (! info.has_value() || ! info->newer)
        return;

    {
        const juce::ScopedLock sl (updateInfoLock);
        macosUrl = juce::URL (info->macosUrl);
        windowsUrl = juce::URL (info->windowsUrl);
    }

    updateAvailable = true;
}

void QuillMoraAudioProcessor::chooseUpdateFolder (std::function<void (bool downloadStarted)> onClosed)
{
    // Here onClosed runs before this call returns; otherwise it runs later, from the dialog's
    // callback.
    if (! updateAvailable)
    {
        if (onClosed != nullptr)
            onClosed (false);

        return;
    }

    const auto address = getWindowsUrl();
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);

    // Held in a member because launchAsync returns at once and the chooser must outlive this call.
    activeFileChooser = std::make_unique<juce::FileChooser> ("Choose destination folder to save.",
                                                             desktop.isDirectory() ? desktop : juce::File(), "*", true);
    activeFileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                    [this, address, onClosed] (const juce::FileChooser& chooser) {
                                        const auto started = onUpdateFolderChosen (chooser.getResult(), address);

                                        if (onClosed != nullptr)
                                            onClosed (started);
                                    });
}

bool QuillMoraAudioProcessor::onUpdateFolderChosen (const juce::File& chosen, const juce::URL& address)
{
    // A cancelled dialog yields an empty File.
    if (chosen == juce::File() || ! chosen.isDirectory())
        return false;

    {
        const juce::ScopedLock sl (updateInfoLock);
        downloadFolder = chosen.getFullPathName();
    }

    // Downloading from now on, not only once the job runs: the menu waits for the result from here.
    downloadStatus = 1;
    updatePool->addJob ([this, chosen, address] { downloadUpdate (chosen, address); });
    // True means the job was queued; whether the download succeeded shows later in downloadStatus.
    return true;
}

void QuillMoraAudioProcessor::downloadUpdate (const juce::File& folder, const juce::URL& address)
{
    downloadStatus = 1;
    downloadStatus = UpdateChecker::downloadUpdate (folder, address);
}

bool QuillMoraAudioProcessor::waitForUpdateJobs (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // Counts queued and running jobs alike. With a timeout of 100 begun at 5000 ms, the first
    // check past 5100 gives up.
    while (updatePool->getNumJobs() > 0)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (2);
    }

    return true;
}

juce::URL QuillMoraAudioProcessor::getWindowsUrl() const
{
    // The returned copy is made before the lock is released.
    const juce::ScopedLock sl (updateInfoLock);
    return windowsUrl;
}

juce::URL QuillMoraAudioProcessor::getMacosUrl() const
{
    const juce::ScopedLock sl (updateInfoLock);
    return macosUrl;
}

juce::String QuillMoraAudioProcessor::getDownloadFolder() const
{
    const juce::ScopedLock sl (updateInfoLock);
    return downloadFolder;
}
