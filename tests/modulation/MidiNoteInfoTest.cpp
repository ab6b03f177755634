/*
 * Checks how the bytes of a MIDI message become note, channel and velocity, and how an ActiveNote
 * starts out when made empty or from a message. The last test covers setModuleParam, which edits
 * the caller's XML element in place: it updates the child with the same tag, id and index, or adds
 * one if there is none. The tests share no state and may run in any order.
 */
#include "modulation/MidiNoteInfo.h"
#include "modulation/ModuleParam.h"

#include <gtest/gtest.h>

TEST (MidiNoteInfo, DecodeTable)
{
    // The low four bits of the status byte hold the channel counted from 0, while the decoded one
    // counts from 1: 0x93 gives 3 + 1 = 4. A status from 0xF0 up has no channel and gives 0.
    const struct
    {
        juce::MidiMessage message;
        int note;
        int channel;
        int velocity;
    } cases[] = {
        { juce::MidiMessage (0x93, 60, 100), 60, 4, 100 },
        { juce::MidiMessage (0x80, 61, 64), 61, 1, 64 },
        { juce::MidiMessage (0x9F, 127, 0), 127, 16, 0 },
        { juce::MidiMessage (0xB2, 7, 99), 7, 3, 0 }, // a control change has no velocity
        { juce::MidiMessage (0xA0, 50, 33), 50, 1, 0 },
        { juce::MidiMessage (0xC5, 12), 12, 6, 0 }, // two bytes: no data byte 2
        { juce::MidiMessage (0xF8), 0, 0, 0 },      // one byte: a system message
        { juce::MidiMessage (0xF2, 5, 6), 5, 0, 0 },
    };

    for (const auto& c : cases)
    {
        MidiNoteInfo info;
        info.samplePosition = 1234;
        decodeMidiBytes (c.message, info);
        EXPECT_EQ (info.note, c.note) << c.message.getDescription();
        EXPECT_EQ (info.channel, c.channel) << c.message.getDescription();
        EXPECT_EQ ((int) info.velocity, c.velocity) << c.message.getDescription();
        EXPECT_EQ (info.samplePosition, 1234) << "the position is the caller's";
    }
}

TEST (MidiNoteInfo, ActiveNoteDefaultsAndIds)
{
    ActiveNote a;
    EXPECT_EQ (a.lengthFactor, 1.0);
    EXPECT_EQ (a.source.note, 0);
    EXPECT_EQ (a.emitted.channel, 0);

    bool sawDifferent = false;

    // Two ids may be equal by chance, so one pair would prove nothing; a single different id among
    // 100 is enough.
    for (int i = 0; i < 100; ++i)
    {
        ActiveNote b;
        EXPECT_GE (b.noteId, 0);
        EXPECT_LT (b.noteId, 100000);
        sawDifferent = sawDifferent || b.noteId != a.noteId;
    }

    EXPECT_TRUE (sawDifferent);

    const ActiveNote fromMessage (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 90));
    EXPECT_EQ (fromMessage.source.note, 64);
    EXPECT_EQ (fromMessage.emitted.channel, 2);
    EXPECT_EQ ((int) fromMessage.emitted.velocity, 90);
    EXPECT_EQ (fromMessage.lengthFactor, 1.0);
}

TEST (ModuleParam, UpsertsByIdAndIndex)
{
    EXPECT_EQ (setModuleParam (nullptr, "MODULE_PARAM", "a", "1"), nullptr);

    juce::XmlElement parent ("MODULE");
    auto* first = setModuleParam (&parent, "MODULE_PARAM", "a", "1");
    auto* again = setModuleParam (&parent, "MODULE_PARAM", "a", "2");
    EXPECT_EQ (first, again);
    EXPECT_EQ (parent.getNumChildElements(), 1);
    EXPECT_EQ (first->getStringAttribute ("value"), "2");
    EXPECT_EQ (first->getNumAttributes(), 2);
    EXPECT_EQ (first->getAttributeName (0), "id");
    EXPECT_EQ (first->getAttributeName (1), "value");

    // The index is part of the key: id a with index 5 becomes a new entry beside id a without one,
    // and the next call with both finds it again.
    auto* indexed = setModuleParam (&parent, "MODULE_PARAM", "a", "3", "5");
    EXPECT_NE (indexed, first);
    EXPECT_EQ (indexed->getAttributeName (1), "index");
    EXPECT_EQ (setModuleParam (&parent, "MODULE_PARAM", "a", "4", "5"), indexed);
    EXPECT_EQ (indexed->getStringAttribute ("value"), "4");

    // Another tag with the same id is a different entry.
    setModuleParam (&parent, "OTHER", "a", "9");
    EXPECT_EQ (parent.getNumChildElements(), 3);
    EXPECT_EQ (first->getStringAttribute ("value"), "2");
}
