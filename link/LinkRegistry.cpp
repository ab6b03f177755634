/*
 * Maintains small text files in a shared folder, with one line per pipe name. Each change takes
 * the same path: getLinkFile finds or creates the file, readLines loads it whole, the lines are
 * edited in memory, and rewrite puts a complete new file in its place. A file above the size limit
 * is logged and left as it is. The object itself holds only the folder, so calls share state
 * through the files alone.
 */
#include "link/LinkRegistry.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::File companionFolder (const juce::File& base)
{
    // An empty base gives an empty File, which getLinkFile passes on and the callers take as a
    // reason to do nothing.
    if (base.getFullPathName().isEmpty())
        return {};

    return base.getChildFile ("VelkoOrsanSound").getChildFile ("Corrivan");
}

std::string toBytes (const juce::String& text)
{
    // Names are compared as raw bytes, and lines are kept that way too, so other entries are
    // written back byte for byte even when they are not valid UTF-8.
    return std::string (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

/** The file's lines, or nothing (with a line in the log) when it is too large to rewrite whole. */
std::optional<LinkRegistry::Lines> readWholeFile (const juce::File& file, const char* operation)
{
    // An empty optional means too large; a file that cannot be opened comes back as an empty list
    // instead.
    auto lines = LinkRegistry::readLines (file);

    if (! lines)
        juce::Logger::writeToLog (juce::String ("Link: ") + operation + " skipped, " + file.getFullPathName()
                                  + " is larger than " + juce::String ((juce::int64) LinkRegistry::maximumFileBytes) + " bytes");

    return lines;
}
} // namespace

LinkRegistry::LinkRegistry (const juce::File& applicationDataFolder)
    : folder (companionFolder (applicationDataFolder))
{
}

juce::File LinkRegistry::getLinkFile (const juce::String& fileName) const
{
    if (folder.getFullPathName().isEmpty())
        return {};

    if (! folder.isDirectory() && ! folder.createDirectory())
        return {};

    auto file = folder.getChildFile (fileName);

    // Names that start with a dot are hidden here; nothing more to set.
    if (! file.exists())
        file.create();

    return file;
}

void LinkRegistry::refreshRegistryEntry (const juce::String& pipeName, juce::int64 timeMs) const
{
    const auto file = getLinkFile (registryFileName);

    if (file == juce::File())
        return;

    auto lines = readWholeFile (file, "registry refresh");

    if (! lines)
        return;

    const auto name = toBytes (pipeName);
    const auto entry = name + " " + std::to_string (timeMs);

    // Compares the whole first token, so refreshing "a_1" does not touch "a_12 5000". A match is
    // replaced in place, which keeps the order of the lines.
    auto found = std::find_if (lines->begin(), lines->end(), [&name] (const std::string& line) { return firstToken (line) == name; });

    if (found != lines->end())
        *found = entry;
    else
        lines->push_back (entry);

    rewrite (file, *lines);
}

void LinkRegistry::removeRegistryEntry (const juce::String& pipeName) const
{
    const auto file = getLinkFile (registryFileName);

    if (file == juce::File())
        return;

    auto lines = readWholeFile (file, "registry removal");

    if (! lines)
        return;

    const auto name = toBytes (pipeName);
    const auto before = lines->size();

    lines->erase (std::remove_if (lines->begin(), lines->end(), [&name] (const std::string& line) { return firstToken (line) == name; }),
                  lines->end());

    // Without a match the file is not written at all.
    if (lines->size() != before)
        rewrite (file, *lines);
}

void LinkRegistry::removeLockEntry (const juce::String& pipeName) const
{
    const auto file = getLinkFile (lockFileName);

    if (file == juce::File())
        return;

    auto lines = readWholeFile (file, "lock file removal");

    if (! lines)
        return;

    const auto name = toBytes (pipeName);

    // Lines are compared whole here, not by first token: removing "a" leaves a line "a 5" in
    // place.
    lines->erase (std::remove (lines->begin(), lines->end(), name), lines->end());
    rewrite (file, *lines);
}

//==============================================================================
LinkRegistry::Lines LinkRegistry::splitLines (const void* data, size_t numBytes)
{
    Lines lines;
    const auto* bytes = static_cast<const char*> (data);

    if (bytes == nullptr)
        return lines;

    size_t start = 0;
    size_t i = 0;

    while (i < numBytes)
    {
        const auto c = bytes[i];

        if (c == '\r' || c == '\n')
        {
            lines.emplace_back (bytes + start, i - start);
            // CR LF counts as one break, so "a\r\nb" gives two lines, while "a\n\nb" gives three
            // with an empty one in the middle.
            i += (c == '\r' && i + 1 < numBytes && bytes[i + 1] == '\n') ? 2 : 1;
            start = i;
        }
        else
        {
            ++i;
        }
    }

    // Keeps a last line that has no break after it; text that ends in a break gets no extra empty
    // line.
    if (start < numBytes)
        lines.emplace_back (bytes + start, numBytes - start);

    return lines;
}

std::string LinkRegistry::firstToken (const std::string& line)
{
    // Without a separator find_first_of returns npos, and substr then yields the whole line.
    return line.substr (0, line.find_first_of (" \t\r\n"));
}

std::optional<LinkRegistry::Lines> LinkRegistry::readLines (const juce::File& file)
{
    if (file == juce::File())
        return Lines {};

    // Opened without waiting and read only when it is a plain file: a FIFO or device put in its
    // place must not hold the thread.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return Lines {};

    std::vector<char> bytes;
    struct stat info = {};
    bool tooLarge = false;

    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
    {
        tooLarge = info.st_size > (off_t) maximumFileBytes;

        if (! tooLarge)
        {
            // Read on to the end, up to one byte past the limit, so that a file that grew since
            // fstat is noticed rather than cut.
            bytes.resize ((size_t) juce::jmax ((off_t) 0, info.st_size) + 1);
            size_t filled = 0;

            for (;;)
            {
                if (filled == bytes.size())
                {
                    // A full buffer of limit plus one bytes already proves the file too large, so
                    // reading stops there.
                    if (bytes.size() > maximumFileBytes)
                        break;

                    bytes.resize (juce::jmin (maximumFileBytes + 1, bytes.size() * 2));
                }

                const auto n = ::read (fd, bytes.data() + filled, bytes.size() - filled);

                if (n <= 0)
                    break;

                filled += (size_t) n;
            }

            tooLarge = filled > maximumFileBytes;
            bytes.resize (filled);
        }
    }

    ::close (fd);

    if (tooLarge)
        return std::nullopt;

    // Anything but a plain file leaves bytes empty and so gives no lines.
    return splitLines (bytes.data(), bytes.size());
}

bool LinkRegistry::rewrite (const juce::File& file, const Lines& lines)
{
    const auto temporary = file.getSiblingFile (file.getFileName() + "_tmp");

    {
        // FileOutputStream appends to an existing file, so a leftover temporary has to go first.
        temporary.deleteFile();
        juce::FileOutputStream out (temporary);

        if (! out.openedOk())
            return false;

        for (size_t i = 0; i < lines.size(); ++i)
        {
            // Breaks go between lines only: "a" and "b" become "a\r\nb", which splitLines reads
            // back as the same two.
            if (i > 0)
                out.write ("\r\n", 2);

            out.write (lines[i].data(), lines[i].size());
        }

        // Flushed before the status is read, so that a late write error is seen while the old file
        // still exists.
        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // Reached only when the temporary is complete and its stream closed by the end of the scope; a
    // failed write leaves the old file in place.
    if (file.exists() && ! file.deleteFile())
        return false;

    return temporary.moveFileTo (file);
}
