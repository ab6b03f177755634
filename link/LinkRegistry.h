#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

/**
    The two small text files through which the companion finds instances: the registry, where each
    instance keeps one line "<pipe name> <ms since 1970>", and the lock file, one pipe name per line,
    from which an instance removes its own name when its peer leaves.

    Lines are handled as bytes (the files are shared with other programs, so nothing is assumed
    about their text); files are rewritten through a "_tmp" sibling moved onto the target. There is
    no lock between processes: a rewrite can lose a line another process wrote meanwhile.
*/
class LinkRegistry
{
public:
    static constexpr const char* registryFileName = ".connections.registry";
    static constexpr const char* lockFileName = ".connections.lock";

    /** Files larger than this are not read, and so never rewritten: the operation that needed
        them is skipped (and logged), since a rewrite from a cut copy would lose other programs'
        lines. */
    static constexpr size_t maximumFileBytes = 1 << 20;

    /** `applicationDataFolder` holds the maker's folder, which holds the companion's; an empty
        path (no application-data folder) means no file is ever touched. */
    explicit LinkRegistry (const juce::File& applicationDataFolder);

    /** The file in the shared folder, created (folders too, the file empty) when missing; an empty
        path when there is no folder. */
    juce::File getLinkFile (const juce::String& fileName) const;

    /** Replaces the first line of `pipeName` with the name and the time, or appends one. */
    void refreshRegistryEntry (const juce::String& pipeName, juce::int64 timeMs) const;
    /** Removes every registry line whose first token is the name; rewrites only when one went. */
    void removeRegistryEntry (const juce::String& pipeName) const;
    /** Removes every lock line that is exactly the name; always rewrites. */
    void removeLockEntry (const juce::String& pipeName) const;

    //==============================================================================
    using Lines = std::vector<std::string>;

    /** Splits at CR, LF or CR LF; a trailing line end gives no empty last line. */
    static Lines splitLines (const void* data, size_t numBytes);
    /** The text up to the first blank, tab, CR or LF. */
    static std::string firstToken (const std::string& line);
    /** The file's lines; nothing when it is larger than maximumFileBytes. A missing file, or
        anything but a plain file, reads as no lines. */
    static std::optional<Lines> readLines (const juce::File& file);
    /** Writes the lines joined with CR LF (no line end after the last) to the "_tmp" sibling, then moves that onto the target;
        when the target cannot be deleted the "_tmp" file stays. */
    static bool rewrite (const juce::File& file, const Lines& lines);

    const juce::File folder;
};
