#pragma once

#include <juce_graphics/juce_graphics.h>

/** Every position of the editor at its base size of 784 x 580. The main view is always laid out in
    these coordinates and shown through a scale transform; nothing changes a record after
    construction. */
struct LayoutMetrics
{
    LayoutMetrics();

    int baseWidth = 784;
    int baseHeight = 580;
    int layoutWidth = 784;
    int layoutHeight = 580;
    int titleSize = 44;
    int headingSize = 32;
    int labelSize = 24;
    int textSize = 20;
    int auxSize = 24;
    int pageButtonHeight = 60;

    juce::Font font32, font28, font24, font44, font20, font60;

    int footerHeight = 72;
    int backgroundWidth = baseWidth;
    int backgroundHeight = baseHeight - 70;
    int barWidth = 8;
    int barGap = 6;
    int layerHeight = layoutHeight / 8;
    int margin = 16;
    int pageButtonHalfWidth = 112;
    int unit80 = 80;
    int knobSize = 64;
    int pageButtonTop = layoutHeight - pageButtonHeight - textSize - 200;
    int panelTop = layoutHeight - textSize - 200;
    int panelBodyHeight = 116;
    int panelHeight = textSize + 116;
    int knobTop = layoutHeight - pageButtonHeight - textSize - 264;
    int knobLabelTop = knobTop - textSize;
    int transportButtonSize = 48;
    int transportButtonGap = 4;
    int transportButtonTop = layoutHeight - pageButtonHeight - textSize - 256;
    int transportButtonLeft = layoutWidth / 2 - 102;
    int visualiserHeight = 158;
    int visualiserBaseline = 174;
    int unit32 = 32;
    int unit10 = 10;
    int unit72 = 72;
    int layoutWidthLess144 = layoutWidth - 144;
    int layoutHeightLess144 = layoutHeight - 144;
    int halfLayoutWidth = layoutWidth / 2;
    int menuPanelOffset = layoutWidth - layoutWidth / 2;
    int menuRowHeight = 32;
    int menuPanelWidth = layoutWidth / 2 - 64;
    int unit2 = 2;
};
