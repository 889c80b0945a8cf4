#pragma once

#include <QPalette>

// The tool's window is white with black text whatever the system's theme: a complete light palette (every colour
// role, the inactive and disabled groups too), so that no colour of a dark system palette shows through, e.g.
// light text on the white background.
QPalette lightPalette();

// Holds the application's colour scheme light, once the application object exists. Qt 6.8 and later: the
// colour scheme itself. On Windows the windows11 style (the default from Qt 6.7 on Windows 11) colours controls
// from the scheme rather than the palette and makes edits taller than the window's 20 pixels; windowsvista
// ignores a dark scheme and keeps the classic metrics, so it takes that style's place.
void holdLightColourScheme();

class QWidget;

// The wait prompt's look, for the prompts that stand over the main window while work runs: a grey face and 宋体 at
// 12 pixels.
void givePromptLook(QWidget *prompt);

// A dialog of the main window in the tool's look: its font (carried on to the children) and a white background.
void giveToolLook(QWidget *dialog, QWidget *parent);
