/*
 * Compares a module's progression settings and moves them to and from a binary stream. The stream
 * carries no tags, so the writer and the reader must keep the same fields in the same order and
 * widths. The reader checks each number as it arrives and either repairs it or gives up with the
 * defaults.
 */
#include "ModulatorProgression.h"

#include <cmath>

const ModulatorProgression defaultProgression {};

bool ModulatorProgression::operator== (const ModulatorProgression& other) const noexcept
{
    return progressionType == other.progressionType
        && stepSeconds == other.stepSeconds
        && syncedDivision == other.syncedDivision
        && synced == other.synced
        && laneChannel == other.laneChannel
        && progressionFlag1 == other.progressionFlag1
        && progressionFlag2 == other.progressionFlag2;
}

void writeProgression (const ModulatorProgression& progression, juce::OutputStream& out)
{
    // 4 + 1 + 4 + 8 bytes up to the seconds, 7 * 4 for the channels and 2 for the flags make the
    // 47 of streamBytes.
    out.writeInt (progression.progressionType);
    out.writeBool (progression.synced);
    out.writeInt (progression.syncedDivision);
    out.writeDouble (progression.stepSeconds);

    for (auto channel : progression.laneChannel)
        out.writeInt (channel);

    out.writeBool (progression.progressionFlag1);
    out.writeBool (progression.progressionFlag2);
}

ModulatorProgression readProgression (juce::InputStream& in)
{
    ModulatorProgression result;

    result.progressionType = in.readInt();

    // Returning here leaves the rest of the record unread, so the stream then stands at the synced
    // byte, not at the record's end.
    if (result.progressionType < Static || result.progressionType > NoteTriggered)
        return defaultProgression;

    result.synced = in.readBool();
    result.syncedDivision = in.readInt();

    if (result.syncedDivision < 0 || result.syncedDivision >= ModulatorProgression::numDivisions)
        return defaultProgression;

    const auto seconds = in.readDouble();

    // Written as two comparisons that a NaN fails, so it lands on 0 with the negatives.
    if (! (seconds >= 0.0))
        result.stepSeconds = 0.0;
    else if (seconds > ModulatorProgression::maximumStepSeconds)
        result.stepSeconds = ModulatorProgression::maximumStepSeconds;
    else
        result.stepSeconds = seconds;

    for (auto& channel : result.laneChannel)
    {
        const auto value = in.readInt();
        // A bad channel does not reject the record: 17 becomes 0, which opens the lane to every
        // channel.
        channel = (value >= 0 && value <= 16) ? value : 0;
    }

    result.progressionFlag1 = in.readBool();
    result.progressionFlag2 = in.readBool();
    return result;
}
