/*
 * Pins how stored parameter state is cleaned up before use. sanitise edits a parsed tree in place,
 * guided by a list of known parameter ids, and readValue turns one text into a finite double or
 * NaN. The first test checks the tree that is left after sanitise, the second feeds number texts
 * straight to readValue.
 */
#include <gtest/gtest.h>

#include "storage/ParameterStateXml.h"
#include "storage/UntrustedXml.h"

#include <cmath>

TEST (ParameterStateXml, WhatNamesAParameterBecomesAPlainParamAndEveryOtherValueIsReadBounded)
{
    const auto xml = UntrustedXml::parse (juce::String (
        R"(<VOSQuillmora value="1e99999" maximumBufferCount="3">)"
        R"(<PAHAM id="drift" value="12" base64:value="AAAA" extra="x"><INNER value="nan"/></PAHAM>)"
        R"(<PARAM id="wetVolume" value="0x10"/>)"
        R"(<OTHER id="notAParameter" value="1E999999999" keep="yes"><INNER value="2.50"/><INNER value="-inf"/></OTHER>)"
        R"(<PARAM id="dryVolume" value=" 7 "/>)"
        R"(</VOSQuillmora>)"));
    ASSERT_NE (xml, nullptr);

    // The id decides what is a parameter, not the tag: PAHAM becomes PARAM because "drift" is on
    // this list, while OTHER keeps its tag because its id is not.
    ParameterStateXml::sanitise (*xml, { "drift", "wetVolume", "dryVolume" });

    // The root names no parameter, yet its value of 1e99999 is beyond a double and is dropped too.
    // Attributes with other names are left alone.
    EXPECT_FALSE (xml->hasAttribute ("value"));
    EXPECT_EQ (xml->getStringAttribute ("maximumBufferCount"), "3");
    // Four children go in and three remain: a parameter whose value cannot be read loses its whole
    // element. That is why dryVolume is found at index 2 below.
    ASSERT_EQ (xml->getNumChildElements(), 3) << xml->toString();

    // Rebuilt from id and value alone: no other attribute or child reaches the parameter tree.
    const auto* drift = xml->getChildElement (0);
    EXPECT_TRUE (drift->hasTagName ("PARAM"));
    EXPECT_EQ (drift->getNumAttributes(), 2);
    EXPECT_EQ (drift->getStringAttribute ("id"), "drift");
    EXPECT_EQ (drift->getDoubleAttribute ("value"), 12.0);
    EXPECT_EQ (drift->getNumChildElements(), 0);

    // An element that names no parameter stays, its values read or dropped.
    const auto* other = xml->getChildElement (1);
    EXPECT_TRUE (other->hasTagName ("OTHER"));
    EXPECT_FALSE (other->hasAttribute ("value"));
    EXPECT_EQ (other->getStringAttribute ("keep"), "yes");
    EXPECT_EQ (other->getChildElement (0)->getDoubleAttribute ("value"), 2.5);
    EXPECT_FALSE (other->getChildElement (1)->hasAttribute ("value"));

    // The hexadecimal value's element went; the padded number is read.
    EXPECT_EQ (xml->getChildElement (2)->getStringAttribute ("id"), "dryVolume");
    EXPECT_EQ (xml->getChildElement (2)->getDoubleAttribute ("value"), 7.0);
}

TEST (ParameterStateXml, OnlyFiniteDecimalNumbersAreValues)
{
    struct Case
    {
        juce::String text;
        double expected; // NaN: refused
    };

    const auto refused = std::numeric_limits<double>::quiet_NaN();
    // The accepted rows cover signs, a point with digits on one side only, exponents and
    // surrounding white space. Among the refused ones, a 1 with 1100 zeros has no exponent at all
    // but is 1e1100, far past the largest double of about 1.8e308.
    const Case cases[] = {
        { "0.5", 0.5 },
        { "-12", -12.0 },
        { "+3", 3.0 },
        { ".25", 0.25 },
        { "4.", 4.0 },
        { "1.5E2", 150.0 },
        { "1e-2", 0.01 },
        { "\t8\n", 8.0 },
        { "0.999E999403953552", refused },
        { "1e400", refused },
        { "1" + juce::String::repeatedString ("0", 1100), refused },
        { "nan", refused },
        { "inf", refused },
        { "0x10", refused },
        { "", refused },
        { "-", refused },
        { ".", refused },
        { "e5", refused },
        { "1e", refused },
        { "1e+", refused },
        { "2,5", refused },
        { "5 5", refused },
    };

    for (const auto& c : cases)
    {
        // Cut to 40 characters because one row is 1101 digits long.
        SCOPED_TRACE (c.text.substring (0, 40));
        const auto value = ParameterStateXml::readValue (c.text);

        // NaN is unequal to itself, so the refused rows need isnan; an equality check would fail
        // even on the right answer.
        if (std::isnan (c.expected))
            EXPECT_TRUE (std::isnan (value)) << value;
        else
            EXPECT_DOUBLE_EQ (value, c.expected);
    }
}
