#pragma once

/** Where a user clicks the plug-in's editor at scale 1 (784 x 580, which is also its layout's
    size), for the tests that drive a built module's editor through the window system. */
namespace EditorPlaces
{
struct Place
{
    int x, y;
};

constexpr Place menuButton { 770, 14 };        // the menu's icon at the top right
constexpr Place presetsButton { 588, 96 };     // the menu's first row
constexpr Place stockTab { 670, 94 };          // the presets panel's right tab
constexpr Place firstStockPreset { 584, 140 }; // the first row of its list
constexpr Place loadPreset { 588, 548 };       // shown once a preset is chosen

// The main view.
constexpr Place recordButton { 72, 416 }; // shown with "Classic recording" only
constexpr Place playButton { 314, 268 };
constexpr Place pauseButton { 366, 268 };
constexpr Place clearButton { 470, 268 }; // clears when held for a second

/** Choosing the first stock preset in the presets panel, and loading it. */
constexpr Place presetLoadClicks[] = { menuButton, presetsButton, stockTab, firstStockPreset, loadPreset };
} // namespace EditorPlaces
