// The cube's own commands: the WM_COMMAND values of its menu items and keys (resources.cpp) that
// its window procedure handles (cube.cpp). They stay clear of the shell's identifiers
// (d3dfe_commands.h).
#pragma once

#define IDM_CUBE_TURN 40101  // Space: stop or start turning
#define IDM_CUBE_TEXT 40102  // F2: show or hide the text window
